// TCP pushes of the download thread against a scripted supernode on loopback, on a fake tick:
// the push request it receives, "0000" dropping the supernode, one source pushed at most every
// 30 s, one new push connection per second and 10 pending, the address policy and the expiry
// of a push whose connection never came.
#include <gtest/gtest.h>

#include "foundation/scramblers.h"
#include "foundation/socket_interface.h"
#include "foundation/tcp_socket.h"
#include "tests/transfer/download_fixture.h"
#include "transfer/download/pushes.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::tSourceState;

// The start lies 16384 ms below the wrap: kT + 12000 is still a large number while kT + 30000
// comes out as 13616, so ages have to be taken as unsigned differences, not by comparing ticks.
constexpr uint32_t kT = 0xFFFFC000u;  // the tick wraps during the tests
constexpr uint16_t kServerPort = 41214;
constexpr uint32_t kServerIp = 0x0100007F;  // 127.0.0.1

// Six bytes, address then port, both low byte first: port 41214 is 0xA0FE and gives FE A0. The
// same form serves his_servers and the recorded targets, so they compare directly.
std::string Entry(uint32_t ip, uint16_t port) {
  std::string e;
  for (int i = 0; i < 4; ++i) e.push_back(static_cast<char>(ip >> (8 * i) & 0xFF));
  e.push_back(static_cast<char>(port & 0xFF));
  e.push_back(static_cast<char>(port >> 8));
  return e;
}

class DownloadPushesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    // The target is noted and not dialled: each push gets a loopback pair instead, with the
    // accepted end kept as the supernode's side.
    steps_.connect = [this](uint32_t ip, uint16_t port) -> std::unique_ptr<net::TTCPBlockSocket> {
      targets_.push_back(Entry(ip, port));
      LoopbackPair pair = Connect();
      if (pair.accepted < 0) return nullptr;
      supernode_ends_.push_back(pair.accepted);
      auto socket = std::make_unique<net::TTCPBlockSocket>();
      socket->SetSocket(pair.client);
      return socket;
    };
    steps_.poll_connection = [](net::TTCPBlockSocket&) { return int32_t{0}; };
    // blocked_ starts as 0, an address no supernode here has, so by default they are all allowed.
    steps_.allowed = [this](uint32_t ip) { return ip != blocked_; };
    steps_.peer_port = 6346;
  }
  void TearDown() override {
    for (int fd : supernode_ends_) ::close(fd);
  }

  tdownload& AddDownload(char fill) {
    auto d = std::make_unique<tdownload>();
    d->hash_sha1 = std::string(20, fill);
    lists_.download_list.push_back(std::move(d));
    return *lists_.download_list.back();
  }
  trisorsa_download& AddWaiting(tdownload& d, const std::string& token, uint32_t ip) {
    auto s = std::make_unique<trisorsa_download>();
    s->state = tSourceState::srs_waitingPush;
    s->randoms = token;
    s->ip = ip;
    // Order counts: the first supernode is the one asked, and the second is what a test finds left
    // after a drop.
    s->his_servers = {Entry(kServerIp, kServerPort), Entry(0x0200007F, kServerPort)};
    s->download = &d;
    d.lista_risorse.push_back(std::move(s));
    return *d.lista_risorse.back();
  }

  EngineLists lists_;
  PushSteps steps_;
  std::vector<std::string> targets_;
  std::vector<int> supernode_ends_;
  uint32_t blocked_ = 0;
};

