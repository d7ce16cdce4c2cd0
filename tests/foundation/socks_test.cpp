/*
 * Checks the SOCKS4, SOCKS4a and SOCKS5 client code byte by byte against a proxy that follows a
 * script. The encoders and decoders are tested without a connection. The polled negotiation starts
 * in StartThroughProxy and moves on through repeated calls of TCPSocket_ISConnected, while the
 * blocking one runs SocksOpen, SocksRequest and SocksResponse in that order. ScriptedProxy answers
 * on its own thread, so a test joins it before comparing the recorded requests. The last two tests
 * cover listening through a proxy.
 */
#include "foundation/socks.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "foundation/socket_interface.h"
#include "foundation/socket_tcp_calls.h"
#include "foundation/socket_text.h"
#include "foundation/tcp_socket.h"
#include "foundation/tnet.h"
#include "platform/error_codes.h"
#include "tests/servers/socks_servers.h"

namespace taliq::net {
namespace {

using platform::kErrorNone;
using platform::kErrorSocksFailed;
using test::PollUntilDone;

// Builds a binary string that may hold zeros; values above 127 keep their bit pattern, so 0xFF
// becomes the byte 255.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A proxy that plays a fixed script on one connection: for each step it reads
// exactly `expect` bytes (kept in received()) and answers with `reply`, byte
// by byte when `split`. Afterwards it holds the connection until the client
// closes it or the object dies.
class ScriptedProxy {
 public:
  // An empty reply makes the proxy read the step's bytes and then stay silent.
  struct Step {
    size_t expect;
    std::string reply;
    bool split = false;
  };

