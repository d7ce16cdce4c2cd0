// Connections through real SOCKS proxies (microsocks, danted) and a small
// SOCKS4a relay, each started by the test on 127.0.0.1 and a free port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/socket_interface.h"
#include "foundation/socket_tcp_calls.h"
#include "foundation/tcp_socket.h"
#include "foundation/tnet.h"
#include "platform/error_codes.h"
#include "tests/servers/socks_servers.h"
#include "tests/support/temp_home.h"

namespace taliq::net {
namespace {

using test::EchoServer;
using test::PatternBytes;
using test::PollUntilDone;
using test::SendAllRaw;
using test::ServerProcess;

constexpr char kGreeting[] = "220 echo target ready\r\n";
constexpr size_t kEchoSize = 1u << 20;

// A SOCKS4a relay for one client: it accepts only the target name
// "localhost" (taken as 127.0.0.1, never looked up), answers 90 and relays
// both ways until either side closes.
class Socks4aRelay {
 public:
  // The listener is open before the thread starts, so a client can connect as soon as the object
  // is built.
  Socks4aRelay() {
    listener_ = test::ListenLoopback(port_);
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ must be set before the join: Run and Relay poll for 20 ms at a time and look at it in
  // between. The listener closes last because Run polls it.
  ~Socks4aRelay() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  // The name the client asked for. The relay writes it on its own thread;
  // the client learns of it only through the socket, which orders nothing
  // between the two threads' memory.
  std::string host_asked() const {
    std::lock_guard lock(host_mutex_);
    return host_;
  }

 private:
  // Also true on a hang-up or an error, so that the recv that follows reports it; a timeout gives
  // false.
  bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  void Run() {
    while (!stop_ && !Readable(listener_, 20)) {
    }
    if (stop_) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string request;
    // 8 header bytes, the user id and its 0, the host name and its 0.
    const auto complete = [&] {
      // The size test keeps begin() + 8 inside the string. Zeros count only behind the header,
      // since port and address bytes may be 0 themselves.
      return request.size() > 8 && std::count(request.begin() + 8, request.end(), '\0') >= 2;
    };
    while (!stop_ && !complete()) {
      if (!Readable(client, 20)) continue;
      char c;
      // Reads one byte at a time so that nothing behind the request is consumed here and lost to
      // Relay.
      if (recv(client, &c, 1, 0) != 1) break;
      request += c;
    }
    if (request.size() < 10 || request[0] != 4 || request[1] != 1) {
      close(client);
      return;
    }
    // The port comes high byte first, and the inner casts keep bytes above 0x7F from turning
    // negative: 0x1F, 0x90 gives 8080.
    const uint16_t port = static_cast<uint16_t>(static_cast<uint8_t>(request[2]) << 8 |
                                                static_cast<uint8_t>(request[3]));
    const size_t user_end = request.find('\0', 8);
    // Leaves out the 0 after the user id and the final 0. With an empty user id and "localhost"
    // the request has 19 bytes and user_end is 8, so 9 characters are copied.
    const std::string host = request.substr(user_end + 1, request.size() - user_end - 2);
    {
      // Stored before the reply goes out, so a client that has read the reply finds the name set.
      std::lock_guard lock(host_mutex_);
      host_ = host;
    }
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok =
        host == "localhost" && ::connect(target, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    // A brace list gives all 8 bytes, where a string literal would end at the leading 0.
    const std::string reply = {0, static_cast<char>(ok ? 90 : 91), 0, 0, 0, 0, 0, 0};
    SendAllRaw(client, reply);
    if (ok) Relay(client, target);
    close(target);
    close(client);
  }

  void Relay(int a, int b) {
    char data[65536];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // POLLHUP and POLLERR count too, so that recv meets the closed side and the relay ends for
        // both directions.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = recv(p[i].fd, data, sizeof(data), 0);
        if (got <= 0 || !SendAllRaw(p[1 - i].fd, std::string(data, static_cast<size_t>(got)))) {
          return;
        }
      }
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex host_mutex_;
  std::string host_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SocksProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitSocketInterface("")); }
  void TearDown() override { DestroySocketInterface(); }

  // Connects through the proxy with the given settings and polls the
  // negotiation to its end; returns its last code.
  static int32_t ConnectThrough(TTCPBlockSocket& s, const ProxySettings& settings,
                                const std::string& target, uint16_t port) {
    tnet net;
    net.proxy_settings = [&] { return settings; };
    s.ip = target;
    s.port = port;
    // The settings must be on the socket before Connect: ip and port name the target, while the
    // connection itself goes to the proxy.
    net.assign_proxy_settings(s);
    s.Connect(s.ip, std::to_string(s.port));
    return PollUntilDone([&] { return TCPSocket_ISConnected(s); });
  }

