// The engine's choices about peers, over peers with chosen rates, interest and connection
// ages on the injectable clock: the choking pass (regular slots by merit, their expiry, the
// optimistic cycle) and the three ways of dropping peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "bittorrent/engine.h"
#include "bittorrent/peer_id.h"
#include "tests/bittorrent/engine_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

using S = TBittorrentSourceStatus;

struct Spec {
  std::string name;
  uint32_t speed_recv = 0;  // what it gives us
  uint32_t speed_send = 0;  // what we give it
  int64_t recv = 0;
  int64_t sent = 0;
  bool interested = true;      // in us
  bool we_interested = true;   // in it
  bool snubbed = false;
  bool seeder = false;
};

class ChokingTest : public EngineTest {
 protected:
  ChokingTest() {
    transfer_->trackers.clear();
    // A fixed shuffle, so a failure replays.
    mutable_context_->random = [](uint32_t n) { return n / 2; };
  }

  std::map<std::string, tbittorrentSource*> Make(const std::vector<Spec>& specs) {
    std::map<std::string, tbittorrentSource*> out;
    for (const Spec& s : specs) {
      tbittorrentSource& p = Peer(nullptr, 0x0100000A + (static_cast<uint32_t>(out.size()) << 24));
      p.isChoked = true;
      p.speed_recv = s.speed_recv;
      p.speed_send = s.speed_send;
      p.recv = s.recv;
      p.sent = s.sent;
      p.isInterested = s.interested;
      p.weAreInterested = s.we_interested;
      p.Snubbed = s.snubbed;
      p.progress = s.seeder ? 100 : 50;
      out[s.name] = &p;
    }
    return out;
  }

  // The unchoked peers by name, and how many of them hold an optimistic slot.
  static std::set<std::string> Unchoked(const std::map<std::string, tbittorrentSource*>& peers,
                                        size_t* optimistic = nullptr) {
    std::set<std::string> out;
    if (optimistic) *optimistic = 0;
    for (const auto& [name, p] : peers) {
      if (p->isChoked) continue;
      out.insert(name);
      if (optimistic && p->SlotType == TBitTorrentSlotType::ST_Optimistic) ++*optimistic;
    }
    return out;
  }

  void Choke(bool seeding) {
    engine_->set_now(now_);
    engine_->ChokesTransfer(*transfer_, seeding);
  }
};

TEST_F(ChokingTest, RegularSlotsGoByMeritAndOptimisticSlotsFillTheRest) {
  struct Case {
    const char* what;
    bool seeding;
    uint32_t upload_speed;
    std::vector<Spec> peers;
    std::set<std::string> regular;        // unchoked by merit
    size_t optimistic;                    // unchoked at random...
    std::set<std::string> optimistic_of;  // ...among these
  };
  const std::vector<Case> cases = {
      {"leeching at 0 B/s: three slots, fastest givers first",
       false,
       0,
       {{"fast", 9000, 0, 9000, 0},
        {"mid", 3000, 0, 3000, 0},
        {"slow", 300, 0, 300, 0},
        {"gave-some", 100, 0, 1000, 2000},
        {"took-too-much", 0, 0, 1000, 10000},
        {"snubbed", 20000, 0, 20000, 0, true, true, true},
        {"not-interested", 9000, 0, 9000, 0, false},
        {"seeder", 50000, 0, 50000, 0, true, true, false, true}},
       {"fast", "mid", "slow"},
       1,
       {"gave-some", "took-too-much", "snubbed"}},
      {"leeching at 100 kB/s: ten slots, givers by bytes too, the rest optimistic",
       false,
       100000,
       {{"fast", 9000, 0, 9000, 0},
        {"gave-some", 100, 0, 1000, 3000},
        {"took-too-much", 0, 0, 1000, 4000},
        {"we-not-interested", 9000, 0, 9000, 0, true, false}},
       {"fast", "gave-some"},
       2,
       {"took-too-much", "we-not-interested"}},
      {"seeding: four slots by upload rate, then by bytes sent",
       true,
       0,
       {{"a", 0, 5000, 0, 10},
        {"b", 0, 4000, 0, 10},
        {"c", 0, 100, 0, 900},
        {"d", 0, 100, 0, 500},
        {"e", 0, 100, 0, 100},
        {"f", 0, 0, 0, 0},
        {"not-interested", 0, 9000, 0, 0, false}},
       {"a", "b", "c", "d"},
       1,
       {"e", "f"}},
  };
  for (const Case& c : cases) {
    transfer_->fsources.clear();
    transfer_->uploadSlots.clear();
    transfer_->optimisticUnchokedSources.clear();
    transfer_->FUlSpeed = c.upload_speed;
    const auto peers = Make(c.peers);
    Choke(c.seeding);
    std::set<std::string> by_merit;
    size_t optimistic = 0;
    for (const std::string& name : Unchoked(peers)) {
      if (peers.at(name)->SlotType == TBitTorrentSlotType::ST_Normal) {
        by_merit.insert(name);
      } else {
        ++optimistic;
        EXPECT_EQ(c.optimistic_of.count(name), 1u) << c.what << ": " << name;
      }
    }
    EXPECT_EQ(by_merit, c.regular) << c.what;
    EXPECT_EQ(optimistic, c.optimistic) << c.what;
  }
}

