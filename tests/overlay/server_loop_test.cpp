// The supernode server's frame: ports, the loop's timers, the start wait and two servers in
// one process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "overlay/commands.h"
#include "overlay/server/router.h"
#include "tests/servers/scripted_leaf.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay::server {
namespace {

using std::chrono::milliseconds;

RouterOptions LoopbackOptions() {
  // The servers' files (profile store, PIN keys) never reach the real user's folders.
  static test::TempDir folder;
  RouterOptions options;
  options.bind_address = "127.0.0.2";
  options.start_delay = milliseconds(0);
  options.profile_store_folder = folder / "profiles";
  return options;
}

// Whether a UDP socket can still take `port` on 127.0.0.2.
bool UdpPortFree(uint16_t port) {
  // The probe socket is closed again before returning, so the answer describes this moment only
  // and the check does not keep the port taken.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

TEST(ServerLoop, ProbedPortBelowFiveThousandIsReplaced) {
  struct Case {
    uint16_t probed;
    bool kept;
  };
  // A probed 3000 is too low and gives way to a port from 5010 to 65009; a probed 52000 is used as
  // it is.
  for (const Case& c : {Case{3000, false}, Case{52000, true}}) {
    RouterOptions options = LoopbackOptions();
    options.probe_port = [&] { return c.probed; };
    trouter server(options);
    ASSERT_TRUE(server.StartUp());
    if (c.kept) {
      EXPECT_EQ(server.tcp_port(), c.probed);
    } else {
      EXPECT_GE(server.tcp_port(), 5010);
      EXPECT_LE(server.tcp_port(), 65009);
    }
    EXPECT_TRUE(server.udp_bound());
    EXPECT_FALSE(UdpPortFree(server.tcp_port())) << "udp shares the tcp port";
    server.Shutdown();
    EXPECT_TRUE(UdpPortFree(server.tcp_port()));
  }
}

TEST(ServerLoop, UdpBindIsRetriedOnTheTcpPortAndABadAddressStartsNothing) {
  // Hold the UDP side of a port the server is told to use.
  const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  // The port in the address is still 0, so the system picks a free one and getsockname reads back
  // which.
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  const uint16_t port = ntohs(address.sin_port);

  // The lambdas below capture this clock and the log by reference, so both are declared before the
  // server and outlive it.
  std::atomic<uint32_t> now{1000};
  std::vector<std::string> log;
  RouterOptions options = LoopbackOptions();
  options.port = port;
  options.tick = [&] { return now.load(); };
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  trouter server(options);
  // StartUp succeeds with TCP alone; a taken UDP port is logged and left to the timer.
  ASSERT_TRUE(server.StartUp());
  EXPECT_EQ(server.tcp_port(), port);
  EXPECT_FALSE(server.udp_bound());
  ::close(blocker);
  // The port is free from here on, so at 1400, 400 ms after the start at 1000, only the timer
  // holds the retry back. At 1500 the full 500 ms have passed.
  now = 1400;
  server.Pass();
  EXPECT_FALSE(server.udp_bound()) << "retried with the half-second timer";
  now = 1500;
  server.Pass();
  EXPECT_TRUE(server.udp_bound());
  EXPECT_FALSE(UdpPortFree(port));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front().find("cannot bind udp port " + std::to_string(port)), std::string::npos);
  server.Shutdown();

  RouterOptions bad = LoopbackOptions();
  // 256 does not fit an IPv4 octet, so the address cannot be parsed; StartUp reports failure and
  // the port stays 0.
  bad.bind_address = "127.0.0.256";
  trouter failing(bad);
  EXPECT_FALSE(failing.StartUp());
  EXPECT_EQ(failing.tcp_port(), 0);
}

TEST(ServerLoop, TimersRunAtFiveHundredMillisecondsNotBefore) {
  std::atomic<uint32_t> now{1000};
  RouterOptions options = LoopbackOptions();
  options.tick = [&] { return now.load(); };
  trouter server(options);
  ASSERT_TRUE(server.StartUp());
  struct Step {
    uint32_t at;
    uint64_t half, five, minute;
  };
  // Counts are totals since the start at 1000. A late pass runs a timer once and does not catch
  // up: eight half-seconds fit between 2000 and 6001, yet the count goes only from 2 to 3. At
  // 60999 the minute is 1 ms short; at 61499 it has run. 61600 is 101 ms after the last
  // half-second run, so nothing moves.
  const Step steps[] = {
      {1499, 0, 0, 0},   {1500, 1, 0, 0},   {1999, 1, 0, 0},  {2000, 2, 0, 0},
      {6001, 3, 1, 0},   {60999, 4, 2, 0},  {61499, 5, 2, 1}, {61600, 5, 2, 1},
  };
  for (const Step& step : steps) {
    now = step.at;
    server.Pass();
    const RouterCounters counters = server.counters();
    EXPECT_EQ(counters.half_second_runs, step.half) << "at " << step.at;
    EXPECT_EQ(counters.five_second_runs, step.five) << "at " << step.at;
    EXPECT_EQ(counters.minute_runs, step.minute) << "at " << step.at;
  }
  server.Shutdown();
}

TEST(ServerLoop, TerminateDuringTheStartWaitStillRunsOnePass) {
  RouterOptions options = LoopbackOptions();
  // Far longer than the five seconds allowed below, so the test passes only if Terminate cuts the
  // wait short. The server still opens its port, which is why the number is known afterwards
  // although the port is free again.
  options.start_delay = std::chrono::minutes(10);
  trouter server(options);
  const auto begin = std::chrono::steady_clock::now();
  server.Start();
  server.Terminate();
  server.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_EQ(server.counters().passes, 1u);
  EXPECT_NE(server.tcp_port(), 0);
  EXPECT_TRUE(UdpPortFree(server.tcp_port())) << "shut down after the pass";
}

TEST(ServerLoop, TwoServersRunSideBySide) {
  trouter first(LoopbackOptions()), second(LoopbackOptions());
  first.Start();
  second.Start();
  // The ports may not be open yet when Start returns, so poll for them, at most 500 times 10 ms,
  // or 5 s.
  for (int i = 0; i < 500 && (first.tcp_port() == 0 || second.tcp_port() == 0); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  // Fails as well when neither server came up, since both ports would then be 0.
  ASSERT_NE(first.tcp_port(), second.tcp_port());
  for (trouter* server : {&first, &second}) {
    test::ScriptedLeaf leaf;
    ASSERT_TRUE(leaf.Connect("127.0.0.2", server->tcp_port(), "127.0.0.3"));
    ASSERT_TRUE(leaf.Greet());
    LoginFields fields;
    // The same PIN and device log in to both servers; one user in each list shows that they keep
    // separate user tables.
    fields.pin = "1a2b3c4d";
    fields.device_id = "DEVICE";
    ASSERT_TRUE(leaf.Login(fields));
    ASSERT_TRUE(leaf.Await(CMD_YOUR_ADDRESS));
    size_t users = 0;
    ASSERT_TRUE(server->Inspect([&](const std::vector<UserView>& list) { users = list.size(); }));
    EXPECT_EQ(users, 1u);
  }
}

}  // namespace
}  // namespace taliq::overlay::server
