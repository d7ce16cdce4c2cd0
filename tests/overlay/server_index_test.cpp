// The supernode server's index tables, peer records, orderings and stream scrambling.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "foundation/scramblers.h"
#include "overlay/server/index_tables.h"
#include "overlay/server/peer_records.h"
#include "overlay/server/stream_cipher.h"
#include "overlay/server/user_record.h"

namespace taliq::overlay::server {
namespace {

// Indexes `share` under `keywords` as the shared-file handler does: the first occurrence of a
// keyword is linked, a repeated one holds no link.
void IndexShare(IndexTables& index, record_user_share& share,
                const std::vector<std::pair<std::string, uint16_t>>& keywords) {
  for (const auto& [text, check] : keywords) {
    record_keyword* entry = index.KWList_Findkey_dabuffer(text, check);
    if (entry == nullptr) entry = index.KWList_Addkey(text, check);
    share.keywords.push_back({entry, index.KWList_AddShare(entry, &share), nullptr});
  }
}

TEST(ServerIndex, KeywordTwiceInOneFileIsLinkedOnceAndFreedWithTheFile) {
  IndexTables index;
  record_user_share share;
  IndexShare(index, share, {{"love", 7}, {"song", 9}, {"love", 7}});
  ASSERT_EQ(share.keywords.size(), 3u);
  EXPECT_NE(share.keywords[0].link, nullptr);
  EXPECT_EQ(share.keywords[2].link, nullptr);
  EXPECT_EQ(share.keywords[0].keyword, share.keywords[2].keyword);
  EXPECT_EQ(share.keywords[0].keyword->share_count, 1u);
  EXPECT_EQ(index.keyword_entries(), 2u);

  index.DeleteKeywordsItem(&share);
  EXPECT_EQ(index.keyword_entries(), 0u);
  EXPECT_EQ(index.KWList_Findkey("love", 7), nullptr);
  EXPECT_TRUE(share.keywords.empty());
}

TEST(ServerIndex, LastShareFreesTheEntryAndAnEarlierOneKeepsIt) {
  IndexTables index;
  record_user_share first, second;
  IndexShare(index, first, {{"rain", 3}});
  IndexShare(index, second, {{"rain", 3}});
  record_keyword* entry = index.KWList_Findkey("rain", 3);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->share_count, 2u);
  index.DeleteKeywordsItem(&first);
  EXPECT_EQ(index.KWList_Findkey("rain", 3), entry);
  EXPECT_EQ(entry->share_count, 1u);
  EXPECT_EQ(entry->first->share, &second);
  index.DeleteKeywordsItem(&second);
  EXPECT_EQ(index.keyword_entries(), 0u);

