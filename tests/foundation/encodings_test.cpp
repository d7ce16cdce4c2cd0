/*
 * Pins the hex, little-endian, Base64 and Base32 conversions to exact values. Round trips run the
 * two directions against each other, while fixed vectors keep two matching mistakes from
 * cancelling out. Many cases fix the answer to bad input, which is 0, an empty string or skipped
 * characters. The s suffix builds strings of the literal's full length, so zero bytes inside them
 * count.
 */
#include "foundation/encodings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace taliq {
namespace {

using std::string_literals::operator""s;

TEST(HexDigitTest, LooseTestAcceptsEveryLetter) {
  EXPECT_TRUE(IsXDigit('0'));
  EXPECT_TRUE(IsXDigit('f'));
  // A letter beyond F passes, so a yes from IsXDigit does not mean that HexToInt accepts the text.
  EXPECT_TRUE(IsXDigit('Z'));
  EXPECT_FALSE(IsXDigit(' '));
  EXPECT_FALSE(IsXDigit('-'));
  // Such a byte is negative where char is signed and must still give false.
  EXPECT_FALSE(IsXDigit('\xC3'));
}

TEST(HexToIntTest, Cases) {
  // 0 is both a value and the answer to bad text, so a caller cannot tell them apart. The value
  // has to fit, not the length: ten digits with leading zeros are fine.
  const struct {
    std::string text;
    uint32_t want;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"41", 0x41},
      {"ff", 0xFF},
      {"DeadBeef", 0xDEADBEEF},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"0000000012", 0x12},
      {"100000000", 0},  // does not fit 32 bits
      {"G1", 0},
      {"1 2", 0},
      {"-1", 0},
      {"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToInt(c.text), c.want) << '"' << c.text << '"';
}

TEST(ByteOrderTest, LittleEndianFieldsRoundTrip) {
  EXPECT_EQ(IntToWordString(0x0102), "\x02\x01"s);
  EXPECT_EQ(IntToDwordString(0x01020304), "\x04\x03\x02\x01"s);
  EXPECT_EQ(IntToQwordString(0x0102030405060708ull), "\x08\x07\x06\x05\x04\x03\x02\x01"s);
  EXPECT_EQ(CharsToWord("\xFE\xCA"s), 0xCAFE);
  // Bytes after the fourth are ignored.
  EXPECT_EQ(CharsToDword(IntToDwordString(0xDEADBEEF) + "tail"), 0xDEADBEEFu);
  EXPECT_EQ(CharsToQword(IntToQwordString(0x8000000000000001ull)), 0x8000000000000001ull);
  // Short inputs give 0 rather than reading past the end.
  EXPECT_EQ(CharsToWord("\x01"s), 0);
  EXPECT_EQ(CharsToDword("\x01\x02\x03"s), 0u);
  EXPECT_EQ(CharsToQword("\x01\x02\x03\x04\x05\x06\x07"s), 0u);
}

TEST(ByteOrderTest, ReverseOrder) {
  // The argument's type sets how many bytes are swapped; 0x1234 as 32 bits would give 0x34120000.
  EXPECT_EQ(ReverseOrder(uint16_t{0x1234}), 0x3412);
  EXPECT_EQ(ReverseOrder(uint32_t{0x12345678}), 0x78563412u);
  EXPECT_EQ(ReverseOrder(uint64_t{0x0102030405060708}), 0x0807060504030201ull);
}

TEST(HexStringTest, BothDirections) {
  EXPECT_EQ(BytesToHex("\x0A\xFF"s), "0AFF");
  EXPECT_EQ(BytesToHex(""), "");
  EXPECT_EQ(HexToBytes("414"), "A");  // last unpaired character ignored
  EXPECT_EQ(HexToBytes("0aFF"), "\x0A\xFF"s);
  EXPECT_EQ(HexToBytes("zz41"), "\x00\x41"s);  // a pair that is not hex gives 0
  std::string all;
  // The counter is an int because a byte would wrap at 255 and the loop would not end.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(HexToBytes(BytesToHex(all)), all);
}

TEST(HexStringTest, BytesArrayToAnsiString) {
  const std::vector<uint8_t> bytes = {0, 'a', 0xFF};
  // The literal is split because "\x00a" would be read as the single escape 0x0A.
  EXPECT_EQ(BytesArrayToAnsiString(bytes),
            "\x00"
            "a\xFF"s);
  EXPECT_EQ(BytesArrayToAnsiString({}), "");
}

// RFC 4648 section 10.
TEST(Base64Test, Rfc4648Vectors) {
  // One byte fills two characters, and = pads the group to four: f is 01100110, split into 011001
  // (Z) and 100000 (g).
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(EncodeBase64(plain), coded);
    EXPECT_EQ(DecodeBase64(coded), plain);
  }
}

