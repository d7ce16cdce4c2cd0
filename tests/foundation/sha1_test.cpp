/*
 * Holds the SHA-1 code to published digests and, for other lengths and contents, to OpenSSL as the
 * reference. A Sha1 object is fed by Transform in pieces of any size, closed by Complete and then
 * read through HashValue, while Sha1Str does all of that for one text. The tests concentrate on
 * the places where block buffering, padding and the length counter can go wrong. The two
 * compression routines are also run directly against each other from the same state.
 */
#include "foundation/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace taliq {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Reading each byte as unsigned keeps c >> 4 within 0 to 15; a negative char would index before
  // the table.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string OpenSslSha1(std::string_view bytes) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  // The length is passed because a digest may contain zero bytes, which would cut a string built
  // from the pointer alone.
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

struct Vector {
  std::string message;
  const char* digest;
};

// FIPS 180 / NIST example vectors.
TEST(Sha1Test, FipsVectors) {
  const Vector vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // A failure prints the message length, not the message, since one of them is a million bytes
  // long.
  for (const auto& v : vectors) EXPECT_EQ(Hex(Sha1Str(v.message)), v.digest) << v.message.size();
}

TEST(Sha1Test, PiecesGiveTheSameDigestAsOneText) {
  Sha1 sha;
  sha.Transform("a");
  sha.Transform("bc");
  sha.Complete();
  EXPECT_EQ(Hex(sha.HashValue()), "a9993e364706816aba3e25717850c26c9cd0d89d");

  const std::string text = RandomText(1000, 7);
  // Sizes 63, 64 and 65 lie around the 64-byte block, so pieces end just before, on and just after
  // a block edge. The last piece may be short: with 64 it has 40 bytes, because substr stops at
  // the end of the text.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    Sha1 pieces;
    for (size_t at = 0; at < text.size(); at += piece) {
      pieces.Transform(std::string_view(text).substr(at, piece));
    }
    pieces.Complete();
    EXPECT_EQ(pieces.HashValue(), OpenSslSha1(text)) << "piece " << piece;
  }
}

// 55 bytes pad into one block, 56 need a second; 64 is compressed by Transform and Complete
// adds a whole padding block.
TEST(Sha1Test, PaddingBoundaries) {
  // Padding needs one marker byte and an 8-byte length: 55 + 9 fills one block exactly, and 119 +
  // 9 fills two, so 56 and 120 each spill into another block.
  for (size_t n : {55, 56, 63, 64, 65, 119, 120, 128}) {
    const std::string text(n, 'q');
    EXPECT_EQ(Sha1Str(text), OpenSslSha1(text)) << n;
  }
}

TEST(Sha1Test, HashValueIsZeroUntilCompleteAndCompleteIsFinal) {
  Sha1 sha;
  sha.Transform("abc");
  EXPECT_EQ(sha.HashValue(), std::string(20, '\0'));
  EXPECT_FALSE(sha.completed());
  sha.Complete();
  const std::string digest = sha.HashValue();
  // A second Complete must not pad again, and text sent after it is ignored, so the digest can be
  // read at any later time.
  sha.Complete();
  sha.Transform("more");
  EXPECT_EQ(sha.HashValue(), digest);
  EXPECT_TRUE(sha.completed());
}

TEST(Sha1Test, SpecialInitContinuesFromGivenState) {
  // The FIPS initial words written least significant byte first reproduce plain SHA-1.
  const std::string initial(
      "\x01\x23\x45\x67\x89\xAB\xCD\xEF\xFE\xDC\xBA\x98\x76\x54\x32\x10\xF0\xE1\xD2\xC3", 20);
  Sha1 sha;
  // The state must be exactly 20 bytes; 19 are refused below with false. Bytes 01 23 45 67 are
  // read as the word 0x67452301.
  ASSERT_TRUE(sha.SpecialInit(initial));
  sha.Transform("abc");
  sha.Complete();
  EXPECT_EQ(Hex(sha.HashValue()), "a9993e364706816aba3e25717850c26c9cd0d89d");

  Sha1 other;
  ASSERT_TRUE(other.SpecialInit(std::string(20, '\x11')));
  other.Complete();
  EXPECT_NE(other.HashValue(), Sha1Str(""));
  EXPECT_FALSE(Sha1().SpecialInit(std::string(19, 'x')));
}

