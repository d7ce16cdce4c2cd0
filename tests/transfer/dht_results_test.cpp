// What a searching node makes of keyword results and source replies.
#include <gtest/gtest.h>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/results.h"
#include "transfer/dht/sim.h"

namespace taliq::transfer::dht {
namespace {

TEST(DhtResults, FiltersDropHitsWhoseNameTypeOrSizeDisagree) {
  // The rows come in pairs around a limit. For the video clip, 1,048,575 bytes is refused and
  // 1,048,576 accepted. The 1,023-byte archive falls under a wanted type of 10 but passes when
  // type 3 itself is asked for, which in turn refuses 10,300,000 bytes. A wanted type of 10 lets
  // hits of types 0, 1 and 5 through.
  struct Case {
    std::string name;
    uint8_t amime;
    int64_t size;
    uint32_t param1;
    uint8_t wantmime;
    bool kept;
  } cases[] = {
      {"song.mp3", 5, 5'000'000, 0, 10, false},        // audio name, video type
      {"song.mp3", 1, 5'000'000, 0, 10, true},
      {"dadiruvo.magnet", 0, 5'000'000, 5, 10, false},  // parameters set: no magnet
      {"dadiruvo.magnet", 0, 5'000'000, 0, 10, true},   // a torrent
      {"clip.wmv", 5, 1'048'575, 0, 10, false},
      {"clip.wmv", 5, 1'048'576, 0, 10, true},
      {"pack.zip", 3, 1'023, 0, 10, false},
      {"pack.zip", 3, 1'023, 0, 3, true},
      {"pack.zip", 3, 10'300'000, 0, 3, false},
      {"song.mp3", 1, 5'000'000, 0, 5, false},          // another media type wanted
      {std::string(kRendezvousKeyword) + "12", 0, 2, 0, 10, false},
  };
  for (const Case& c : cases) {
    // FilterHit may rewrite the hit it is given, as the magnet test shows, so each case starts
    // from a new one.
    record_search_result hit;
    hit.filenameS = c.name;
    hit.amime = c.amime;
    hit.fsize = c.size;
    hit.param1 = c.param1;
    hit.ip_user = 0x0900007F;
    EXPECT_EQ(FilterHit(hit, c.wantmime), c.kept) << c.name << " " << c.size;
  }
}

TEST(DhtResults, MagnetHitsCarryEachTrackerEndedByAZero) {
  // A tracker counts only once its zero byte is there. In the second row the http tracker has no
  // zero after it and is left out; in the third it has one and is added. The zeros are appended as
  // characters because a C string would end at them.
  struct Case {
    std::string comments;
    std::string trackers;
  } cases[] = {
      {std::string("udp://a.invalid:80") + '\0', "&tr=udp://a.invalid:80"},
      {std::string("udp://a.invalid:80") + '\0' + "http://b.invalid/ann", "&tr=udp://a.invalid:80"},
      {std::string("udp://a.invalid:80") + '\0' + "http://b.invalid/ann" + '\0',
       "&tr=udp://a.invalid:80&tr=http://b.invalid/ann"},
  };
  for (const Case& c : cases) {
    record_search_result hit;
    hit.filenameS = "dadiruvo.magnet";
    hit.title = "My Film";
    hit.comments = c.comments;
    hit.amime = 5;
    hit.param2 = 1234;
    hit.hash_sha1 = std::string(20, '\xAB');
    hit.ip_user = 0x0900007F;
    // Besides accepting the hit, this call turns it into a torrent entry: the title becomes the
    // file name, param2 moves to param1, the user address is cleared and the magnet link is put in
    // hash_of_phash. The 20 hash bytes become 40 hex digits and the space in the title becomes
    // %20.
    ASSERT_TRUE(FilterHit(hit, 10));
    EXPECT_TRUE(hit.isTorrent);
    EXPECT_EQ(hit.filenameS, "My Film.torrent");
    EXPECT_EQ(hit.param1, 1234u);
    EXPECT_EQ(hit.ip_user, 0u);
    EXPECT_EQ(hit.hash_of_phash, "magnet:?xt=urn:btih:ABABABABABABABABABABABABABABABABABABABAB&dn=My%20Film" +
                                     c.trackers + "&sm=5");
  }
}

TEST(DhtResults, KeywordResultEntriesBecomeHitsUntilOneRunsPastTheEnd) {
  std::string d{char(kPlain), char(kKeywordResults)};
  Put16(d, 31);
  // Appends one result: 45 fixed bytes, then a tail whose 16-bit length is written just before it.
  // The tail holds the tagged fields and three closing bytes, the last of which comes back as
  // DHTload.
  auto entry = [&](const std::string& sha1, const std::string& info) {
    d += sha1;
    d.push_back(1);  // share type 1: audio
    Put64(d, 4'000'000);
    Put32(d, 192);
    Put32(d, 200);
    Put32(d, 0x0900007F);
    Put16(d, 4001);
    const std::string tail = info + std::string{1, 0, 7};
    Put16(d, static_cast<uint16_t>(tail.size()));
    d += tail;
  };
  // A field is a length, a tag and the data, so this one is four bytes under tag 7. Read low byte
  // first, 0, 0, 1, 2 would be 0x02010000; the reversal makes it 0x00000102.
  std::string param2{4, 7, 0, 0, 1, 2};
  entry(Sha1Str("a"), std::string{4, 1} + "tune" + std::string{8, 10} + "tune.mp3" + param2);
  entry(Sha1Str("b"), std::string{3, 2} + "abc");
  d.resize(d.size() - 1);  // the second entry runs past the end
  std::mt19937 random(1);
  // The cut second entry is dropped, but the complete one before it is kept.
  const auto hits = ParseKeywordResults(d, random);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->search_id, 31);
  EXPECT_EQ(hits[0]->title, "tune");
  EXPECT_EQ(hits[0]->filenameS, "tune.mp3");
  EXPECT_EQ(hits[0]->amime, 1);
  EXPECT_EQ(hits[0]->DHTload, 7);
  EXPECT_EQ(hits[0]->param2, 0x00000102u);  // first two bytes 0: the value is byte-reversed
  EXPECT_EQ(hits[0]->crcsha1, CrcString(Sha1Str("a")));
  EXPECT_EQ(hits[0]->nickname.size(), 12u);
  EXPECT_EQ(hits[0]->nickname.substr(0, 3), "dht");
}

TEST(DhtResults, SourceRepliesMakeSourcesForWantedFilesOnly) {
  SimFabric fabric;
  SimNode& node = fabric.AddNode(0x0200007F);
  const std::string sha1 = Sha1Str("wanted");
  node.engine().StartSourceSearch(sha1, 0);
  bool wanted = false;
  // The length covers 4 bytes of inner address and 2 of port, then 6 for each supernode. So 5 is
  // too short for a source, 6 gives a source without supernodes, and 18 leaves room for two.
  struct Case {
    uint8_t length;
    size_t sources;
  } cases[] = {{5, 0}, {6, 1}, {18, 1}};
  for (const Case& c : cases) {
    node.Locked([&] { node.sources.clear(); });
    std::string d = std::string{char(kPlain), char(kSources)} + sha1 + "\x01\x01";
    Put32(d, 0x0900007F);
    d.push_back(static_cast<char>(c.length));
    Put32(d, 0x0A00007F);
    Put16(d, 4001);
    // The fixed part is 24 + 5 bytes. Whole supernodes are added until the datagram is long
    // enough, and the resize below trims the excess: for length 5 the 35 bytes already there are
    // cut to 34.
    while (d.size() < 24u + 5u + c.length) {
      Put32(d, 0x0B00007F);
      Put16(d, 5000);
    }
    d.resize(24u + 5u + c.length);
    // Runs in the first round only. Having a source search started for the hash is not enough; it
    // must also be registered as a download, and the 4 given here comes back as handle_download.
    if (!wanted) {
      node.engine().HandleDatagram(0x0900007F, 7000, d);
      EXPECT_TRUE(node.Locked([&] { return node.sources.empty(); }));  // not wanted yet
      node.engine().AddDownloadHash(sha1, 4);
      wanted = true;
    }
    node.engine().HandleDatagram(0x0900007F, 7000, d);
    node.Locked([&] {
      // A failed ASSERT returns from the lambda alone, which is enough to keep `sources[0]` from
      // being read when the list is empty.
      ASSERT_EQ(node.sources.size(), c.sources) << int(c.length);
      if (c.sources == 0) return;
      const auto& s = *node.sources[0];
      EXPECT_EQ(s.ip, 0x0900007Fu);
      EXPECT_EQ(s.ip_interno, 0x0A00007Fu);
      EXPECT_EQ(s.porta, 4001);
      EXPECT_EQ(s.handle_download, 4u);
      EXPECT_EQ(s.his_servers.size(), c.length >= 12 ? 1u : 0u);  // one supernode, listed twice
    });
  }
}

}  // namespace
}  // namespace taliq::transfer::dht