  // The listener is open before the thread starts, so port() can be used at once.
  explicit ScriptedProxy(std::vector<Step> steps) : steps_(std::move(steps)) {
    listener_ = test::ListenLoopback(port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedProxy() { Join(); }

  uint16_t port() const { return port_; }
  // Waits for the script to end; then received() is complete.
  void Join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  // The proxy's thread fills this vector without a lock, so read it only after Join.
  const std::vector<std::string>& received() const { return received_; }

 private:
  bool WaitReadable(int fd) {
    // Waits at most 500 times 10 ms, about 5 seconds, and notices stop_ within one round.
    for (int i = 0; i < 500 && !stop_; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) return true;
    }
    return false;
  }

  void Run() {
    if (!WaitReadable(listener_)) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    for (const Step& step : steps_) {
      std::string got;
      while (got.size() < step.expect && WaitReadable(client)) {
        char data[512];
        // Never asks for more than the step still needs, so bytes of the next step stay in the
        // socket.
        const ssize_t n = recv(client, data, std::min(sizeof(data), step.expect - got.size()), 0);
        if (n <= 0) break;
        got.append(data, static_cast<size_t>(n));
      }
      // Recorded before the reply is sent, so a client that has seen the last reply can join and
      // find the record complete. A short request is recorded too, and then ends the script.
      received_.push_back(got);
      if (got.size() < step.expect) break;
      if (step.split) {
        for (char c : step.reply) {
          // The pause between single bytes lets the client meet the reply in pieces. MSG_NOSIGNAL
          // keeps a client that has already closed from ending the test process with SIGPIPE.
          send(client, &c, 1, MSG_NOSIGNAL);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      } else {
        send(client, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
      }
    }
    char sink[256];
    // Closing right after the script would look like a hang-up to a client that is still checking
    // its connection.
    while (WaitReadable(client) && recv(client, sink, sizeof(sink), 0) > 0) {
    }
    close(client);
  }

  std::vector<Step> steps_;
  std::vector<std::string> received_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SocksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitSocketInterface("")); }
  void TearDown() override { DestroySocketInterface(); }

  // Points `s` at the target and the proxy, as an owner does, and starts
  // the connection to the proxy.
  static void StartThroughProxy(TTCPBlockSocket& s, const ScriptedProxy& proxy, int32_t type,
                                const std::string& target, uint16_t port,
                                const std::string& user = "", const std::string& password = "") {
    // The callback captures the arguments by reference, which works because it is used only during
    // this call. The caller then drives the negotiation by polling TCPSocket_ISConnected.
    tnet net;
    net.proxy_settings = [&] {
      return ProxySettings{type, "127.0.0.1", proxy.port(), user, password};
    };
    s.ip = target;
    s.port = port;
    net.assign_proxy_settings(s);
    s.Connect(s.ip, std::to_string(s.port));
  }
};

TEST_F(SocksTest, NewObjectsHaveTheDefaults) {
  TSocksBlockSocket s;
  EXPECT_EQ(s.SocksPort(), "1080");
  EXPECT_EQ(s.SocksTimeout(), 60000);
  EXPECT_TRUE(s.SocksResolver());
  EXPECT_EQ(s.SocksType(), TSocksType::ST_Socks5);
  EXPECT_EQ(s.SocksIP(), "");
  EXPECT_FALSE(s.UsingSocks());
}

TEST_F(SocksTest, IntegerAndAddressCodecs) {
  // The high byte comes first: 1080 is 0x0438.
  EXPECT_EQ(CodeInt(1080), Bytes({0x04, 0x38}));
  // Positions count from 1. At position 2 only one byte is left, which is no full number, so the
  // result is 0.
  EXPECT_EQ(DecodeInt(Bytes({0x04, 0x38}), 1), 1080);
  EXPECT_EQ(DecodeInt(Bytes({0x04, 0x38}), 2), 0);
  EXPECT_EQ(DecodeInt("", 1), 0);
  EXPECT_EQ(IPToID("10.0.0.1"), Bytes({10, 0, 0, 1}));
  // Each part keeps its low 8 bits: 300 is 0x12C and becomes 0x2C. In the next line the part that
  // is no number and the absent fourth part both become 0.
  EXPECT_EQ(IPToID("300.1.1.1"), Bytes({0x2C, 1, 1, 1}));
  EXPECT_EQ(IPToID("1.x.3"), Bytes({1, 0, 3, 0}));
}

TEST_F(SocksTest, AddressBlocks) {
  TSocksBlockSocket s4;
  s4.SetSocksType(TSocksType::ST_Socks4);
  EXPECT_EQ(s4.SocksCode("10.0.0.1", "80"), Bytes({0x00, 0x50, 10, 0, 0, 1, 0}));
  EXPECT_EQ(s4.SocksCode("example.test", "80"),
            Bytes({0x00, 0x50, 0, 0, 0, 1, 0}) + "example.test" + Bytes({0}));
  s4.SetSocksUsername("me");
  EXPECT_EQ(s4.SocksCode("10.0.0.1", "http"), Bytes({0x00, 0x50, 10, 0, 0, 1}) + "me" + Bytes({0}));

  TSocksBlockSocket s5;
  EXPECT_EQ(s5.SocksCode("10.0.0.1", "1080"), Bytes({1, 10, 0, 0, 1, 0x04, 0x38}));
  EXPECT_EQ(s5.SocksCode("example.abc", "80"), Bytes({3, 11}) + "example.abc" + Bytes({0, 80}));
  const std::string v6 = s5.SocksCode("::1", "80");
  // One type byte, 16 address bytes and 2 port bytes make 19; index 16 is therefore the last
  // address byte, the 1 of ::1.
  ASSERT_EQ(v6.size(), 19u);
  EXPECT_EQ(v6[0], 4);
  EXPECT_EQ(v6[16], 1);
  // The length of a name has to fit in one byte. 256 characters are refused, while 255 give 1 + 1
  // + 255 + 2 = 259 bytes.
  EXPECT_EQ(s5.SocksCode(std::string(256, 'h'), "80"), "");
  EXPECT_EQ(s5.LastError(), platform::kErrorNameTooLong);
  EXPECT_EQ(s5.SocksCode(std::string(255, 'h'), "80").size(), 259u);
}

TEST_F(SocksTest, DecodesReplies) {
  TSocksBlockSocket s5;
  // The result is the position behind the reply, counted from 1, so a full reply of 10 bytes gives
  // 11. A reply that breaks off in the address, or has an unknown address type, gives 5, where the
  // address starts; one of two bytes gives 0.
  EXPECT_EQ(s5.SocksDecode(Bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x04, 0x38})), 11);
  EXPECT_EQ(s5.SocksResponseIP(), "10.0.0.1");
  EXPECT_EQ(s5.SocksResponsePort(), "1080");
  EXPECT_EQ(s5.SocksDecode(Bytes({5, 0, 0, 1, 10})), 5);
  EXPECT_EQ(s5.SocksDecode(Bytes({5, 0})), 0);
  EXPECT_EQ(s5.SocksDecode(Bytes({5, 0, 0, 9, 0, 0, 0, 0, 0, 0})), 5);
  std::string v6 = Bytes({5, 0, 0, 4});
  v6 += std::string(15, '\0') + Bytes({1, 0, 80});
  // 4 header bytes, 16 address bytes and 2 port bytes make 22, so the position behind them is 23.
  EXPECT_EQ(s5.SocksDecode(v6), 23);
  EXPECT_EQ(s5.SocksResponseIP(), "::1");
  EXPECT_EQ(s5.SocksResponsePort(), "80");

