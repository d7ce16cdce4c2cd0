// The receiving side of the download thread against a scripted loopback peer on a fake tick:
// accepted ranges written to the file (one past 2^31 too), queued, busy, refused and broken
// replies, the 25 s and 60 s silences, the bandwidth share, slow sources, piece checks from the
// bytes as they came and a completion that runs once.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/base64.h"
#include "foundation/scramblers.h"
#include "foundation/socket_interface.h"
#include "foundation/transfer_request.h"
#include "foundation/tcp_socket.h"
#include "platform/error_codes.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/download_fixture.h"
#include "transfer/download/receive.h"
#include "transfer/peer/replies.h"
#include "transfer/peer/reply_reader.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::TDownloadState;
using overlay::tSourceState;

// The start lies 4096 ms below the wrap, so kT + 200 has not wrapped while kT + 5000 comes out as
// 904; the tests below meet both sides.
constexpr uint32_t kT = 0xFFFFF000u;  // the tick wraps during the tests
constexpr uint16_t kKey = 0x1357;

// Both ends are inclusive, so the length is b - a + 1: Range(0, 99, 1000) announces 100 bytes. The
// text ends in CRLF, as Header expects of its extra lines.
std::string Range(int64_t a, int64_t b, int64_t size) {
  return "Content-range: bytes=" + std::to_string(a) + "-" + std::to_string(b) + "/" +
         std::to_string(size) + "\r\nContent-Length: " + std::to_string(b - a + 1) + "\r\n";
}

class DownloadRepliesTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    auto d = std::make_unique<tdownload>();
    d->hash_sha1 = std::string(20, '\x5a');
    d->size = 1000;
    d->filename = (home() / "sync_file.bin").string();
    d->stream = TFile::Open(d->filename, TFile::Mode::kCreate);
    download_ = d.get();
    lists_.download_list.push_back(std::move(d));
    steps_.assign_range = [](tdownload&, trisorsa_download&) { return false; };
    steps_.draw_key = [] { return uint16_t{99}; };
    steps_.build_request = [](tdownload&, trisorsa_download&) { return std::string("R"); };
    hooks_.write = [](tdownload&, trisorsa_download&, TWriteCache& cache, const char* data,
                      size_t n) { cache.write(data, n); };
    hooks_.verify_piece = [](tdownload&, trisorsa_download&, const std::string*) {
      return true;
    };
    hooks_.save_progress = [this](tdownload&, bool) { ++saves_; };
    hooks_.complete = [this](tdownload&) { ++completions_; };
    // The same object is passed to ReceiveStep, so bytes counted through the hooks and through the
    // step add up in one total.
    hooks_.counters = &counters_;
  }
  void TearDown() override {
    for (int fd : peers_) ::close(fd);
  }

  // A source awaiting its reply to a request for [start, end]; returns the peer's end.
  int AddSource(int64_t start, int64_t end, const char* nick = "src") {
    LoopbackPair pair = Connect();
    EXPECT_GE(pair.accepted, 0);
    peers_.push_back(pair.client);
    auto s = std::make_unique<trisorsa_download>();
    s->nickname = nick;
    // The first source gets 0x0100000A and the second 0x0200000A, since the list's size goes into
    // the top byte. A ban is by address, so sources need different ones for a test to tell which
    // was banned.
    s->ip = static_cast<uint32_t>(0x0100000A + (download_->lista_risorse.size() << 24));
    s->state = tSourceState::srs_ReceivingReply;
    s->start_byte = start;
    s->end_byte = end;
    s->actual_decrypt_key = kKey;
    s->tick_attivazione = kT;
    s->socket_ = std::make_unique<net::TTCPBlockSocket>();
    s->socket_->SetSocket(pair.accepted);
    s->download = download_;
    download_->lista_risorse.push_back(std::move(s));
    return pair.client;
  }
  trisorsa_download& Source(size_t i = 0) { return *download_->lista_risorse.at(i); }

  // Sends the enciphered reply `header` followed by `body` on the reply stream.
  static void SendReply(int peer, const std::string& header, const std::string& body = "") {
    // The key starts again from kKey at each call, which suits one reply for a source whose
    // actual_decrypt_key is still kKey. A test that sends a stream in parts keeps its own key.
    uint16_t key = kKey;
    std::string bytes = peer::EncipheredReply(header, key);
    bytes += peer::EncipherReply(body, key);
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  static std::string Header(const std::string& status, const std::string& extra) {
    // The last CRLF makes the empty line that ends the head, so extra has to be empty or end in
    // CRLF itself.
    return "HTTP/1.1 " + status + "\r\nServer: Zelk 0.0.1.3054\r\nX-My-Nick: peer\r\n" + extra +
           "\r\n";
  }

  // Runs the reply step until the source leaves srs_ReceivingReply (at most ~2 s).
  void Replies(uint32_t tick = kT + 100) {
    // The tick stays fixed while real time passes in the sleeps, so a slow loopback does not bring
    // the source nearer to a silence limit.
    for (int i = 0; i < 200; ++i) {
      CheckReplies(lists_, steps_, hooks_, tick);
      bool waiting = false;
      for (const auto& s : download_->lista_risorse) {
        waiting = waiting || s->state == tSourceState::srs_ReceivingReply;
      }
      if (!waiting) return;
      ::usleep(10000);
    }
  }
  // Runs the receive step until nothing is on duty or `rounds` passes went by.
  void Receive(int32_t allow, uint32_t tick, int rounds = 200) {
    for (int i = 0; i < rounds && !lists_.duty_list.empty(); ++i) {
      ReceiveStep(lists_, steps_, hooks_, counters_, allow, last_receive_tick_, tick);
      if (!lists_.duty_list.empty()) ::usleep(10000);
    }
  }

  EngineLists lists_;
  tdownload* download_ = nullptr;
  SourceSteps steps_;
  ReceiveHooks hooks_;
  ReceiveCounters counters_;
  uint32_t last_receive_tick_ = 0;
  int saves_ = 0;
  int completions_ = 0;
  std::vector<int> peers_;
};

