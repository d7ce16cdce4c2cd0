// The supernode server's index tables, peer records, orderings and stream scrambling.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "foundation/scramblers.h"
#include "overlay/server/hash_requests.h"
#include "overlay/server/index_tables.h"
#include "overlay/server/peer_records.h"
#include "overlay/server/stream_cipher.h"
#include "overlay/server/user_record.h"
#include "tests/overlay/server_index_peer.h"

namespace taliq::overlay::server {
namespace {

// Indexes `share` under `keywords` as the shared-file handler does: the first occurrence of a
// keyword is linked, a repeated one holds no link.
void IndexShare(IndexTables& index, record_user_share& share,
                const std::vector<std::pair<std::string, uint16_t>>& keywords) {
  for (const auto& [text, check] : keywords) {
    // The lookup comes first so that files with the same keyword share one entry instead of each
    // adding their own.
    record_keyword* entry = index.KWList_Findkey_dabuffer(text, check);
    if (entry == nullptr) entry = index.KWList_Addkey(text, check);
    // A repeated keyword still gets its record in the share, but AddShare returns null for it, as
    // this share is already linked to the entry.
    share.keywords.push_back({entry, index.KWList_AddShare(entry, &share), rfield_title});
  }
}

TEST(ServerIndex, KeywordTwiceInOneFileIsLinkedOnceAndFreedWithTheFile) {
  IndexTables index;
  record_user_share share;
  // Three records come of this but only two entries, as both records of "love" point to the same
  // one.
  IndexShare(index, share, {{"love", 7}, {"song", 9}, {"love", 7}});
  ASSERT_EQ(share.keywords.size(), 3u);
  EXPECT_NE(share.keywords[0].link, nullptr);
  EXPECT_EQ(share.keywords[2].link, nullptr);
  EXPECT_EQ(share.keywords[0].keyword, share.keywords[2].keyword);
  // The entry counts files, not occurrences, so the repeated keyword adds nothing.
  EXPECT_EQ(share.keywords[0].keyword->share_count, 1u);
  EXPECT_EQ(index.keyword_entries(), 2u);

  // Deleting has to pass over the record with the null link and free the shared entry just once.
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
  // The pointer is kept to show that the entry outlives its first sharer in place; after the
  // second delete it must not be used.
  record_keyword* entry = index.KWList_Findkey("rain", 3);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->share_count, 2u);
  index.DeleteKeywordsItem(&first);
  EXPECT_EQ(index.KWList_Findkey("rain", 3), entry);
  EXPECT_EQ(entry->share_count, 1u);
  // With the first share unlinked, the head of the entry's list has to be the remaining one.
  EXPECT_EQ(entry->first->share, &second);
  index.DeleteKeywordsItem(&second);
  EXPECT_EQ(index.keyword_entries(), 0u);

