// A leaf program whose supernode is killed under it, as a crash or a pulled plug would end it:
// the leaf notices, and a quit then ends it promptly, though its sign-out can reach no
// supernode: once the loss was noticed, no link takes the sign-out's upload and the sign-out
// ends without waiting for a confirmation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"

namespace taliq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The leaf's link count as its "state" line reports it, or -1.
int Links(TaliqLeaf& leaf) {
  const auto state = leaf.Command("state");
  if (!state) return -1;
  const size_t at = state->find("links=");
  return at == std::string::npos ? -1 : std::stoi(state->substr(at + 6));
}

// Bytes waiting unread in the established connections a server on `address`:`port` accepted,
// from the kernel's table (/proc/net/tcp: local address, state 01, rx_queue).
uint64_t UnreadBytes(const std::string& address, uint16_t port) {
  in_addr parsed{};
  ::inet_pton(AF_INET, address.c_str(), &parsed);
  char local[16];
  std::snprintf(local, sizeof local, "%08X:%04X", parsed.s_addr, port);
  std::ifstream table("/proc/net/tcp");
  uint64_t unread = 0;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, own, remote, state, queues;
    fields >> slot >> own >> remote >> state >> queues;
    if (own != local || state != "01") continue;
    unread += std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return unread;
}

bool AwaitLinks(TaliqLeaf& leaf, int count, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (Links(leaf) == count) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A supernode on 127.0.0.2 and a leaf on 127.0.0.3 that registered `user`, signed in again and
// holds its link.
void StartSignedIn(SupernodeServer& server, TaliqLeaf& leaf, const std::string& device,
                   const std::string& user, const std::string& secret) {
  ASSERT_EQ(server.Start("127.0.0.2"), "");
  TaliqLeaf::Options options;
  options.device_id = device;
  options.bind_address = "127.0.0.3";
  options.supernodes.push_back({"127.0.0.2", server.port()});
  ASSERT_EQ(leaf.Start(options), "");
  ASSERT_EQ(leaf.Command("register " + user + " " + secret), "ok register");
  ASSERT_TRUE(leaf.Await("registered ", 90s)) << leaf.Log();
  ASSERT_TRUE(leaf.AwaitSignedOut());
  const size_t from = leaf.LineCount();
  ASSERT_EQ(leaf.Command("login " + user + " " + secret), "ok login");
  ASSERT_TRUE(leaf.Await("login-ok", 90s, from)) << leaf.Log();
  ASSERT_TRUE(AwaitLinks(leaf, 1, 90s)) << leaf.Log();
}

TEST(LinkLossTest, ALeafWhoseSupernodeWasKilledQuitsPromptly) {
  struct Case {
    const char* what;
    bool link_loss_seen;  // the quit comes after the leaf noticed the loss, or at once
  };
  const Case cases[] = {{"after the loss was noticed", true}, {"at once", false}};
  for (const Case& c : cases) {
    SupernodeServer server;
    TaliqLeaf leaf;
    ASSERT_NO_FATAL_FAILURE(
        StartSignedIn(server, leaf, "C0C0000000000001", "linklosser", "loss-secret-1"));

    server.Kill();
    if (c.link_loss_seen) {
      ASSERT_TRUE(AwaitLinks(leaf, 0, 60s)) << "the leaf kept its link to a killed supernode\n"
                                            << leaf.Log();
    }
    // The sign-out's upload waits for no supernode that is gone; the stop takes seconds, not
    // the network threads' whole shutdown allowance.
    const auto quit = Clock::now();
    EXPECT_EQ(leaf.Stop(20s), 0) << c.what << ": the leaf did not end within 20 s of its quit\n"
                                 << leaf.Log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit);
    std::printf("quit %s took %lld ms\n", c.what, static_cast<long long>(took.count()));
    if (c.link_loss_seen) {
      // No link took the upload, so the sign-out waited for no confirmation.
      EXPECT_EQ(leaf.Count("logout-complete no-link"), 1u) << leaf.Log();
    }
  }
}

// The supernode takes the sign-out's upload into its socket and dies before it can answer: no
// confirmation can come any more, and the sign-out ends as the link goes, not at its limit.
TEST(LinkLossTest, ASupernodeThatDiesHoldingTheUploadEndsTheSignOutWithTheLink) {
  SupernodeServer server;
  TaliqLeaf leaf;
  ASSERT_NO_FATAL_FAILURE(
      StartSignedIn(server, leaf, "C0C0000000000002", "uploadloser", "loss-secret-2"));

  // Stopped, the supernode still has its connection take bytes, and answers nothing.
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  const uint64_t before = UnreadBytes("127.0.0.2", server.port());
  const size_t from = leaf.LineCount();
  leaf.Quit();
  ASSERT_TRUE(leaf.Await("logout", 60s, from)) << leaf.Log();
  // The encrypted profile (some kilobytes) lies unread in the supernode's socket.
  const auto deadline = Clock::now() + 60s;
  while (UnreadBytes("127.0.0.2", server.port()) < before + 1000 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(UnreadBytes("127.0.0.2", server.port()), before + 1000)
      << "the sign-out's upload never reached the supernode's socket\n" << leaf.Log();
  server.Kill();
  EXPECT_EQ(leaf.Stop(60s), 0) << leaf.Log();
  EXPECT_EQ(leaf.Count("logout-complete no-link"), 1u)
      << "the sign-out waited for a confirmation its lost link could not bring\n" << leaf.Log();
}

}  // namespace
}  // namespace taliq::test
