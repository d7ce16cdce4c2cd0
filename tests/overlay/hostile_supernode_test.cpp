// A real taliq-supernode against a stranger: a client written from the wire format that tries
// to log in under PINs that are not its own, to send texts in another's name, to write over
// other accounts' files, to fill the profile store with promises, and to stall the server
// with one small compressed frame or with one inner packet too many; and two linked supernodes
// that copy their registrations.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "identity/account_crypto.h"
#include "identity/account_keys.h"
#include "tests/servers/hostile_client.h"
#include "tests/servers/supernode_server.h"

namespace taliq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kVictim[] = "1a2b3c4d";
constexpr char kContact[] = "5e6f7g8h";
constexpr char kStranger[] = "9i8j7k6l";
constexpr char kFree[] = "3c4d5e6f";

// Commands, as numbered in the wire format.
constexpr uint8_t kAddressReply = 37;
constexpr uint8_t kStatus = 107;
constexpr uint8_t kStatsReply = 30;
constexpr uint8_t kCompressed = 110;
constexpr uint8_t kSync = 180;
constexpr uint8_t kClientSync = 181;
constexpr uint8_t kSyncReceive = 183;
constexpr uint8_t kProfileSend = 189;
constexpr uint8_t kProfileSync = 190;
constexpr uint8_t kProfileSynced = 191;
constexpr uint8_t kProfileSyncUp = 192;
constexpr uint8_t kNicknameChange = 108;

const identity::AccountKeyPair& KeysOf(const std::string& account) {
  static std::map<std::string, identity::AccountKeyPair> made;
  auto found = made.find(account);
  if (found == made.end()) {
    found = made.emplace(account, *identity::DeriveAccountKeys("account of " + account)).first;
  }
  return found->second;
}

std::string Deflated(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

std::string Upload(const std::string& pin, uint64_t offset, uint64_t total,
                   const std::string& name, const std::string& data) {
  return pin + ";" + std::to_string(offset) + ";" + std::to_string(total) + ";" + name + ";" +
         data;
}

class HostileSupernodeTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    ASSERT_EQ(server_.Start("127.0.0.2", std::move(extra)), "");
  }
  // A client connected from `local` that greeted.
  std::unique_ptr<HostileClient> Greeted(const std::string& local) {
    auto client = std::make_unique<HostileClient>();
    EXPECT_TRUE(client->Connect("127.0.0.2", server_.port(), local));
    EXPECT_TRUE(client->Greet());
    return client;
  }
  // A client logged in under `pin`, proven with the keys of `account` (none: no proof).
  std::unique_ptr<HostileClient> LoggedIn(const std::string& local, const std::string& pin,
                                          const std::string& account,
                                          std::vector<std::string> contacts = {}) {
    auto client = Greeted(local);
    const std::string proof = account.empty() ? "" : client->Proof(KeysOf(account), pin);
    EXPECT_TRUE(client->Login(pin, "DEV-" + local, contacts, proof));
    EXPECT_TRUE(client->LoggedIn()) << pin << " from " << local << "\n" << server_.Log();
    return client;
  }
  // True when a login under `pin` with `proof` is refused: the connection closes unacknowledged.
  bool Refused(HostileClient& client, const std::string& pin, const std::string& proof) {
    client.Login(pin, "DEV-X", {}, proof);
    return !client.Await(kAddressReply, 2s) && client.Closed(2s);
  }
  std::string Profiles() const { return server_.Home() + "/.local/share/Taliq/cache/profiles/"; }

  SupernodeServer server_;
};