  // The same for a hash entry: the last sharer frees it.
  for (size_t i = 0; i < kSha1Bytes; ++i) index.current_hash[i] = static_cast<uint8_t>(i * 7);
  // The check word is bytes 2 and 3, low byte first: 14 and 21 give 14 + 21 x 256 = 5390.
  const uint16_t check = static_cast<uint16_t>(index.current_hash[2] | (index.current_hash[3] << 8));
  record_hash* hash = index.HashList_AddHashKey(check);
  record_share_link* a = index.KWList_AddSharehash(hash, &first);
  record_share_link* b = index.KWList_AddSharehash(hash, &second);
  EXPECT_EQ(index.HashList_FindHashkey(check), hash);
  EXPECT_EQ(hash->sharers, 2);
  // The later sharer goes first here, the reverse of the keyword case above, so unlinking is tried
  // from both ends.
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
  // Findkey wants the check word to match as well as the text, while the _dabuffer form goes by
  // cell and text alone and finds the same entry.
  EXPECT_EQ(index.KWList_Findkey("cow", 0x1234), nullptr);
  EXPECT_EQ(index.KWList_Findkey_dabuffer("cow", 0x1234), cow);
  // A keyword that only begins like a stored one is no match.
  EXPECT_EQ(index.KWList_Findkey("do", 0x1234), nullptr);
  index.KWList_Deletekey(dog);  // from the middle of the chain
  // Neighbours on both sides of the removed entry must still be reached, or the chain was not
  // joined again.
  EXPECT_EQ(index.KWList_Findkey("cat", 0x1234), cat);
  EXPECT_EQ(index.KWList_Findkey_dabuffer("cow", 0x1234), cow);
  EXPECT_EQ(index.keyword_entries(), 2u);
}

TEST(ServerIndex, ResultSlotsRunOutAtFourHundredFifty) {
  IndexTables index;
  // Held by pointer because the slot table keeps the users' addresses, which must not change as
  // the vector grows.
  std::vector<std::unique_ptr<tlocal>> users;
  for (int i = 0; i < kUserSlots; ++i) {
    users.push_back(std::make_unique<tlocal>());
    index.assign_result_id(*users.back());
    // Slots are given out in order from 0, so 450 users take 0 to 449.
    ASSERT_EQ(users.back()->result_id, i);
  }
  tlocal late;
  index.assign_result_id(late);
  // With no slot free the user gets -1 and is not refused otherwise; a slot number below zero
  // therefore means none.
  EXPECT_EQ(late.result_id, -1);
  index.release_result_id(*users[17]);
  index.assign_result_id(late);
  // The freed slot is the only one open, so the late user must get 17.
  EXPECT_EQ(late.result_id, 17);
  EXPECT_EQ(index.slot_user(17), &late);
  // A number past the table gives null and not a read beyond its end.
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
  // clear() leaves amime as it was, so whoever uses a search again has to set it anew.
  EXPECT_EQ(search.amime, 5);
  search.search_id[0] = '\x34';
  search.search_id[1] = '\x12';
  // The id is stored low byte first: 34 12 reads as 0x1234.
  EXPECT_EQ(search.search_id_toWord(), 0x1234);
}

TEST(ServerIndex, OrderingsCompareWholeKeys) {
  struct Case {
    uint32_t connects_a, attempts_a, connects_b, attempts_b;
    int worst;  // sign of sort_worstSupernodeFirst(a, b)
  };
  // The rows fit a key of 5 x connects - attempts: 1 connect against 5 attempts gives 0, a tie
  // with an unused record. The last row gives -4,294,967,295, which cut to 32 bits would become +1
  // and turn the order round.
  const Case cases[] = {
      {1, 0, 0, 0, 1},
      {0, 0, 1, 0, -1},
      {1, 5, 0, 0, 0},
      // 5 x 1,000,000,000 passes 32 bits: compared whole, it still ranks above.
      {1000000000, 0, 1, 0, 1},
      {0, 4294967295u, 0, 0, -1},
  };
  for (const Case& c : cases) {
    AvSupernode a, b;
    a.connects = c.connects_a;
    a.attempts = c.attempts_a;
    b.connects = c.connects_b;
    b.attempts = c.attempts_b;
    EXPECT_EQ(sort_worstSupernodeFirst(a, b), c.worst) << c.connects_a << "/" << c.attempts_a;
    // The best-first order is the exact mirror of the worst-first one, and a tie stays 0 in both.
    EXPECT_EQ(sort_bestSupernodeFirst(a, b), -c.worst);
  }
  Tsupernode few, many;
  few.users = 3;
  many.users = 65535;
  // 3 - 65535 is -65532; kept in 16 bits it would become 4 and put the fuller supernode first.
  // Only the sign of the result counts.
  EXPECT_LT(sortSupLeastUsersFirst(few, many), 0);
  EXPECT_GT(sortSupLeastUsersFirst(many, few), 0);
  EXPECT_EQ(sortSupLeastUsersFirst(few, few), 0);
}

TEST(ServerStream, PiecewiseScramblingMatchesTheWholeText) {
  // The fixed seed gives the same keys, texts and cuts in each run, so a failure can be repeated.
  std::mt19937 random(2026);
  for (int round = 0; round < 50; ++round) {
    const auto key = static_cast<uint16_t>(random());
    std::string text(1 + random() % 300, '\0');
    for (char& c : text) c = static_cast<char>(random());
    // Each direction needs its own scrambler, since the state moves on with the bytes that pass
    // through it.
    StreamScrambler out(key), in(key);
    std::string scrambled, plain;
    for (size_t at = 0; at < text.size();) {
      // Pieces of 1 to 17 bytes make the state carry over from call to call; a scrambler that
      // began again with each piece would differ from the whole text. The last substr simply takes
      // what is left.
      const size_t piece = 1 + random() % 17;
      scrambled += out.Scramble(text.substr(at, piece));
      at += piece;
    }
    ASSERT_EQ(scrambled, scramble::E2(text, key)) << "key " << key;
    // Unscrambled in steps of 5, whatever the pieces were on the way out: the cuts of the two
    // sides need not agree.
    for (size_t at = 0; at < scrambled.size(); at += 5) plain += in.Unscramble(scrambled.substr(at, 5));
    ASSERT_EQ(plain, text);
  }
}


// The index as users fill it through their commands.
class ServerSharesTest : public ::testing::Test {
 protected:
  // Announces `spec` (105, or 104 with `first_form`) for `user`.
  void Share(tlocal& user, const FileSpec& spec, bool first_form = false) {
    peer_.Command(user, first_form ? CMD_SHARED_FILE : CMD_SHARED_FILE_KEYWORDS,
                  SharedFilePayload(spec, first_form));
  }
  // Each number gives a different SHA-1, but the keywords repeat after seven, so many files hang
  // on the few entries tune0 to tune6.
  static FileSpec Numbered(uint32_t n) {
    FileSpec spec;
    spec.sha1 = Sha1Of(n);
    spec.keywords = {{1, "tune" + std::to_string(n % 7)}};
    return spec;
  }
  record_keyword* Find(std::string_view keyword) {
    // Looks up under the check word that the second form carries, so an entry filed under another
    // word is not found.
    return peer_.index().KWList_Findkey(keyword, QrpHash(keyword));
  }
  RouterTestPeer peer_;
};

TEST_F(ServerSharesTest, UserAndServerFileLimits) {
  tlocal& user = peer_.AddUser("127.0.0.3");
  // The 751st file goes over the limit of one user and is ignored; the 750 before it stay.
  for (uint32_t n = 0; n < 751; ++n) Share(user, Numbered(n));
  EXPECT_EQ(user.shared_count, 750);
  EXPECT_EQ(peer_.shared_count(), 750u);

  // 199 more users fill the server to 150,000 files; the next file of anyone is ignored.
  uint32_t n = 1000;
  // 199 users with 750 files each make 149,250, and the first user's 750 bring that to 150,000.
  for (int u = 1; u < 200; ++u) {
    tlocal& other = peer_.AddUser("127.0.1." + std::to_string(u));
    for (int i = 0; i < 750; ++i) Share(other, Numbered(n++));
  }
  ASSERT_EQ(peer_.shared_count(), 150000u);
  tlocal& late = peer_.AddUser("127.0.2.1");
  Share(late, Numbered(n++));
  EXPECT_EQ(late.shared_count, 0);
  EXPECT_EQ(peer_.shared_count(), 150000u);

  // A user who leaves takes its files out of the server's count.
  peer_.RemoveUser(user);
  EXPECT_EQ(peer_.shared_count(), 149250u);
  // The same user who was refused above is served once there is room.
  Share(late, Numbered(n++));
  EXPECT_EQ(late.shared_count, 1);
}

TEST_F(ServerSharesTest, KeywordWalkSkipsLongKeywordsAndEndsAtShortOnes) {
  tlocal& user = peer_.AddUser("127.0.0.3");
  FileSpec spec;
  spec.sha1 = Sha1Of(1);
  // "alpha" and "beta" are taken and the 121-byte keyword between them is skipped. The one-byte
  // "x" ends the walk, so "gamma" is never reached.
  spec.keywords = {{1, "alpha"}, {2, std::string(121, 'k')}, {2, "beta"}, {3, "x"}, {3, "gamma"}};
  Share(user, spec);
  EXPECT_EQ(user.shared_count, 1);
  EXPECT_NE(Find("alpha"), nullptr);
  EXPECT_NE(Find("beta"), nullptr);
  EXPECT_EQ(Find(std::string(121, 'k')), nullptr);
  EXPECT_EQ(Find("gamma"), nullptr);
  ASSERT_EQ(user.shared_file_list.size(), 1u);
  const auto& keywords = user.shared_file_list[0]->keywords;
  ASSERT_EQ(keywords.size(), 2u);
  EXPECT_EQ(keywords[1].field, rfield_artist);

  // A field byte outside 1 to 6 ends the walk too; a file left without keywords is not added.
  spec.sha1 = Sha1Of(2);
  // Here the walk ends at the first entry, so "epsilon" is not reached and the file has no keyword
  // to be found by.
  spec.keywords = {{7, "delta"}, {1, "epsilon"}};
  Share(user, spec);
  EXPECT_EQ(user.shared_count, 1);
  EXPECT_EQ(Find("epsilon"), nullptr);

  // Only 20 keywords of a file are taken.
  spec.sha1 = Sha1Of(3);
  spec.keywords.clear();
  // The 25 entries take 10 x 9 + 15 x 10 = 240 bytes, well under a refused block of 401, so it is
  // the count that stops them.
  for (int i = 0; i < 25; ++i) spec.keywords.push_back({1, "word" + std::to_string(i)});
  Share(user, spec);
  EXPECT_NE(Find("word19"), nullptr);
  EXPECT_EQ(Find("word20"), nullptr);
}

TEST_F(ServerSharesTest, OneSharerPerAddressAndThirtyPerHash) {
  FileSpec spec;
  spec.sha1 = Sha1Of(42);
  tlocal& first = peer_.AddUser("127.0.1.1");
  tlocal& same_address = peer_.AddUser("127.0.1.1", "2b3c4d5e");
  Share(first, spec);
  // Another user, but at the address of the first sharer, so the file is not added; nor is it when
  // the first user announces it again.
  Share(same_address, spec);
  Share(first, spec);
  EXPECT_EQ(first.shared_count, 1);
  EXPECT_EQ(same_address.shared_count, 0);
  // 30 more addresses, .2 to .31, would make 31 sharers with the first; the last of them is
  // refused.
  for (int u = 2; u <= 31; ++u) Share(peer_.AddUser("127.0.1." + std::to_string(u)), spec);
  // Must come before the find, which compares with the SHA-1 held here.
  peer_.index().current_hash = spec.sha1;
  const record_hash* hash = peer_.index().HashList_FindHashkey(HashCheck(spec.sha1));
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->sharers, 30);
  EXPECT_EQ(peer_.shared_count(), 30u);
}

