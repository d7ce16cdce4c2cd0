/*
 * Builds icon families in memory and checks what the reader picks from them, what it reports as
 * unsupported and which damage makes it refuse the data. A family is a magic and a total length,
 * followed by elements that each carry a type, a length and data. The helpers write correct
 * lengths, so the damage tests start from a good family and overwrite or cut chosen bytes. The
 * last test drives many such changes through one shared set of checks.
 */
#include "fs/icns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace taliq {
namespace {

// Big-endian, highest byte first: 12 becomes 00 00 00 0C.
std::string Be32(uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  return out;
}

// The stored length counts the 8 header bytes as well, so "data" is written with length 12.
std::string Element(const std::string& type, const std::string& data) {
  return type + Be32(static_cast<uint32_t>(data.size() + 8)) + data;
}

std::string Family(const std::vector<std::pair<std::string, std::string>>& elements) {
  std::string body;
  for (const auto& [type, data] : elements) body += Element(type, data);
  return "icns" + Be32(static_cast<uint32_t>(body.size() + 8)) + body;
}

std::string Png(char fill, size_t size) {
  // The explicit length 16 is needed because the literal contains zero bytes, where a plain
  // conversion would stop. The result has a PNG signature and the start of a header chunk, enough
  // for the PNG check but no image that could be decoded.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  return png + std::string(size, fill);
}

TEST(IcnsTest, IconTypeSizes) {
  // Codes must match in full and in letter case: "icnV" is known and "ICNV" is not, and "ic1" and
  // "ic100" have the wrong length. Zero stands for a type the reader does not support.
  const std::vector<std::pair<const char*, uint16_t>> cases = {
      {"icnV", 8},   {"TOC ", 8},   {"ics#", 16},  {"is32", 16},   {"s8mk", 16},  {"icm8", 16},
      {"icn#", 32},  {"ICN#", 32},  {"ic11", 32},  {"il32", 32},   {"icp5", 32},  {"h8mk", 48},
      {"ich8", 48},  {"ic12", 64},  {"it32", 128}, {"t8mk", 128},  {"ic07", 128}, {"ic08", 256},
      {"ic13", 256}, {"ic09", 512}, {"ic14", 512}, {"ic10", 1024}, {"ic04", 0},   {"ICNV", 0},
      {"ic1", 0},    {"ic100", 0},  {"", 0},
  };
  for (const auto& [code, size] : cases) EXPECT_EQ(IconTypeToSize(code), size) << code;
}

TEST(IcnsTest, LargestPngWins) {
  std::string ic10 = Png('a', 400);
  // The largest icon comes last, so a reader that stopped at the first PNG would return the
  // 128-pixel one. The small types before it are known, which is why the unsupported list stays
  // empty.
  IcnsReadResult result = ReadIconFamily(Family({{"TOC ", "toc"},
                                                 {"icnV", "ver"},
                                                 {"is32", "rgb"},
                                                 {"s8mk", "mask"},
                                                 {"ic07", Png('b', 400)},
                                                 {"ic10", ic10}}));
  ASSERT_TRUE(result.valid);
  EXPECT_EQ(result.icon, ic10);
  EXPECT_EQ(result.icon_size, 1024);
  EXPECT_TRUE(result.unsupported_types.empty());
  EXPECT_TRUE(LooksLikePng(result.icon));
}

TEST(IcnsTest, FirstOfEqualSizesWinsAndRawIconsAreChosenBySize) {
  // Both types are 256 pixels, so a later icon must be strictly larger to replace an earlier one.
  IcnsReadResult result = ReadIconFamily(Family({{"ic08", "first"}, {"ic13", "second"}}));
  EXPECT_EQ(result.icon, "first");

  // Packed RGB of the 128-pixel family is chosen like any icon, but is no PNG.
  result = ReadIconFamily(Family({{"it32", std::string(500, 'x')}, {"t8mk", "mask"}}));
  ASSERT_TRUE(result.valid);
  EXPECT_EQ(result.icon_size, 128);
  EXPECT_FALSE(LooksLikePng(result.icon));
}

TEST(IcnsTest, UnknownTypesAreNamedOnceAndSkipped) {
  // Unknown elements stand before, between and after known ones, and reading must go on past them
  // to reach "big". The list keeps the order of first appearance.
  IcnsReadResult result = ReadIconFamily(
      Family({{"zzzz", "a"}, {"ic07", "png"}, {"zzzz", "b"}, {"info", "c"}, {"ic09", "big"}}));
  ASSERT_TRUE(result.valid);
  EXPECT_EQ(result.icon, "big");
  EXPECT_EQ(result.unsupported_types, (std::vector<std::string>{"zzzz", "info"}));
  EXPECT_EQ(UnsupportedIconTypeMessage("zzzz"), "Unsupported \".HCNS\" format - zzzz");
  // The fixed text alone is 29 characters long; the type is appended to it.
  EXPECT_EQ(UnsupportedIconTypeMessage("").size(), 29u);
}

// 2.4 MB of distinct unknown 8-byte elements: each is named once, in order (read in one pass).
TEST(IcnsTest, ManyDistinctUnknownTypesAreEachNamedOnce) {
  constexpr uint32_t kCount = 300000;
  std::string body;
  body.reserve(kCount * 8);
  // An element of length 8 is a bare header without data, the smallest one allowed. The types
  // start with byte 80 hex, so none matches a known code.
  for (uint32_t i = 0; i < kCount; ++i) body += Be32(0x80000000u + i) + Be32(8);
  // Repeats the very first type, which must not be named a second time, even with 299999 others in
  // between.
  body += Be32(0x80000000u) + Be32(8);
  IcnsReadResult result = ReadIconFamily("icns" + Be32(0) + body);
  ASSERT_TRUE(result.valid);
  // Must stop the test on a mismatch, because front and back need a list that is not empty.
  ASSERT_EQ(result.unsupported_types.size(), kCount);
  EXPECT_EQ(result.unsupported_types.front(), Be32(0x80000000u));
  EXPECT_EQ(result.unsupported_types.back(), Be32(0x80000000u + kCount - 1));
}

TEST(IcnsTest, StoredTotalLengthIsNotTrusted) {
  std::string family = Family({{"ic07", "one"}, {"ic08", "two"}});
  // Bytes 4 to 7 hold the total length. A total of 12 would end the family inside the header of
  // its first element, yet the second one must still be found.
  family.replace(4, 4, Be32(12));
  EXPECT_EQ(ReadIconFamily(family).icon, "two");
}

TEST(IcnsTest, DamagedFamiliesGiveNothing) {
  std::string good = Family({{"ic07", "data"}, {"ic10", "more"}});
  struct Case {
    const char* what;
    std::string data;
  };
  std::string short_length = good;
  // Offset 12 is the length field of the first element, after the 8-byte file header and the
  // 4-byte type. A length below 8 cannot even cover the element's own header, and a length of zero
  // would keep a reader on the same element forever.
  short_length.replace(12, 4, Be32(4));
  std::string zero_length = good;
  zero_length.replace(12, 4, Be32(0));
  std::string past_end = good;
  past_end.replace(12, 4, Be32(0xFFFFFFF0u));
  // The good family has 32 bytes: a header of 8 and two elements of 12. Both cuts leave the first
  // element whole, at 30 bytes and at 23, but the family is still refused and that intact icon is
  // not returned.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"magic only", "icns"},
      {"wrong magic", "ICNS" + good.substr(4)},
      {"length below the header", short_length},
      {"zero length", zero_length},
      {"length past the end", past_end},
      {"cut inside an element", good.substr(0, good.size() - 2)},
      {"cut inside a header", good.substr(0, 8 + 12 + 3)},
  };
  for (const Case& c : cases) {
    IcnsReadResult result = ReadIconFamily(c.data);
    EXPECT_FALSE(result.valid) << c.what;
    EXPECT_FALSE(result.error.empty()) << c.what;
    EXPECT_TRUE(result.icon.empty()) << c.what;
  }
  EXPECT_EQ(ReadIconFamily("ICNS").error, "Invalid Icon Format");
  // A family with a header and no elements is well formed and empty.
  IcnsReadResult empty = ReadIconFamily("icns" + Be32(8));
  EXPECT_TRUE(empty.valid);
  EXPECT_TRUE(empty.icon.empty());
}