// A regular slot lasts 10 s and an optimistic one 30 s; at expiry the slot goes to whoever
// merits it then, and the former holder is choked.
TEST_F(ChokingTest, SlotsExpireAndPassToTheBestAtThatTime) {
  const auto peers = Make({{"a", 9000, 0, 9000, 0},
                           {"b", 8000, 0, 8000, 0},
                           {"c", 7000, 0, 7000, 0},
                           {"d", 0, 0, 0, 0},
                           {"e", 0, 0, 0, 0}});
  Choke(false);
  size_t optimistic = 0;
  std::set<std::string> unchoked = Unchoked(peers, &optimistic);
  ASSERT_EQ(optimistic, 1u);
  const std::string lucky = unchoked.count("d") ? "d" : "e";
  const std::string other = lucky == "d" ? "e" : "d";
  EXPECT_EQ(unchoked, (std::set<std::string>{"a", "b", "c", lucky}));
  // "a" stops giving, the other one starts.
  peers.at("a")->speed_recv = 0;
  peers.at("a")->recv = 0;
  peers.at(other)->speed_recv = 20000;
  peers.at(other)->recv = 20000;
  now_ += 9000;
  Choke(false);
  EXPECT_EQ(Unchoked(peers), (std::set<std::string>{"a", "b", "c", lucky})) << "slots hold for 10 s";
  now_ += 1001;
  Choke(false);
  EXPECT_EQ(Unchoked(peers), (std::set<std::string>{"b", "c", other, lucky}))
      << "the regular slots go by merit again; the optimistic one holds for 30 s";
  now_ += 20000;
  Choke(false);
  EXPECT_TRUE(peers.at(lucky)->isChoked) << "the optimistic slot ended";
  EXPECT_FALSE(peers.at("a")->isChoked) << "the next optimistic turn";
  EXPECT_EQ(peers.at("a")->SlotType, TBitTorrentSlotType::ST_Optimistic);
}

// Every eligible peer has its optimistic turn before anyone has a second one; a leecher that
// took 2 MB from us, gave nothing and had three turns gets no more.
TEST_F(ChokingTest, TheOptimisticCycleServesEveryoneOnce) {
  // Three givers fill the regular slots, so one optimistic slot opens at a time; we want
  // nothing from the others, so only that slot can reach them.
  const auto peers = Make({{"r1", 9000, 0, 9000, 0},
                           {"r2", 8000, 0, 8000, 0},
                           {"r3", 7000, 0, 7000, 0},
                           {"a", 0, 0, 0, 0, true, false},
                           {"b", 0, 0, 0, 0, true, false},
                           {"c", 0, 0, 0, 0, true, false},
                           {"freeloader", 0, 0, 0, 2000000, true, true}});
  peers.at("freeloader")->NumOptimisticUnchokes = 3;
  std::vector<std::string> turns;
  for (int round = 0; round < 6; ++round) {
    Choke(false);
    std::vector<std::string> lucky;
    for (const char* name : {"a", "b", "c", "freeloader"}) {
      if (!peers.at(name)->isChoked) lucky.push_back(name);
    }
    ASSERT_EQ(lucky.size(), 1u) << round;
    turns.push_back(lucky.front());
    now_ += 30001;
  }
  EXPECT_EQ(std::set<std::string>(turns.begin(), turns.begin() + 3), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(std::set<std::string>(turns.begin() + 3, turns.end()), (std::set<std::string>{"a", "b", "c"}));
  // With nobody left who wants a slot, none is given.
  for (const auto& [name, p] : peers) p->isInterested = false;
  Choke(false);
  EXPECT_TRUE(Unchoked(peers).empty());
}

// Once a minute, with 20 or more peers connected, peers that take without giving go.
TEST_F(ChokingTest, DropCheatingClientsWeighsWhatPeersGaveAndTook) {
  struct Case {
    const char* what;
    uint32_t connected_ms;
    bool we_interested;
    bool seeder;
    int64_t recv, sent;
    std::string id;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"uninteresting, took from us for 5 min", 300001, false, false, 0, 1, "", true},
      {"uninteresting, took nothing", 300001, false, false, 0, 0, "", false},
      {"seeder that gave little in 10 min", 600001, true, true, 31999, 0, "", true},
      {"seeder that gave little in 9 min", 540000, true, true, 31999, 0, "", false},
      {"leecher that gave little in 5 min", 300001, true, false, 31999, 0, "", true},
      {"leecher that gave a third of what it took", 60000, true, false, 10000, 40000, "", true},
      {"leecher that gave half of what it took", 60000, true, false, 20000, 40000, "", false},
      {"leecher connected under a minute", 59999, true, false, 0, 40000, "", false},
      {"a client with our own prefix", 60000, true, false, 20000, 40000, "-QJ0014-", false},
  };
  for (const bool crowded : {true, false}) {
    transfer_->fsources.clear();
    // Fillers connected just now are never judged.
    for (int i = 0; i < (crowded ? 19 : 9); ++i) Peer(nullptr, 0x0200000A + (static_cast<uint32_t>(i) << 24));
    std::vector<tbittorrentSource*> judged;
    uint32_t ip = 0x0300000A;
    for (const Case& c : cases) {
      tbittorrentSource& p = Peer(nullptr, ip);
      ip += 0x01000000;
      p.handshakeTick = now_ - c.connected_ms;
      p.weAreInterested = c.we_interested;
      p.progress = c.seeder ? 100 : 50;
      p.recv = c.recv;
      p.sent = c.sent;
      p.ID = c.id.empty() ? "-TR3000-abcdefghijkl" : c.id + "abcdefghijkl";
      p.Client = BTIDtoClientName(p.ID);
      judged.push_back(&p);
    }
    engine_->set_now(now_);
    engine_->DropCheatingClients();
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(judged[i]->status == S::btSourceShouldRemove, crowded && cases[i].removed)
          << cases[i].what << (crowded ? " (crowded)" : " (few peers)");
      EXPECT_FALSE(transfer_->IsBannedIp(judged[i]->IpC)) << cases[i].what;
    }
  }
}

