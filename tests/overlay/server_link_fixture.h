// A supernode server driven pass by pass on the test's own thread, with a tick the test sets,
// and scripted supernodes on other loopback addresses that link to it or accept its links.
#ifndef TALIQ_TESTS_OVERLAY_SERVER_LINK_FIXTURE_H_
#define TALIQ_TESTS_OVERLAY_SERVER_LINK_FIXTURE_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/agent.h"
#include "foundation/scramblers.h"
#include "overlay/address_policy.h"
#include "overlay/server/router.h"
#include "overlay/server/supernode_proof.h"
#include "overlay/wire_fields.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay::server {

inline std::string LinkFrame(uint8_t command, std::string_view payload) {
  std::string frame;
  wire::PutU16(frame, static_cast<uint16_t>(payload.size()));
  wire::PutU8(frame, command);
  frame += payload;
  return frame;
}

inline std::string Compress(std::string_view data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

inline std::string EndOfSync(uint16_t build) {
  std::string payload("\0\0", 2);
  wire::PutU16(payload, build);
  payload += '\0';
  return LinkFrame(145, payload);
}

inline std::string Entry(const std::string& dotted, uint16_t port) {
  std::string entry;
  wire::PutU32(entry, dotstring_to_ipint(dotted));
  wire::PutU16(entry, port);
  return entry;
}

// One non-blocking socket of a scripted supernode; what arrives collects in `in`.
class PeerSocket {
 public:
  PeerSocket() = default;
  explicit PeerSocket(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  bool Connect(const std::string& local, const std::string& server, uint16_t port) {
    fd_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, local.c_str(), &from.sin_addr);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    ::fcntl(fd_.get(), F_SETFL, O_NONBLOCK);
    return true;
  }
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EINTR) {
          pollfd p{fd_.get(), POLLOUT, 0};
          ::poll(&p, 1, 10);
          continue;
        }
        return;
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }
  // Reads what is there; false once the peer closed.
  bool Poll() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        in.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got == 0) closed = true;
      return !closed;
    }
  }
  int fd() const { return fd_.get(); }
  std::string in;
  bool closed = false;

 private:
  platform::UniqueFd fd_;
};

class LinkServerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStartTick = 1'000'000;

  void TearDown() override { server_.reset(); }

  void StartServer(std::string nodes_file = "", uint32_t start_tick = kStartTick) {
    tick_ = start_tick;
    RouterOptions options;
    options.bind_address = "127.0.0.2";
    options.start_delay = std::chrono::milliseconds(0);
    options.tick = [this] { return tick_.load(); };
    options.nodes_file = std::move(nodes_file);
    options.profile_store_folder = server_folder_ / "profiles";
    server_ = std::make_unique<trouter>(std::move(options));
    ASSERT_TRUE(server_->StartUp());
  }

  void Advance(uint32_t ms) { tick_ += ms; }

  // The server's files (profile store, PIN keys).
  test::TempDir server_folder_;

  // Runs passes until `done` holds (checked after each pass); false after `passes`.
  bool PumpUntil(const std::function<bool()>& done, int passes = 400) {
    for (int i = 0; i < passes; ++i) {
      tick_ += tick_step_;
      server_->Pass();
      if (done()) return true;
    }
    return false;
  }

  // Runs passes until `peer` holds `count` bytes, then takes them; "" when they do not come.
  std::string Take(PeerSocket& peer, size_t count) {
    if (!PumpUntil([&] { return !peer.Poll() || peer.in.size() >= count; }) ||
        peer.in.size() < count) {
      return "";
    }
    std::string bytes = peer.in.substr(0, count);
    peer.in.erase(0, count);
    return bytes;
  }

  // A frame from `peer`: [length][command][payload]; the command is -1 when none came.
  std::pair<int, std::string> TakeFrame(PeerSocket& peer) {
    const std::string header = Take(peer, 3);
    if (header.size() != 3) return {-1, ""};
    std::string payload = Take(peer, wire::U16(header, 0));
    return {wire::U8(header, 2), payload};
  }

  // Runs passes until `peer` sees its connection closed.
  bool AwaitClosed(PeerSocket& peer) {
    return PumpUntil([&] { return !peer.Poll(); });
  }

  // The login a scripted supernode sends for the pre-login `prelogin` (payload of 135 bytes).
  std::string Login(std::string_view prelogin, bool right_proof = true) const {
    std::string payload = get_crypt_udp_key(prelogin.substr(4, 128));
    if (!right_proof) payload[0] = static_cast<char>(payload[0] ^ 1);
    wire::PutU16(payload, kPeerPort);
    wire::PutU16(payload, 7);
    wire::PutU16(payload, 0);
    wire::PutU16(payload, kPeerSc);
    wire::PutU8(payload, kPeerCa);
    payload += PeerChallenge();
    return LinkFrame(98, payload);
  }

  static std::string PeerChallenge() {
    std::string challenge(128, '\0');
    for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<char>(i * 7 + 3);
    return challenge;
  }

  // Greets the server from `local` and reads its 138-byte pre-login; its payload, or "".
  std::string Greet(PeerSocket& peer, const std::string& local) {
    if (!peer.Connect(local, "127.0.0.2", server_->tcp_port())) return "";
    peer.Send(std::string("\x03\x00\x5D\x03\x04\x05", 6));
    const std::string prelogin = Take(peer, 138);
    if (prelogin.size() != 138 || prelogin.compare(0, 3, "\x87\x00\x34", 3) != 0) return "";
    return prelogin.substr(3);
  }

  // Links a scripted supernode from `local` and checks the reply: the proof of its challenge
  // and this build, then the end of sync. Sends its own end of sync with `build` when set.
  bool LinkIn(PeerSocket& peer, const std::string& local, uint16_t build = 3000) {
    const std::string prelogin = Greet(peer, local);
    if (prelogin.empty()) return false;
    peer.Send(Login(prelogin));
    const auto [command, reply] = TakeFrame(peer);
    if (command != 1) return false;
    const std::string plain = scramble::D1(kPeerCa, kPeerSc, reply);
    EXPECT_EQ(plain.size(), 22u);
    if (plain.size() != 22) return false;
    EXPECT_EQ(plain.substr(0, 20), get_crypt_udp_key(PeerChallenge()));
    EXPECT_EQ(wire::U16(plain, 20), BuildNumber());
    const auto [sync_command, sync] = TakeFrame(peer);
    EXPECT_EQ(sync_command, 145);
    EXPECT_EQ(sync.size(), 5u);
    if (sync.size() == 5) {
      EXPECT_EQ(wire::U16(sync, 2), BuildNumber());
    }
    if (build != 0) peer.Send(EndOfSync(build));
    return sync_command == 145;
  }

  // The one link's state, after passes until it is `state`.
  bool AwaitLinkState(TSupernodeState state) {
    return PumpUntil([&] {
      const auto links = server_->Links();
      return links.size() == 1 && links[0].state == state;
    });
  }

  static constexpr uint16_t kPeerPort = 4711;
  static constexpr uint16_t kPeerSc = 0x1234;
  static constexpr uint8_t kPeerCa = 77;

  std::atomic<uint32_t> tick_{kStartTick};
  uint32_t tick_step_ = 0;  // added to the tick before each pass
  std::unique_ptr<trouter> server_;
};