  // Hears the target's greeting, then echoes 1 MiB through the connection.
  static void ExpectGreetingAndEcho(TTCPBlockSocket& s) {
    const std::string greeting = kGreeting;
    // buffstr holds target bytes that arrived together with the proxy's last reply. They come
    // before anything still in the socket, so only the rest is read.
    std::string heard = s.buffstr;
    // Without this check a longer buffstr would make the unsigned subtraction below wrap.
    ASSERT_LE(heard.size(), greeting.size());
    heard += s.RecvBufferStr(static_cast<int32_t>(greeting.size() - heard.size()), 5000);
    EXPECT_EQ(heard, greeting);

    const std::string data = PatternBytes(kEchoSize, 7);
    const int handle = s.Socket();
    bool sent = false;
    // Sending runs beside receiving because the target echoes while data is still going out. If 1
    // MiB were sent first, the buffers on both sides could fill up and block both ends.
    std::thread sender([&] { sent = SendAllRaw(handle, data); });
    const std::string echoed = s.RecvBufferStr(static_cast<int32_t>(kEchoSize), 10000);
    // The join makes the plain bool `sent` readable on this thread.
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(s.LastError(), platform::kErrorNone);
    EXPECT_EQ(echoed.size(), kEchoSize);
    // Compared with == inside EXPECT_TRUE so that a failure doesn't print two strings of 1 MiB.
    EXPECT_TRUE(echoed == data) << "the echo differs from what was sent";
  }
};

TEST_F(SocksProxyTest, EchoesThroughRealProxies) {
  // `start` answers an empty string when the proxy is up, otherwise a text that the assertion
  // prints. Type 2 is SOCKS5 and type 1 is SOCKS4.
  const struct {
    const char* name;
    std::function<std::string(ServerProcess&, const std::filesystem::path&)> start;
    int32_t type;
    const char* user;
    const char* password;
  } cases[] = {
      {"microsocks SOCKS5",
       [](ServerProcess& p, const std::filesystem::path&) { return test::StartMicrosocks(p); }, 2,
       "", ""},
      {"microsocks SOCKS5 with login",
       [](ServerProcess& p, const std::filesystem::path&) {
         return test::StartMicrosocks(p, "taliq", "s3cret");
       },
       2, "taliq", "s3cret"},
      {"danted SOCKS5", test::StartDanted, 2, "", ""},
      {"danted SOCKS4", test::StartDanted, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the proxy, so the folder is removed only after the proxy object is gone.
    test::TempDir folder;
    ServerProcess proxy;
    ASSERT_EQ(c.start(proxy, folder.path()), "");
    EchoServer target(kGreeting);
    TTCPBlockSocket s;
    ASSERT_EQ(ConnectThrough(s, {c.type, "127.0.0.1", proxy.port(), c.user, c.password},
                             "127.0.0.1", target.port()),
              0);
    ExpectGreetingAndEcho(s);
  }
}

TEST_F(SocksProxyTest, AWrongPasswordEndsInTheSocksFailureCode) {
  ServerProcess proxy;
  ASSERT_EQ(test::StartMicrosocks(proxy, "taliq", "s3cret"), "");
  EchoServer target(kGreeting);
  TTCPBlockSocket s;
  EXPECT_EQ(ConnectThrough(s, {2, "127.0.0.1", proxy.port(), "taliq", "wrong"}, "127.0.0.1",
                           target.port()),
            platform::kErrorSocksFailed);
}

TEST_F(SocksProxyTest, AProxyThatCannotReachTheTargetFails) {
  ServerProcess proxy;
  ASSERT_EQ(test::StartMicrosocks(proxy), "");
  TTCPBlockSocket s;
  // The exact code is left open. It only has to be a final failure; kErrorWouldBlock would mean
  // that the negotiation was still undecided when polling ended.
  const int32_t code = ConnectThrough(s, {2, "127.0.0.1", proxy.port(), "", ""}, "127.0.0.1",
                                      test::FreeLoopbackPort());
  EXPECT_NE(code, 0);
  EXPECT_NE(code, platform::kErrorWouldBlock);
}

TEST_F(SocksProxyTest, Socks4aSendsTheTargetsName) {
  Socks4aRelay relay;
  EchoServer target(kGreeting);
  TTCPBlockSocket s;
  // The relay answers 91 to any name but "localhost", so code 0 already needs the name to arrive
  // unresolved.
  ASSERT_EQ(ConnectThrough(s, {1, "127.0.0.1", relay.port(), "", ""}, "localhost", target.port()),
            0);
  ExpectGreetingAndEcho(s);
  EXPECT_EQ(relay.host_asked(), "localhost");
}

}  // namespace
}  // namespace taliq::net