  TSocksBlockSocket s4;
  s4.SetSocksType(TSocksType::ST_Socks4);
  // SOCKS4 puts the port before the address: 0x1F90 is 8080. The whole reply has 8 bytes.
  EXPECT_EQ(s4.SocksDecode(Bytes({0, 90, 0x1F, 0x90, 127, 0, 0, 1})), 9);
  EXPECT_EQ(s4.SocksResponseIP(), "127.0.0.1");
  EXPECT_EQ(s4.SocksResponsePort(), "8080");
}

TEST_F(SocksTest, Socks5WithoutLoginAndARepliesSplitAnyhow) {
  ScriptedProxy proxy(
      {{3, Bytes({5, 0}), true}, {10, Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}), true}});
  TTCPBlockSocket s;
  StartThroughProxy(s, proxy, 2, "10.0.0.1", 80);
  EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }), 0);
  EXPECT_EQ(TCPSocket_ISConnected(s), 0);  // stays connected
  proxy.Join();
  ASSERT_EQ(proxy.received().size(), 2u);
  // Version 5, one method offered, and method 0, which means no login.
  EXPECT_EQ(proxy.received()[0], Bytes({5, 1, 0}));
  EXPECT_EQ(proxy.received()[1], Bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80}));
  EXPECT_TRUE(s.buffstr.empty());
}

TEST_F(SocksTest, Socks5LoginSendsTheRfc1929Message) {
  // The last request takes 4 header bytes, a length byte, 2 port bytes and the 9 letters of
  // "localhost". The reply to it carries a host name instead of an address, which the client has
  // to read to its proper end.
  ScriptedProxy proxy({{4, Bytes({5, 2})},
                       {8, Bytes({1, 0})},
                       {7 + 9, Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0, 80})}});
  TTCPBlockSocket s;
  StartThroughProxy(s, proxy, 2, "localhost", 8080, "ab", "cde");
  EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }), 0);
  proxy.Join();
  ASSERT_EQ(proxy.received().size(), 3u);
  // With a user name two methods are offered, login (2) ahead of none (0).
  EXPECT_EQ(proxy.received()[0], Bytes({5, 2, 2, 0}));
  EXPECT_EQ(proxy.received()[1], Bytes({1, 2, 'a', 'b', 3, 'c', 'd', 'e'}));
  EXPECT_EQ(proxy.received()[2], Bytes({5, 1, 0, 3, 9}) + "localhost" + Bytes({0x1F, 0x90}));
}

TEST_F(SocksTest, BytesBehindTheReplyAreKeptForTheOwner) {
  const std::string greeting = "220 target greets first\r\n";
  // Reply and greeting leave in one send, so the client's read for the reply can pick up target
  // bytes as well. Those must land in buffstr and not be dropped.
  ScriptedProxy proxy(
      {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80}) + greeting}});
  TTCPBlockSocket s;
  StartThroughProxy(s, proxy, 2, "10.0.0.1", 80);
  EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }), 0);
  std::string heard = s.buffstr;
  char data[64];
  int32_t code = 0;
  // Collects whatever part of the greeting was still in the socket when the negotiation ended.
  while (heard.size() < greeting.size() && TCPSocket_CanRead(s.Socket(), 2000, code)) {
    const int32_t got = TCPSocket_RecvBuffer(s.Socket(), data, sizeof(data), code);
    if (got <= 0) break;
    heard.append(data, static_cast<size_t>(got));
  }
  EXPECT_EQ(heard, greeting);
  EXPECT_FALSE(s.buffstr.empty());  // one write: it came with the reply
}