// Every answer of the reader must hold for any input: no crash, no read
// outside the data (the sanitizer builds watch that), and a chosen icon that
// is a piece of the input.
void CheckInvariants(const std::string& data) {
  IcnsReadResult result = ReadIconFamily(data);
  if (!result.valid) {
    EXPECT_TRUE(result.icon.empty());
    EXPECT_FALSE(result.error.empty());
    return;
  }
  EXPECT_TRUE(result.error.empty());
  // A valid family may have no icon, for example when it holds only unknown types.
  if (!result.icon.empty()) {
    EXPECT_NE(data.find(result.icon), std::string::npos);
    EXPECT_GT(result.icon_size, 0);
  }
}

TEST(IcnsTest, FuzzCorpusOfMalformedFiles) {
  const std::vector<std::string> seeds = {
      Family({{"TOC ", "toc"}, {"ic07", Png('p', 40)}, {"ic10", Png('q', 60)}}),
      Family({{"it32", std::string(64, '\0')}, {"t8mk", std::string(16, '\xff')}}),
      Family({{"zzzz", "?"}, {"ic08", "x"}}),
      Family({}),
  };
  for (const std::string& seed : seeds) {
    // Every truncation.
    for (size_t n = 0; n <= seed.size(); ++n) CheckInvariants(seed.substr(0, n));
    // Every length field set to values around the edges.
    for (size_t at = 4; at + 4 <= seed.size(); ++at) {
      // The write goes to every offset after the magic, so it also hits types and data. The values
      // lie around the 8-byte header size and at the upper ends of the signed and unsigned 32-bit
      // ranges.
      for (uint32_t value : {0u, 1u, 7u, 8u, 9u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::string mutated = seed;
        mutated.replace(at, 4, Be32(value));
        CheckInvariants(mutated);
      }
    }
  }
  // Random byte changes, with a fixed seed so a failure can be replayed.
  std::mt19937 random(20261214);
  // All rounds draw from one generator, so replaying a failure means running the rounds before it
  // too.
  for (int round = 0; round < 2000; ++round) {
    std::string mutated = seeds[static_cast<size_t>(round) % seeds.size()];
    int changes = 1 + static_cast<int>(random() % 4);
    // The check for an empty string guards the modulo below against division by zero.
    for (int i = 0; i < changes && !mutated.empty(); ++i) {
      mutated[random() % mutated.size()] = static_cast<char>(random() & 0xFF);
    }
    // About a third of the mutants are also cut, to any length from 0 to the full size; the added
    // 1 allows the full size and keeps the divisor above zero.
    if (random() % 3 == 0) mutated.resize(random() % (mutated.size() + 1));
    CheckInvariants(mutated);
  }
  // Pure noise, with and without the magic.
  for (int round = 0; round < 500; ++round) {
    std::string noise(random() % 64, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    CheckInvariants(noise);
    // Bare noise hardly ever starts with the magic and is refused at once. With the magic in
    // front, the first four noise bytes take the place of the total length and the rest is read as
    // elements.
    CheckInvariants("icns" + noise);
  }
}

}  // namespace
}  // namespace taliq