  // The same for a hash entry: the last sharer frees it.
  for (size_t i = 0; i < kSha1Bytes; ++i) index.current_hash[i] = static_cast<uint8_t>(i * 7);
  const uint16_t check = static_cast<uint16_t>(index.current_hash[2] | (index.current_hash[3] << 8));
  record_hash* hash = index.HashList_AddHashKey(check);
  record_share_link* a = index.KWList_AddSharehash(hash, &first);
  record_share_link* b = index.KWList_AddSharehash(hash, &second);
  EXPECT_EQ(index.HashList_FindHashkey(check), hash);
  EXPECT_EQ(hash->sharers, 2);
  index.KWList_DeletehashShare(hash, b);
  EXPECT_EQ(index.HashList_FindHashkey(check), hash);
  index.KWList_DeletehashShare(hash, a);
  EXPECT_EQ(index.HashList_FindHashkey(check), nullptr);
  EXPECT_EQ(index.hash_entries(), 0u);
}

TEST(ServerIndex, SameCheckWordKeywordsShareACellAndStayApart) {
  IndexTables index;
  record_keyword* cat = index.KWList_Addkey("cat", 0x1234);
  record_keyword* dog = index.KWList_Addkey("dog", 0x1234);
  // A check word 4001 further lands in the same cell.
  record_keyword* cow = index.KWList_Addkey("cow", 0x1234 + kKeywordIndexCells);
  EXPECT_EQ(index.KWList_Findkey("cat", 0x1234), cat);
  EXPECT_EQ(index.KWList_Findkey("dog", 0x1234), dog);
  EXPECT_EQ(index.KWList_Findkey("cow", 0x1234), nullptr);
  EXPECT_EQ(index.KWList_Findkey_dabuffer("cow", 0x1234), cow);
  EXPECT_EQ(index.KWList_Findkey("do", 0x1234), nullptr);
  index.KWList_Deletekey(dog);  // from the middle of the chain
  EXPECT_EQ(index.KWList_Findkey("cat", 0x1234), cat);
  EXPECT_EQ(index.KWList_Findkey_dabuffer("cow", 0x1234), cow);
  EXPECT_EQ(index.keyword_entries(), 2u);
}

TEST(ServerIndex, ResultSlotsRunOutAtFourHundredFifty) {
  IndexTables index;
  std::vector<std::unique_ptr<tlocal>> users;
  for (int i = 0; i < kUserSlots; ++i) {
    users.push_back(std::make_unique<tlocal>());
    index.assign_result_id(*users.back());
    ASSERT_EQ(users.back()->result_id, i);
  }
  tlocal late;
  index.assign_result_id(late);
  EXPECT_EQ(late.result_id, -1);
  index.release_result_id(*users[17]);
  index.assign_result_id(late);
  EXPECT_EQ(late.result_id, 17);
  EXPECT_EQ(index.slot_user(17), &late);
  EXPECT_EQ(index.slot_user(450), nullptr);
}

TEST(ServerIndex, SearchClearIsStrictAndCreateIsNot) {
  tsearch search;
  EXPECT_FALSE(search._strict);
  search.wantedsize = 9;
  search.keywords_title.AddCmd(1, "x");
  search.amime = 5;
  search.clear();
  EXPECT_TRUE(search._strict);
  EXPECT_EQ(search.wantedsize, 0);
  EXPECT_EQ(search.keywords_title.Count(), 0);
  EXPECT_EQ(search.amime, 5);
  search.search_id[0] = '\x34';
  search.search_id[1] = '\x12';
  EXPECT_EQ(search.search_id_toWord(), 0x1234);
}

TEST(ServerIndex, OrderingsCompareWholeKeys) {
  struct Case {
    uint32_t connects_a, attempts_a, connects_b, attempts_b;
    int worst;  // sign of sort_worstSupernodeFirst(a, b)
  };
  const Case cases[] = {
      {1, 0, 0, 0, 1},
      {0, 0, 1, 0, -1},
      {1, 5, 0, 0, 0},
      // 5 x 1,000,000,000 passes 32 bits: compared whole, it still ranks above.
      {1000000000, 0, 1, 0, 1},
      {0, 4294967295u, 0, 0, -1},
  };
  for (const Case& c : cases) {
    const AvSupernode a{0, 0, 0, c.connects_a, c.attempts_a};
    const AvSupernode b{0, 0, 0, c.connects_b, c.attempts_b};
    EXPECT_EQ(sort_worstSupernodeFirst(a, b), c.worst) << c.connects_a << "/" << c.attempts_a;
    EXPECT_EQ(sort_bestSupernodeFirst(a, b), -c.worst);
  }
  Tsupernode few, many;
  few.users = 3;
  many.users = 65535;
  EXPECT_LT(sortSupLeastUsersFirst(few, many), 0);
  EXPECT_GT(sortSupLeastUsersFirst(many, few), 0);
  EXPECT_EQ(sortSupLeastUsersFirst(few, few), 0);
}

TEST(ServerStream, PiecewiseScramblingMatchesTheWholeText) {
  std::mt19937 random(2026);
  for (int round = 0; round < 50; ++round) {
    const auto key = static_cast<uint16_t>(random());
    std::string text(1 + random() % 300, '\0');
    for (char& c : text) c = static_cast<char>(random());
    StreamScrambler out(key), in(key);
    std::string scrambled, plain;
    for (size_t at = 0; at < text.size();) {
      const size_t piece = 1 + random() % 17;
      scrambled += out.Scramble(text.substr(at, piece));
      at += piece;
    }
    ASSERT_EQ(scrambled, scramble::E2(text, key)) << "key " << key;
    for (size_t at = 0; at < scrambled.size(); at += 5) plain += in.Unscramble(scrambled.substr(at, 5));
    ASSERT_EQ(plain, text);
  }
}

}  // namespace
}  // namespace taliq::overlay::server
