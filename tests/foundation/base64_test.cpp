// The Base64 codec on each of its paths: RFC 4648 vectors, round trips against OpenSSL's block
// encoder, and the strict reading's refusals at every position of the vector and table parts.
#include "foundation/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/encodings.h"

namespace taliq {
namespace {

using base64::Backend;
using std::string_literals::operator""s;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes with OpenSSL as the independent answer. EVP_EncodeBlock also writes a terminating NUL,
// hence the one extra byte of room; its return value leaves that NUL out, so the resize drops it.
std::string Oracle(std::string_view data) {
  std::string out(base64::EncodedSize(data.size()) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Takes the generator by reference, so successive calls continue one seeded sequence and a failure
// can be repeated.
std::string RandomBytes(std::mt19937_64& random, size_t size) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

class Base64Test : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kAvx2 && !base64::Avx2Supported()) {
      GTEST_SKIP() << "no AVX2 on this processor";
    }
  }
  // Both helpers pass the suite's parameter on, so a test body written once checks the scalar and
  // the AVX2 path separately.
  std::string Encode(std::string_view data) const { return base64::Encode(data, GetParam()); }
  std::optional<std::string> Decode(std::string_view text) const {
    return base64::DecodeStrict(text, GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, Base64Test, ::testing::Values(Backend::kScalar, Backend::kAvx2),
                         [](const auto& info) {
                           return info.param == Backend::kScalar ? "Scalar" : "Avx2";
                         });

TEST_P(Base64Test, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(Encode(bytes), text);
    EXPECT_EQ(Decode(text), bytes) << text;
  }
}

TEST_P(Base64Test, RoundTripsMatchOpenSsl) {
  std::mt19937_64 random(31);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 200; ++n) sizes.push_back(n);
  // The larger sizes again leave remainders of 0, 1 and 2 after division by three, so every kind
  // of padding also follows a long body.
  for (size_t n : {1000, 4096, 4097, 60000, 60038 + 16, 100003}) sizes.push_back(n);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const std::string bytes = RandomBytes(random, n);
    const std::string text = Encode(bytes);
    ASSERT_EQ(text, Oracle(bytes));
    ASSERT_EQ(Decode(text), bytes);
    // Into a buffer of exactly the documented room, which the sanitizers guard.
    std::vector<char> room(base64::MaxDecodedSize(text.size()));
    // This overload returns the number of bytes written, which must be n and not the size of the
    // room; with padding the two can differ.
    ASSERT_EQ(base64::DecodeStrict(text, room.data(), GetParam()), n);
    ASSERT_EQ(std::string(room.data(), n), bytes);
    std::vector<char> chars(base64::EncodedSize(n));
    base64::Encode(bytes, chars.data(), GetParam());
    ASSERT_EQ(std::string(chars.begin(), chars.end()), text);
  }
}

TEST_P(Base64Test, EveryCharacterAtEveryPosition) {
  // Each alphabet character in each position of a long text decodes to its own value.
  std::string text(128, 'A');
  // 128 characters without padding stand for 96 whole bytes, so there are no unused bits and every
  // alphabet character is valid at every position.
  for (size_t at = 0; at < text.size(); ++at) {
    for (size_t value = 0; value < 64; ++value) {
      text[at] = kAlphabet[value];
      const auto bytes = Decode(text);
      ASSERT_TRUE(bytes) << at << " " << value;
      ASSERT_EQ(Encode(*bytes), text) << at << " " << value;
    }
    // Put back so that only one character at a time differs from the all-zero text.
    text[at] = 'A';
  }
}

TEST_P(Base64Test, RefusesEveryOutsideByteAnywhere) {
  std::mt19937_64 random(7);
  // 100 characters: the vector path reads the first 64, the tables the rest.
  for (const size_t size : {8, 100}) {
    // 8 characters come from 6 bytes and 100 from 75. Both byte counts are multiples of three, so
    // the valid text has no padding and every position holds an alphabet character.
    const std::string valid = Encode(RandomBytes(random, size / 4 * 3));
    ASSERT_TRUE(Decode(valid));
    for (size_t at = 0; at < valid.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        // The view ends before the literal's NUL, so byte 0 counts as outside the alphabet and is
        // tested too.
        if (kAlphabet.find(static_cast<char>(byte)) != std::string_view::npos) continue;
        std::string text = valid;
        text[at] = static_cast<char>(byte);
        // "=" may end a text; whether that spelling is right is another test's matter.
        if (byte == '=' && at >= valid.size() - 2) continue;
        ASSERT_FALSE(Decode(text)) << at << " " << byte;
      }
    }
  }
}

TEST_P(Base64Test, RefusesMisplacedPadding) {
  // 64 valid characters put the bad endings behind the part that the vector path reads, while the
  // last two cases put "=" inside it.
  const std::string body(64, 'Q');
  const std::string cases[] = {
      "=",       "==",       "===",      "====",  "A===",   "AB=C",   "A=BC",  "=ABC",
      "AA==AA==", "QQ==QUJD", "QQ=",     "QQ",    "Q",      "QUJDR",  "QUJDRA", "QUJDREU",
      body + "A===", body + "QQ=" , body + "=QUJ",
      body.substr(0, 10) + "=" + body.substr(11), body.substr(0, 40) + "=" + body.substr(41)};
  for (const std::string& text : cases) EXPECT_FALSE(Decode(text)) << text;
}

TEST_P(Base64Test, RefusesNonZeroUnusedBits) {
  // Only the values whose unused bits are zero may end a text before "=".
  for (size_t value = 0; value < 64; ++value) {
    const char c = kAlphabet[value];
    // Two characters carry 12 bits for one byte, which leaves 4 unused. With "g" (32) these are
    // zero and the text is valid; with "h" (33) the lowest bit is set and it is refused.
    const std::string two = std::string(64, 'A') + "Q" + c + "==";
    // Three characters carry 18 bits for two bytes, which leaves 2 unused: "E" (4) may stand last,
    // "F" (5) may not.
    const std::string three = std::string(64, 'A') + "QU" + c + "=";
    EXPECT_EQ(Decode(two).has_value(), (value & 0xF) == 0) << two;
    EXPECT_EQ(Decode(three).has_value(), (value & 0x3) == 0) << three;
  }
}

TEST(Base64EncodingsTest, EncodeBase64MatchesOpenSsl) {
  std::mt19937_64 random(3);
  for (size_t n : {0, 1, 2, 3, 27, 28, 29, 100, 4099}) {
    const std::string bytes = RandomBytes(random, n);
    EXPECT_EQ(EncodeBase64(bytes), Oracle(bytes)) << n;
  }
  // The bits 11111011 11111111 split into 62, 63 and 60, which gives both non-alphanumeric
  // characters and then "8" before the padding.
  EXPECT_EQ(EncodeBase64("\xfb\xff"s), "+/8=");
}

}  // namespace
}  // namespace taliq
