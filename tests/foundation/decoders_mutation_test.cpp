// Seeded mutation tests of the foundation's readers of outside input: the Base64 and Base32
// decoders, the scramblers' decoders and the image-store reader. Run in the sanitizer stage;
// a failure names its seed (tests/support/mutation.h).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/block_scramblers.h"
#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/resource_store.h"
#include "foundation/scramblers.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

// Low byte first. The braced pair builds the string from two characters, so a zero byte stays in
// it and the length is two even for 0.
std::string Le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) {
  // The cast drops the upper half, which the shift then supplies, so 0x12345678 becomes the bytes
  // 78 56 34 12.
  return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16));
}

TEST(DecoderMutationTest, Base64AndBase32) {
  // The explicit length 3 keeps the string that starts with a zero byte; built from a plain
  // literal it would be empty.
  const std::vector<std::string> valid = {
      EncodeBase64("The quick brown fox"), EncodeBase64(std::string("\0\xff\x10", 3)),
      EncodeBase64(""), "QUJD\r\nREVG==", "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U",
      "mfrggzdfmztwq2lknnwg23tpobyxe43uovxq", "  ABCDEFGHIJKLMNOPQRSTUVWXYZ234567  "};
  test::RunMutations(valid, [](const std::string& text) {
    const std::string bytes = DecodeBase64(text);
    // Four characters carry three bytes, and the extra 3 leaves room for the rounding of a partial
    // group: five characters may give at most 6 bytes.
    EXPECT_LE(bytes.size(), text.size() * 3 / 4 + 3);
    // What the decoder gives is what it reads back from its own encoding.
    EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
    const std::string hash = DecodeBase32(text);
    // DecodeBase32 gives a whole hash or nothing: 32 characters of 5 bits are 160 bits, or 20
    // bytes.
    EXPECT_TRUE(hash.empty() || hash.size() == 20) << hash.size();
  });
}

TEST(DecoderMutationTest, StreamScramblers) {
  using Pair = std::pair<std::string (*)(std::string_view, uint16_t),
                         std::string (*)(std::string_view, uint16_t)>;
  // The encoder comes first and the decoder second; the loop below relies on that order.
  const Pair pairs[] = {{scramble::E2, scramble::D2},   {scramble::E3a, scramble::D3a},
                        {scramble::E12, scramble::D12}, {scramble::E54, scramble::D54},
                        {scramble::E63, scramble::D63}, {scramble::E64, scramble::D64},
                        {scramble::E67, scramble::D67}};
  const std::vector<std::string> valid = {scramble::E2("hello peer", 0x1234),
                                          std::string(40, '\xff'), std::string(3, '\0'), ""};
  uint16_t key = 0;
  test::RunMutations(valid, [&](const std::string& data) {
    // The key lives outside the lambda, so it changes from one mutation to the next: first 0x9E37,
    // then 0xC6E0 after the cut to 16 bits.
    key = static_cast<uint16_t>(key * 31 + 0x9E37);
    for (const Pair& pair : pairs) {
      const std::string plain = pair.second(data, key);
      ASSERT_EQ(plain.size(), data.size());
      // Decoding comes first because a mutant need not be an encoder's output; the pair must be
      // exact inverses for arbitrary bytes.
      EXPECT_EQ(pair.first(plain, key), data);
    }
    uint16_t next = 0;
    EXPECT_EQ(scramble::D54Var(data, key, &next).size(), data.size());
    const std::string field = scramble::D1(static_cast<uint8_t>(key), key, data);
    // D1 gives two bytes fewer than it takes. The test for short data keeps the unsigned
    // subtraction from wrapping.
    EXPECT_EQ(field.size(), data.size() < 2 ? 0 : data.size() - 2);
    EXPECT_LE(scramble::D7(data.substr(0, 4), key, data).size(), data.size());
    // Multiplying by 65537 repeats the key in both halves, 0x9E37 giving 0x9E379E37, and unsigned
    // arithmetic avoids signed overflow.
    EXPECT_LE(scramble::D7Spec(static_cast<int32_t>(uint32_t{key} * 65537u), key, data).size(), data.size());
  });
}

TEST(DecoderMutationTest, BlockScramblersAreExactInverses) {
  std::string block(scramble::kScrambleBlockSize, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  test::RunMutations({block}, [](const std::string& mutant) {
    std::array<uint8_t, scramble::kScrambleBlockSize> data{};
    // A mutant may have another length: extra bytes are dropped and missing ones stay zero.
    for (size_t i = 0; i < data.size() && i < mutant.size(); ++i) {
      data[i] = static_cast<uint8_t>(mutant[i]);
    }
    const auto original = data;
    scramble::UnscrambleUdpKeyBlock(data);
    scramble::ScrambleUdpKeyBlock(data);
    EXPECT_EQ(data, original);
    // The second pair starts from the block the first pair restored, so a failure above can also
    // show up here.
    scramble::UnscrambleCacheKeyBlock(data);
    scramble::ScrambleCacheKeyBlock(data);
    EXPECT_EQ(data, original);
  }, 500);
}

class ImageStoreMutationTest : public test::TempHomeTest {};

TEST_F(ImageStoreMutationTest, BrokenStoresRaiseTheStoreErrorOrReadInside) {
  // Two folders, three files, the data behind the tables.
  const std::string data = "PNGDATA-ONE" "PNGDATA-TWO" "WAVE";
  // 9 bytes of signature and counts, 6 for each folder and 12 for each file put the data at offset
  // 57; the files start at 57, 68 and 79.
  const uint32_t header = 9 + 2 * 6 + 3 * 12;
  std::string store = "QjR" + Le16(2) + Le32(3);
  store += Le32(Crc32Update(0, "a", 1)) + Le16(2);
  store += Le32(0x12345678) + Le16(1);
  store += Le32(ResourceFileHash("a", "1.png")) + Le32(header) + Le32(11);
  store += Le32(ResourceFileHash("a", "2.png")) + Le32(header + 11) + Le32(11);
  store += Le32(ResourceFileHash("b", "s.wav")) + Le32(header + 22) + Le32(4);
  store += data;
  const std::string path = (home() / "resources.bin").string();
  test::RunMutations({store}, [&](const std::string& bytes) {
    test::WriteFile(path, bytes);
    TResources reader;
    try {
      reader.Open(path);
    } catch (const TResourceStoreError& e) {
      EXPECT_EQ(e.what(), kResourceStoreErrorText);
      // A failed Open must not leave a partly read table behind.
      EXPECT_TRUE(reader.files().empty());
      return;
    }
    for (auto [folder, file] : {std::pair{"a", "1.png"}, {"a", "2.png"}, {"b", "s.wav"}}) {
      std::string out = "old";
      reader.ExtractStream(out, folder, file);
      // Changed tables can claim other offsets and lengths, so the contents are not compared; an
      // extract just cannot be longer than the store.
      EXPECT_LE(out.size(), bytes.size());
    }
    EXPECT_GE(reader.FilesInFolder("a"), 0);
  }, 1500);
}

}  // namespace
}  // namespace taliq
