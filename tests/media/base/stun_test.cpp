// The STUN client: response reading, and the client against coturn, stund, SRV records from
// dnsmasq and a scripted server, on 127.0.0.x with the retransmission clock moved by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/net_settings.h"
#include "media/base/stun_client.h"
#include "tests/media/base/dns_fixtures.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/servers/dns_servers.h"
#include "tests/servers/stun_servers.h"

namespace taliq::media::test {
namespace {

using taliq::test::CoturnServer;
using taliq::test::DnsmasqServer;
using taliq::test::StundServer;

constexpr uint32_t kCookie = 0x2112A442;
const std::string kTransaction = "0123456789ab";

std::string Attribute(uint16_t type, const std::string& value) {
  std::string out = Be16(type) + Be16(static_cast<uint16_t>(value.size())) + value;
  out.resize((out.size() + 3) & ~size_t{3}, '\0');
  return out;
}

std::string Message(uint16_t type, const std::string& attributes,
                    const std::string& transaction = kTransaction) {
  return Be16(type) + Be16(static_cast<uint16_t>(attributes.size())) + Be32(kCookie) +
         transaction + attributes;
}

std::string Mapped(uint16_t port, uint32_t ip) { return Attribute(1, Be16(1) + Be16(port) + Be32(ip)); }
std::string XorMapped(uint16_t port, uint32_t ip) {
  return Attribute(32, Be16(1) + Be16(static_cast<uint16_t>(port ^ (kCookie >> 16))) +
                           Be32(ip ^ kCookie));
}
std::string ErrorCode(int code) {
  return Attribute(9, Be16(0) + std::string(1, static_cast<char>(code / 100)) +
                          std::string(1, static_cast<char>(code % 100)));
}

TEST(StunResponse, CodesAndAddresses) {
  const std::string software = Attribute(0x8022, "test server 1.0");
  struct Case {
    const char* what;
    std::string message;
    int32_t code;
    uint32_t ip;
    uint16_t port;
  } cases[] = {
      {"xor after others", Message(0x0101, software + Attribute(0x802B, std::string(8, 'o')) +
                                               XorMapped(40000, 0x7F00005A)),
       200, 0x7F00005A, 40000},
      {"mapped alone", Message(0x0101, Mapped(1234, 0x0A000001)), 200, 0x0A000001, 1234},
      {"later overrides", Message(0x0101, Mapped(1, 1) + XorMapped(2, 2)), 200, 2, 2},
      {"final error code", Message(0x0111, software + ErrorCode(401)), 401, 0, 0},
      {"error code 400", Message(0x0111, ErrorCode(400)), 400, 0, 0},
      {"error without code", Message(0x0111, software + XorMapped(5, 5)), -1, 0, 0},
      {"a request", Message(0x0001, XorMapped(5, 5)), 400, 0, 0},
      // A success must name an IPv4 address to be one.
      {"success without attributes", Message(0x0101, {}), kStunNoMappedAddress, 0, 0},
      {"success with unknown ones", Message(0x0101, software), kStunNoMappedAddress, 0, 0},
      {"IPv6 mapped", Message(0x0101, Attribute(1, Be16(2) + Be16(9) + std::string(16, ' '))),
       kStunNoMappedAddress, 0, 0},
      {"4-byte mapped", Message(0x0101, Attribute(1, Be16(1) + Be16(9))), kStunNoMappedAddress, 0,
       0},
      {"family 2 in 8 bytes", Message(0x0101, Attribute(32, Be16(2) + Be16(9) + Be32(9))),
       kStunNoMappedAddress, 0, 0},
      {"short", Message(0x0101, {}).substr(0, 19), -1, 0, 0},
  };
  for (const Case& c : cases) {
    const unaSTUNResult r = stunParseResponse(c.message);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.ip4, c.ip) << c.what;
    EXPECT_EQ(r.port, c.port) << c.what;
  }
  // An attribute past the announced length is not read, even when its bytes were received.
  std::string announcedShort = Message(0x0101, Mapped(7, 7) + XorMapped(9, 9));
  announcedShort[3] = 12;
  EXPECT_EQ(stunParseResponse(announcedShort).port, 7);
  // An attribute cut by the end of the datagram is not read either.
  std::string cut = Message(0x0101, Mapped(7, 7) + XorMapped(9, 9));
  cut.resize(cut.size() - 1);
  EXPECT_EQ(stunParseResponse(cut).port, 7);
}

TEST(StunRequest, LayoutAndFreshIds) {
  const std::string a = stunBuildRequest(std::string("\x80\x22\x00\x03" "abc", 7));
  ASSERT_EQ(a.size(), 28u);
  EXPECT_EQ(a.substr(0, 8), Be16(1) + Be16(8) + Be32(kCookie));
  EXPECT_EQ(a[27], '\0');  // padding is zero
  const std::string b = stunBuildRequest({});
  EXPECT_EQ(b.size(), 20u);
  EXPECT_NE(a.substr(8, 12), b.substr(8, 12));
}

// A UDP STUN server whose answers the test writes; it notes the arrival of each request.
class ScriptedStunServer {
 public:
  using Answer = std::function<std::string(const std::string& request, int number)>;
  ScriptedStunServer(const std::string& ip, uint16_t port, Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    other_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    sockaddr_in otherAddress = address;
    otherAddress.sin_port = htons(static_cast<uint16_t>(port + 1));
    ready_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             ::bind(other_, reinterpret_cast<sockaddr*>(&otherAddress), sizeof(otherAddress)) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedStunServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(other_);
  }
  bool ready() const { return ready_; }
  int requests() const { return requests_.load(); }
  bool WaitForRequests(int count) const {
    for (int i = 0; i < 500 && requests_.load() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return requests_.load() >= count;
  }
  // Replies go from the port after the server's (a stranger to the client).
  void ReplyFromOtherPort(bool value) { fromOther_ = value; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      const int number = ++requests_;
      const std::string reply = answer_(std::string(buffer, static_cast<size_t>(n)), number);
      if (!reply.empty())
        ::sendto(fromOther_ ? other_ : fd_, reply.data(), reply.size(), 0,
                 reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  Answer answer_;
  int fd_ = -1;
  int other_ = -1;
  bool ready_ = false;
  std::atomic<bool> fromOther_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A success response echoing the request's transaction id with the given attributes.
std::string Reply(const std::string& request, uint16_t type, const std::string& attributes) {
  return Message(type, attributes, request.substr(8, 12));
}

class StunClientTest : public SocketLayerTest {
 protected:
  void SetUp() override {
    g_tickSkew = 0;
    setTickSource(&SkewedTick);
    setNetSettings({});
  }
  void TearDown() override {
    setNetSettings({});
    setTickSource(nullptr);
  }
};

// The mapped address and port equal our socket's own (loopback has no translation).
TEST_F(StunClientTest, CoturnAndStundMapOurSocket) {
  CoturnServer coturn("127.0.0.81", 34780);
  ASSERT_TRUE(coturn.ready());
  StundServer stund("127.0.0.82", "127.0.0.83", 3478);
  ASSERT_TRUE(stund.ready());
  struct Case {
    const char* host;
    const char* port;
    int32_t proto;
  } cases[] = {{"127.0.0.81", "34780", 1}, {"127.0.0.81", "34780", 2}, {"127.0.0.82", "3478", 1}};
  for (const Case& c : cases) {
    uint32_t ip = 0;
    uint16_t port = 0, bound = 0;
    // SRV on with no name servers: the configured server is asked at once.
    ASSERT_TRUE(getMappedIPPort4(c.host, ip, port, bound, c.port, c.proto, 6000, true, nullptr,
                                 "127.0.0.90", "0"))
        << c.host << " " << c.proto;
    // A connection leaves from the bind address as a datagram does.
    EXPECT_EQ(ip, 0x7F00005Au) << c.host << " " << c.proto;
    EXPECT_EQ(port, bound) << c.host;
    EXPECT_NE(bound, 0);
  }
  // Through the caller's own socket.
  auto socket = unaMake<unaUdpSocket>();
  socket->setBindToIP("127.0.0.91");
  ASSERT_EQ(socket->bindSocketToPort(0), 0);
  sockaddr_in own{};
  ASSERT_EQ(socket->getSockAddrBound(own), 0);
  uint32_t ip = 0;
  uint16_t port = 0, bound = 0;
  ASSERT_TRUE(getMappedIPPort4("127.0.0.81", ip, port, bound, "34780", 1, 6000, false,
                               socket.get()));
  EXPECT_EQ(ip, 0x7F00005Bu);
  EXPECT_EQ(port, ntohs(own.sin_port));
  EXPECT_EQ(bound, ntohs(own.sin_port));
}

// A success that names no usable IPv4 address is a failure with its own code, and the
// caller's outputs stay as they were.
TEST_F(StunClientTest, ASuccessWithoutAnIpv4AddressFails) {
  const struct {
    const char* what;
    std::string attributes;
  } cases[] = {
      {"no attributes", ""},
      {"only an unknown attribute", Attribute(0x802B, std::string(8, 'o'))},
      {"an IPv6 MAPPED-ADDRESS", Attribute(1, Be16(2) + Be16(5000) + std::string(16, ' '))},
      {"a 4-byte MAPPED-ADDRESS", Attribute(1, Be16(1) + Be16(5000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedStunServer server("127.0.0.87", 3478, [&](const std::string& request, int) {
      return Reply(request, 0x0101, c.attributes);
    });
    ASSERT_TRUE(server.ready());
    uint32_t ip = 7;
    uint16_t port = 8, bound = 9;
    int32_t code = 0;
    EXPECT_FALSE(getMappedIPPort4("127.0.0.87", ip, port, bound, "3478", 1, 6000, false, nullptr,
                                  "0.0.0.0", "0", &code));
    EXPECT_EQ(code, kStunNoMappedAddress);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(ip, 7u);
    EXPECT_EQ(port, 8);
  }
}

// A server name without an address ends the request at once: nothing goes to 0.0.0.0, which
// would ask this very host. (A label longer than 63 bytes fails before any query is sent.)
TEST_F(StunClientTest, AServerNameWithoutAnAddressFailsWithoutSending) {
  ScriptedStunServer local("0.0.0.0", 34791, [](const std::string& request, int) {
    return Reply(request, 0x0101, XorMapped(1, 1));
  });
  ASSERT_TRUE(local.ready());
  const std::string name = std::string(64, 'a') + ".invalid";
  for (int32_t proto : {1, 2}) {
    SCOPED_TRACE(proto);
    uint32_t ip = 0;
    uint16_t port = 0, bound = 0;
    int32_t code = 0;
    EXPECT_FALSE(getMappedIPPort4(name, ip, port, bound, "34791", proto, 6000, true, nullptr,
                                  "0.0.0.0", "0", &code));
    EXPECT_EQ(code, kStunServerUnresolved);
  }
  EXPECT_EQ(local.requests(), 0);
}

TEST_F(StunClientTest, SrvDiscoveryFailsOverOnSchedule) {
  CoturnServer coturn("127.0.0.81", 34780);
  ASSERT_TRUE(coturn.ready());
  ScriptedStunServer dead("127.0.0.84", 3478, [](const std::string&, int) { return std::string(); });
  ASSERT_TRUE(dead.ready());
  DnsmasqServer dnsmasq("127.0.0.71",
                        {"--host-record=dead.stun.test,127.0.0.84",
                         "--host-record=live.stun.test,127.0.0.81",
                         "--srv-host=_stun._udp.stun.test,dead.stun.test,3478,1,0",
                         "--srv-host=_stun._udp.stun.test,live.stun.test,34780,5,0"});
  ASSERT_TRUE(dnsmasq.ready());
  setNetSettings({"127.0.0.71", "", "", "", ""});

  // The event outlives the client, whose thread signals it.
  unaEvent done(true, false);
  auto client = unaMake<mySTUNClient>("stun.test", 1, true, "3478", "127.0.0.92");
  ASSERT_GE(client->req(kStunBindingRequest, {}, nullptr, &done), 0);
  // Sends to the dead, higher-priority target at 0, 1, 3, 6 and 10 s.
  ASSERT_TRUE(dead.WaitForRequests(1));
  EXPECT_EQ(client->servers().size(), 2u);
  for (int sends = 2; sends <= 5; ++sends) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(dead.requests(), sends - 1);
    g_tickSkew += static_cast<uint32_t>((sends - 1) * 1000 + 50);
    ASSERT_TRUE(dead.WaitForRequests(sends)) << sends;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.waitFor(0));
  g_tickSkew += 5050;
  ASSERT_TRUE(done.waitFor(10000));
  EXPECT_EQ(dead.requests(), 5);
  EXPECT_EQ(client->error(), 200);
  EXPECT_EQ(client->ip4(), 0x7F00005Cu);
  EXPECT_EQ(client->currentHost(), "live.stun.test");
}

TEST_F(StunClientTest, ScriptedErrorsStrangersAndWrongIds) {
  std::atomic<int> mode{0};
  ScriptedStunServer server("127.0.0.85", 3478, [&](const std::string& request, int number) {
    switch (mode.load()) {
      case 0: return Reply(request, 0x0111, ErrorCode(401));
      case 1: return Reply(request, 0x0111, XorMapped(1, 1));
      case 2:  // a wrong transaction id first, then the right one
        return number % 2 == 1 ? Message(0x0101, XorMapped(1, 1), "wrongwrongid")
                               : Reply(request, 0x0101, XorMapped(4242, 0x7F00005D));
      default: return Reply(request, 0x0101, XorMapped(4343, 0x7F00005D));
    }
  });
  ASSERT_TRUE(server.ready());
  const int expected[] = {401, -1};
  for (int m = 0; m < 2; ++m) {
    mode = m;
    unaEvent done(true, false);
    auto client = unaMake<mySTUNClient>("127.0.0.85", 1, false, "3478", "127.0.0.93");
    ASSERT_GE(client->req(kStunBindingRequest, {}, nullptr, &done), 0);
    ASSERT_TRUE(done.waitFor(5000));
    EXPECT_EQ(client->error(), expected[m]);
    EXPECT_EQ(client->ip4(), 0u);
  }

  // The wrong id is passed over and the request is sent again on schedule.
  mode = 2;
  {
    unaEvent done(true, false);
    auto client = unaMake<mySTUNClient>("127.0.0.85", 1, false, "3478", "127.0.0.93");
    const int before = server.requests();
    ASSERT_GE(client->req(kStunBindingRequest, {}, nullptr, &done), 0);
    ASSERT_TRUE(server.WaitForRequests(before + 1));
    EXPECT_FALSE(done.waitFor(300));
    g_tickSkew += 1100;
    ASSERT_TRUE(done.waitFor(5000));
    EXPECT_EQ(client->error(), 200);
    EXPECT_EQ(client->port4(), 4242);
  }

  // Answers from another port of the server are not taken.
  mode = 3;
  server.ReplyFromOtherPort(true);
  {
    unaEvent done(true, false);
    auto client = unaMake<mySTUNClient>("127.0.0.85", 1, false, "3478", "127.0.0.93");
    ASSERT_GE(client->req(kStunBindingRequest, {}, nullptr, &done), 0);
    EXPECT_FALSE(done.waitFor(300));
    server.ReplyFromOtherPort(false);
    g_tickSkew += 1100;
    ASSERT_TRUE(done.waitFor(5000));
    EXPECT_EQ(client->port4(), 4343);
  }
}

TEST_F(StunClientTest, TheLastServerFailsAfterFiveSendsAndTheThreadStopsWhenIdle) {
  ScriptedStunServer dead("127.0.0.86", 3478, [](const std::string&, int) { return std::string(); });
  ASSERT_TRUE(dead.ready());
  unaEvent done(true, false);
  auto client = unaMake<mySTUNClient>("127.0.0.86", 1, false, "3478", "127.0.0.94");
  ASSERT_GE(client->req(kStunBindingRequest, {}, nullptr, &done), 0);
  for (int sends = 1; sends <= 5; ++sends) {
    ASSERT_TRUE(dead.WaitForRequests(sends));
    g_tickSkew += static_cast<uint32_t>(sends * 1000 + 100);
  }
  // The last step may come before the client noted its fifth send: time goes on passing until
  // the client gives up, which it does once, after five sends.
  for (int i = 0; i < 600 && !done.waitFor(50); ++i) g_tickSkew += 1000;
  ASSERT_TRUE(done.waitFor(0)) << "the client never gave up on the silent server";
  EXPECT_EQ(client->error(), -1);
  EXPECT_EQ(dead.requests(), 5);
  EXPECT_EQ(client->pendingRequests(), 0);
  EXPECT_TRUE(client->active());
  g_tickSkew += 30500;
  for (int i = 0; i < 300 && client->active(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(client->active());
}

}  // namespace
}  // namespace taliq::media::test
