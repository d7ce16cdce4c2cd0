// Fifty in-memory nodes over a lossy, reordering fabric on a fake clock: lookups, publishing,
// searching, the supernode announcement and expiry.
#include <gtest/gtest.h>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/sim.h"

namespace taliq::transfer::dht {
namespace {

uint32_t Ip(uint32_t i) { return 0x0000007Fu | (i / 250 + 1) << 16 | (i % 250 + 2) << 24; }

// An identifier whose first word equals `near`'s, so the node stores that target.
CU_INT128 Near(const CU_INT128& near, uint32_t salt) {
  return CU_INT128{{near.w[0], 0x10000000u + salt * 7919u, 0x20000000u + salt, 0x30000000u + salt}};
}

CU_INT128 FromSha1(const std::string& sha1) {
  return CU_INT128_copyFromBuffer(reinterpret_cast<const uint8_t*>(sha1.data()));
}

std::string GeneralField(const std::string& word) {
  std::string f{char(20), static_cast<char>(word.size())};
  Put16(f, QrpHash(word));
  return f + word;
}

class DhtSimulation : public ::testing::Test {
 protected:
  void Build(int count, const std::vector<CU_INT128>& near_targets) {
    SimFabric::Options options;
    options.loss = 0.05;
    options.seed = 11;
    fabric = std::make_unique<SimFabric>(options);
    int i = 0;
    for (const CU_INT128& target : near_targets) {
      for (uint32_t k = 0; k < 3; ++k) fabric->AddNode(Ip(i++), 4662, Near(target, k + 1));
    }
    while (i < count) fabric->AddNode(Ip(i++));
    for (auto& node : fabric->nodes()) node->firewalled = true;
    // Every node bootstraps from the first; a few rounds spread the contacts.
    for (int round = 0; round < 3; ++round) {
      fabric->Bootstrap(*fabric->nodes()[0]);
      fabric->RunSeconds(20);
    }
    // Contacts are verified only as they answer: half an hour of random and self lookups
    // and hellos lets the tables settle.
    fabric->RunSeconds(1800);
  }
  SimNode& node(size_t i) { return *fabric->nodes()[i]; }

