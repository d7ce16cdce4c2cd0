// The upload server's UDP side against raw datagram sockets on loopback addresses: the
// relayed push and its pings, the file check, piece requests with and without header fields,
// the errors, and a piece request from an address that was never pushed to us.
#include <gtest/gtest.h>

#include "foundation/sha1.h"
#include "tests/transfer/udp_test_socket.h"
#include "tests/transfer/upload_fixture.h"
#include "transfer/peer/request_fields.h"

namespace taliq::transfer::upload::test {
namespace {

using Udp = transfer::test::TestUdpSocket;

// The upload server listens on every address; the tests reach it on this one.
const uint32_t kServer = Ip("127.0.0.1");

// Splits the fields after the first 33 bytes of a piece datagram into (type, data).
std::vector<std::pair<uint8_t, std::string>> Fields(std::string_view d) {
  std::vector<std::pair<uint8_t, std::string>> out;
  size_t at = 33;
  while (at + 3 <= d.size()) {
    const size_t length = static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8);
    out.emplace_back(static_cast<uint8_t>(d[at + 2]), std::string(d.substr(at + 3, length)));
    at += 3 + length;
  }
  return out;
}

class UploadUdpTest : public UploadServerFixture {
 protected:
  void SetUp() override {
    state_->firewalled = true;
    state_->supernodes.insert(Ip("127.0.0.3"));
    StartServer();
    // The UDP socket opens at the first minute step of a firewalled node.
    Advance(60001);
    for (int i = 0; i < 100 && server_->UdpPort() == 0; ++i) Settle(10);
    ASSERT_EQ(server_->UdpPort(), server_->ListeningPort() + 1);
  }

  std::string Head(uint8_t opcode, const std::string& sha1, uint32_t handle) {
    return std::string(1, static_cast<char>(opcode)) + sha1 + Le(handle, 4);
  }
  std::string Piece(const std::string& sha1, uint32_t handle, uint64_t offset, uint16_t length,
                    bool fields) {
    std::string d = Head(30, sha1, handle) + Le(offset, 8) + Le(length, 2);
    if (fields) {
      d += TransferField(kFieldAgent, kTransferAgent);
      d += TransferField(kFieldNickname, "555");
      d += TransferField(kFieldConnectionDetails, Le(Ip("127.0.0.5"), 4) + Le(9000, 2) + Le(0, 4));
    }
    return d;
  }
};

TEST_F(UploadUdpTest, PushPingCheckAndPieces) {
  const std::string file = Share("udp.bin", 30000);
  Udp downloader("127.0.0.5");
  Udp stranger("127.0.0.6");
  Udp supernode("127.0.0.3");
  const uint16_t udp = server_->UdpPort();

  // Before any push, a piece request draws nothing.
  stranger.SendTo(kServer, udp, Piece(file, 1, 0, 100, true));
  downloader.SendTo(kServer, udp, Piece(file, 1, 0, 100, true));
  EXPECT_EQ(stranger.Receive(300), "");
  EXPECT_EQ(downloader.Receive(100), "");

  supernode.SendTo(kServer, udp,
                   "\x06" + Le(Ip("127.0.0.5"), 4) + Le(downloader.port(), 2) + file + Le(7, 4));
  EXPECT_EQ(downloader.Receive(), "\x0D");

  downloader.SendTo(kServer, udp, Head(10, file, 7));
  EXPECT_EQ(downloader.Receive(), Head(11, file, 7));
  downloader.SendTo(kServer, udp, Head(10, std::string(20, 'u'), 7));
  EXPECT_EQ(downloader.Receive(), Head(12, std::string(20, 'u'), 7));
  // AVI files are not served; a hidden file named ".avi" is no AVI file.
  const std::string avi = Share("clip.Avi", 3000);
  const std::string dot_first = Share(".avi", 3100);
  downloader.SendTo(kServer, udp, Head(10, avi, 7));
  EXPECT_EQ(downloader.Receive(), Head(12, avi, 7));
  downloader.SendTo(kServer, udp, Head(10, dot_first, 7));
  EXPECT_EQ(downloader.Receive(), Head(11, dot_first, 7));

  downloader.SendTo(kServer, udp, Piece(file, 7, 100, 5000, true));
  std::string d = downloader.Receive();
  ASSERT_GT(d.size(), 33u);
  EXPECT_EQ(d.substr(0, 33), "\x15" + file + Le(7, 4) + Le(100, 8));
  auto fields = Fields(d);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], std::make_pair(uint8_t{9}, std::string(kTransferAgent)));
  EXPECT_EQ(fields[1], std::make_pair(uint8_t{2}, std::string("987654")));
  EXPECT_EQ(fields[2].first, 13);
  EXPECT_EQ(fields[3].first, 8);
  EXPECT_EQ(fields[4], std::make_pair(uint8_t{36}, Sha1Str(contents_[file].substr(100, 5000))));
  EXPECT_EQ(fields[5], std::make_pair(uint8_t{35}, contents_[file].substr(100, 5000)));

  // The next request rides on the upload: no header fields either way; length 0 means 8,192.
  downloader.SendTo(kServer, udp, Piece(file, 7, 5100, 0, false));
  d = downloader.Receive();
  fields = Fields(d);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].second, contents_[file].substr(5100, 8192));
  // Cut at the end of the file.
  downloader.SendTo(kServer, udp, Piece(file, 7, 29990, 100, false));
  fields = Fields(downloader.Receive());
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].second, contents_[file].substr(29990));

  struct Case {
    std::string request;
    uint8_t code;
  };
  const Case errors[] = {
      {Piece(file, 7, 30000, 10, false), 5},
      {Piece(file, 8, 0, 10, false), 2},
      {Piece(std::string(20, 'u'), 7, 0, 10, true), 0},
  };
  for (const Case& c : errors) {
    downloader.SendTo(kServer, udp, c.request);
    const std::string e = downloader.Receive();
    ASSERT_EQ(e.size(), 34u);
    EXPECT_EQ(e[0], 33);
    EXPECT_EQ(static_cast<uint8_t>(e[33]), c.code);
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->banned.insert(Ip("127.0.0.5"));
  }
  downloader.SendTo(kServer, udp, Piece(file, 7, 0, 10, false));
  EXPECT_EQ(static_cast<uint8_t>(downloader.Receive()[33]), 1);

  // The ping entry pings again as its interval passes.
  Advance(1001);
  std::string ping;
  for (int i = 0; i < 20 && ping.empty(); ++i) {
    Advance(1001);
    ping = downloader.Receive(50);
  }
  EXPECT_EQ(ping, "\x0D");
}

