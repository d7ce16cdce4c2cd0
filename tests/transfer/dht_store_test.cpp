// The index store of one node: publish and search requests against its four tables.
#include <gtest/gtest.h>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "overlay/shared_files.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/engine.h"
#include "transfer/dht/store.h"

namespace taliq::transfer::dht {
namespace {

// Feeds hand-built request packets straight into one DhtStore and checks both the reply bytes and
// the table counts. The fixture's builders write the packets field by field, and Found runs a
// keyword search and turns its replies back into a list of SHA-1 values. An empty reply list is
// how a test sees that the store refused a request or found nothing. Time stands still unless a
// test adds to the fixture's clock, and old entries are dropped by an explicit expiry call after
// that.
constexpr uint32_t kFrom = 0x0900007F;

class DhtStoreTest : public ::testing::Test {
 protected:
  // The lambda reads the fixture's clock at each call, so adding to it ages what is already
  // stored.
  DhtStoreTest() : store(me, [this] { return now; }) {}

  std::string Target() const {
    // The string gets its full 16 bytes first, because the copy writes through a raw pointer and
    // cannot grow it.
    std::string t(16, '\0');
    CU_INT128_copytoBuffer(me, reinterpret_cast<uint8_t*>(t.data()));
    return t;
  }
  // A SHA-1 whose first word lies close to the own identifier.
  std::string Hash(int i) const { return Target().substr(0, 4) + Sha1Str(std::to_string(i)).substr(0, 16); }

  // data_size counts only the bytes after the 20-byte hash, so a test can probe the accepted range
  // directly.
  std::string PublishSources(const std::string& sha1, size_t data_size) const {
    return std::string{char(kPlain), char(kPublishSources)} + sha1 + std::string(data_size, '\x05');
  }
  // Without a port the request ends after the hash and asks for complete sources. With one, the
  // asker is also recorded as a partial holder that can be reached there.
  std::string SourceSearch(const std::string& sha1, std::optional<uint16_t> port) const {
    std::string d = std::string{char(kPlain), char(kSourceSearch)} + sha1;
    if (port) Put16(d, *port);
    return d;
  }
  // One publish entry: the file, its keyword block as given, then the file's fields.
  static std::string Entry(const std::string& sha1, const std::string& block, uint8_t type,
                           uint64_t size, uint32_t param1 = 0, const std::string& info = "\x03\x01" "abc") {
    // The fixed fields take 20 + 2 + 1 + 8 + 4 + 4 = 39 bytes around the keyword block. The
    // default info is one text: length 3, tag 1, "abc". Its literal is written in two pieces
    // because a, b and c are hex digits and would otherwise be read as part of the \x01 escape.
    std::string e = sha1;
    Put16(e, static_cast<uint16_t>(block.size()));
    e += block;
    e.push_back(static_cast<char>(type));
    Put64(e, size);
    Put32(e, param1);
    Put32(e, 0);
    return e + info;
  }
  // Here the hash comes before the length byte; in a search packet the length comes first. The two
  // layouts cannot be swapped.
  static std::string Key(uint8_t field, const std::string& word) {
    std::string k(1, static_cast<char>(field));
    Put16(k, QrpHash(word));
    k.push_back(static_cast<char>(word.size()));
    return k + word;
  }
  // The target is the node's own identifier, at distance zero. Each entry is preceded by its
  // 16-bit length, so several fit in one packet.
  std::string PublishKeys(const std::vector<std::string>& entries) const {
    std::string d = std::string{char(kPlain), char(kPublishKeywords)} + Target();
    Put16(d, 6000);
    for (const std::string& e : entries) {
      Put16(d, static_cast<uint16_t>(e.size()));
      d += e;
    }
    return d;
  }
  static std::string Search(uint8_t media, const std::vector<std::pair<uint8_t, std::string>>& keys,
                            const std::string& comparisons = "") {
    std::string d{char(kPlain), char(kKeywordSearch), static_cast<char>(media)};
    // Found expects this same search id at offset 2 of each reply.
    Put16(d, 42);
    for (const auto& [type, word] : keys) {
      d.push_back(static_cast<char>(type));
      d.push_back(static_cast<char>(word.size()));
      Put16(d, QrpHash(word));
      d += word;
    }
    // Comparisons travel as one more field, type 7 with a length byte, after the keywords; an
    // empty string leaves the field out altogether.
    if (!comparisons.empty()) {
      d.push_back(7);
      d.push_back(static_cast<char>(comparisons.size()));
      d += comparisons;
    }
    return d;
  }
  // The SHA-1 values of the results of a search, in order.
  std::vector<std::string> Found(const std::string& search) {
    std::vector<std::string> hashes;
    for (const auto& reply : store.processSearchKeyRequest(search)) {
      std::string d = reply.bytes;
      // A reply marked for compression is sealed and opened again, so the parsing below also
      // covers the envelope round trip.
      if (reply.compress) d = *OpenEnvelope(*SealEnvelope(d, true));
      EXPECT_EQ(Get16(d, 2), 42);
      // A result has 45 fixed bytes, the last two giving the length of the texts after them. The
      // first result starts at 4, after the two header bytes and the search id.
      for (size_t pos = 4; pos + 45 <= d.size(); pos += 45 + Get16(d, pos + 43)) hashes.push_back(d.substr(pos, 20));
    }
    return hashes;
  }

