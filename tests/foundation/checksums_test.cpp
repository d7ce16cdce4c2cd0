/*
 * Checks CRC-32 and several smaller hashes against known values and independent references. CRC
 * results are compared with zlib, both through the public entry point and through each
 * implementation behind it, which the parameterised fixture calls directly. Random input comes
 * from fixed seeds, so a failing offset and length can be reproduced.
 */
#include "foundation/checksums.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace taliq {
namespace {

// `start` is a finished CRC of earlier data, as zlib expects, not the raw register; 0 stands for
// no data yet.
uint32_t ZlibCrc(const unsigned char* p, size_t n, uint32_t start = 0) {
  return static_cast<uint32_t>(crc32(start, p, static_cast<uInt>(n)));
}

std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> out(n);
  for (auto& b : out) b = static_cast<unsigned char>(gen());
  return out;
}

TEST(Crc32Test, CheckValueAndEmptyInBothForms) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32Text(u"123456789"), "CBF43926");
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32Text(u""), "00000000");
}

TEST(Crc32Test, TextFormCountsOnlyTheLowByteOfEachUnit) {
  // U+0141 has the low byte 0x41, which is "A"; the high byte is dropped without an error, so
  // different texts can share a checksum.
  EXPECT_EQ(Crc32Text(u"\u0141"), Crc32Text(u"A"));
  EXPECT_EQ(Crc32Text(u"A"), HexL(Crc32("A")));
  EXPECT_EQ(Crc32Text(u"x\u20ACy"), HexL(Crc32(std::string("x\xAC"
                                                           "y"))));
}

TEST(Crc32Test, RecountCrcIsOneStepOfTheRegister) {
  // RecountCrc works on the raw register, so the caller supplies the all-ones start and the final
  // inversion.
  uint32_t reg = 0xFFFFFFFFu;
  for (char c : std::string("123456789")) reg = RecountCrc(static_cast<uint8_t>(c), reg);
  EXPECT_EQ(~reg, 0xCBF43926u);
}

TEST(Crc32Test, UpdateChainsPieces) {
  const std::string a = "The quick brown fox ";
  const std::string b = "jumps over the lazy dog, many times over to pass sixty-four bytes.";
  EXPECT_EQ(Crc32Update(Crc32(a), b.data(), b.size()), Crc32(a + b));
}

// One implementation behind Crc32Update, pinned so that each is tested on every CPU that has
// its instructions, whichever one Crc32Update picks there.
struct Crc32Path {
  const char* name;
  // Takes and returns the raw register without either inversion; Crc32PathTest::Crc adds both.
  uint32_t (*run)(uint32_t reg, const unsigned char* data, size_t size);
  // Must be asked before `run`, since executing instructions that the CPU lacks would kill the
  // process.
  bool (*supported)();
};

const Crc32Path kCrc32Paths[] = {
    {"Tables", &internal::Crc32Tables, [] { return true; }},
    {"Clmul", &internal::Crc32Clmul, &internal::CpuHasClmul},
    {"Vpclmul", &internal::Crc32Vpclmul, &internal::CpuHasVpclmul},
};

class Crc32PathTest : public ::testing::TestWithParam<Crc32Path> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << "the CPU lacks the instructions of this path";
  }

  uint32_t Crc(const unsigned char* p, size_t n, uint32_t start = 0) const {
    // Inverts on the way in and out, which gives the raw implementations zlib's convention. A
    // start of 0 becomes the all-ones register, and a finished CRC passed as `start` is turned
    // back into the register it came from, so pieces can be chained.
    return ~GetParam().run(~start, p, n);
  }
  uint32_t Crc(std::string_view text) const {
    return Crc(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, Crc32PathTest, ::testing::ValuesIn(kCrc32Paths),
                         [](const auto& info) { return std::string(info.param.name); });

// The check value of the CRC catalogue, and the 32-byte patterns of RFC 3720 B.4 under this
// polynomial, long enough to pass a folding step when repeated.
TEST_P(Crc32PathTest, KnownAnswers) {
  std::string ascending;
  std::string descending;
  for (int i = 0; i < 32; ++i) {
    ascending += static_cast<char>(i);
    descending += static_cast<char>(31 - i);
  }
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc(""), 0u);
  EXPECT_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(Crc(std::string(32, '\0')), 0x190A55ADu);
  EXPECT_EQ(Crc(std::string(32, '\xFF')), 0xFF6CAB0Bu);
  EXPECT_EQ(Crc(ascending), 0x91267E8Au);
  EXPECT_EQ(Crc(descending), 0x9AB0EF72u);

  std::string long_zeros(4096, '\0');
  EXPECT_EQ(Crc(long_zeros),
            ZlibCrc(reinterpret_cast<const unsigned char*>(long_zeros.data()), long_zeros.size()));
}

// Every length 0..1100 from every start offset 0..15 crosses each tail and alignment case and
// every fold boundary: the 64-byte minimum and 16-byte steps of the 128-bit path, the 256-byte
// minimum, 256-byte loop and 64-byte steps of the 512-bit path.
TEST_P(Crc32PathTest, MatchesZlibForAllShortLengthsAndOffsets) {
  // The 16 spare bytes keep the furthest read, 15 + 1100, inside the buffer.
  const auto data = RandomBytes(1100 + 16, 1);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t len = 0; len <= 1100; ++len) {
      const unsigned char* p = data.data() + offset;
      const uint32_t want = ZlibCrc(p, len);
      ASSERT_EQ(Crc(p, len), want) << "offset " << offset << " len " << len;
      // A second, non-zero start value shows that the running value enters the calculation at
      // every length and not just in the default case.
      ASSERT_EQ(Crc(p, len, 0x89ABCDEFu), ZlibCrc(p, len, 0x89ABCDEFu))
          << "offset " << offset << " len " << len;
    }
  }
}