TEST_F(DownloadRepliesTest, AcceptedRangeIsWrittenAndCompletesOnce) {
  std::string content(1000, '\0');
  // The pattern repeats after 251 bytes, so a chunk written at a shifted place shows up in the
  // comparison unless the shift is a multiple of 251.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  const int peer = AddSource(0, 999);
  SendReply(peer, Header("206 OK", Range(0, 999, 1000)), content);
  Replies();
  ASSERT_EQ(download_->state, TDownloadState::dlDownloading);
  EXPECT_EQ(Source().state, tSourceState::srs_receiving);
  // The nickname joins X-My-Nick and the first word of Server; the word after it becomes the
  // version.
  EXPECT_EQ(Source().nickname, "peer@Zelk");
  EXPECT_EQ(Source().version, "0.0.1.3054");
  Receive(0, kT + 200);
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(download_->state, TDownloadState::dlRebuilding);
  EXPECT_TRUE(download_->lista_risorse.empty());
  EXPECT_EQ(counters_.brecv, 1000);
  download_->stream.reset();
  EXPECT_EQ(taliq::test::ReadFile(download_->filename), content);
  // A second call finds the download already in dlRebuilding and must leave the completion hook
  // alone.
  DownloadDoComplete(lists_, *download_, hooks_);
  EXPECT_EQ(completions_, 1);
}

TEST_F(DownloadRepliesTest, RangePastTwoGibibytesIsAccepted) {
  download_->size = 3000000000LL;
  // This is 52 bytes past 2^31 (2147483648), so a start kept in 32 signed bits would turn negative
  // and not match the reply.
  const int64_t start = 2147483700LL;
  const int peer = AddSource(start, start + 99);
  SendReply(peer, Header("206 OK", Range(start, start + 99, 3000000000LL)), std::string(40, 'z'));
  Replies();
  EXPECT_EQ(Source().state, tSourceState::srs_receiving);
  EXPECT_EQ(Source().size_to_receive, 60);
  EXPECT_EQ(Source().num_fail, 0);
}

// One reply and what it must leave behind. When destroyed is set the source is gone, so state,
// queued_position and num_fail are not looked at.
struct ReplyCase {
  const char* name;
  std::string status;
  std::string extra;
  tSourceState state;
  int32_t queued_position;
  uint8_t num_fail;
  bool destroyed;
  bool banned;
};

class ReplyCasesTest : public DownloadRepliesTest,
                       public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyCasesTest, SetsTheSourceAsTheReplySays) {
  const ReplyCase& c = GetParam();
  const int peer = AddSource(0, 99);
  // Starting from 7 tells three results apart: kept at 7 when queued, cleared to 0 on busy or
  // acceptance, set to 250 on a reply that does not fit the request.
  Source().num_fail = 7;
  SendReply(peer, Header(c.status, c.extra));
  Replies();
  if (c.destroyed) {
    EXPECT_TRUE(download_->lista_risorse.empty());
    EXPECT_EQ(download_->isBannedIp(0x0100000A), c.banned);
    return;
  }
  ASSERT_EQ(download_->lista_risorse.size(), 1u);
  EXPECT_EQ(Source().state, c.state);
  EXPECT_EQ(Source().queued_position, c.queued_position);
  EXPECT_EQ(Source().num_fail, c.num_fail);
  // Queued and busy sources both get a next poll, counted from kT + 100, the tick Replies passes
  // by default.
  if (c.queued_position != 0) {
    EXPECT_EQ(Source().next_poll, kT + 100 + kBusyPollMs);
  }
  if (c.state == tSourceState::srs_idle) {
    EXPECT_EQ(Source().socket_, nullptr);
  }
  // Both sides must agree: an idled source has closed its connection, which is given up to 2 s to
  // show, and one still receiving has not, which a look without waiting settles.
  EXPECT_TRUE(PeerClosed(peer, c.state == tSourceState::srs_idle ? 2000 : 0) ==
              (c.state == tSourceState::srs_idle));
}