  // Declared before the store because members are built in declaration order and the store's
  // constructor is given this value.
  CU_INT128 me{{0x11223344, 5, 6, 7}};
  uint32_t now = 500000;
  DhtStore store;
};

TEST_F(DhtStoreTest, SourcesAreStoredWithinTheirSizesAndTheTwoHundredthAndFirstReplacesTheOldest) {
  // 5 and 37 lie just outside the accepted sizes; 6 and 36, used below, are the smallest and
  // largest taken.
  for (size_t size : {5u, 37u}) EXPECT_TRUE(store.processPublishHashRequest(PublishSources(Hash(1), size), kFrom).empty());
  EXPECT_EQ(store.complete_count(), 0u);
  auto ack = store.processPublishHashRequest(PublishSources(Hash(1), 6), kFrom);
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].bytes.size(), 23u);
  EXPECT_EQ(static_cast<uint8_t>(ack[0].bytes[1]), kPublishSourcesAck);
  EXPECT_EQ(ack[0].bytes[22], 1);
  // Shifting by 8 changes only the second-lowest byte of the address, giving 200 new publishers.
  // With the one from before that makes 201, yet the count stays at 200.
  for (uint32_t i = 1; i <= 200; ++i) {
    ack = store.processPublishHashRequest(PublishSources(Hash(1), 36), kFrom + (i << 8));
  }
  EXPECT_EQ(store.SourceCount(Hash(1)), 200u);
  EXPECT_EQ(static_cast<uint8_t>(ack[0].bytes[22]), 100);
  // A target far from the own identifier is not this node's to store.
  std::string far = Hash(2);
  // The flipped bit lies in the four bytes that Hash copies from the own identifier, so the first
  // words no longer agree.
  far[3] = static_cast<char>(far[3] ^ 0x80);
  EXPECT_TRUE(store.processPublishHashRequest(PublishSources(far, 6), kFrom).empty());

  const auto found = store.processSearchHashRequest(SourceSearch(Hash(1), std::nullopt), kFrom);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(found[0].bytes[1]), kSources);
  // The cast matters: where char is signed, a count of 200 would read as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(found[0].bytes[23]), 200);
  EXPECT_EQ(Get32(found[0].bytes, 24), kFrom + (200u << 8));  // newest first
}

TEST_F(DhtStoreTest, PartialHoldersLearnOfEachOther) {
  // The first asker gets no answer because nobody else holds the file yet, but the request itself
  // records it for the next one.
  EXPECT_TRUE(store.processSearchHashRequest(SourceSearch(Hash(3), 7001), kFrom).empty());
  EXPECT_EQ(store.partial_count(), 1u);
  const auto replies = store.processSearchHashRequest(SourceSearch(Hash(3), 7002), kFrom + 0x100);
  ASSERT_EQ(replies.size(), 1u);
  const std::string& r = replies[0].bytes;
  EXPECT_EQ(static_cast<uint8_t>(r[1]), kPartialSources);
  // Only the other holder is listed, not the asker: its address at 24, a data length of 2, then
  // its port.
  EXPECT_EQ(r[23], 1);
  EXPECT_EQ(Get32(r, 24), kFrom);
  EXPECT_EQ(r[28], 2);
  EXPECT_EQ(Get16(r, 29), 7001);
  now += 3601;
  store.ExpirePartialSources(3600);
  EXPECT_EQ(store.partial_count(), 0u);
}

