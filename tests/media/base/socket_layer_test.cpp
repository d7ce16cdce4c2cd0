#include "media/base/socket_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "media/base/socket.h"
#include "media/base/string_list.h"
#include "media/base/udp_socket.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/servers/media_peers.h"

namespace taliq::media {
namespace {

using test::SocketLayerTest;

TEST_F(SocketLayerTest, LoadingTheInterfaceStartsTheLayer) {
  // The interface's hook called startup(257): the layer is up with foundation's record.
  const std::shared_ptr<unaWSA> layer = socketLayer();
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->isActive());
  EXPECT_EQ(layer->data().wVersion, 257);
  EXPECT_EQ(unaSocket::getGeneralMTU(), 8192u);
  unaUdpSocket socket;
  EXPECT_EQ(socket.getMTU(), 8192);

  // Users are counted; the last shutdown frees the layer object, which then reads 0.
  const int32_t users = socketLayerUsers();
  ASSERT_GE(users, 1);
  EXPECT_EQ(startup(257), 0);
  EXPECT_EQ(socketLayerUsers(), users + 1);
  EXPECT_EQ(socketLayer(), layer);  // no second object
  for (int32_t i = 0; i <= users; ++i) EXPECT_EQ(shutdown(), 0);
  EXPECT_EQ(socketLayerUsers(), 0);
  EXPECT_EQ(socketLayer(), nullptr);
  EXPECT_EQ(unaSocket::getGeneralMTU(), 0u);
  EXPECT_EQ(shutdown(), 0);  // never below 0
  EXPECT_EQ(socketLayerUsers(), 0);
  for (int32_t i = 0; i < users; ++i) EXPECT_EQ(startup(257), 0);
  EXPECT_EQ(socketLayerUsers(), users);
  EXPECT_EQ(unaSocket::getGeneralMTU(), 8192u);
}

TEST_F(SocketLayerTest, PortLookup) {
  const struct {
    const char* text;
    int32_t result;
    int32_t number;
    const char* name;  // nullptr: no name
  } cases[] = {
      {"5060", 0, 5060, nullptr},  // unknown to the protocol database: the number itself
      {" 554 ", 0, 554, nullptr},
      {"0", 0, 0, "ip"},  // numbers the protocol database knows are named
      {"17", 0, 17, "udp"},
      {"udp", 0, 17, "udp"},  // names come from the protocol database, not services
      {"tcp", 0, 6, "tcp"},
      {"65535", 0, 65535, nullptr},
      {"", -1, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    unaPortEntry entry;
    entry.number = -9;
    EXPECT_EQ(lookupPort(c.text, entry), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(entry.number, c.number);
    EXPECT_EQ(entry.hasName, c.name != nullptr);
    if (c.name != nullptr) {
      EXPECT_EQ(entry.name, c.name);
    }
    EXPECT_EQ(lookupPort(c.text), c.number);
  }
  // Neither a number of 0..65535 nor a protocol: an error, and no port.
  for (const char* text : {"65536", "-1", "rtsp", "no such protocol"}) {
    unaPortEntry entry;
    const int32_t code = lookupPort(text, entry);
    EXPECT_NE(code, 0) << text;
    EXPECT_NE(code, -1) << text;
    EXPECT_EQ(lookupPort(text), -1) << text;
  }
  EXPECT_EQ(lookupPort(""), -1);
}

TEST_F(SocketLayerTest, HostLookupOfAddresses) {
  const struct {
    const char* host;
    const char* ip;
  } cases[] = {
      {"127.0.0.5", "127.0.0.5"}, {"  127.0.0.6\t", "127.0.0.6"},
      {"0.0.0.0", "0.0.0.0"},     {"255.255.255.255", "255.255.255.255"},
      {"224.2.1.1", "224.2.1.1"},
  };
  for (const auto& c : cases) {
    std::string ip = "stale";
    unaStringList list;
    EXPECT_EQ(lookupHost(c.host, ip, &list), 0) << c.host;
    EXPECT_EQ(ip, c.ip);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.get(0), c.ip);
  }
  EXPECT_EQ(lookupHostN("127.0.0.5"), htonl(0x7F000005));
  EXPECT_EQ(lookupHostH("127.0.0.5"), 0x7F000005u);
  // The empty name gives this machine's interface addresses; loopback is among them.
  std::string ip;
  unaStringList local;
  ASSERT_EQ(lookupHost("", ip, &local), 0);
  EXPECT_FALSE(ip.empty());
  EXPECT_GE(local.indexOf("127.0.0.1"), 0);
}

TEST_F(SocketLayerTest, HostLookupGivesUpWhenItsLockIsHeld) {
  const std::shared_ptr<unaWSA> layer = socketLayer();
  ASSERT_NE(layer, nullptr);
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    ASSERT_TRUE(layer->acquire(false, 1000));
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    layer->releaseWO();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string ip = "stale";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lookupHost("127.0.0.5", ip), kSockETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_EQ(ip, "");
  done = true;
  holder.join();
  EXPECT_EQ(lookupHost("127.0.0.5", ip), 0);
}

TEST(SocketLayer, AddressHelpers) {
  ASSERT_TRUE(net::InitSocketInterface());
  EXPECT_EQ(str2ipN("10.1.2.3"), htonl(0x0A010203));
  EXPECT_EQ(str2ipH("10.1.2.3"), 0x0A010203u);
  EXPECT_EQ(str2ipN("10.1.2"), htonl(0x0A010002));  // inet_addr's short forms stay
  EXPECT_EQ(str2ipN("not an address"), INADDR_NONE);
  EXPECT_EQ(ipN2str(htonl(0xC0A80101)), "192.168.1.1");
  EXPECT_EQ(ipH2ipN(0x01020304), htonl(0x01020304));
  EXPECT_EQ(ipN2ipH(htonl(0x01020304)), 0x01020304u);
  EXPECT_TRUE(isMulticastAddrN(str2ipN("224.0.0.1")));
  EXPECT_TRUE(isMulticastAddrN(str2ipN("239.255.255.255")));
  EXPECT_FALSE(isMulticastAddrN(str2ipN("223.255.255.255")));
  EXPECT_FALSE(isMulticastAddrN(str2ipN("240.0.0.0")));
  EXPECT_TRUE(sameIPN(str2ipN("1.2.3.4"), str2ipN("1.2.3.4")));
  EXPECT_FALSE(sameIPN(str2ipN("1.2.3.4"), str2ipN("1.2.3.5")));
  const sockaddr_in address = makeAddr(str2ipN("127.0.0.9"), 5004);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohs(address.sin_port), 5004);
}

TEST(SocketLayer, CrackURI) {
  const struct {
    const char* uri;
    bool ok;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* user;
    const char* password;
    const char* path;
    const char* extra;
  } cases[] = {
      {"rtsp://127.0.0.5:8554/live/stream=0", true, "rtsp", "127.0.0.5", 8554, "", "",
       "/live/stream=0", ""},
      {"RTP://Relay.Example.INVALID:5004/", true, "rtp", "relay.example.invalid", 5004, "", "", "/",
       ""},
      {"udp://224.2.1.1:5004", true, "udp", "224.2.1.1", 5004, "", "", "", ""},
      {"rtsp://127.0.0.5/cam", true, "rtsp", "127.0.0.5", -1, "", "", "/cam", ""},
      {"rtsp://alice:s3cret@127.0.0.5:554/a?x=1#f", true, "rtsp", "127.0.0.5", 554, "alice",
       "s3cret", "/a", "?x=1#f"},
      {"tcp://bob@127.0.0.5:0", true, "tcp", "127.0.0.5", -1, "bob", "", "", ""},
      {"rtp://127.0.0.5:65535", true, "rtp", "127.0.0.5", -1, "", "", "", ""},
      // Without "//" the text is read as if "http://" stood before it.
      {"127.0.0.7:5004/path", true, "http", "127.0.0.7", 5004, "", "", "/path", ""},
      {"127.0.0.7", true, "http", "127.0.0.7", -1, "", "", "", ""},
      // A port that is not a decimal number up to 65535.
      {"rtsp://127.0.0.5:x1/a", false, "", "", -1, "", "", "", ""},
      {"rtsp://127.0.0.5:65536", false, "", "", -1, "", "", "", ""},
      {"rtsp://127.0.0.5:/a", false, "", "", -1, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    unaURICrack crack;
    crack.r_scheme = "untouched";
    ASSERT_EQ(crackURI(c.uri, crack), c.ok);
    if (!c.ok) {
      EXPECT_EQ(crack.r_scheme, "untouched");
      continue;
    }
    EXPECT_EQ(crack.r_scheme, c.scheme);
    EXPECT_EQ(crack.r_hostName, c.host);
    EXPECT_EQ(crack.r_port, c.port);
    EXPECT_EQ(crack.r_userName, c.user);
    EXPECT_EQ(crack.r_password, c.password);
    EXPECT_EQ(crack.r_path, c.path);
    EXPECT_EQ(crack.r_extraInfo, c.extra);
  }
}

TEST(SocketLayer, ReadinessWaitMapping) {
  const struct {
    int32_t timeout;
    bool limited;
    long seconds;
    long nanoseconds;
  } cases[] = {
      {-1, false, 0, 0},          {0, true, 0, 0},
      {-2, true, 0, 0},           {-1000, true, 0, 0},
      {1, true, 0, 10000},        {2, true, 0, 2000000},
      {999, true, 0, 999000000},  {1000, true, 1, 0},
      {2500, true, 2, 500000000}, {2147483647, true, 2147483, 647000000},
  };
  for (const auto& c : cases) {
    timespec wait{-5, -5};
    EXPECT_EQ(readinessWait(c.timeout, wait), c.limited) << c.timeout;
    if (!c.limited) continue;
    EXPECT_EQ(wait.tv_sec, c.seconds) << c.timeout;
    EXPECT_EQ(wait.tv_nsec, c.nanoseconds) << c.timeout;
  }
}

// Run by the test below under strace: each readiness test makes one ppoll() with its mapped
// time-out.
TEST(SocketLayer, ReadinessProbe) {
  if (std::getenv("TALIQ_READINESS_PROBE") == nullptr) GTEST_SKIP() << "run under strace only";
  ASSERT_TRUE(net::InitSocketInterface());
  unaUdpSocket socket;
  socket.setBindToIP("127.0.0.1");
  ASSERT_EQ(socket.bindSocketToPort(0), 0);
  sockaddr_in self{};
  ASSERT_EQ(socket.getSockAddrBound(self), 0);
  socket.check_read(1);
  socket.check_read(0);
  socket.check_read(-3);
  socket.check_read(250);
  socket.check_error(1500);
  ASSERT_EQ(socket.sendto(self, "x", true, 0), 0);
  EXPECT_TRUE(socket.check_read(-1));  // readable: returns at once, though without limit
}

TEST_F(SocketLayerTest, ReadinessWaitsAsTheSystemSeesThem) {
  const std::string trace = scratch("ppoll.txt").string();
  ::setenv("TALIQ_READINESS_PROBE", "1", 1);
  // LeakSanitizer cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string savedAsan = asan != nullptr ? asan : "";
  const std::string tracedAsan = (savedAsan.empty() ? "" : savedAsan + ":") + "detect_leaks=0";
  ::setenv("ASAN_OPTIONS", tracedAsan.c_str(), 1);
  const int status =
      taliq::test::RunProgram({"strace", "-qq", "-e", "trace=ppoll", "-e", "signal=none", "-o",
                               trace, std::filesystem::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=SocketLayer.ReadinessProbe"},
                              scratch("probe.log").string());
  ::unsetenv("TALIQ_READINESS_PROBE");
  if (asan != nullptr) {
    ::setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  ASSERT_EQ(status, 0) << taliq::test::ReadWholeFile(scratch("probe.log"));
  std::ifstream lines(trace);
  std::vector<std::string> waits;
  const std::regex timeArgument(R"(ppoll\(\[.*\], 1, (NULL|\{tv_sec=\d+, tv_nsec=\d+\}))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, timeArgument)) waits.push_back(match[1]);
  }
  const std::vector<std::string> expected = {
      "{tv_sec=0, tv_nsec=10000}",     "{tv_sec=0, tv_nsec=0}",         "{tv_sec=0, tv_nsec=0}",
      "{tv_sec=0, tv_nsec=250000000}", "{tv_sec=1, tv_nsec=500000000}", "NULL",
  };
  // Closing the socket at the end polls too.
  ASSERT_GE(waits.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 6), expected);
}

}  // namespace
}  // namespace taliq::media
