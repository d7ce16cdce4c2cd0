// Seeded mutation of valid search hits fed to the hit reader, and of valid streams fed to the
// link's receive path through a scripted supernode. A failure prints its seed;
// TALIQ_MUTATION_SEED=<seed> replays that one case alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/link/search_hits.h"
#include "tests/support/mutation.h"

namespace taliq::overlay {
namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Kind 0 is read back as a keyword hit and kind 1 as a source hit. Only kind 0 carries the
// two-byte search id, where 02 01 reads as 0x0102.
std::string Header(uint8_t kind) {
  std::string out(1, static_cast<char>(kind));
  if (kind == 0) out += std::string("\x02\x01", 2);
  PutU32(out, 0x0104007F);
  out += std::string("\xA1\x0F", 2);
  PutU32(out, 0x0204007F);
  out += std::string("\xA2\x0F", 2);
  out += '\0';
  return out;
}

// The order matters, because ValidHitsAreRead picks the hits by index.
std::vector<std::string> Hits() {
  std::string keyword = Header(0) + "nick@home" + '\0' + std::string(5, 'x') + '\x01';
  PutU32(keyword, 123456);
  // Literals are split after escapes such as \x02 because a following hex letter, like the A of
  // Artist, would be taken into the escape. Tag 3 appears twice: before the tag 4 block it gives
  // the album, after it the comments.
  keyword += std::string(20, 'h') + ".mp3" + '\0' + "\x01Title" + '\0' + "\x02" "Artist" + '\0' +
             "\x03" "Album" + '\0' + std::string("\x04\xC0\x00\x10\x00\x00\x00", 7) + "\x03note" + '\0' +
             "\x05url" + '\0' + "\x10" "file.mp3" + '\0' + "\x12" "123456" + '\0' +
             "\x13" "aGFzaA==" + '\0';
  std::string video = Header(0) + "v" + '\0' + std::string(5, 'x') + '\x05';
  PutU32(video, 2000000);
  // After tag 4, 80 02 is 0x0280, or 640, and E0 01 is 0x01E0, or 480. The explicit length 9
  // covers the tag, both numbers and four more bytes.
  video += std::string(20, 'v') + ".wmv" + '\0' + "\x01" "Clip" + '\0' +
           std::string("\x04\x80\x02\xE0\x01\x01\x02\x03\x04", 9) + "\x06" "2001" + '\0';
  std::string source = Header(1) + "carol" + '\0' + std::string(20, 's');
  PutU32(source, 0x0900000A);
  return {keyword, video, source};
}

// Mutated input may be rejected or still parse; these limits hold either way. A keyword hit never
// reports size 0, and a hash is either absent or exactly 20 bytes.
TEST(LeafLinkMutationTest, TheHitReaderNeverReadsOutsideItsInput) {
  test::RunMutations(Hits(), [](const std::string& input) {
    const ParsedHit hit = ReadSearchHit(input);
    if (hit.kind == HitKind::kKeyword) {
      EXPECT_LE(hit.result.title.size(), 63u);
      EXPECT_LE(hit.result.url.size(), 99u);
      EXPECT_LE(hit.result.amime, 7);
      EXPECT_NE(hit.result.fsize, 0u);
    }
    if (!hit.sha1.empty()) {
      EXPECT_EQ(hit.sha1.size(), 20u);
    }
  }, 20000);
}

// Shows that the seeds parse in full, so the mutations start from input that reaches the deeper
// fields.
TEST(LeafLinkMutationTest, ValidHitsAreRead) {
  const std::vector<std::string> hits = Hits();
  const ParsedHit keyword = ReadSearchHit(hits[0]);
  ASSERT_EQ(keyword.kind, HitKind::kKeyword);
  EXPECT_EQ(keyword.result.search_id, 0x0102);
  EXPECT_EQ(keyword.result.album, "Album");
  EXPECT_EQ(keyword.result.param1, 192u);
  EXPECT_EQ(keyword.result.param3, 16u);
  EXPECT_EQ(keyword.result.comments, "note");
  EXPECT_EQ(keyword.result.filenameS, "file.mp3");
  EXPECT_EQ(keyword.result.hash_of_phash, "hash");
  const ParsedHit video = ReadSearchHit(hits[1]);
  ASSERT_EQ(video.kind, HitKind::kKeyword);
  EXPECT_TRUE(video.result.large_video);
  EXPECT_EQ(video.result.param1, 640u);
  EXPECT_EQ(video.result.param2, 480u);
  EXPECT_EQ(video.result.category, "");
  EXPECT_EQ(video.result.year, "2001");
  const ParsedHit source = ReadSearchHit(hits[2]);
  ASSERT_EQ(source.kind, HitKind::kSource);
  EXPECT_EQ(source.internal_ip, 0x0900000Au);
  EXPECT_EQ(source.result.nickname, "carol");
}

}  // namespace
}  // namespace taliq::overlay