// The entry of a relayed push pings seven times (about 31 s). A download that runs longer keeps
// the entry with its requests, so its later file checks and pieces are still answered; once
// its requests stop for more than a minute the entry goes.
TEST_F(UploadUdpTest, RequestsKeepThePingEntryOfALongDownload) {
  const std::string file = Share("long.bin", 100000);
  Udp downloader("127.0.0.5");
  Udp supernode("127.0.0.3");
  const uint16_t udp = server_->UdpPort();
  // The next datagram that is not a ping; empty when none comes within `ms`.
  auto answer = [&](int ms) {
    for (int i = 0; i < 20; ++i) {
      const std::string got = downloader.Receive(ms);
      if (got != "\x0D") return got;
    }
    return std::string();
  };
  supernode.SendTo(kServer, udp,
                   "\x06" + Le(Ip("127.0.0.5"), 4) + Le(downloader.port(), 2) + file + Le(7, 4));
  EXPECT_EQ(downloader.Receive(), "\x0D");

  for (int step = 0; step < 30; ++step) {
    // Three seconds between requests, ninety in all; the second steps run their pings.
    Advance(3000);
    Settle(30);
    const uint64_t offset = static_cast<uint64_t>(step) * 100;
    downloader.SendTo(kServer, udp, Piece(file, 7, offset, 100, step == 0));
    const std::string d = answer(2000);
    ASSERT_GT(d.size(), 33u) << "at " << step * 3 << " s";
    EXPECT_EQ(d.substr(0, 33), "\x15" + file + Le(7, 4) + Le(offset, 8));
  }
  downloader.SendTo(kServer, udp, Head(10, file, 7));
  EXPECT_EQ(answer(2000), Head(11, file, 7));

  for (int i = 0; i < 7; ++i) {
    Advance(10000);
    Settle(30);
  }
  // Each pass reads the settings before its second step, and a pass that runs the fifteen-second
  // step instead leaves the second step to the next one: once two more reads are seen, the
  // second step has run at the last tick, however slowly the server's passes come.
  ASSERT_TRUE(ApplySettings());
  ASSERT_TRUE(ApplySettings());
  downloader.SendTo(kServer, udp, Head(10, file, 7));
  EXPECT_EQ(answer(300), "");
}

}  // namespace
}  // namespace taliq::transfer::upload::test