// A scripted supernode that the server links to: it listens on 127.0.0.5.
class OutgoingLinkTest : public LinkServerTest {
 protected:
  void SetUp() override {
    listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.5", &address.sin_addr);
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_.get(), 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    nodes_ = folder_ / "nodes.dat";
    std::ofstream(nodes_) << "127.0.0.5 " << port_ << " 0 0 0 0 0 0 \r\n";
    tick_step_ = 100;
  }

  // Runs passes until the server connects; the connection, or an empty socket.
  PeerSocket Accepted(int passes = 400) {
    platform::UniqueFd fd;
    sockaddr_in from{};
    PumpUntil(
        [&] {
          socklen_t length = sizeof from;
          fd = platform::UniqueFd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&from),
                                            &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
          return fd.get() >= 0;
        },
        passes);
    if (fd.get() >= 0) {
      char text[INET_ADDRSTRLEN];
      from_ = ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    }
    return PeerSocket(std::move(fd));
  }

  // Plays the accepting side up to the login; the login's payload.
  std::string TakeLogin(PeerSocket& peer) {
    EXPECT_EQ(Take(peer, 6), std::string("\x03\x00\x5D\x03\x04\x05", 6));
    std::string prelogin;
    wire::PutU16(prelogin, 135);
    wire::PutU8(prelogin, 52);
    wire::PutU16(prelogin, 9);
    wire::PutU16(prelogin, 0);
    prelogin += PeerChallenge();
    wire::PutU16(prelogin, kPeerSc);
    wire::PutU8(prelogin, kPeerCa);
    peer.Send(prelogin);
    const auto [command, login] = TakeFrame(peer);
    EXPECT_EQ(command, 98);
    EXPECT_EQ(login.size(), 157u);
    if (login.size() != 157) return "";
    EXPECT_EQ(login.substr(0, 20), get_crypt_udp_key(PeerChallenge()));
    EXPECT_EQ(wire::U16(login, 20), server_->tcp_port());
    return login;
  }

  static std::string Reply(const std::string& login, std::string plain) {
    return LinkFrame(1, scramble::E1(wire::U8(login, 28), wire::U16(login, 26), plain));
  }

  test::TempDir folder_;
  platform::UniqueFd listener_;
  uint16_t port_ = 0;
  std::string nodes_;
  std::string from_;
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_TESTS_OVERLAY_SERVER_LINK_FIXTURE_H_
