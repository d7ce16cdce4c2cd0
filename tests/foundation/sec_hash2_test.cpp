#include "foundation/sec_hash2.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>

#include "foundation/encodings.h"
#include "foundation/sha1.h"

namespace taliq {
namespace {

std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// With SHA-1's own initial words and constants the SHA-shaped hash must be SHA-1: this checks
// the padding and word order that the login proof shares with it, across block boundaries.
TEST(SecHash2Test, ShaShapedDigestWithSha1ConstantsIsSha1) {
  const std::array<uint32_t, 5> initial = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                           0xC3D2E1F0u};
  const std::array<uint32_t, 4> steps = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 512, 1000}) {
    const std::string text = RandomText(n, static_cast<uint32_t>(n));
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
    EXPECT_EQ(internal::ShaShapedDigest(text, initial, steps),
              std::string(reinterpret_cast<char*>(md), sizeof md))
        << n;
  }
}

TEST(SecHash2Test, ChallengeOf16BytesHashes512Bytes) {
  const std::string challenge = RandomText(16, 1);
  const std::string scrambled = SecHash2::PreScramble(challenge);
  ASSERT_EQ(scrambled.size(), 512u);
  // Sixteen copies of the doubled, scrambled text.
  for (size_t i = 1; i < 16; ++i) EXPECT_EQ(scrambled.substr(32 * i, 32), scrambled.substr(0, 32));
  EXPECT_EQ(SecHash2::Compute(challenge), SecHash2::Abcc(scrambled));
  EXPECT_EQ(SecHash2::Compute(challenge).size(), 20u);
  EXPECT_NE(SecHash2::Abcc(scrambled), Sha1Str(scrambled));  // own constants, not SHA-1
}

TEST(SecHash2Test, FirstByteDoesNotMatterButOthersDo) {
  std::string a = RandomText(16, 2);
  std::string b = a;
  b[0] = static_cast<char>(b[0] + 1);
  EXPECT_EQ(SecHash2::Compute(a), SecHash2::Compute(b));
  for (size_t at : {size_t{1}, size_t{5}, size_t{11}, size_t{15}}) {
    std::string c = a;
    c[at] = static_cast<char>(c[at] ^ 0x40);
    EXPECT_NE(SecHash2::Compute(a), SecHash2::Compute(c)) << at;
  }
}

TEST(SecHash2Test, LengthsOutsideTheTablesGiveEmpty) {
  EXPECT_EQ(SecHash2::Compute(""), "");
  EXPECT_EQ(SecHash2::Compute(std::string(11, 'a')), "");
  EXPECT_EQ(SecHash2::Compute(std::string(12, 'a')).size(), 20u);
  EXPECT_EQ(SecHash2::Compute(std::string(127, 'a')).size(), 20u);
  EXPECT_EQ(SecHash2::Compute(std::string(128, 'a')), "");
}

// The proof is checked by the supernode with the same constants; this pins them.
TEST(SecHash2Test, PinnedProof) {
  EXPECT_EQ(BytesToHex(SecHash2::Compute("0123456789abcdef")),
            "A4A398E8D51B32C834C40208D2127EF13D524231");
}

}  // namespace
}  // namespace taliq