TEST_F(SocksTest, Socks4AndSocks4aRequests) {
  // An IPv4 literal gives a plain SOCKS4 request, a name the SOCKS4a form. The request's own size
  // is the step's byte count, so a shorter one would get no reply.
  const struct {
    const char* target;
    std::string request;
  } cases[] = {
      {"10.0.0.1", Bytes({4, 1, 0, 80, 10, 0, 0, 1, 0})},
      {"localhost", Bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "localhost" + Bytes({0})},
  };
  for (const auto& c : cases) {
    ScriptedProxy proxy({{c.request.size(), Bytes({0, 90, 0, 80, 10, 0, 0, 1}), true}});
    TTCPBlockSocket s;
    StartThroughProxy(s, proxy, 1, c.target, 80);
    EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }), 0) << c.target;
    proxy.Join();
    ASSERT_EQ(proxy.received().size(), 1u);
    EXPECT_EQ(proxy.received()[0], c.request);
  }
}

TEST_F(SocksTest, RefusalsAndOddRepliesGive10057) {
  const std::string v5_request = Bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80});
  // The byte counts follow from the login: the offer has 3 bytes without a user and 4 with one,
  // and the login for "u" with an empty password is 1, 1, 'u', 0. A SOCKS4 request without a user
  // id has 9 bytes.
  const struct {
    const char* name;
    int32_t type;
    std::string user;
    std::vector<ScriptedProxy::Step> steps;
  } cases[] = {
      {"no acceptable method", 2, "", {{3, Bytes({5, 0xFF})}}},
      {"wrong version", 2, "", {{3, Bytes({4, 0})}}},
      {"login refused", 2, "u", {{4, Bytes({5, 2})}, {4, Bytes({1, 1})}}},
      {"login picked but not offered", 2, "", {{3, Bytes({5, 2})}}},
      {"login reply of version 5", 2, "u", {{4, Bytes({5, 2})}, {4, Bytes({5, 0})}}},
      {"connect refused", 2, "", {{3, Bytes({5, 0})}, {10, Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}}},
      {"unknown address type", 2, "", {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 7, 0, 0})}}},
      {"socks4 rejected", 1, "", {{9, Bytes({0, 91, 0, 0, 0, 0, 0, 0})}}},
      {"socks4 bad version", 1, "", {{9, Bytes({4, 90, 0, 0, 0, 0, 0, 0})}}},
  };
  for (const auto& c : cases) {
    ScriptedProxy proxy(c.steps);
    TTCPBlockSocket s;
    StartThroughProxy(s, proxy, c.type, "10.0.0.1", 80, c.user, "");
    EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }), kErrorSocksFailed) << c.name;
  }
}

TEST_F(SocksTest, AProxyThatHangsUpFails) {
  ScriptedProxy proxy({{3, ""}});
  TTCPBlockSocket s;
  StartThroughProxy(s, proxy, 2, "10.0.0.1", 80);
  // Joining stops the proxy while this thread polls, so the connection goes away in the middle of
  // the negotiation. Where exactly it is cut can vary, so the test asks only for a final failure.
  std::thread closer([&] { proxy.Join(); });
  const int32_t code = PollUntilDone([&] { return TCPSocket_ISConnected(s); });
  closer.join();
  EXPECT_NE(code, 0);
  EXPECT_NE(code, platform::kErrorWouldBlock);
}

