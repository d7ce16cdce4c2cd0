/*
 * Compares Digest and DigestSize with known answers and with a table of sizes written out by hand.
 * Hex turns raw digest bytes into text so that they can be matched against the literals in
 * kVectors, which the first test walks row by row. The second test needs no known answers: it pins
 * the length for each listed algorithm. The tests share only constant data, so they can run in any
 * order.
 */
#include "identity/digests.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>


namespace taliq::identity {
namespace {

// Gives two lowercase digits per byte, high half first, and an empty string for empty input. The
// case matters because the result is compared as text with the table.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // The cast keeps the index in range where char is signed. Byte 0xda gives 13 and then 10, so
    // "da"; as a signed char it would be -38, and shifting that right by 4 gives -3, an index
    // before the start of kDigits.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

// One known answer. The input is hashed as its plain bytes with no terminating zero, and hex must
// be lowercase with two characters per digest byte, so a 20-byte SHA-1 answer has 40.
struct Vector {
  HashAlgorithm algorithm;
  std::string input;
  std::string hex;
};

// At 56 bytes this text is just too long for one 64-byte block of SHA-1, SHA-224 or SHA-256: the
// padding adds a marker byte and an 8-byte length, and 56 + 1 + 8 is 65. It therefore exercises
// the step from one block to the next, which "abc" does not reach.
constexpr std::string_view kTwoBlock56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// Known answers from the standards: RFC 1319 (MD2), RFC 1321 (MD5), FIPS 180 (SHA family),
// the RIPEMD-160 authors' test set, the NESSIE/ISO 10118-3 set (Whirlpool) and, for
// GOST R 34.11-94 with the test parameter set that libgcrypt's GCRY_MD_GOSTR3411_94 uses, the
// two examples of RFC 5831 section 7.3 and the empty-text answer of the same parameter set.
const Vector kVectors[] = {
    {HashAlgorithm::kMd2, "", "8350e5a3e24c153df2275c9f80692773"},
    {HashAlgorithm::kMd2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {HashAlgorithm::kMd2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {HashAlgorithm::kMd2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {HashAlgorithm::kMd2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {HashAlgorithm::kMd2, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "da33def2a42df13975352846c30338cd"},
    {HashAlgorithm::kMd2,
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {HashAlgorithm::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {HashAlgorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {HashAlgorithm::kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {HashAlgorithm::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {HashAlgorithm::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HashAlgorithm::kSha1, std::string(kTwoBlock56), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {HashAlgorithm::kSha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {HashAlgorithm::kSha224, std::string(kTwoBlock56),
     "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {HashAlgorithm::kSha256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HashAlgorithm::kSha256, std::string(kTwoBlock56),
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {HashAlgorithm::kSha384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
     "8086072ba1e7cc2358baeca134c825a7"},
    {HashAlgorithm::kSha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {HashAlgorithm::kRipemd160, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {HashAlgorithm::kRipemd160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {HashAlgorithm::kRipemd160, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {HashAlgorithm::kWhirlpool, "",
     "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a7"
     "3e83be698b288febcf88e3e03c4f0757ea8964e59b63d93708b138cc42a66eb3"},
    {HashAlgorithm::kWhirlpool, "a",
     "8aca2602792aec6f11a67206531fb7d7f0dff59413145e6973c45001d0087b42"
     "d11bc645413aeff63a42391a39145a591a92200d560195e53b478584fdae231a"},
    {HashAlgorithm::kWhirlpool, "abc",
     "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c"
     "7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5"},
    {HashAlgorithm::kGostR3411_94, "This is message, length=32 bytes",
     "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
    {HashAlgorithm::kGostR3411_94, "Suppose the original message has length = 50 bytes",
     "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
    {HashAlgorithm::kGostR3411_94, "",
     "ce85b99cc46752fffee35cab9a7b0278abb4c2d2055cff685af4912c49490f8d"},
    // "SSL3" is MD5 followed by SHA-1, so its answers are the two published ones joined.
    {HashAlgorithm::kSsl3, "abc",
     "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HashAlgorithm::kSsl3, "",
     "d41d8cd98f00b204e9800998ecf8427eda39a3ee5e6b4b0d3255bfef95601890afd80709"},
};

TEST(DigestsTest, PublishedVectors) {
  for (const Vector& v : kVectors) {
    // Both checks below report the same way for every row, so the trace adds the algorithm's enum
    // number and the input to a failure. They are EXPECTs, so one wrong row does not hide the rows
    // after it.
    SCOPED_TRACE(testing::Message() << "algorithm " << static_cast<int>(v.algorithm) << " input \""
                                    << v.input << "\"");
    std::string d = Digest(v.algorithm, v.input);
    EXPECT_EQ(d.size(), DigestSize(v.algorithm));
    EXPECT_EQ(Hex(d), v.hex);
  }
}

// The sizes stand here as literals because the vector test only shows that Digest and DigestSize
// agree with each other. The 36 of kSsl3 is 16 bytes of MD5 plus 20 of SHA-1. An algorithm added
// later is not covered until it gets a row.
TEST(DigestsTest, SizesOfEveryAlgorithm) {
  const std::pair<HashAlgorithm, size_t> kSizes[] = {
      {HashAlgorithm::kSha1, 20},      {HashAlgorithm::kMd5, 16},
      {HashAlgorithm::kMd2, 16},       {HashAlgorithm::kSha256, 32},
      {HashAlgorithm::kSha384, 48},    {HashAlgorithm::kSha512, 64},
      {HashAlgorithm::kSha224, 28},    {HashAlgorithm::kRipemd160, 20},
      {HashAlgorithm::kSsl3, 36},      {HashAlgorithm::kGostR3411_94, 32},
      {HashAlgorithm::kWhirlpool, 64},
  };
  for (auto [algorithm, size] : kSizes) {
    EXPECT_EQ(DigestSize(algorithm), size);
    EXPECT_EQ(Digest(algorithm, "size").size(), size);
  }
}

}  // namespace
}  // namespace taliq::identity