TEST_P(Crc32PathTest, MatchesZlibOnLargeBuffersWithRunningValue) {
  const auto data = RandomBytes(1 << 20, 2);
  // Starting 3 bytes in keeps the data unaligned, and the last length then ends exactly at the end
  // of the buffer.
  for (size_t len : {size_t{4096}, size_t{65537}, size_t{(1 << 20) - 3}}) {
    EXPECT_EQ(Crc(data.data() + 3, len, 0x12345678u), ZlibCrc(data.data() + 3, len, 0x12345678u));
  }
}

TEST(Crc32Test, MatchesZlibForShortLengthsAndOffsets) {
  // Unlike the fixture's tests, this one goes through Crc32Update and so also covers its choice of
  // implementation.
  const auto data = RandomBytes(600 + 16, 3);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t len = 0; len <= 600; ++len) {
      const unsigned char* p = data.data() + offset;
      ASSERT_EQ(Crc32Update(0, p, len), ZlibCrc(p, len)) << "offset " << offset << " len " << len;
    }
  }
}

TEST(Crc32Test, MatchesZlibOnLargeBuffersWithRunningValue) {
  const auto data = RandomBytes(1 << 20, 2);
  for (size_t len : {size_t{4096}, size_t{65537}, size_t{1 << 20} - 3}) {
    EXPECT_EQ(Crc32Update(0x12345678u, data.data() + 3, len),
              ZlibCrc(data.data() + 3, len, 0x12345678u));
  }
}

TEST(Crc32ReHashTest, KnownValues) {
  EXPECT_EQ(Crc32ReHash(0), 0x00C1800Cu);
  EXPECT_EQ(Crc32ReHash(0xCBF43926u), 0x8934A8F3u);
}

TEST(HexTest, WordAndLong) {
  EXPECT_EQ(HexW(0), "0000");
  EXPECT_EQ(HexW(0xABCD), "ABCD");
  EXPECT_EQ(HexL(0x0012F00Du), "0012F00D");
}

TEST(CheckWordTest, CrcStringNeedsEightBytes) {
  EXPECT_EQ(CrcString("1234567"), 0);
  // Eight times 255 is 2040, or 0x07F8; the 20-byte text below gives the same value, and a text of
  // 7 bytes gives 0.
  EXPECT_EQ(CrcString(std::string(8, '\xFF')), 0x07F8);
  EXPECT_EQ(CrcString(std::string(20, '\xFF')), 0x07F8);  // only the first 8 count
}

TEST(CheckWordTest, StringCrc) {
  // The expected values have the length in the high byte and the last character in the low byte: 3
  // and "c" (0x63). With the flag set, "ABC" counts as lower case and gives the same result.
  EXPECT_EQ(StringCrc("abc", false), 0x0363);
  EXPECT_EQ(StringCrc("ABC", true), 0x0363);
  EXPECT_EQ(StringCrc("ABC", false), 0x0343);
  EXPECT_EQ(StringCrc("", true), 0);
  EXPECT_EQ(StringCrc(std::string(257, 'z'), false), 0x017A);  // length keeps its low byte
}

// A plain version to compare with. Each byte is XORed into one of four byte lanes in turn, so
// "abcd" gives 0x64636261 and a fifth character would fall on the first lane again. The product is
// cut to 32 bits and its upper 16 are the hash. The cast to uint8_t keeps characters from 0x80 up
// from spreading sign bits into the other lanes.
uint16_t QrpReference(const std::string& s) {
  uint32_t x = 0;
  for (size_t i = 0; i < s.size(); ++i)
    x ^= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * (i % 4));
  return static_cast<uint16_t>(static_cast<uint32_t>(uint64_t{x} * 0x4F1BBCDCu) >> 16);
}

TEST(QrpHashTest, HashAndVariants) {
  EXPECT_EQ(QrpHash(""), 0);
  // x = 'a' = 0x61: 0x61 * 0x4F1BBCDC = 0x1E0A0E28... truncated to 32 bits.
  EXPECT_EQ(QrpHash("a"), static_cast<uint16_t>((0x61u * 0x4F1BBCDCu) >> 16));
  // The lengths 4, 11, 1 and 14 leave the remainders 0, 3, 1 and 2, so the text ends once in each
  // lane.
  for (const std::string s : {"abcd", "Hello World", "x", "MiXeD-Case 123"}) {
    EXPECT_EQ(QrpHash(s), QrpReference(s)) << s;
  }
  EXPECT_EQ(QrpHashLower("HeLLo World"), QrpHash("hello world"));
  EXPECT_NE(QrpHash("HELLO"), QrpHash("hello"));
  const char buffer[] = "keywordXYZ";
  // The length decides where hashing stops, so the "XYZ" after the first 7 characters must have no
  // effect.
  EXPECT_EQ(QrpHashBuffer(buffer, 7), QrpHash("keyword"));
}

}  // namespace
}  // namespace taliq