TEST_F(DownloadPushesTest, SupernodeReceivesThePushAndZeroesDropIt) {
  tdownload& d = AddDownload('\x33');
  trisorsa_download& s = AddWaiting(d, "0A1B2C3D", 0x0A0B0C0D);
  Push_Start_Request(lists_, steps_, kT);
  ASSERT_EQ(targets_.size(), 1u);
  EXPECT_EQ(targets_[0], Entry(kServerIp, kServerPort));
  EXPECT_EQ(s.state, tSourceState::srs_TCPpushing);
  push_deal(lists_, steps_, kT + 1000);
  EXPECT_EQ(s.state, tSourceState::srs_waitingIcomingConnection);

  const std::string packet = ReadFor(supernode_ends_[0], 1024, 500);
  ASSERT_GE(packet.size(), 3u);
  // The first two bytes give the payload length, low byte first, without the three bytes of length
  // and type.
  EXPECT_EQ(static_cast<uint8_t>(packet[0]) | static_cast<uint8_t>(packet[1]) << 8,
            static_cast<int>(packet.size() - 3));
  EXPECT_EQ(packet[2], 7);
  // The scrambling key is made from the supernode's own address with its octets reversed, 7F 00 00
  // 01 becoming 01 00 00 7F, and from its port.
  std::string reversed = Entry(kServerIp, 0).substr(0, 4);
  std::reverse(reversed.begin(), reversed.end());
  const std::string payload = scramble::D7(reversed, kServerPort, packet.substr(3));
  // The payload is the source's address low byte first, peer_port (6346 is 0x18CA, sent as CA 18),
  // the 20-byte hash, the eight-character token and a closing letter a: 35 bytes.
  std::string expected = "\x0D\x0C\x0B\x0A";
  expected += std::string("\xCA\x18", 2) + std::string(20, '\x33') + "0A1B2C3D" + "a";
  EXPECT_EQ(payload, expected);

  ASSERT_EQ(::send(supernode_ends_[0], "0000", 4, MSG_NOSIGNAL), 4);
  ::usleep(50000);
  // The pause before this call lets the four bytes cross the loopback, so that a single push_deal
  // finds the answer.
  push_deal(lists_, steps_, kT + 2000);
  EXPECT_EQ(s.state, tSourceState::srs_idle);
  ASSERT_EQ(s.his_servers.size(), 1u);
  EXPECT_EQ(s.his_servers[0], Entry(0x0200007F, kServerPort));
  EXPECT_TRUE(lists_.pushes.empty());
  EXPECT_TRUE(PeerClosed(supernode_ends_[0], 2000));
}

TEST_F(DownloadPushesTest, OtherAnswersKeepTheSourceWaitingUntilItExpires) {
  tdownload& d = AddDownload('\x34');
  trisorsa_download& s = AddWaiting(d, "11111111", 0x0A0B0C0D);
  Push_Start_Request(lists_, steps_, kT);
  push_deal(lists_, steps_, kT + 1000);
  ASSERT_EQ(::send(supernode_ends_[0], "OK!!", 4, MSG_NOSIGNAL), 4);
  ::usleep(50000);
  push_deal(lists_, steps_, kT + 2000);
  EXPECT_TRUE(lists_.pushes.empty());
  EXPECT_EQ(s.state, tSourceState::srs_waitingIcomingConnection);
  EXPECT_EQ(s.his_servers.size(), 2u);
  // The wait counts from kT + 1000, when the request went out, and not from the start of the push
  // at kT. One millisecond before the interval is full the source still waits.
  ExpirePushes(lists_, kT + 1000 + kPushIntervalMs - 1);
  EXPECT_EQ(s.state, tSourceState::srs_waitingIcomingConnection);
  ExpirePushes(lists_, kT + 1000 + kPushIntervalMs);
  EXPECT_EQ(s.state, tSourceState::srs_idle);
}

TEST_F(DownloadPushesTest, ASourceIsPushedAtMostEveryThirtySeconds) {
  tdownload& d = AddDownload('\x35');
  trisorsa_download& a = AddWaiting(d, "AAAAAAAA", 0x0A0B0C01);
  trisorsa_download& b = AddWaiting(d, "BBBBBBBB", 0x0A0B0C02);
  Push_Start_Request(lists_, steps_, kT);
  EXPECT_EQ(a.state, tSourceState::srs_TCPpushing);
  Push_Start_Request(lists_, steps_, kT + 1000);  // the download's push is still going
  EXPECT_EQ(b.state, tSourceState::srs_waitingPush);
  push_deal(lists_, steps_, kT + 1000);
  push_deal(lists_, steps_, kT + 1000 + kPushAnswerMs + 1);  // no answer: closed
  ASSERT_TRUE(lists_.pushes.empty());
  a.state = tSourceState::srs_waitingPush;
  Push_Start_Request(lists_, steps_, kT + 12000);
  EXPECT_EQ(a.state, tSourceState::srs_waitingPush);  // pushed 12 s ago
  EXPECT_EQ(b.state, tSourceState::srs_TCPpushing);
  // Removing the push and idling b leaves a as the sole candidate, so the next two calls test its
  // interval and nothing else. That interval runs from kT, when its push started.
  lists_.pushes.clear();
  b.state = tSourceState::srs_idle;
  Push_Start_Request(lists_, steps_, kT + kPushIntervalMs - 1);
  EXPECT_EQ(a.state, tSourceState::srs_waitingPush);
  Push_Start_Request(lists_, steps_, kT + kPushIntervalMs);
  EXPECT_EQ(a.state, tSourceState::srs_TCPpushing);
}