// A position without a comma after it is read as 1, not 3. Busy without X-Queued gives 102 and
// clears the failures. A 206 must match the request in both start and total size: 1-99 for 0-99
// fails, a total of 2000 for 1000 fails, and so does a missing Content-range.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyCasesTest,
    ::testing::Values(
        ReplyCase{"QueuedWithPosition", "503 Busy", "X-Queued: position=3,length=9\r\n",
                  tSourceState::srs_idle, 3, 7, false, false},
        ReplyCase{"QueuedWithoutComma", "503 Busy", "X-Queued: position=3\r\n",
                  tSourceState::srs_idle, 1, 7, false, false},
        ReplyCase{"Busy", "503 Service Unavailable", "", tSourceState::srs_idle, 102, 0, false,
                  false},
        ReplyCase{"NotFoundBans", "404 Not Found", "", tSourceState::srs_idle, 0, 0, true, true},
        ReplyCase{"WrongFileSize", "206 OK", Range(0, 99, 2000), tSourceState::srs_idle, 0,
                  250, false, false},
        ReplyCase{"WrongStart", "206 OK", Range(1, 99, 1000), tSourceState::srs_idle, 0,
                  250, false, false},
        ReplyCase{"NoContentRange", "206 OK", "", tSourceState::srs_idle, 0, 250, false, false},
        ReplyCase{"Accepted", "206 OK", Range(0, 99, 1000), tSourceState::srs_receiving, 0,
                  0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two ways to be broken: a complete plain head without a size, and 3100 bytes in which no head
// ends. Each must idle the source with ICH_failed set, num_fail at 250 and attivato_ip false.
TEST_F(DownloadRepliesTest, BrokenRepliesMarkTheSourceForRemoval) {
  const std::string plain = "HTTP/1.1 200 OK\r\nServer: Zelk\r\nX-Title: a\r\n\r\n";
  const std::string cases[] = {plain, std::string(3100, 'q')};
  for (const std::string& bytes : cases) {
    const int peer = AddSource(0, 99);
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    Replies();
    trisorsa_download& s = *download_->lista_risorse.back();
    EXPECT_EQ(s.state, tSourceState::srs_idle);
    EXPECT_TRUE(s.ICH_failed);
    EXPECT_EQ(s.num_fail, 250);
    EXPECT_FALSE(s.attivato_ip);
  }
  // A plain reply with a size while the size is known only idles the source.
  const int peer = AddSource(0, 99, "third");
  const std::string sized = "HTTP/1.1 200 OK\r\nServer: Zelk\r\nX-Size: 1000\r\n\r\n";
  ASSERT_EQ(::send(peer, sized.data(), sized.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(sized.size()));
  Replies();
  EXPECT_EQ(download_->lista_risorse.back()->state, tSourceState::srs_idle);
  EXPECT_FALSE(download_->lista_risorse.back()->ICH_failed);
}

// A peer that answered a size query closes the connection the next request waits on: the
// source is idled with one failure more and tried again later, not banned, whether the close
// is orderly or a reset. A connection lost in the middle of a reply still bans.
TEST_F(DownloadRepliesTest, APeerClosingBeforeItsReplyIsRetriedAndOneLostMidReplyIsBanned) {
  struct Case {
    const char* nick;
    bool reset;
    std::string sent_first;
    bool banned;
  };
  const Case cases[] = {{"orderly", false, "", false},
                        {"reset", true, "", false},
                        {"midreply", false, std::string(10, 'q'), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nick);
    const int peer = AddSource(0, 99, c.nick);
    trisorsa_download* s = download_->lista_risorse.back().get();
    // Copied now, because a ban removes the source and s then points to nothing.
    const uint32_t ip = s->ip;
    if (!c.sent_first.empty()) {
      ASSERT_EQ(::send(peer, c.sent_first.data(), c.sent_first.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.sent_first.size()));
      // Steps until the ten bytes are in buffstr, so the close that follows falls in the middle of
      // a reply; without this the bytes and the close could be met together.
      for (int i = 0; i < 50 && s->socket_->buffstr.empty(); ++i) {
        CheckReplies(lists_, steps_, hooks_, kT + 100);
        ::usleep(10000);
      }
      ASSERT_FALSE(s->socket_->buffstr.empty());
    }
    if (c.reset) {
      // Lingering on with zero seconds makes close send a reset in place of the orderly end.
      const linger hard{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(peer);
    // TearDown closes what is left in peers_. A descriptor kept there after its close would be
    // closed twice, and by then the number may belong to another socket.
    peers_.erase(std::find(peers_.begin(), peers_.end(), peer));
    const size_t before = download_->lista_risorse.size();
    Replies();
    EXPECT_EQ(download_->isBannedIp(ip), c.banned);
    if (c.banned) {
      EXPECT_EQ(download_->lista_risorse.size(), before - 1);
    } else {
      ASSERT_EQ(download_->lista_risorse.size(), before);
      EXPECT_EQ(s->state, tSourceState::srs_idle);
      EXPECT_EQ(s->num_fail, 1);
      EXPECT_EQ(s->socket_, nullptr);
    }
  }
}

TEST_F(DownloadRepliesTest, SilencesEndTheWait) {
  AddSource(0, 99);
  // The limit itself is still in time; one millisecond more ends the wait. The tick has wrapped by
  // then, so the age must be an unsigned difference.
  CheckReplies(lists_, steps_, hooks_, kT + kReplyMs);
  EXPECT_EQ(Source().state, tSourceState::srs_ReceivingReply);
  CheckReplies(lists_, steps_, hooks_, kT + kReplyMs + 1);
  EXPECT_EQ(Source().state, tSourceState::srs_idle);
  EXPECT_EQ(Source().num_fail, 1);

  const int peer = AddSource(0, 999, "second");
  SendReply(peer, Header("206 OK", Range(0, 999, 1000)), std::string(300, 'a'));
  Replies();
  trisorsa_download& s = Source(1);
  ASSERT_EQ(s.state, tSourceState::srs_receiving);
  const uint32_t began = s.last_in;
  // Silence while receiving counts from last_in, not from the activation, and again the limit
  // itself is still allowed, here over three passes.
  Receive(0, began + kSilenceMs, 3);
  EXPECT_EQ(s.state, tSourceState::srs_receiving);
  Receive(0, began + kSilenceMs + 1, 1);
  EXPECT_EQ(s.state, tSourceState::srs_idle);
  // The part received is kept: its 300 bytes count as progress and are saved once, and the
  // download goes back to dlProcessing as no source is receiving.
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(download_->progress, 300);
  EXPECT_EQ(download_->state, TDownloadState::dlProcessing);
}

TEST_F(DownloadRepliesTest, BandwidthShareLimitsEachHalfSecond) {
  download_->size = 5000;
  const int peer = AddSource(0, 4999);
  SendReply(peer, Header("206 OK", Range(0, 4999, 5000)), std::string(5000, 'b'));
  // Let every byte arrive before the head is read, so the body comes with it but only the
  // first read's worth (1,024 bytes) is taken with the head.
  ::usleep(100000);
  Replies();
  trisorsa_download& s = Source();
  ASSERT_EQ(s.state, tSourceState::srs_receiving);
  const int64_t first = s.progress;
  ASSERT_LT(first, 1024);
  ::usleep(100000);
  // Set by hand so that the half second is counted from kT. A share of 1 gives 512 bytes for it:
  // nothing at 499 ms and 512 at 500 ms, though more than 3900 bytes are waiting.
  last_receive_tick_ = kT;
  ReceiveStep(lists_, steps_, hooks_, counters_, 1, last_receive_tick_, kT + 499);
  EXPECT_EQ(s.progress, first);
  ReceiveStep(lists_, steps_, hooks_, counters_, 1, last_receive_tick_, kT + 500);
  EXPECT_EQ(s.progress, first + 512);
}

// Three limits are tried one step short, each with the other two met: speed 3999 against twice the
// slow source's 2000, 4999 ms since its activation against 5000, and 9999 bytes left against
// 10000. With all three met the slow source is idled and its part saved.
TEST_F(DownloadRepliesTest, SlowSourceGivesWay) {
  AddSource(0, 99, "fast");
  AddSource(100, 199, "slow");
  trisorsa_download& fast = Source(0);
  trisorsa_download& slow = Source(1);
  slow.state = tSourceState::srs_receiving;
  slow.tick_attivazione = kT;
  slow.speed = 2000;
  slow.size_to_receive = 10000;
  fast.speed = 3999;
  EXPECT_FALSE(DoIdleSlowestSource(lists_, *download_, fast, hooks_, kT + 5000));
  fast.speed = 4000;
  EXPECT_FALSE(DoIdleSlowestSource(lists_, *download_, fast, hooks_, kT + 4999));
  slow.size_to_receive = 9999;
  EXPECT_FALSE(DoIdleSlowestSource(lists_, *download_, fast, hooks_, kT + 5000));
  slow.size_to_receive = 10000;
  EXPECT_TRUE(DoIdleSlowestSource(lists_, *download_, fast, hooks_, kT + 5000));
  EXPECT_EQ(slow.state, tSourceState::srs_idle);
  EXPECT_EQ(saves_, 1);
}

std::string Le(uint64_t v, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  return out;
}

// 62.12.0.1 and 62.12.0.2 with the first octet in the low byte.
constexpr uint32_t kServerA = 0x01000C3E;
constexpr uint32_t kServerB = 0x02000C3E;
constexpr uint32_t kLan = 0x0701A8C0;  // 192.168.1.7

std::string B6mi(uint32_t server, uint16_t server_port, uint16_t port, uint32_t lan) {
  // Sixteen bytes: supernode address and port, four bytes that no test here checks, the peer's
  // port and its LAN address. They are scrambled before the base64.
  const std::string raw = Le(server, 4) + Le(server_port, 2) + std::string(4, '\x33') +
                          Le(port, 2) + Le(lan, 4);
  return base64::Encode(scramble::E54(raw, kReplyHostInfoKey));
}

std::string Acdet(uint16_t port, uint32_t lan, const std::string& servers) {
  // Ten fixed bytes and then six for each supernode, in base64 without scrambling. The first four
  // bytes are not checked by a test here.
  return base64::Encode(Le(0x0A0B0C0D, 4) + Le(port, 2) + Le(lan, 4) + servers);
}

// port and lan are optional because a header can be there and yet be unreadable: present is then
// true and both stay empty.
struct HostInfoCase {
  const char* name;
  std::string headers;
  bool present;
  bool scrambled;
  std::optional<uint16_t> port;
  std::optional<uint32_t> lan;
  uint32_t server_ip;
  size_t servers_bytes;
};

class HostInfoTest : public ::testing::TestWithParam<HostInfoCase> {};

TEST_P(HostInfoTest, ReadsWhereThePeerIsReached) {
  const HostInfoCase& c = GetParam();
  const auto info = peer::ReadHostInfo(peer::ParseHeaderPairs(c.headers));
  ASSERT_EQ(info.has_value(), c.present);
  if (!info) return;
  EXPECT_EQ(info->scrambled, c.scrambled);
  EXPECT_EQ(info->port, c.port);
  EXPECT_EQ(info->lan_ip, c.lan);
  EXPECT_EQ(info->server_ip, c.server_ip);
  EXPECT_EQ(info->servers.size(), c.servers_bytes);
}

// X-MyLIP is hex with the first octet in front, so 0A000002 becomes 0x0200000A; zero or bad hex
// leaves the address from X-B6mi. X-B6mi wins over X-ACDet even when it comes second. The short
// cases are one byte under the 16 and 10 needed, and in Details the odd xy stays in servers: 6 + 6
// + 2 = 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostInfoTest,
    ::testing::Values(
        HostInfoCase{"None", "Server: x\r\n", false, false, {}, {}, 0, 0},
        HostInfoCase{"Scrambled", "X-B6mi: " + B6mi(kServerA, 7000, 6346, kLan) + "\r\n", true,
                     true, 6346, kLan, kServerA, 0},
        HostInfoCase{"ScrambledWithLanHex",
                     "X-B6mi: " + B6mi(kServerA, 7000, 6346, kLan) + "\r\nX-MyLIP: 0A000002\r\n",
                     true, true, 6346, 0x0200000Au, kServerA, 0},
        HostInfoCase{"ZeroLanHexIsIgnored",
                     "X-B6mi: " + B6mi(kServerA, 7000, 6346, kLan) + "\r\nX-MyLIP: 00000000\r\n",
                     true, true, 6346, kLan, kServerA, 0},
        HostInfoCase{"BadLanHexIsIgnored",
                     "X-B6mi: " + B6mi(kServerA, 7000, 6346, kLan) + "\r\nX-MyLIP: 0A00zz02\r\n",
                     true, true, 6346, kLan, kServerA, 0},
        HostInfoCase{"ScrambledWinsOverDetails",
                     "X-ACDet: " + Acdet(1, 2, "") + "\r\nX-B6mi: " +
                         B6mi(kServerB, 7001, 6347, kLan) + "\r\n",
                     true, true, 6347, kLan, kServerB, 0},
        HostInfoCase{"ShortScrambledGivesNothing",
                     "X-B6mi: " + base64::Encode(std::string(15, 'a')) + "\r\n", true, true, {},
                     {}, 0, 0},
        HostInfoCase{"Details",
                     "X-ACDet: " + Acdet(6348, kLan, Le(kServerA, 4) + Le(7000, 2) +
                                                         Le(kServerB, 4) + Le(7001, 2) + "xy") +
                         "\r\n",
                     true, false, 6348, kLan, 0, 14},
        HostInfoCase{"ShortDetailsGiveNothing",
                     "X-ACDet: " + base64::Encode(std::string(9, 'a')) + "\r\n", true, false, {},
                     {}, 0, 0},
        HostInfoCase{"DetailsNotBase64", "X-ACDet: !!!!\r\n", true, false, {}, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootstrapAgentTest, BuildsAfter2995Bootstrap) {
  // The name is matched whole, without regard to case or outer spaces. Of the version just the
  // number after the last dot counts, and it must be above 2995: 2996 passes whatever stands
  // before it, 2995 does not, and 3043 without dots passes too.
  const std::pair<const char*, bool> cases[] = {
      {"Korv 0.0.1.3043", true},   {"Korv 0.0.1.2995", false}, {"korv 1.2.3.2996", true},
      {" KORV 0.0.1.4000 ", true}, {"Zelk 0.0.1.3054", false}, {"Korv 3043", true},
      {"Korv 0.0.1.abc", false},   {"Korv", false},            {"Korvx 0.0.1.3043", false},
  };
  for (const auto& [agent, expected] : cases) {
    EXPECT_EQ(peer::IsBootstrapAgent(agent), expected) << agent;
  }
}

TEST_F(DownloadRepliesTest, ReplyHeadersSetHostAlternatesAndBootstrapHint) {
  std::vector<std::string> alts;
  std::vector<std::pair<uint32_t, uint16_t>> hints;
  hooks_.alt_source = [&](tdownload&, const std::string& text) { alts.push_back(text); };
  hooks_.bootstrap_hint = [&](uint32_t ip, uint16_t port) { hints.emplace_back(ip, port); };
  std::vector<size_t> offered;
  hooks_.offer_supernodes = [&](const trisorsa_download& s) {
    offered.push_back(s.his_servers.size());
  };
  const int peer = AddSource(0, 99);
  Source().isFirewalled = false;
  // Given first so that the test can tell old values from those of the reply: the headers replace
  // both this port and the supernode inserted next.
  Source().porta = 5000;
  Source().InsertServer(0x05060708, 1, false);
  const std::string extra =
      Range(0, 99, 1000) + "X-ACDet: " +
      Acdet(6348, kLan, Le(kServerA, 4) + Le(7000, 2) + Le(kServerB, 4) + Le(7001, 2)) +
      "\r\nX-Alt: 62.12.0.9:7000|81.1.2.3:6346\r\nX-Alt: 62.12.0.9:7000|81.1.2.4:6346\r\n";
  SendReply(peer, "HTTP/1.1 206 OK\r\nServer: Korv 0.0.1.3043\r\nX-My-Nick: peer\r\n" + extra +
                      "\r\n");
  Replies();
  trisorsa_download& s = Source();
  EXPECT_EQ(s.state, tSourceState::srs_receiving);
  EXPECT_EQ(s.porta, 6348);
  EXPECT_EQ(s.ip_interno, kLan);
  ASSERT_EQ(s.his_servers.size(), 2u);
  EXPECT_EQ(s.his_servers[0], Le(kServerA, 4) + Le(7000, 2));
  EXPECT_EQ(s.his_servers[1], Le(kServerB, 4) + Le(7001, 2));
  // Each X-Alt header is handed over as it stands and in order, so the entry both headers share
  // comes twice; repeats are not filtered here.
  EXPECT_EQ(alts, (std::vector<std::string>{"62.12.0.9:7000|81.1.2.3:6346",
                                            "62.12.0.9:7000|81.1.2.4:6346"}));
  ASSERT_EQ(hints.size(), 1u);
  // The hint carries port 5000, the one known before X-ACDet made it 6348.
  EXPECT_EQ(hints[0], std::make_pair(s.ip, uint16_t{5000}));
  EXPECT_EQ(offered, std::vector<size_t>{2});  // offered once the range is accepted

  // A firewalled peer is no bootstrap contact; the scrambled form replaces the supernodes.
  const int second = AddSource(0, 99, "second");
  SendReply(second, "HTTP/1.1 206 OK\r\nServer: Korv 0.0.1.3043\r\nX-My-Nick: other\r\nX-B6mi: " +
                        B6mi(kServerB, 7002, 6349, kLan) + "\r\n" + Range(0, 99, 1000) + "\r\n");
  Replies();
  trisorsa_download& t = Source(1);
  EXPECT_EQ(hints.size(), 1u);
  EXPECT_EQ(t.porta, 6349);
  ASSERT_EQ(t.his_servers.size(), 1u);
  EXPECT_EQ(t.his_servers[0], Le(kServerB, 4) + Le(7002, 2));
}

TEST_F(DownloadRepliesTest, SizeHeadersGiveSizeAndTags) {
  int known = 0;
  // The size must be stored before the hook runs, as the hook reads it from the download.
  hooks_.size_known = [&](tdownload& d) {
    ++known;
    EXPECT_EQ(d.size, 5000000);
  };
  // Size 0 stands for unknown. It makes this plain reply the answer to a size query, where a plain
  // reply with the size already known just idles the source.
  download_->size = 0;
  const int peer = AddSource(0, 2);
  const std::string reply =
      "HTTP/1.1 200 OK\r\nServer: Zelk\r\nX-My-Nick: p\r\nX-Size: 5000000\r\n"
      "X-Title: Hello%20World\r\nX-Artist: A%26B\r\nX-Type: Audio\r\nX-Date: 2001\r\n\r\n";
  ASSERT_EQ(::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(reply.size()));
  Replies();
  EXPECT_EQ(known, 1);
  EXPECT_EQ(download_->size, 5000000);
  EXPECT_GT(download_->FPieceSize, 0);
  EXPECT_EQ(download_->title, "Hello World");
  EXPECT_EQ(download_->artist, "A&B");
  EXPECT_EQ(download_->category, "Audio");
  EXPECT_EQ(download_->date, "2001");
  EXPECT_EQ(Source().state, tSourceState::srs_readytorequest);
}

TEST_F(DownloadRepliesTest, PassedPieceShowsTheBitFieldAndAFailedOneBans) {
  int shown = 0;
  hooks_.piece_passed = [&](tdownload&) { ++shown; };
  download_->FPieceSize = 100;
  download_->FPieces.resize(2);
  download_->FPieces[1].FOffset = 100;
  bool pass = true;
  hooks_.verify_piece = [&](tdownload&, trisorsa_download&, const std::string*) { return pass; };
  for (int i = 0; i < 2; ++i) {
    AddSource(i * 100, i * 100 + 99, i == 0 ? "good" : "bad");
    trisorsa_download& s = Source(i);
    s.piece = &download_->FPieces[static_cast<size_t>(i)];
    s.piece->FInUse = true;
    // Nothing left to receive marks the range as whole, so SourceTerminatedOnDuty can be called
    // directly, without a reply or a body, and goes on to check the piece.
    s.size_to_receive = 0;
  }
  SourceTerminatedOnDuty(lists_, Source(0), steps_, hooks_, kT + 10);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(Source(0).ICH_passed);
  pass = false;
  SourceTerminatedOnDuty(lists_, Source(1), steps_, hooks_, kT + 10);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(download_->lista_risorse.size(), 1u);
  EXPECT_TRUE(download_->isBannedIp(0x0200000A));
  EXPECT_FALSE(download_->FPieces[1].FInUse);
}

// The expected digest is computed in one call over the content, apart from the path that hashes
// the bytes as they arrive. The length goes to the string because a digest may hold zero bytes.
std::string OpenSslSha1(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// A range holding its whole piece hands the check the SHA-1 of the bytes it wrote (from the
// reply's body and the later reads alike); a range that starts inside its piece hands none, so
// the piece is read back.
TEST_F(DownloadRepliesTest, WholePieceIsCheckedFromItsBytesAndAPartOneIsReadBack) {
  std::string content(1000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 37 % 253);
  download_->FPieceSize = 500;
  download_->FPieces.resize(2);
  download_->FPieces[1].FOffset = 500;
  std::map<int64_t, std::string> received;  // by piece offset; "-" when none came
  hooks_.verify_piece = [&](tdownload&, trisorsa_download& s, const std::string* digest) {
    received[s.piece->FOffset] = digest != nullptr ? *digest : "-";
    return true;
  };
  // Range 0-499 is all of the first piece. Range 600-999 begins 100 bytes into the second, which
  // starts at 500.
  const int whole = AddSource(0, 499, "whole");
  const int part = AddSource(600, 999, "part");
  for (size_t i = 0; i < 2; ++i) {
    Source(i).piece = &download_->FPieces[i];
    Source(i).piece->FInUse = true;
  }
  // One key for both sends: the first 100 bytes go with the head and the other 400 later, and the
  // digest has to span the two.
  uint16_t key = kKey;
  std::string bytes = peer::EncipheredReply(Header("206 OK", Range(0, 499, 1000)), key);
  bytes += peer::EncipherReply(content.substr(0, 100), key);
  ASSERT_EQ(::send(whole, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  std::string other = Header("206 OK", Range(600, 999, 1000));
  other.replace(other.find("peer"), 4, "other");  // one nickname per source
  SendReply(part, other, content.substr(600));
  Replies();
  ASSERT_EQ(Source(0).state, tSourceState::srs_receiving);
  const std::string rest = peer::EncipherReply(content.substr(100, 400), key);
  ASSERT_EQ(::send(whole, rest.data(), rest.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(rest.size()));
  Receive(0, kT + 200);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], OpenSslSha1(std::string_view(content).substr(0, 500)));
  EXPECT_EQ(received[500], "-");
}

// When a write of the range fails, the file may not hold what the range counted: the download
// takes a file error with the write's code, nothing of the piece is checked or kept, and the
// peer that sent the bytes is neither banned nor dropped.
TEST_F(DownloadRepliesTest, AFailedWriteIsTheDownloadsFileErrorNotTheSources) {
  const std::string content(500, 'q');
  download_->size = 500;
  download_->FPieceSize = 500;
  download_->FPieces.resize(1);
  // Opened for reading alone, so each write fails with EBADF, the code the test expects in ercode.
  // SetUp has already created the file, so there is one to open.
  download_->stream = TFile::Open(download_->filename, TFile::Mode::kRead);
  ASSERT_NE(download_->stream, nullptr);
  // Counted into the piece as the index's write does.
  hooks_.write = [](tdownload&, trisorsa_download& s, TWriteCache& cache, const char* data,
                    size_t n) {
    cache.write(data, n);
    // Added even though the write failed, so the zero checked at the end shows that the progress
    // was taken back.
    s.piece->FProgress += static_cast<int64_t>(n);
  };
  int checks = 0;
  hooks_.verify_piece = [&](tdownload&, trisorsa_download&, const std::string*) {
    ++checks;
    return true;
  };
  const int peer = AddSource(0, 499);
  Source().piece = &download_->FPieces[0];
  Source().piece->FInUse = true;
  SendReply(peer, Header("206 OK", Range(0, 499, 500)), content);
  Replies();
  Receive(0, kT + 200);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(download_->state, TDownloadState::dlFileError);
  EXPECT_EQ(download_->ercode, platform::ErrorFromErrno(EBADF));
  EXPECT_EQ(lists_.file_errors, std::vector<uint32_t>{DownloadHandle(lists_, *download_)});
  EXPECT_FALSE(download_->isBannedIp(Source().ip));
  ASSERT_EQ(download_->lista_risorse.size(), 1u);
  EXPECT_EQ(Source().state, tSourceState::srs_idle);
  EXPECT_TRUE(lists_.duty_list.empty());
  EXPECT_FALSE(download_->FPieces[0].FDone);
  EXPECT_FALSE(download_->FPieces[0].FInUse);
  EXPECT_EQ(download_->FPieces[0].FProgress, 0);
  EXPECT_EQ(download_->progress, 0);
}

// A source asks for its next range while the current one still arrives, under a key of its
// own; the reply that follows the range's last byte on the connection is read from that key and
// the file comes whole. A source that loses its connection meanwhile gives the piece it asked
// for back.
TEST_F(DownloadRepliesTest, NextRangeIsAskedForBeforeTheRangeEnds) {
  std::string content(1000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 29 % 251);
  download_->FPieceSize = 500;
  download_->FPieces.resize(2);
  download_->FPieces[1].FOffset = 500;
  steps_.assign_range = [](tdownload& d, trisorsa_download& s) {
    overlay::TDownloadPiece& next = d.FPieces[1];
    // The second piece is handed out once: while in use or done it is refused, so the source
    // cannot be given it again after its end.
    if (next.FInUse || next.FDone) return false;
    next.FInUse = true;
    // Writes the next range over the source's fields while the first is still arriving. The test
    // later finds start_byte back at 0, so the engine has to keep the two ranges apart.
    s.piece = &next;
    s.start_byte = 500;
    s.end_byte = 999;
    s.global_size = 500;
    return true;
  };
  steps_.build_request = [](tdownload&, trisorsa_download& s) {
    // Puts the range and the key into the request, so that R500k99 shows both: start 500 and the
    // 99 from draw_key, not the kKey the current range is read with.
    return "R" + std::to_string(s.start_byte) + "k" + std::to_string(s.actual_decrypt_key);
  };
  hooks_.verify_piece = [](tdownload&, trisorsa_download& s, const std::string*) {
    s.piece->FDone = true;
    return true;
  };
  const auto send = [](int peer, const std::string& bytes) {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  };
  const auto asked = [](int peer) {
    std::string got(64, '\0');
    // Waits up to 2 s for the request; silence or a read error gives an empty string, which fails
    // the comparison rather than blocking.
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return std::string();
    const ssize_t n = ::recv(peer, got.data(), got.size(), MSG_DONTWAIT);
    return got.substr(0, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  };
  // The lost turn leaves a download that can be used again once its sources, extras and progress
  // are cleared; the other turn completes it, so it has to be last.
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "connection lost" : "range after range");
    const int peer = AddSource(0, 499);
    Source().piece = &download_->FPieces[0];
    Source().piece->FInUse = true;
    uint16_t key = kKey;
    std::string head = peer::EncipheredReply(Header("206 OK", Range(0, 499, 1000)), key);
    send(peer, head + peer::EncipherReply(content.substr(0, 100), key));
    Replies();
    ASSERT_EQ(Source().state, tSourceState::srs_receiving);
    send(peer, peer::EncipherReply(content.substr(100, 100), key));
    // One pass, with 200 of the 500 bytes sent: the request for the next range must go out while
    // 300 are still missing.
    Receive(0, kT + 200, 1);
    EXPECT_EQ(asked(peer), "R500k99");
    EXPECT_EQ(Source().state, tSourceState::srs_receiving);
    EXPECT_EQ(Source().start_byte, 0);
    EXPECT_TRUE(download_->FPieces[1].FInUse);
    if (lost) {
      ::shutdown(peer, SHUT_RDWR);
      Receive(0, kT + 300);
      EXPECT_EQ(Source().state, tSourceState::srs_idle);
      // Both pieces come free: the one being received and the one just asked for.
      EXPECT_FALSE(download_->FPieces[0].FInUse);
      EXPECT_FALSE(download_->FPieces[1].FInUse);
      download_->lista_risorse.clear();
      lists_.extras.clear();
      download_->progress = 0;
      continue;
    }
    // The range's rest and the next reply in one piece, as a peer that serves the waiting
    // request at once sends them.
    std::string bytes = peer::EncipherReply(content.substr(200, 300), key);
    // The next reply is enciphered from 99, the key sent in the request, while key goes on to the
    // end of the current range.
    uint16_t next = 99;
    bytes += peer::EncipheredReply(Header("206 OK", Range(500, 999, 1000)), next);
    bytes += peer::EncipherReply(content.substr(500), next);
    send(peer, bytes);
    Receive(0, kT + 300);
    // The range ends at its 500th byte and the source goes straight to waiting for a reply; the
    // bytes behind it belong to the next stream and are left for the reply step.
    EXPECT_EQ(Source().state, tSourceState::srs_ReceivingReply);
    EXPECT_EQ(Source().start_byte, 500);
    Replies(kT + 400);
    Receive(0, kT + 500);
    EXPECT_EQ(completions_, 1);
    std::string written(1000, '\0');
    ASSERT_EQ(download_->stream->ReadAt(0, written.data(), written.size()), written.size());
    EXPECT_EQ(written, content);
  }
}

}  // namespace
}  // namespace taliq::transfer::download::test