TEST_F(SocksTest, AStepLongerThan15SecondsFails) {
  ScriptedProxy proxy({{3, ""}});  // never answers the offer
  TTCPBlockSocket s;
  StartThroughProxy(s, proxy, 2, "10.0.0.1", 80);
  // Polling gives up while the step is still open, hence kErrorWouldBlock.
  EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }, 200),
            platform::kErrorWouldBlock);
  // Moving the step's start time back replaces a real wait: 14900 ms is still inside the limit,
  // 15001 ms is past it.
  s.SetLastTime(GetTick() - 14900);
  EXPECT_EQ(TCPSocket_ISConnected(s), platform::kErrorWouldBlock);
  s.SetLastTime(GetTick() - 15001);
  EXPECT_EQ(TCPSocket_ISConnected(s), kErrorSocksFailed);
}

TEST_F(SocksTest, OverlongNamesAreRefusedNotWrapped) {
  // SOCKS5 sends these lengths in one byte. Cut to 8 bits, 256 would become 0 and 300 would become
  // 44, and the proxy would misread what follows.
  const struct {
    std::string user;
    std::string target;
  } cases[] = {
      {std::string(256, 'u'), "10.0.0.1"},
      {"", std::string(300, 'h')},
  };
  for (const auto& c : cases) {
    ScriptedProxy proxy({{3, Bytes({5, 0})}});
    TTCPBlockSocket s;
    StartThroughProxy(s, proxy, 2, c.target, 80, c.user, "pw");
    EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }), platform::kErrorNameTooLong);
  }
  // This socket was never connected, yet the error is the name's length and not a connection
  // error.
  TSocksBlockSocket blocking;
  blocking.SetSocksPassword(std::string(256, 'p'));
  blocking.SetSocksUsername("u");
  EXPECT_FALSE(blocking.SocksOpen());
  EXPECT_EQ(blocking.LastError(), platform::kErrorNameTooLong);
}

// Connects `s` straight to the scripted proxy for the blocking exchange.
void ConnectBlocking(TTCPBlockSocket& s, const ScriptedProxy& proxy) {
  s.Connect("127.0.0.1", std::to_string(proxy.port()));
  // Connect may return before the connection stands; being writable shows that it does. Only then
  // is the socket switched to blocking mode.
  ASSERT_TRUE(s.CanWrite(5000));
  s.block(true);
}

TEST_F(SocksTest, BlockingNegotiationReadsSplitReplies) {
  // The login takes 7 bytes: version 1, length 2, "me", length 2, "pw".
  ScriptedProxy proxy({{4, Bytes({5, 2}), true},
                       {7, Bytes({1, 0}), true},
                       {10, Bytes({5, 0, 0, 1, 10, 0, 0, 2, 0x04, 0x38}), true}});
  TTCPBlockSocket s;
  s.SetSocksUsername("me");
  s.SetSocksPassword("pw");
  s.SetSocksTimeout(5000);
  ConnectBlocking(s, proxy);
  EXPECT_TRUE(s.SocksOpen());
  EXPECT_TRUE(s.UsingSocks());
  EXPECT_TRUE(s.SocksRequest(1, "10.0.0.1", "80"));
  EXPECT_TRUE(s.SocksResponse());
  EXPECT_EQ(s.SocksLastError(), 0);
  // This is the address from the proxy's reply, not the requested target 10.0.0.1.
  EXPECT_EQ(s.SocksResponseIP(), "10.0.0.2");
  EXPECT_EQ(s.SocksResponsePort(), "1080");
  proxy.Join();
  EXPECT_EQ(proxy.received()[1], Bytes({1, 2, 'm', 'e', 2, 'p', 'w'}));
}

// The proxy may only pick a method that was offered, and a login reply must be RFC 1929's.
TEST_F(SocksTest, BlockingOpenRefusesUnofferedMethodsAndForeignLoginReplies) {
  // In the first case the script would even accept an empty login (1, 0, 0), so the refusal has to
  // come from checking the method against the offer. Method 1 in the second case is GSSAPI, which
  // the offer of 2 and 0 doesn't contain.
  const struct {
    const char* name;
    std::string user;
    std::vector<ScriptedProxy::Step> steps;
  } cases[] = {
      {"login picked but not offered", "", {{3, Bytes({5, 2})}, {3, Bytes({1, 0})}}},
      {"GSSAPI picked", "u", {{4, Bytes({5, 1})}}},
      {"login reply of version 5", "u", {{4, Bytes({5, 2})}, {5, Bytes({5, 0})}}},
      {"login reply of version 0", "u", {{4, Bytes({5, 2})}, {5, Bytes({0, 0})}}},
  };
  for (const auto& c : cases) {
    ScriptedProxy proxy(c.steps);
    TTCPBlockSocket s;
    s.SetSocksUsername(c.user);
    s.SetSocksPassword(c.user.empty() ? "" : "p");
    s.SetSocksTimeout(2000);
    ConnectBlocking(s, proxy);
    EXPECT_FALSE(s.SocksOpen()) << c.name;
    EXPECT_FALSE(s.UsingSocks()) << c.name;
  }
}