// Over the limits, the connected peer that has given (or, seeding, taken) nothing for longest
// and has been connected for over five minutes makes room; idle peers that were connected
// before leave a list longer than 300.
TEST_F(ChokingTest, InactiveAndOldIdlePeersMakeRoom) {
  struct Case {
    const char* what;
    bool seeding;
    std::vector<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> peers;  // name, age, in, out
    std::string keep;
    std::string dropped;  // empty: none
  };
  const std::vector<Case> cases = {
      {"leeching: the longest without data in",
       false,
       {{"old-quiet", 400000, 1000, 900000}, {"old-busy", 400000, 990000, 1000}, {"young-quiet", 100000, 0, 0}},
       "",
       "old-quiet"},
      {"seeding: the longest without data out",
       true,
       {{"old-quiet", 400000, 990000, 1000}, {"old-busy", 400000, 1000, 990000}},
       "",
       "old-quiet"},
      {"the peer to keep is passed over", false, {{"a", 400000, 1000, 0}, {"b", 400000, 2000, 0}}, "a", "b"},
      {"nobody connected for five minutes", false, {{"a", 299999, 0, 0}}, "", ""},
  };
  for (const Case& c : cases) {
    transfer_->fsources.clear();
    std::map<std::string, tbittorrentSource*> by_name;
    uint32_t ip = 0x0400000A;
    for (const auto& [name, age, in, out] : c.peers) {
      tbittorrentSource& p = Peer(nullptr, ip);
      ip += 0x01000000;
      p.handshakeTick = now_ - age;
      p.lastDataIn = now_ - 1000000 + in;
      p.lastDataOut = now_ - 1000000 + out;
      by_name[name] = &p;
    }
    if (c.seeding) {
      for (auto& piece : transfer_->fpieces) piece->checked = true;
      transfer_->fdownloaded = transfer_->fsize;
    }
    engine_->set_now(now_);
    const bool dropped =
        engine_->DropWorstConnectedInactiveSource(*transfer_, c.keep.empty() ? nullptr : by_name.at(c.keep));
    EXPECT_EQ(dropped, !c.dropped.empty()) << c.what;
    for (const auto& [name, p] : by_name) {
      EXPECT_EQ(p->status == S::btSourceShouldDisconnect, name == c.dropped) << c.what << ": " << name;
    }
    transfer_->fdownloaded = 0;
    for (auto& piece : transfer_->fpieces) piece->checked = false;
  }

  for (const size_t listed : {300u, 320u}) {
    transfer_->fsources.clear();
    for (size_t i = 0; i < listed; ++i) {
      auto p = std::make_unique<tbittorrentSource>();
      p->IpC = 0x0500000A + (static_cast<uint32_t>(i % 250) << 24);
      p->port = static_cast<uint16_t>(1000 + i);
      p->lastDataIn = static_cast<uint32_t>(listed - i);
      p->handshakeTick = i % 2 == 0 ? now_ - 1000 : 0;  // every other one was connected before
      if (i % 10 == 0) p->status = S::btSourceConnected;
      transfer_->fsources.push_back(std::move(p));
    }
    engine_->DropOlderIdleSources(*transfer_);
    size_t removed = 0;
    for (const auto& p : transfer_->fsources) {
      if (p->status != S::btSourceShouldRemove) continue;
      ++removed;
      EXPECT_NE(p->handshakeTick, 0u);
    }
    // Of each ten, peers 0 (connected), 2, 4, 6 and 8 were connected before; 2 to 8 are idle.
    EXPECT_EQ(removed, listed > 300 ? listed / 10 * 4 : 0u) << listed;
  }
}

}  // namespace
}  // namespace taliq::bittorrent::testing