TEST_F(DhtStoreTest, KeywordPublishesLinkKeywordsAndSkipLongOnes) {
  // One byte over what is linked. It sits between two good words, so "beach" is found only if the
  // store steps over it and reads on.
  const std::string long_word(121, 'q');
  const std::string block = Key(1, "sunset") + Key(2, long_word) + Key(3, "beach");
  auto ack = store.processPublishKeyRequest(PublishKeys({Entry(Hash(4), block, 1, 3'000'000)}), kFrom, 5000);
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].bytes.size(), 18u);
  EXPECT_EQ(static_cast<uint8_t>(ack[0].bytes[1]), kPublishKeywordsAck);
  EXPECT_EQ(store.keyword_file_count(), 1u);
  EXPECT_EQ(store.keyword_count(), 2u);
  // Type 6 and size 0 are refused and not acknowledged.
  EXPECT_TRUE(store.processPublishKeyRequest(PublishKeys({Entry(Hash(5), block, 6, 10)}), kFrom, 5000).empty());
  EXPECT_TRUE(store.processPublishKeyRequest(PublishKeys({Entry(Hash(5), block, 1, 0)}), kFrom, 5000).empty());
  // Both refused entries used a hash of their own, so an unchanged count shows that neither was
  // stored.
  EXPECT_EQ(store.keyword_file_count(), 1u);

  EXPECT_EQ(Found(Search(255, {{1, "sunset"}})), std::vector<std::string>{Hash(4)});
  EXPECT_EQ(Found(Search(255, {{1, "sunset"}, {3, "beach"}})), std::vector<std::string>{Hash(4)});
  EXPECT_TRUE(Found(Search(255, {{1, "sunset"}, {1, "unknown"}})).empty());
  EXPECT_TRUE(Found(Search(255, {{2, "sunset"}})).empty());  // the word is a title, not an artist
  // Type 20 matches a word in whichever field it was published; "beach" came in under field 3.
  EXPECT_EQ(Found(Search(255, {{20, "beach"}})), std::vector<std::string>{Hash(4)});
  // The media type must match too: the file has type 1, and 255 accepts it while 3 does not.
  EXPECT_TRUE(Found(Search(3, {{20, "beach"}})).empty());

  // One second past six hours. The keywords disappear along with the last file that used them.
  now += 21601;
  store.DHT_CheckExpireKeywordFileList();
  EXPECT_EQ(store.keyword_file_count(), 0u);
  EXPECT_EQ(store.keyword_count(), 0u);
}

TEST_F(DhtStoreTest, StrictSearchesCompareSizesAndParameters) {
  const uint64_t sizes[] = {899'999, 900'000, 1'000'000, 1'100'000, 1'100'001};
  for (int i = 0; i < 5; ++i) {
    store.processPublishKeyRequest(PublishKeys({Entry(Hash(10 + i), Key(1, "tide"), 1, sizes[i], 128 + i)}), kFrom, 5000);
  }
  // Braces make a one-character string holding the operator, and the value follows. Operator 2
  // accepts ten percent either way, bounds included: 900,000, 1,000,000 and 1,100,000 pass, while
  // the sizes one byte outside fail.
  std::string about{2};
  Put64(about, 1'000'000);
  EXPECT_EQ(Found(Search(255, {{1, "tide"}}, about)).size(), 3u);
  std::string at_most{1};
  Put64(at_most, 900'000);
  EXPECT_EQ(Found(Search(255, {{1, "tide"}}, at_most)).size(), 2u);
  // param1 runs from 128 to 132 over the five files, so 130 belongs to the third, Hash(12).
  std::string param1_equal{5};
  Put16(param1_equal, 130);
  param1_equal.push_back(0);  // the comparison field needs three bytes
  EXPECT_EQ(Found(Search(255, {{1, "tide"}}, param1_equal)), std::vector<std::string>{Hash(12)});
  // A general search takes no comparisons: every file of the keyword.
  EXPECT_EQ(Found(Search(255, {{20, "tide"}}, about)).size(), 5u);
}

TEST_F(DhtStoreTest, ThePublishEntryOfAFileCarriesOnlyTextsOfTwoBytesOrMore) {
  overlay::record_file_library file;
  file.hash_sha1 = Hash(20);
  // 302 bytes do not fit a one-byte length, so the entry must carry the title cut to 255.
  file.title = std::string(300, 'x') + "\xC3\xA9";
  file.artist = "";
  file.album = "Q";
  file.path = "/music/song.mp3";
  file.amime = 1;
  file.fsize = 5000;
  file.param2 = 7;
  const std::string e = DhtEngine::GetSerialized_PublishPayload(file);
  const size_t k = Get16(e, 20);
  // Skips the 39 fixed bytes and the keyword block, whose length stands right after the hash. From
  // there each text is a length byte, a tag and the bytes.
  size_t pos = 39 + k;
  std::vector<uint8_t> tags;
  while (pos + 2 <= e.size()) {
    tags.push_back(static_cast<uint8_t>(e[pos + 1]));
    if (tags.back() == 1) {
      EXPECT_EQ(static_cast<uint8_t>(e[pos]), 255);
    }
    pos += 2 + static_cast<uint8_t>(e[pos]);
  }
  // The empty artist and the one-byte album leave no tag behind.
  EXPECT_EQ(tags, (std::vector<uint8_t>{1, 10, 7}));
  EXPECT_EQ(pos, e.size());
}

}  // namespace
}  // namespace taliq::transfer::dht
