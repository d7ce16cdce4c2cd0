// The checksum, encoding and SHA-1 members of tutil reach the right functions; the functions
// themselves are tested with their own headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/tutil.h"

namespace taliq {
namespace {

TEST(TutilCodecTest, Crc32FormsAndHashes) {
  const tutil util;
  // 0xCBF43926 is the well-known CRC-32 check value for the digits 1 to 9. The wide overload must
  // agree with it but returns text: eight capital hex digits.
  EXPECT_EQ(util.crc32(std::string_view("123456789")), 0xCBF43926u);
  EXPECT_EQ(util.crc32(std::u16string_view(u"123456789")), "CBF43926");
  // Only the low byte of each UTF-16 unit counts: U+0141 hashes like "A".
  EXPECT_EQ(util.crc32Text("\xC5\x81"), util.crc32(std::u16string_view(u"A")));
  EXPECT_EQ(util.crc32Text(""), "00000000");
  EXPECT_EQ(util.crc32ReHash(0), 0x00C1800Cu);
  // The result is the plain byte sum: 8 * 255 = 2040 = 0x07F8.
  EXPECT_EQ(util.crcstring(std::string(8, '\xFF')), 0x07F8);
  EXPECT_EQ(util.StringCRC("ABC", true), 0x0363);
  EXPECT_EQ(util.StringCRC("ABC", false), 0x0343);
  EXPECT_EQ(util.wh("ABC"), util.whl("abc"));
  // The length argument ends the hashed range, so the "d" has no effect.
  EXPECT_EQ(util.whlBuff("abcd", 3), util.whl("abc"));
}

TEST(TutilCodecTest, HexByteOrderAndBase64) {
  const tutil util;
  EXPECT_EQ(util.bytestr_to_hexstr(std::string("\x0A\xFF", 2)), "0AFF");
  // An odd last digit is dropped: "41" gives 0x41, "A", and the single "4" adds no byte.
  EXPECT_EQ(util.hexstr_to_bytestr("414"), "A");
  EXPECT_EQ(util.HexToInt("ff"), 255u);
  EXPECT_TRUE(util.isxdigit('z'));
  // The lowest byte comes first, so 0x0201 becomes 01 02; the readers below use the same order.
  EXPECT_EQ(util.int_2_word_string(0x0201), std::string("\x01\x02", 2));
  EXPECT_EQ(util.chars_2_dword(std::string("\x01\x02\x03\x04", 4)), 0x04030201u);
  EXPECT_EQ(util.chars_2_qword(util.int_2_qword_string(0x0102030405060708ull)),
            0x0102030405060708ull);
  EXPECT_EQ(util.reverseorder(uint16_t{0x0102}), 0x0201);
  EXPECT_EQ(util.reverseorder(uint32_t{0x01020304}), 0x04030201u);
  const std::vector<uint8_t> bytes = {0x41, 0x00, 0x42};
  // The explicit length keeps the zero byte; without it the expected string would end after "A".
  EXPECT_EQ(util.BytesArrayToAnsiString(bytes), std::string("A\0B", 3));
  EXPECT_EQ(util.EncodeBase64("ab"), "YWI=");
  // Missing padding is accepted on decoding.
  EXPECT_EQ(util.DecodeBase64("YWI"), "ab");
  EXPECT_EQ(util.SafeEncodeBase64("\xFF\xFF\xFF"), "    ");
  EXPECT_EQ(util.DecodeBase32(std::string(31, 'A')), "");
  // 32 characters of 5 bits fill exactly 20 bytes. Small letters decode too, while 31 characters
  // give an empty result.
  EXPECT_EQ(util.DecodeBase32(std::string(32, 'a')), std::string(20, '\0'));
}

TEST(TutilCodecTest, Sha1OfAbc) {
  const tutil util;
  // FIPS 180-2, appendix A.1.
  EXPECT_EQ(util.bytestr_to_hexstr(util.sha1str("abc")),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

}  // namespace
}  // namespace taliq