TEST_F(ServerSharesTest, AlbumArtImagesAreNotIndexed) {
  tlocal& user = peer_.AddUser("127.0.0.3");
  struct Case {
    uint8_t type;
    std::string keyword;
    bool indexed;
  };
  // An image is refused when a keyword is "albumart" or starts with "albumart_"; other text
  // straight after the word, or another type, lets it through.
  const Case cases[] = {
      {7, "albumart", false},     {7, "albumart_1234", false}, {7, "albumart1234", true},
      {7, "albumarts", true},     {1, "albumart", true},       {5, "albumart_1234", true},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword + " of type " + std::to_string(c.type));
    FileSpec spec;
    spec.sha1 = Sha1Of(++n);
    spec.type = c.type;
    // The cover keyword stands first so that it is already linked when the second one refuses the
    // file.
    spec.keywords = {{1, "cover" + std::to_string(n)}, {1, c.keyword}};
    const uint16_t before = user.shared_count;
    Share(user, spec);
    EXPECT_EQ(user.shared_count, before + (c.indexed ? 1 : 0));
    // The keywords linked before the refusal are taken out again.
    EXPECT_EQ(Find("cover" + std::to_string(n)) != nullptr, c.indexed);
  }
}

TEST_F(ServerSharesTest, TheHundredAndFirstBigVideoBlocksTheUser) {
  tlocal& user = peer_.AddUser("127.0.0.3");
  // A video below the big size does not count towards the limit: with it the user has 101 files
  // and is still not blocked.
  FileSpec small = Numbered(9000);
  small.type = 5;
  small.size = 1000;
  Share(user, small);
  for (uint32_t n = 0; n < 100; ++n) {
    FileSpec video = Numbered(n);
    video.type = 5;
    video.size = kBigVideoBytes + 1;
    Share(user, video);
  }
  EXPECT_EQ(user.shared_count, 101);
  EXPECT_FALSE(user.shareBlocked);
  FileSpec video = Numbered(100);
  video.type = 5;
  video.size = kBigVideoBytes + 1;
  Share(user, video);
  EXPECT_TRUE(user.shareBlocked);
  // Blocking takes away all the user's files, the small one included, along with their index
  // entries.
  EXPECT_EQ(user.shared_count, 0);
  EXPECT_EQ(peer_.shared_count(), 0u);
  EXPECT_EQ(peer_.index().keyword_entries(), 0u);
  EXPECT_EQ(peer_.index().hash_entries(), 0u);
  // The block also holds for later files, even ordinary ones.
  Share(user, Numbered(7000));
  EXPECT_EQ(user.shared_count, 0);
}