TEST(Base64Test, DecodingSkipsForeignBytesAndToleratesMissingPadding) {
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
  EXPECT_EQ(EncodeBase64("ab"), "YWI=");
  EXPECT_EQ(EncodeBase64("a"), "YQ==");
  EXPECT_EQ(DecodeBase64("YWI"), "ab");
  EXPECT_EQ(DecodeBase64("YQ"), "a");
  // One character holds only 6 bits, too few for a byte.
  EXPECT_EQ(DecodeBase64("Y"), "");
  EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(DecodeBase64("Zm 9v\xC3\xA9YmFy"), "foobar");
}

TEST(Base64Test, RandomRoundTripAndSafeForm) {
  std::mt19937 gen(9);
  for (size_t n = 0; n < 200; ++n) {
    std::string data(n, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    const std::string coded = EncodeBase64(data);
    // Every started group of three bytes takes four characters, so 4 bytes give 8.
    ASSERT_EQ(coded.size(), (n + 2) / 3 * 4);
    ASSERT_EQ(DecodeBase64(coded), data);
    std::string safe = SafeEncodeBase64(data);
    EXPECT_EQ(safe.find('/'), std::string::npos);
    // The safe form differs only in having a space for each slash. Base64 has no spaces of its
    // own, so the change can be undone exactly.
    for (char& c : safe) {
      if (c == ' ') c = '/';
    }
    EXPECT_EQ(safe, coded);
  }
  // 24 one bits make four times the value 63, which is the slash.
  EXPECT_EQ(SafeEncodeBase64("\xFF\xFF\xFF"s), "    ");
}

TEST(Base32Test, DecodesRfc4648GroupsInto160Bits) {
  // "fooba" is "MZXW6YTB" in RFC 4648; four groups fill exactly 20 bytes.
  EXPECT_EQ(DecodeBase32("MZXW6YTBMZXW6YTBMZXW6YTBMZXW6YTB"), "foobafoobafoobafooba");
  EXPECT_EQ(DecodeBase32("mzxw6ytbmzxw6ytbmzxw6ytbmzxw6ytb"), "foobafoobafoobafooba");
  // Characters after the 32nd alphabet character are ignored.
  EXPECT_EQ(DecodeBase32("MZXW6YTBMZXW6YTBMZXW6YTBMZXW6YTBAAAA7777"), "foobafoobafoobafooba");
  // Padding is skipped; the bits of missing characters stay zero.
  EXPECT_EQ(DecodeBase32("MZXW6YTBMZXW6YTBMZXW6YTBMZXW6YQ="), "foobafoobafoobafoob\0"s);
  // Separators are skipped and do not use up any of the 32 places.
  EXPECT_EQ(DecodeBase32("MZXW6YTB-MZXW6YTB-MZXW6YTB-MZXW6YTB"), "foobafoobafoobafooba");
}

TEST(Base32Test, ShortTextGivesEmpty) {
  // 31 characters alone are too few, although 31 followed by = were accepted above.
  EXPECT_EQ(DecodeBase32(std::string(31, 'A')), "");
  EXPECT_EQ(DecodeBase32(""), "");
  // A stands for 0, so this is a full hash of zero bytes and not the empty answer.
  EXPECT_EQ(DecodeBase32(std::string(32, 'A')), std::string(20, '\0'));
}

}  // namespace
}  // namespace taliq