TEST_F(HostileSupernodeTest, ARegisteredPinTakesOnlyItsOwnKey) {
  Start();
  auto victim = LoggedIn("127.0.0.3", kVictim, "victim");
  std::string victims_proof;
  {
    // What the victim's login carried, as a stranger on the path would capture it.
    auto watcher = Greeted("127.0.0.4");
    victims_proof = watcher->Proof(KeysOf("victim"), kVictim);
  }
  struct Attempt {
    const char* what;
    std::function<std::string(HostileClient&)> proof;
  };
  const std::vector<Attempt> attempts = {
      {"no proof", [](HostileClient&) { return std::string(); }},
      {"the stranger's own key", [](HostileClient& c) { return c.Proof(KeysOf("stranger"), kVictim); }},
      {"the victim's proof of another connection", [&](HostileClient&) { return victims_proof; }},
      {"a proof for another PIN",
       [](HostileClient& c) {
         std::string proof = c.Proof(KeysOf("stranger"), kStranger);
         return proof;
       }},
      {"a proof cut short", [](HostileClient& c) { return c.Proof(KeysOf("victim"), kVictim).substr(0, 90); }},
  };
  int address = 5;
  for (const Attempt& attempt : attempts) {
    auto stranger = Greeted("127.0.0." + std::to_string(address++));
    EXPECT_TRUE(Refused(*stranger, kVictim, attempt.proof(*stranger))) << attempt.what;
  }
  EXPECT_NE(server_.Log().find("conflict"), std::string::npos) << server_.Log();
  // The victim's session is untouched, and its own key still logs in from another device.
  ASSERT_TRUE(victim->Send(kStatus, std::string("\x01\x02\x00\x03", 4)));
  EXPECT_TRUE(victim->Await(kStatsReply));
  LoggedIn("127.0.0.20", kVictim, "victim");
  // Signed out: "anonymous" needs no proof.
  auto anonymous = Greeted("127.0.0.21");
  ASSERT_TRUE(anonymous->Login("anonymous", "DEV-A", {"x"}, ""));
  EXPECT_TRUE(anonymous->LoggedIn());
}

TEST_F(HostileSupernodeTest, TheFirstProvenLoginOwnsAPin) {
  Start();
  // A stranger that learnt a PIN before its owner ever used this server takes it.
  LoggedIn("127.0.0.3", kFree, "stranger");
  auto owner = Greeted("127.0.0.4");
  EXPECT_TRUE(Refused(*owner, kFree, owner->Proof(KeysOf("owner"), kFree)));
  EXPECT_NE(server_.Log().find("conflict: a login from 127.0.0.4 proves PIN " + std::string(kFree)),
            std::string::npos)
      << server_.Log();
  // The table survives a restart of the server: still the stranger's.
  ASSERT_EQ(server_.Stop(), 0);
  Start();
  auto again = Greeted("127.0.0.5");
  EXPECT_TRUE(Refused(*again, kFree, again->Proof(KeysOf("owner"), kFree)));
  LoggedIn("127.0.0.6", kFree, "stranger");
}

TEST_F(HostileSupernodeTest, RelayedTextsCarryTheProvenSenderAndReachOnlyItsTarget) {
  Start();
  auto victim = LoggedIn("127.0.0.3", kVictim, "victim", {kContact});
  auto stranger = LoggedIn("127.0.0.4", kStranger, "stranger");
  auto anonymous = Greeted("127.0.0.5");
  // Signed out, with the victim's device id: not a target of anything.
  ASSERT_TRUE(anonymous->Login("anonymous", "DEV-127.0.0.3", {"x"}, ""));
  ASSERT_TRUE(anonymous->LoggedIn());
  // A session text naming the victim's contact as its sender.
  const std::string forged = "instant_pm|G|0|0|0|0|" + std::string(kContact) + "|0|0|0|0|" +
                             kVictim + "|M1|forged";
  ASSERT_TRUE(stranger->Send(kClientSync, std::string(kVictim) + ";" + forged));
  EXPECT_EQ(victim->Await(kSyncReceive), std::string(kStranger) + ";" + forged)
      << "stamped with the stranger's PIN, not the contact's";
  // A 180 goes to the sender's own devices only, stamped with its PIN.
  ASSERT_TRUE(stranger->Send(kSync, std::string(kVictim) + ";" + forged));
  EXPECT_EQ(stranger->Await(kSyncReceive), std::string(kStranger) + ";" + forged);
  EXPECT_FALSE(victim->Await(kSyncReceive, 500ms));
  EXPECT_FALSE(anonymous->Await(kSyncReceive, 10ms));
  // An unproven user neither sends nor takes a PIN as its nickname.
  ASSERT_TRUE(anonymous->Send(kClientSync, std::string(kVictim) + ";status|x"));
  ASSERT_TRUE(anonymous->Send(kSync, std::string(kVictim) + ";row"));
  ASSERT_TRUE(anonymous->Send(kNicknameChange, std::string(kVictim) + std::string(1, '\0')));
  ASSERT_TRUE(stranger->Send(kClientSync, std::string(kVictim) + ";after"));
  EXPECT_EQ(victim->Await(kSyncReceive), std::string(kStranger) + ";after");
  EXPECT_FALSE(anonymous->Await(kSyncReceive, 300ms));
  EXPECT_FALSE(victim->Await(kSyncReceive, 10ms));
}