TEST_F(ServerSharesTest, FirstFormNeedsItsSkippedBytesAndHashesItsKeywords) {
  tlocal& user = peer_.AddUser("127.0.0.3");
  FileSpec spec;
  spec.sha1 = Sha1Of(5);
  spec.keywords = {{1, "nocturne"}, {2, "chopin"}};
  spec.metadata.clear();
  std::string payload = SharedFilePayload(spec, true);
  // The entries come to 14 + 12 = 26 bytes, so K + 57 is 83. That is above the general minimum of
  // 65, and a refusal at 82 can only come from the first form's own length check.
  const size_t block = KeywordEntries(spec, true).size();
  // K + 57 bytes: the block, its 16 skipped bytes, the fixed fields and 2 of metadata.
  payload.resize(block + 57);
  ASSERT_GE(payload.size(), kMinSharedPayload);
  peer_.Command(user, CMD_SHARED_FILE, payload.substr(0, payload.size() - 1));
  EXPECT_EQ(user.shared_count, 0);
  peer_.Command(user, CMD_SHARED_FILE, payload);
  EXPECT_EQ(user.shared_count, 1);
  // The first form has four unread bytes in place of the check word, so the server must have
  // worked out the hash from the keyword itself.
  EXPECT_NE(Find("nocturne"), nullptr);
  EXPECT_NE(Find("chopin"), nullptr);
}