  std::unique_ptr<SimFabric> fabric;
};

TEST_F(DhtSimulation, NodeLookupsConvergeOnTheTrueClosestNodes) {
  Build(50, {});
  std::mt19937 random(5);
  int found = 0;
  for (int trial = 0; trial < 10; ++trial) {
    const CU_INT128 target = fill_random_id(random);
    SimNode& asker = node(static_cast<size_t>(10 + trial));
    tlookup* lookup = asker.engine().findNodeComplete(target);
    ASSERT_NE(lookup, nullptr);
    fabric->RunSeconds(8);
    SimNode* best = nullptr;
    for (auto& n : fabric->nodes()) {
      if (n.get() == &asker) continue;
      if (best == nullptr || CU_INT128_Less(CU_INT128_fillNXor(n->engine().me(), target),
                                            CU_INT128_fillNXor(best->engine().me(), target))) {
        best = n.get();
      }
    }
    for (const TContact* c : lookup->m_tried) {
      if (c->m_clientID == best->engine().me()) {
        ++found;
        break;
      }
    }
  }
  // Loss may hide the closest node now and then; the walk must find it nearly always.
  EXPECT_GE(found, 8);
}

TEST_F(DhtSimulation, PublishedFilesAreFoundByKeywordAndSourceSearchAndExpire) {
  overlay::record_file_library file;
  file.hash_sha1 = Sha1Str("the file's content");
  file.crcsha1 = CrcString(file.hash_sha1);
  file.title = "zebracorn";
  file.path = "/music/zebracorn.mp3";
  file.amime = 1;
  file.fsize = 4'000'000;
  file.param1 = 192;
  file.param3 = 240;
  const CU_INT128 keyword_target = KeywordTarget("zebracorn");
  Build(50, {FromSha1(file.hash_sha1), keyword_target});

  SimNode& publisher = node(20);
  publisher.firewalled = true;
  publisher.Share(file);
  for (auto& n : fabric->nodes()) n->SetReachable();
  // Publishing waits for two minutes and three firewall answers.
  fabric->RunSeconds(300);
  ASSERT_GT(publisher.engine().firewall_results(), 2u);
  EXPECT_TRUE(publisher.Locked([&] { return publisher.hash_list.empty() && publisher.keyword_list.empty(); }));
  size_t holders = 0;
  for (auto& n : fabric->nodes()) holders += n->engine().store().SourceCount(file.hash_sha1) > 0;
  EXPECT_GE(holders, 1u);
  SimNode& searcher = node(30);
  searcher.engine().StartKeywordSearch(keyword_target, 77, 255, 10, GeneralField("zebracorn"));
  searcher.engine().AddDownloadHash(file.hash_sha1, 9);
  searcher.engine().StartSourceSearch(file.hash_sha1, 0);
  fabric->RunSeconds(30);
  searcher.Locked([&] {
    ASSERT_FALSE(searcher.hits.empty());
    const record_search_result& hit = *searcher.hits[0];
    EXPECT_EQ(hit.hash_sha1, file.hash_sha1);
    EXPECT_EQ(hit.title, "zebracorn");
    EXPECT_EQ(hit.filenameS, "zebracorn.mp3");
    EXPECT_EQ(hit.search_id, 77);
    EXPECT_EQ(hit.ip_user, publisher.ip());
    EXPECT_TRUE(hit.being_downloaded);
    bool direct = false;
    for (const auto& s : searcher.sources) {
      direct |= s->ip == publisher.ip() && s->ip_interno == publisher.ip() && s->porta == 4662 &&
                s->handle_download == 9;
    }
    EXPECT_TRUE(direct);
  });

  // Six hours without a new publish: the stores drop the file and its keywords.
  for (auto& n : fabric->nodes()) {
    n->Locked([&] { n->hash_list.clear(); n->keyword_list.clear(); n->library.clear(); });
  }
  fabric->RunSeconds(6 * 3600 + 3700);
  size_t left = 0;
  for (auto& n : fabric->nodes()) {
    left += n->engine().store().SourceCount(file.hash_sha1) + n->engine().store().keyword_file_count();
  }
  EXPECT_EQ(left, 0u);
}

TEST_F(DhtSimulation, TheSupernodeAnnouncementIsStoredWhereItsKeywordLeads) {
  // The announcement's keyword ends in a random number 0-255: one node near each of them.
  SimFabric::Options options;
  options.loss = 0.05;
  options.seed = 12;
  fabric = std::make_unique<SimFabric>(options);
  for (uint32_t r = 0; r < 256; ++r) {
    fabric->AddNode(Ip(r), 4662, Near(KeywordTarget(std::string(kRendezvousKeyword) + std::to_string(r)), r));
  }
  for (uint32_t i = 256; i < 300; ++i) fabric->AddNode(Ip(i));
  for (int round = 0; round < 3; ++round) {
    fabric->Bootstrap(node(0));
    fabric->RunSeconds(20);
  }
  fabric->RunSeconds(1800);
  SimNode& supernode = node(280);
  supernode.supernode_role = true;
  supernode.supernode_port = 5555;
  for (auto& n : fabric->nodes()) n->SetReachable();
  fabric->RunSeconds(150);
  size_t stored = 0;
  for (auto& n : fabric->nodes()) stored += n->engine().store().keyword_file_count();
  EXPECT_GE(stored, 1u);

  // A search for every number finds it; the result filter keeps it out of the user's hits.
  SimNode& searcher = node(290);
  for (uint16_t r = 0; r < 256; ++r) {
    const std::string m = std::string(kRendezvousKeyword) + std::to_string(r);
    searcher.engine().StartKeywordSearch(KeywordTarget(m), r, 255, 10, GeneralField(m));
  }
  fabric->RunSeconds(30);
  uint32_t answered = 0;
  for (const auto& lookup : searcher.engine().searches()) {
    if (lookup->m_type == tdhtsearchtype::KEYWORD) answered += lookup->m_answers;
  }
  EXPECT_GE(answered, 1u);
  searcher.Locked([&] { EXPECT_TRUE(searcher.hits.empty()); });
}

}  // namespace
}  // namespace taliq::transfer::dht