TEST_F(DownloadPushesTest, OneNewPushPerSecondAndTenPending) {
  // One source each in twelve downloads, because a download has one push at a time. No push_deal
  // runs, so none ends: the count goes 1, 2 and so on up to 10, then stays there for the last two
  // seconds.
  for (int i = 0; i < 12; ++i) {
    AddWaiting(AddDownload(static_cast<char>('a' + i)), "0000000" + std::to_string(i % 10),
               0x0A0B0C00u + static_cast<uint32_t>(i));
  }
  for (int second = 0; second < 12; ++second) {
    Push_Start_Request(lists_, steps_, kT + 1000u * static_cast<uint32_t>(second));
    EXPECT_EQ(lists_.pushes.size(), std::min<size_t>(second + 1, kMaxPendingPushes));
  }
  EXPECT_EQ(targets_.size(), kMaxPendingPushes);
}

TEST_F(DownloadPushesTest, SupernodesOutsideThePolicyAreDropped) {
  tdownload& d = AddDownload('\x36');
  trisorsa_download& s = AddWaiting(d, "CCCCCCCC", 0x0A0B0C0D);
  // The refusal comes before connect, so no target is noted; the supernode is dropped and the
  // source idled, as after a 0000 answer.
  blocked_ = kServerIp;
  Push_Start_Request(lists_, steps_, kT);
  EXPECT_TRUE(targets_.empty());
  EXPECT_EQ(s.state, tSourceState::srs_idle);
  ASSERT_EQ(s.his_servers.size(), 1u);
  EXPECT_EQ(s.his_servers[0], Entry(0x0200007F, kServerPort));
}

TEST_F(DownloadPushesTest, PushedConnectionsFindTheirSource) {
  tdownload& d = AddDownload('\xAB');
  trisorsa_download& s = AddWaiting(d, "5E5E5E5E", 0x0A0B0C0D);
  s.state = tSourceState::srs_waitingIcomingConnection;
  s.porta = 6346;
  SourceSteps steps;
  steps.assign_range = [](tdownload&, trisorsa_download& src) {
    src.start_byte = 0;
    src.end_byte = 9;
    return true;
  };
  steps.draw_key = [] { return uint16_t{77}; };
  steps.build_request = [](tdownload&, trisorsa_download&) { return std::string("REQ"); };
  const std::string hex(40, 'a');  // 0xAA... is not the download's hash
  std::string good = "PUSH SHA1:";
  for (int i = 0; i < 20; ++i) good += "AB";
  struct Case {
    std::string text;
    std::string localip;
    uint32_t receiving;
    bool matched;
  };
  // In order: another file's hash, a wrong token, a line cut after 20 of the 40 hex digits, a
  // loopback local address, two already receiving against the 2 passed in, then the match. The
  // match stands last because it takes the source out of the waiting state the earlier cases need.
  const Case cases[] = {
      {"PUSH SHA1:" + hex + "5E5E5E5E\n", "10.9.9.9", 0, false},
      {good + "00000000\n", "10.9.9.9", 0, false},
      {good.substr(0, 30) + "\n", "10.9.9.9", 0, false},
      {good + "5E5E5E5E\n", "127.0.0.1", 0, false},
      {good + "5E5E5E5E\n", "10.9.9.9", 2, false},
      {good + "5E5E5E5E\r\n", "10.9.9.9", 0, true},
  };
  for (const Case& c : cases) {
    LoopbackPair pair = Connect();
    ASSERT_GE(pair.accepted, 0);
    supernode_ends_.push_back(pair.client);
    auto socket = std::make_unique<net::TTCPBlockSocket>();
    socket->SetSocket(pair.accepted);
    socket->buffstr = c.text;
    d.num_in_down = c.receiving;
    EXPECT_EQ(MatchPushedConnection(lists_, socket, c.localip, 2, steps, kT), c.matched)
        << c.text;
    // The socket goes in by reference and is moved out just on a match; a refused one stays with
    // the caller.
    EXPECT_EQ(socket == nullptr, c.matched);
  }
  EXPECT_EQ(s.state, tSourceState::srs_connected);
  ASSERT_NE(s.socket_, nullptr);
  EXPECT_EQ(s.out_buf, "REQ");
  EXPECT_EQ(s.actual_decrypt_key, 77);
  // The address is the source's own ip, 0x0A0B0C0D read low byte first, and not that of the
  // loopback pair.
  EXPECT_EQ(s.socket_->ip, "13.12.11.10");
  EXPECT_TRUE(s.socket_->buffstr.empty());
}

}  // namespace
}  // namespace taliq::transfer::download::test