TEST_F(HostileSupernodeTest, TheProfileStoreHoldsAgainstStrangers) {
  Start({"--profile-store-cap", "1000000"});
  auto victim = LoggedIn("127.0.0.3", kVictim, "victim");
  auto stranger = LoggedIn("127.0.0.4", kStranger, "stranger");
  const std::string avatar = identity::PINToAvatar(kVictim) + ".pgp";
  const std::string reference = identity::PINToPIN(kVictim) + ".pgp";
  // Over the victim's avatar and reference files, and as the victim.
  ASSERT_TRUE(stranger->Send(kProfileSync, Upload(kStranger, 0, 5, avatar, "fake!")));
  ASSERT_TRUE(stranger->Send(kProfileSyncUp, Upload(kStranger, 0, 9, reference, "available")));
  ASSERT_TRUE(stranger->Send(kProfileSync, Upload(kVictim, 0, 5, avatar, "fake!")));
  EXPECT_FALSE(stranger->Await(kProfileSynced, 500ms));
  EXPECT_FALSE(std::filesystem::exists(Profiles() + avatar));
  EXPECT_FALSE(std::filesystem::exists(Profiles() + reference));
  // Signed out, nothing is written at all.
  auto anonymous = Greeted("127.0.0.5");
  ASSERT_TRUE(anonymous->Login("anonymous", "DEV-A", {"x"}, ""));
  ASSERT_TRUE(anonymous->LoggedIn());
  ASSERT_TRUE(anonymous->Send(kProfileSync, Upload("anonymous", 0, 5, "any.pgp", "bytes")));
  EXPECT_FALSE(anonymous->Await(kProfileSynced, 300ms));
  // The victim writes its own; the stranger then cannot replace the copy the victim made.
  ASSERT_TRUE(victim->Send(kProfileSync, Upload(kVictim, 0, 5, avatar, "mine!")));
  EXPECT_TRUE(victim->Await(kProfileSynced));
  ASSERT_TRUE(victim->Send(kProfileSync, Upload(kVictim, 0, 4, "victim-copy.pgp", "copy")));
  EXPECT_TRUE(victim->Await(kProfileSynced));
  ASSERT_TRUE(stranger->Send(kProfileSync, Upload(kStranger, 0, 4, "victim-copy.pgp", "evil")));
  EXPECT_FALSE(stranger->Await(kProfileSynced, 300ms));

  // Fifteen uploads of one byte that each declare 64 MiB take one byte each.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(stranger->Send(kProfileSyncUp,
                               Upload(kStranger, 0, 64 << 20, "promise" + std::to_string(i), "x")));
    ASSERT_TRUE(stranger->Await(kProfileSend)) << i;
  }
  ASSERT_TRUE(victim->Send(kProfileSync, Upload(kVictim, 0, 3, "after-promises.pgp", "yes")));
  EXPECT_TRUE(victim->Await(kProfileSynced));
  // Received bytes count: the stranger's real upload stops where the cap is passed.
  const std::string chunk(64000, 'f');
  uint64_t sent = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(stranger->Send(kProfileSyncUp, Upload(kStranger, sent, 50'000'000, "fill", chunk)));
    if (!stranger->Await(kProfileSend, 2s)) break;
    sent += chunk.size();
  }
  EXPECT_GT(sent, 800'000u);
  EXPECT_LT(sent, 1'000'000u);
  // The store is full for everyone now...
  ASSERT_TRUE(stranger->Send(kProfileSyncUp, Upload(kStranger, 0, 300'000, "more", chunk)));
  EXPECT_FALSE(stranger->Await(kProfileSend, 300ms));
  ASSERT_TRUE(victim->Send(kProfileSync, Upload(kVictim, 0, 200'000, "big.pgp", chunk)));
  EXPECT_FALSE(victim->Await(kProfileSend, 300ms));
  // ...until the stranger leaves: its unfinished uploads are dropped and freed.
  stranger.reset();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(victim->Send(kProfileSync, Upload(kVictim, 0, 200'000, "big.pgp", chunk)));
  EXPECT_TRUE(victim->Await(kProfileSend)) << server_.Log();
}

TEST_F(HostileSupernodeTest, OneSmallCompressedFrameStallsNobody) {
  Start();
  auto bomber = LoggedIn("127.0.0.3", kStranger, "stranger");
  auto user = LoggedIn("127.0.0.4", kVictim, "victim");
  // Packets of a command the server does not handle: [00 00 EE] each.
  std::string packets;
  for (int i = 0; i < 4096; ++i) packets += std::string("\x00\x00\xEE", 3);
  const std::string bomb = HostileClient::FrameBytes(kCompressed, Deflated(packets));
  EXPECT_LT(bomb.size(), 120u);
  // The bomber's own ping is answered only after every inner packet before it; the other
  // user is served again and again meanwhile. The count of frames keeps that work near a
  // second in each build whatever the machine's load.
#if defined(__SANITIZE_THREAD__)
  constexpr int kBombs = 200;
#else
  constexpr int kBombs = 2000;
#endif
  const std::string ping("\x01\x02\x00\x03", 4);
  std::string frames;
  for (int i = 0; i < kBombs; ++i) frames += bomb;
  frames += HostileClient::FrameBytes(kStatus, ping);
  ASSERT_TRUE(bomber->SendRaw(frames));
  int served_meanwhile = 0;
  bool bomber_answered = false;
  while (!(bomber_answered = bomber->Await(kStatsReply, 0ms).has_value()) &&
         served_meanwhile < 1000) {
    ASSERT_TRUE(user->Send(kStatus, ping));
    ASSERT_TRUE(user->Await(kStatsReply, 20s)) << "ping " << served_meanwhile << " unanswered";
    ++served_meanwhile;
  }
  ASSERT_TRUE(bomber_answered || bomber->Await(kStatsReply, 60s)) << "the bomber's ping unanswered";
  EXPECT_GE(served_meanwhile, 3) << "the other user was answered " << served_meanwhile
                                 << " times while the compressed frames were handled";
  // More than 4,096 inner packets: the rest is refused and the sender dropped.
  std::string too_many;
  for (int i = 0; i < 10000; ++i) too_many += std::string("\x00\x00\xEE", 3);
  ASSERT_TRUE(bomber->Send(kCompressed, Deflated(too_many)));
  EXPECT_TRUE(bomber->Closed(5s));
  // A stop is served while frames are being handled.
  auto second = LoggedIn("127.0.0.5", kFree, "free");
  std::string storm;
  for (int i = 0; i < 200; ++i) storm += bomb;
  ASSERT_TRUE(second->SendRaw(storm));
  const auto stop = Clock::now();
  EXPECT_EQ(server_.Stop(), 0);
#if defined(__SANITIZE_THREAD__)
  // The thread checker slows every step several times over; handling the
  // whole storm before the stop still takes far longer than this.
  constexpr auto kStopLimit = 3s;
#else
  constexpr auto kStopLimit = 1s;
#endif
  EXPECT_LT(Clock::now() - stop, kStopLimit);
}


// The limit counts every inner packet, the empty one that ends a frame too: one past it drops
// the sender whatever the packets carry.
TEST_F(HostileSupernodeTest, InnerPacketsPastTheLimitDropTheSender) {
  Start();
  struct Case {
    int packets;
    bool dropped;
    const char* pin;
    const char* account;
  };
  const std::vector<Case> cases = {
      {4096, false, kStranger, "stranger"}, {4097, true, kFree, "free"}, {4098, true, kContact, "contact"}};
  int address = 3;
  for (const Case& c : cases) {
    auto sender = LoggedIn("127.0.0." + std::to_string(address++), c.pin, c.account);
    std::string packets;
    for (int i = 0; i < c.packets; ++i) packets += std::string("\x00\x00\xEE", 3);
    ASSERT_TRUE(sender->Send(kCompressed, Deflated(packets)));
    // A status after the frame: answered only while the sender is still served.
    sender->Send(kStatus, std::string("\x01\x02\x00\x03", 4));
    if (c.dropped) {
      EXPECT_TRUE(sender->Closed(5s)) << c.packets << " empty inner packets: the sender stayed";
    } else {
      EXPECT_TRUE(sender->Await(kStatsReply, 5s)) << c.packets << " empty inner packets: no answer";
    }
  }
}

TEST(LinkedSupernodes, CopyTheirRegistrations) {
  SupernodeServer second;
  ASSERT_EQ(second.Start("127.0.0.5"), "");
  SupernodeServer first;
  first.WriteNodesDat("127.0.0.5 " + std::to_string(second.port()) + " 0 0 0 0 0 0 \r\n");
  ASSERT_EQ(first.Start("127.0.0.4"), "");
  const std::string synched = "link of 127.0.0.4:" + std::to_string(first.port()) + " synched";
  const auto deadline = Clock::now() + 60s;
  while (second.Log().find(synched) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(second.Log().find(synched), std::string::npos) << second.Log();
  {
    HostileClient owner;
    ASSERT_TRUE(owner.Connect("127.0.0.4", first.port(), "127.0.0.3"));
    ASSERT_TRUE(owner.Greet());
    ASSERT_TRUE(owner.Login(kVictim, "DEV", {}, owner.Proof(KeysOf("victim"), kVictim)));
    ASSERT_TRUE(owner.LoggedIn());
  }
  // The second supernode learns the key within a half-second step of the link.
  std::this_thread::sleep_for(2s);
  HostileClient stranger;
  ASSERT_TRUE(stranger.Connect("127.0.0.5", second.port(), "127.0.0.6"));
  ASSERT_TRUE(stranger.Greet());
  ASSERT_TRUE(stranger.Login(kVictim, "DEV", {}, stranger.Proof(KeysOf("stranger"), kVictim)));
  EXPECT_FALSE(stranger.Await(kAddressReply, 1s)) << second.Log();
  EXPECT_TRUE(stranger.Closed(1s));
  EXPECT_NE(second.Log().find("conflict"), std::string::npos) << second.Log();
  HostileClient owner;
  ASSERT_TRUE(owner.Connect("127.0.0.5", second.port(), "127.0.0.7"));
  ASSERT_TRUE(owner.Greet());
  ASSERT_TRUE(owner.Login(kVictim, "DEV", {}, owner.Proof(KeysOf("victim"), kVictim)));
  EXPECT_TRUE(owner.LoggedIn());
}

}  // namespace
}  // namespace taliq::test