// Every length 0..300 from unaligned starts, against OpenSSL.
TEST(Sha1Test, MatchesOpenSslForAllShortLengthsAndOffsets) {
  // The 8 spare bytes leave room for the largest case, offset 7 with length 300, which ends at
  // 307.
  const std::string data = RandomText(300 + 8, 3);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len = 0; len <= 300; ++len) {
      const std::string_view piece = std::string_view(data).substr(offset, len);
      // ASSERT stops at the first mismatch, which keeps one defect from printing up to 2408
      // failures.
      ASSERT_EQ(Sha1Str(piece), OpenSslSha1(piece)) << "offset " << offset << " len " << len;
    }
  }
}

// The portable and the SHA-extension compressions must agree on any chaining state.
TEST(Sha1Test, AcceleratedCompressionMatchesPortable) {
  // Running the SHA instructions on a processor without them would end the process, so this check
  // has to come first.
  if (!internal::CpuHasShaNi()) GTEST_SKIP() << "no SHA extensions on this CPU";
  // Only the portable routine takes the step constants as an argument; the SHA instructions have
  // SHA-1's own built in, so the two agree only with these four.
  constexpr uint32_t kSteps[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  std::mt19937 gen(5);
  for (size_t blocks = 1; blocks <= 9; ++blocks) {
    const std::string data = RandomText(64 * blocks + 1, static_cast<uint32_t>(blocks));
    uint32_t a[5];
    for (auto& w : a) w = gen();
    uint32_t b[5] = {a[0], a[1], a[2], a[3], a[4]};
    // Starting one byte in makes the input unaligned, and the extra byte allocated above keeps the
    // last block inside the buffer.
    const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + 1;
    internal::Sha1CompressPortable(a, p, blocks, kSteps);
    internal::Sha1CompressShaNi(b, p, blocks);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], b[i]) << "blocks " << blocks << " word " << i;
  }
}

// A message past 512 MiB: a 32-bit bit counter would wrap here. The stream is made chunk by
// chunk and fed to both hashes in the same odd-sized pieces.
TEST(Sha1Test, StreamLongerThan512MiBMatchesOpenSsl) {
  constexpr size_t kChunk = (1 << 20) + 13;
  // This is 537919495 bytes or 4303355960 bits, just over the 4294967296 that a 32-bit counter can
  // tell apart.
  constexpr uint64_t kTotal = (uint64_t{513} << 20) + 7;
  std::string chunk = RandomText(kChunk, 11);
  Sha1 ours;
  // The owning pointer frees the context even when an ASSERT below leaves the test early.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> theirs(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestInit_ex(theirs.get(), EVP_sha1(), nullptr), 1);
  uint64_t fed = 0;
  for (uint32_t round = 0; fed < kTotal; ++round) {
    // The round number is stamped into the chunk so that a repeated or lost chunk changes the
    // digest. There are 513 rounds, so the low byte alone would repeat after 256 and the next byte
    // is written as well.
    chunk[0] = static_cast<char>(round);
    chunk[kChunk / 2] = static_cast<char>(round >> 8);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, kTotal - fed));
    ours.Transform(chunk.data(), n);
    EVP_DigestUpdate(theirs.get(), chunk.data(), n);
    fed += n;
  }
  ours.Complete();
  unsigned char md[SHA_DIGEST_LENGTH];
  ASSERT_EQ(EVP_DigestFinal_ex(theirs.get(), md, nullptr), 1);
  EXPECT_EQ(ours.HashValue(), std::string(reinterpret_cast<char*>(md), sizeof md));
}

}  // namespace
}  // namespace taliq
