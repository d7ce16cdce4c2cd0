/*
 * Drives a leaf against scripted supernodes on loopback addresses and checks how links are made,
 * refused, timed out and dropped. Each script runs on the server's connection threads and plays
 * the supernode's half: read the greeting, reply, read the login, acknowledge it, then send
 * frames. Meanwhile the test thread runs the loop and polls the leaf's counters. The two sides
 * share only atomics and the server's own records, so a test waits on a condition before it
 * asserts. Long protocol delays are crossed by advancing the leaf's tick, while short real-time
 * waits show that nothing further happens.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/link/tpeer.h"
#include "overlay/login.h"
#include "overlay/packet.h"
#include "overlay/payloads.h"
#include "platform/plain_loop.h"
#include "tests/servers/scripted_supernode.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

using namespace std::chrono_literals;
using test::LeafUnderTest;
using test::ScriptedConnection;
using test::ScriptedSupernode;

class LinkHandshakeTest : public test::TempHomeTest {
 protected:
  // Waits by running loop_ rather than sleeping, and gives up after the limit. Callers use
  // ASSERT_TRUE where later lines depend on the condition, and EXPECT_TRUE where the test can
  // still go on.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return loop_.RunUntil(done, limit);
  }
  // Runs the loop for a while, for checks that something does NOT happen.
  void RunFor(std::chrono::milliseconds time) { loop_.RunUntil([] { return false; }, time); }

  // The leaf comes back already started, so whatever the server's script reads must be set before
  // this call. Callers declare the leaf after the server, so it is also destroyed first.
  std::unique_ptr<LeafUnderTest> Leaf(const ScriptedSupernode& server) {
    auto leaf = std::make_unique<LeafUnderTest>(LeafUnderTest::Options{server.BootstrapLine()});
    leaf->Start();
    return leaf;
  }

  // Builds a frame by hand so that the announced length can disagree with the body. The header is
  // the length, low byte first, then the kind: Raw('3', 20, ...) starts 14 00 33 in hex, whatever
  // the size of the body that follows.
  static std::string Raw(uint8_t kind, uint16_t length, std::string_view body) {
    std::string out{static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                    static_cast<char>(kind)};
    return out + std::string(body);
  }

  // Must stay declared before scoped_, which is constructed from it and has to be destroyed while
  // the loop still exists.
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
};

bool HasLine(SupernodeCache* cache, const std::string& host) {
  for (const std::string& line : cache->Lines()) {
    if (line.rfind(host + " ", 0) == 0) return true;
  }
  return false;
}

TEST_F(LinkHandshakeTest, ALeafLogsInGetsItsAddressAndReportsItsStatusOnSchedule) {
  std::atomic<bool> done{false};
  ScriptedSupernode server([&](ScriptedConnection& c) {
    if (!c.Establish()) return;
    YourAddress address;
    address.public_ip = dotstring_to_ipint("127.0.9.9");
    address.has_supernode = true;
    address.result_id = 77;
    address.has_bootstrap = true;
    address.peer_port = 4444;
    c.SendFrame(CMD_YOUR_ADDRESS, BuildYourAddress(address));
    StatsReply stats;
    stats.supernodes = {{dotstring_to_ipint("127.0.5.5"), 4000}};
    c.SendFrame(CMD_STATS_REPLY, BuildStatsReply(stats));
    // Keeps the link open and goes on reading, so that the status frames are there for the test to
    // count. The short read limit lets the loop look at both flags again.
    while (!done && !c.stopping()) {
      test::RecordedFrame frame;
      c.ReadFrame(&frame, 100ms);
    }
  });
  ASSERT_TRUE(server.listening());
  auto leaf = Leaf(server);
  tzelk& node = leaf->node();
  ASSERT_TRUE(RunUntil([&] { return node.fconnected.load(); }));
  EXPECT_EQ(node.localip(), "127.0.9.9");
  EXPECT_EQ(leaf->peer()->my_localip(), "127.0.9.9");
  // An ASSERT, because linked[0] below needs an entry to exist. That entry pairs the supernode's
  // own address with the result_id 77 sent above.
  ASSERT_TRUE(RunUntil([&] { return node.fmysuplistcount() == 1; }));
  const auto linked = node.fMySupernodes()->Entries();
  EXPECT_EQ(linked[0].ip, dotstring_to_ipint("127.0.0.2"));
  EXPECT_EQ(linked[0].id, 77);
  EXPECT_EQ(node.DHT_possibleBootstrapClientPort.load(), 4444);
  EXPECT_TRUE(RunUntil([&] { return HasLine(node.aval_nodes(), "127.0.5.5"); }));

  // The login as the supernode decoded it.
  ASSERT_EQ(server.Logins().size(), 1u);
  const LoginFields login = server.Logins()[0];
  EXPECT_EQ(login.proof, PlainLoginProof());
  EXPECT_TRUE(login.registering);
  EXPECT_EQ(login.device_id, "00112233AABBCCDD");
  EXPECT_EQ(login.lan_ip, dotstring_to_ipint("127.0.0.3"));

  // No status within 20 s of the login; then one, and the next only a minute later.
  RunFor(300ms);
  EXPECT_TRUE(server.Frames(CMD_STATUS).empty());
  // One millisecond past the 20 s delay, so the first status falls due without a real wait.
  leaf->AdvanceTick(20001);
  ASSERT_TRUE(RunUntil([&] { return server.Frames(CMD_STATUS).size() == 1; }));
  EXPECT_EQ(server.Frames(CMD_STATUS)[0].payload.size(), kStatusSize);
  // Half a minute plus 1.5 s of real time stays well under the minute, so the count must hold at
  // one. The further 30001 below brings the advance to 60001 ms, just past it.
  leaf->AdvanceTick(30000);
  RunFor(1500ms);
  EXPECT_EQ(server.Frames(CMD_STATUS).size(), 1u);
  leaf->AdvanceTick(30001);
  EXPECT_TRUE(RunUntil([&] { return server.Frames(CMD_STATUS).size() == 2; }));
  done = true;
}

TEST_F(LinkHandshakeTest, HandshakeReplies) {
  const std::string challenge(kChallengeSize, 'q');
  HandshakeReply listing;
  listing.kind = REPLY_FULL;
  listing.challenge = challenge;
  listing.supernodes = {{dotstring_to_ipint("127.0.7.1"), 4101},
                        {dotstring_to_ipint("127.0.7.3"), 4103}};
  HandshakeReply old_protocol = listing;
  old_protocol.kind = REPLY_OLD_PROTOCOL;
  old_protocol.fc = 3;
  old_protocol.sc = 0x0BCD;
  old_protocol.supernodes = {{dotstring_to_ipint("127.0.7.2"), 4102}};
  HandshakeReply plain;
  plain.kind = REPLY_PLAIN;
  plain.challenge = challenge;
  HandshakeReply normal;
  normal.kind = REPLY_NORMAL;
  normal.challenge = challenge;
  normal.fc = 9;
  normal.sc = 0x0102;

  struct Case {
    const char* name;
    // Takes the port because BuildHandshakeReply needs it, and the server that owns it is created
    // only later, inside the loop over the rows.
    std::function<void(ScriptedConnection&, uint16_t port)> reply;
    bool established;
    // Size of the login proof the script reads after this kind of reply; it stays 0 and unused in
    // rows that never reach a login.
    size_t proof_size;
    const char* reported;  // a host the reply adds to the cache, or null
  };
  const std::vector<Case> cases = {
      {"refusal listing supernodes",
       [&](ScriptedConnection& c, uint16_t) { c.SendReply(listing); }, false, 0, "127.0.7.1"},
      {"refusal cut short",
       [&](ScriptedConnection& c, uint16_t port) {
         const std::string whole = BuildHandshakeReply(listing, port);
         c.Write(whole.substr(0, whole.size() - 2));
       },
       false, 0, "127.0.7.1"},
      {"old protocol", [&](ScriptedConnection& c, uint16_t) { c.SendReply(old_protocol, 5, 20ms); },
       true, kOldProofSize, "127.0.7.2"},
      {"plain", [&](ScriptedConnection& c, uint16_t) { c.SendReply(plain); }, true,
       kPlainProofSize, nullptr},
      {"enciphered", [&](ScriptedConnection& c, uint16_t) { c.SendReply(normal, 1, 2ms); }, true,
       kPlainProofSize, nullptr},
      {"length 20", [&](ScriptedConnection& c, uint16_t) { c.Write(Raw('3', 20, std::string(23, 'x'))); },
       false, 0, nullptr},
      {"length 2049",
       [&](ScriptedConnection& c, uint16_t) { c.Write(Raw('8', 2049, std::string(2049, 'x'))); },
       false, 0, nullptr},
      {"length 21 with 24 bytes",
       [&](ScriptedConnection& c, uint16_t port) {
         HandshakeReply reply = normal;
         const std::string whole = BuildHandshakeReply(reply, port);
         // Pins the size the row is named for: 3 header bytes plus a length of 21, one more than
         // the refused length 20. A failed ASSERT leaves only this lambda, not the test.
         ASSERT_EQ(whole.size(), 24u);
         c.SendReply(reply);
       },
       true, kPlainProofSize, nullptr},
      {"unknown kind", [&](ScriptedConnection& c, uint16_t) { c.Write(Raw('A', 21, std::string(21, 'x'))); },
       false, 0, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::atomic<bool> logged_in{false};
    // Set once the server exists; its connection threads read it.
    std::atomic<ScriptedSupernode*> self{nullptr};
    ScriptedSupernode server([&](ScriptedConnection& c) {
      // Only the first connection is played through; a later attempt by the leaf is dropped at
      // once and cannot add a login.
      if (c.index() != 0 || !c.ReadGreeting()) return;
      row.reply(c, self.load()->port());
      if (!row.established) {
        c.WaitClosed();
        return;
      }
      LoginFields login;
      if (!c.ReadLogin(&login, row.proof_size)) return;
      c.SendFrame(CMD_LOGIN_ACK, BuildLoginAck());
      logged_in = true;
      c.WaitClosed(30s);
    });
    // Has to come before Leaf starts the leaf, since the script dereferences this pointer on the
    // first connection.
    self = &server;
    auto leaf = Leaf(server);
    tpeer* peer = leaf->peer();
    if (row.established) {
      EXPECT_TRUE(RunUntil([&] { return peer->connected_count() == 1; }));
      EXPECT_TRUE(logged_in);
    } else {
      // The handshake count is also 0 before the leaf has tried at all, so the connection count is
      // needed to show that an attempt was made and has ended.
      EXPECT_TRUE(RunUntil([&] { return server.connections() >= 1 && peer->handshake_count() == 0; }));
      RunFor(200ms);
      EXPECT_EQ(peer->connected_count(), 0u);
      EXPECT_TRUE(server.Logins().empty());
    }
    if (row.reported) {
      EXPECT_TRUE(RunUntil([&] { return HasLine(leaf->node().aval_nodes(), row.reported); }));
    }
    leaf->Stop();
  }
}

TEST_F(LinkHandshakeTest, TimeOutsAndAWrongLoginReplyEndTheAttempt) {
  // Each row stops the exchange at one point. A row with advance 0 needs no clock change, because
  // the wrong command itself ends the attempt; the others step just past 15 s.
  struct Case {
    const char* name;
    int silent_after;  // 0: after the greeting, 1: after the login
    uint32_t advance;
    bool wrong_reply;
    bool hard_failed;  // the supernode is removed (after the login), not just failed
  };
  const Case cases[] = {
      {"no reply", 0, 15001, false, false},
      {"no login acknowledgement", 1, 15001, false, true},
      {"a wrong command instead of the acknowledgement", 1, 0, true, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::atomic<int> stage{0};
    ScriptedSupernode server([&](ScriptedConnection& c) {
      if (c.index() != 0 || !c.ReadGreeting()) return;
      stage = 1;
      if (row.silent_after == 1) {
        HandshakeReply reply;
        reply.kind = REPLY_NORMAL;
        reply.fc = 1;
        reply.sc = 2;
        LoginFields login;
        if (!c.SendReply(reply) || !c.ReadLogin(&login)) return;
        stage = 2;
        // The explicit length 2 keeps the terminating zero byte in the payload.
        if (row.wrong_reply) c.SendFrame(CMD_YOUR_NICKNAME, std::string("n\0", 2));
      }
      c.WaitClosed(30s);
    });
    auto leaf = Leaf(server);
    tpeer* peer = leaf->peer();
    // The script sets stage 1 after the greeting and 2 after the login, so silent_after 0 waits
    // for 1 and silent_after 1 waits for 2.
    ASSERT_TRUE(RunUntil([&] { return stage.load() == 1 + row.silent_after; }));
    RunFor(300ms);
    // The count is checked only for silent supernodes: after a wrong reply the handshake may
    // already be gone by now.
    if (row.advance != 0) {
      EXPECT_EQ(peer->handshake_count(), 1u);
      leaf->AdvanceTick(row.advance);
    }
    EXPECT_TRUE(RunUntil([&] { return peer->handshake_count() == 0; }));
    EXPECT_EQ(peer->connected_count(), 0u);
    EXPECT_EQ(leaf->node().HardFailed.size() > 0, row.hard_failed);
    leaf->Stop();
  }
}

TEST_F(LinkHandshakeTest, FramesOfLengthZeroAreDispatchedAndAnOversizedLengthEndsTheLink) {
  std::atomic<bool> closed{false};
  ScriptedSupernode server([&](ScriptedConnection& c) {
    if (!c.Establish()) return;
    // An empty command 5, then our address: the second still arrives whole.
    c.Write(std::string("\x00\x00\x05", 3));
    YourAddress address;
    address.public_ip = dotstring_to_ipint("127.0.9.8");
    c.SendFrame(CMD_YOUR_ADDRESS, BuildYourAddress(address));
    // Leaves the link up for a while, so the test can see the address and send over the link
    // before the bad length arrives.
    std::this_thread::sleep_for(300ms);
    // Announces 0xFFFE, or 65534, bytes and sends none of them, so the leaf has to end the link on
    // the header alone.
    c.Write(std::string("\xFE\xFF\x05", 3));
    closed = c.WaitClosed(30s);
  });
  auto leaf = Leaf(server);
  ASSERT_TRUE(RunUntil([&] { return leaf->node().localip() == "127.0.9.8"; }));
  // The send says whether a link took the frame: the sign-out waits only for what left.
  EXPECT_TRUE(leaf->peer()->sendback(nullptr, CMD_CLIENT_SYNC, "1a2b3c4d;status|x"));
  EXPECT_TRUE(RunUntil([&] { return closed.load(); }));
  EXPECT_TRUE(RunUntil([&] { return leaf->peer()->connected_count() == 0; }));
  EXPECT_FALSE(leaf->peer()->sendback(nullptr, CMD_CLIENT_SYNC, "1a2b3c4d;status|x"));
}

TEST_F(LinkHandshakeTest, ASixthLinkGoesBackToTheCache) {
  // These atomics are declared before the servers, so they outlive the scripts that hold
  // references to them.
  std::atomic<bool> gate{false};
  std::atomic<int> answered{0};
  std::atomic<int> established{0};
  std::atomic<int> ended{0};
  std::vector<std::unique_ptr<ScriptedSupernode>> servers;
  const char* hosts[] = {"127.0.0.2", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5", "127.0.1.6"};
  for (int i = 0; i < 6; ++i) {
    servers.push_back(std::make_unique<ScriptedSupernode>(
        [&](ScriptedConnection& c) {
          if (c.index() != 0) return;
          HandshakeReply reply;
          reply.kind = REPLY_PLAIN;
          LoginFields login;
          if (!c.ReadGreeting() || !c.SendReply(reply) || !c.ReadLogin(&login)) return;
          // Two links answer at once; the others wait until four handshakes wait with them.
          if (answered.fetch_add(1) >= 2) {
            while (!gate && !c.stopping()) std::this_thread::sleep_for(5ms);
          }
          c.SendFrame(CMD_LOGIN_ACK, BuildLoginAck());
          ++established;
          c.WaitClosed(60s);
          ++ended;
        },
        hosts[i]));
    ASSERT_TRUE(servers.back()->listening()) << hosts[i];
  }
  auto leaf = std::make_unique<LeafUnderTest>(LeafUnderTest::Options{servers[0]->BootstrapLine()});
  leaf->Start();
  tpeer* peer = leaf->peer();
  ASSERT_TRUE(RunUntil([&] { return peer->connected_count() == 1; }));
  // Adding an address trims one idle record from the cache, so each goes in once the one
  // before it is in use.
  for (int i = 1; i < 6; ++i) {
    leaf->AddCandidate(hosts[i], servers[i]->port());
    ASSERT_TRUE(RunUntil([&] { return servers[i]->connections() == 1; })) << hosts[i];
  }
  // Four handshakes at most run at once.
  ASSERT_TRUE(RunUntil([&] {
    int logins = 0;
    for (const auto& s : servers) logins += static_cast<int>(s->Logins().size());
    return logins == 6;
  })) << peer->connected_count() << " " << peer->handshake_count() << " "
      << testing::PrintToString(leaf->node().aval_nodes()->Lines());
  EXPECT_EQ(peer->connected_count(), 2u);
  EXPECT_EQ(peer->handshake_count(), 4u);
  // Four acknowledgements now compete for three places: two links are up and the limit is five, so
  // one finished handshake is left over.
  gate = true;
  ASSERT_TRUE(RunUntil([&] { return peer->connected_count() == 5 && peer->handshake_count() == 0; }));
  // The sixth supernode's socket is closed, its record back in the cache.
  EXPECT_TRUE(RunUntil([&] { return ended.load() >= 1; }));
  // Gives a surplus link time to show up, so the final count is not just a passing state.
  RunFor(300ms);
  EXPECT_EQ(peer->connected_count(), 5u);
}

}  // namespace
}  // namespace taliq::overlay
