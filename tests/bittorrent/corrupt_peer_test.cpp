// A swarm of two honest aria2c seeders and one peer that answers every request at once with
// wrong bytes. The failed pieces must be blamed on the peer that sent them: the download
// completes with the right content, and only the corrupting peer is banned.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bittorrent/engine.h"
#include "bittorrent/wire_helpers.h"
#include "tests/bittorrent/swarm_fixture.h"
#include "tests/servers/bittorrent_peers.h"

namespace taliq::bittorrent::testing {
namespace {

// A seeder that claims every piece, unchokes at once and answers each request with a block of
// the right length whose bytes are all wrong. It serves any number of connections, one after
// another, on its own thread.
class CorruptingSeeder {
 public:
  CorruptingSeeder(const std::string& ip, std::string info_hash, size_t pieces)
      : info_hash_(std::move(info_hash)), pieces_(pieces) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    socklen_t size = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error(std::string("corrupting seeder: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CorruptingSeeder() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  CorruptingSeeder(const CorruptingSeeder&) = delete;
  CorruptingSeeder& operator=(const CorruptingSeeder&) = delete;

  uint16_t port() const { return port_; }
  size_t blocks_sent() const { return blocks_sent_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Talk(fd);
      ::close(fd);
    }
  }

  // Reads exactly `n` bytes; false when the connection ends or the seeder stops.
  bool Read(int fd, size_t n, std::string* out) {
    out->clear();
    char buffer[4096];
    while (out->size() < n) {
      if (stop_) return false;
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, std::min(sizeof(buffer), n - out->size()), 0);
      if (got <= 0) return false;
      out->append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  static bool Write(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  void Talk(int fd) {
    std::string handshake;
    if (!Read(fd, 68, &handshake) || handshake.substr(28, 20) != info_hash_) return;
    std::string bitfield((pieces_ + 7) / 8, '\xFF');
    if (pieces_ % 8 != 0) bitfield.back() = static_cast<char>(0xFF << (8 - pieces_ % 8));
    if (!Write(fd, std::string("\x13") + "BitTorrent protocol" + std::string(8, '\0') +
                       info_hash_ + "-XX0100-corruptpeer1") ||
        !Write(fd, FrameMessage(5, bitfield)) || !Write(fd, FrameMessage(1, {}))) {
      return;
    }
    std::string length;
    std::string message;
    while (Read(fd, 4, &length)) {
      const uint32_t size = chars_2_dwordRev(length);
      if (size > 1 << 20 || !Read(fd, size, &message)) return;
      if (size != 13 || message[0] != 6) continue;
      const uint32_t block = chars_2_dwordRev(message.substr(9, 4));
      if (block > kBlockSize) return;
      if (!Write(fd, FrameMessage(7, message.substr(1, 8) + std::string(block, '\xA5')))) return;
      ++blocks_sent_;
    }
  }

  const std::string info_hash_;
  const size_t pieces_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> blocks_sent_{0};
  std::thread thread_;
};

TEST_F(SwarmTest, APeerSendingWrongBlocksIsTheOnlyOneBanned) {
  // 128 pieces of four blocks, so that pieces are often shared between peers.
  const std::vector<ContentFile> files = {{"mixed.bin", 128 * 65536}};
  const std::string torrent = MakeTorrent("mixed.bin", files, 65536, true, "http://127.0.0.1:1/announce");
  // The honest seeders are held to a pace that leaves the corrupting peer time to be found.
  const std::vector<std::string> pace = {"--max-overall-upload-limit=1M"};
  test::Aria2Peer first("127.0.0.71", torrent, dir_ / "source", Logs(), pace);
  test::Aria2Peer second("127.0.0.72", torrent, dir_ / "source", Logs(), pace);
  auto engine = MakeEngine("127.0.0.74");
  auto transfer = Transfer(torrent, "mixed.bin");
  CorruptingSeeder corrupting("127.0.0.73", transfer->fhashvalue, transfer->fpieces.size());
  ASSERT_TRUE(transfer->addSource("127.0.0.71", first.port(), "Test", {}));
  ASSERT_TRUE(transfer->addSource("127.0.0.72", second.port(), "Test", {}));
  ASSERT_TRUE(transfer->addSource("127.0.0.73", corrupting.port(), "Test", {}));
  tBittorrentTransfer* t = transfer.get();
  engine->AddTransfer(std::move(transfer));
  const auto ip = [](const char* dotted) { return ::inet_addr(dotted); };
  ASSERT_TRUE(Drive(*engine, [&] { return t->isCompleted(); }, std::chrono::seconds(120)))
      << t->fdownloaded << " of " << t->fsize << " after " << t->hashFails << " failed pieces";
  std::string blame;
  for (const auto& [address, b] : t->blame) {
    blame += DottedAddress(address) + ": " + std::to_string(b.charges) + " shared, " +
             std::to_string(b.failedAlone) + " alone; ";
  }
  EXPECT_GT(corrupting.blocks_sent(), 0u);
  EXPECT_GT(t->hashFails, 0u);
  EXPECT_TRUE(t->IsBannedIp(ip("127.0.0.73")))
      << t->hashFails << " failed pieces, " << corrupting.blocks_sent() << " wrong blocks; " << blame;
  EXPECT_FALSE(t->IsBannedIp(ip("127.0.0.71"))) << blame;
  EXPECT_FALSE(t->IsBannedIp(ip("127.0.0.72"))) << blame;
  engine->Shutdown();
  ExpectSameContent("mixed.bin", files, true);
}

}  // namespace
}  // namespace taliq::bittorrent::testing