TEST_F(ServerSharesTest, WithdrawOnlyWithAnEmptyPayload) {
  tlocal& user = peer_.AddUser("127.0.0.3");
  for (uint32_t n = 0; n < 5; ++n) Share(user, Numbered(n));
  // One byte of payload is enough for the command to be ignored.
  peer_.Command(user, CMD_WITHDRAW_SHARED_LIST, "x");
  EXPECT_EQ(user.shared_count, 5);
  peer_.Command(user, CMD_WITHDRAW_SHARED_LIST, "");
  EXPECT_EQ(user.shared_count, 0);
  EXPECT_EQ(user.shared_size, 0);
  EXPECT_EQ(peer_.shared_count(), 0u);
  EXPECT_EQ(peer_.index().keyword_entries(), 0u);
  EXPECT_EQ(peer_.index().hash_entries(), 0u);
  // The same files may come again.
  for (uint32_t n = 0; n < 5; ++n) Share(user, Numbered(n));
  EXPECT_EQ(user.shared_count, 5);
}

TEST_F(ServerSharesTest, RefusedPayloads) {
  tlocal& user = peer_.AddUser("127.0.0.3");
  FileSpec spec = Numbered(1);
  const std::string good = SharedFilePayload(spec);
  struct Case {
    const char* name;
    std::string payload;
  };
  std::string zero_size = good;
  std::string bad_type = good;
  std::string long_block = good;
  // The offset of the type byte: 2 of length, a block of 9 for "tune1" and 12 of parameters give
  // 23. The size follows in bytes 24 to 27.
  const size_t fixed = 2 + KeywordEntries(spec, false).size() + 12;
  bad_type[fixed] = 8;
  zero_size.replace(fixed + 1, 4, std::string(4, '\0'));
  // 0x0191 is 401, written low byte first.
  long_block[0] = static_cast<char>(0x91);  // 401
  long_block[1] = 0x01;
  const Case cases[] = {
      {"64 bytes", good.substr(0, 64)},
      {"1,025 bytes", good + std::string(1025 - good.size(), 'm')},
      {"type 8", bad_type},
      {"size 0", zero_size},
      {"a block of 401 bytes", long_block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Command(user, CMD_SHARED_FILE_KEYWORDS, c.payload);
    EXPECT_EQ(user.shared_count, 0);
  }
  // Sent last, the unchanged payload shows that the refusals came from the changes and left
  // nothing behind that would stop the file.
  peer_.Command(user, CMD_SHARED_FILE_KEYWORDS, good);
  EXPECT_EQ(user.shared_count, 1);
}

}  // namespace
}  // namespace taliq::overlay::server