TEST_F(SocksTest, BlockingSocks4ReplyOf91Fails) {
  ScriptedProxy proxy({{9, Bytes({0, 91, 0, 0, 0, 0, 0, 0})}});
  TTCPBlockSocket s;
  s.SetSocksType(TSocksType::ST_Socks4);
  s.SetSocksTimeout(5000);
  ConnectBlocking(s, proxy);
  // SOCKS4 has no opening exchange, so this succeeds before the proxy has sent anything. The
  // refusal shows only in SocksResponse, which keeps the proxy's code 91.
  EXPECT_TRUE(s.SocksOpen());
  EXPECT_TRUE(s.SocksRequest(1, "10.0.0.1", "80"));
  EXPECT_FALSE(s.SocksResponse());
  EXPECT_EQ(s.SocksLastError(), 91);
}

TEST_F(SocksTest, BlockingReplyTimesOut) {
  ScriptedProxy proxy({{3, ""}});
  TTCPBlockSocket s;
  s.SetSocksTimeout(50);
  ConnectBlocking(s, proxy);
  EXPECT_FALSE(s.SocksOpen());
  EXPECT_EQ(s.LastError(), platform::kErrorReadTimeout);
}

TEST_F(SocksTest, ListenThroughAProxy) {
  ScriptedProxy proxy({{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0x04, 0xD2})}});
  // Declared before the socket, so the vector still exists if the socket reports a status while it
  // is destroyed.
  std::vector<THookSocketReason> reasons;
  TTCPBlockSocket s;
  s.OnStatus = [&](TBlockSocket&, THookSocketReason r, const std::string&) {
    reasons.push_back(r);
  };
  s.SetSocksIP("127.0.0.1");
  s.SetSocksPort(std::to_string(proxy.port()));
  s.SetSocksTimeout(5000);
  s.Bind("127.0.0.1", "0");
  // Read before Listen, which replaces the local port with the one the proxy opened: 0x04D2 is
  // 1234.
  const int32_t bound_port = s.GetLocalSinPort();
  s.Listen(1);
  EXPECT_EQ(s.LastError(), kErrorNone);
  EXPECT_EQ(s.GetLocalSinIP(), "127.0.0.1");  // the proxy's address for 0.0.0.0
  EXPECT_EQ(s.GetLocalSinPort(), 1234);
  EXPECT_TRUE(fcntl(s.Socket(), F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(reasons.back(), THookSocketReason::HR_Listen);
  proxy.Join();
  // Command 2 asks the proxy to listen, and the request carries the socket's own bound address and
  // port.
  EXPECT_EQ(proxy.received()[1],
            Bytes({5, 2, 0, 1, 127, 0, 0, 1}) + CodeInt(static_cast<uint16_t>(bound_port)));
}

TEST_F(SocksTest, ListenThroughAProxyThatRefusesGives3) {
  // 0xFF means that the proxy accepts none of the offered methods. Listen reports this with its
  // own error code, not with the one a failed connect gives.
  ScriptedProxy proxy({{3, Bytes({5, 0xFF})}});
  TTCPBlockSocket s;
  s.SetSocksIP("127.0.0.1");
  s.SetSocksPort(std::to_string(proxy.port()));
  s.SetSocksTimeout(5000);
  s.Bind("127.0.0.1", "0");
  s.Listen(1);
  EXPECT_EQ(s.LastError(), platform::kErrorSocksListenFailed);
}

}  // namespace
}  // namespace taliq::net
