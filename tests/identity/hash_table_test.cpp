#include "identity/hash_table.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "identity/account_keys.h"

namespace taliq::identity {
namespace {

uint32_t ZlibCrc(std::string_view s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

size_t IndexOf(std::string_view name) {
  for (size_t i = 0; i < HashTable().size(); ++i) {
    if (HashTable()[i].algorithm_name == name) return i;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

TEST(HashTableTest, EntriesInTheirFixedOrder) {
  const char* kNames[] = {"SHA1",   "MD5",       "MD2",  "SHA256",     "SHA384",   "SHA512",
                          "SHA224", "RIPEMD160", "SSL3", "R3411_1994", "WHIRLPOOL"};
  const HashAlgorithm kAlgorithms[] = {
      HashAlgorithm::kSha1,         HashAlgorithm::kMd5,       HashAlgorithm::kMd2,
      HashAlgorithm::kSha256,       HashAlgorithm::kSha384,    HashAlgorithm::kSha512,
      HashAlgorithm::kSha224,       HashAlgorithm::kRipemd160, HashAlgorithm::kSsl3,
      HashAlgorithm::kGostR3411_94, HashAlgorithm::kWhirlpool};
  ASSERT_EQ(HashTable().size(), 11u);
  for (size_t i = 0; i < 11; ++i) {
    const SecurityItem& e = HashTable()[i];
    EXPECT_EQ(e.algorithm_name, kNames[i]);
    EXPECT_EQ(e.algorithm_id, kAlgorithms[i]);
    EXPECT_EQ(e.algorithm_hash, ZlibCrc(kNames[i])) << kNames[i];
    EXPECT_FALSE(e.iv);
  }
  EXPECT_EQ(HashTable()[0].algorithm_hash, 0x3EC9DD56u);
  EXPECT_EQ(HashTable()[2].algorithm_hash, 0xDBC11C00u);
}

TEST(HashTableTest, TextCrcUsesTheLowByteOfEachUnit) {
  EXPECT_EQ(TextCrc32(u"123456789"), 0xCBF43926u);
  EXPECT_EQ(TextCrc32(u""), 0u);
  EXPECT_EQ(TextCrc32(u"\u0141"), TextCrc32(u"A"));
  EXPECT_EQ(TextCrc32(u"\u0141"), ZlibCrc("A"));
}

TEST(HashTableTest, ChoiceByDistance) {
  const auto& t = HashTable();
  // Each entry's own CRC picks it, and so does a CRC one away.
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(ChooseHashEntry(t[i].algorithm_hash), i) << t[i].algorithm_name;
    EXPECT_EQ(ChooseHashEntry(t[i].algorithm_hash + 1), i) << t[i].algorithm_name;
  }
  // A CRC of 0 has no distance below its starting best of 0.
  EXPECT_EQ(ChooseHashEntry(0), 0u);
  // Near the top of the range the starting best (2^32 - crc) is small: entry 0 stays.
  EXPECT_EQ(ChooseHashEntry(0xFFFFFFF0u), 0u);
  EXPECT_EQ(ChooseHashEntry(0xEFF6263Eu), 0u);
}

TEST(HashTableTest, TiesGoToTheEarlierEntry) {
  const auto& t = HashTable();
  // MD5 (entry 1) and SHA512 (entry 5) are neighbours with an even gap; MD2 (entry 2) and
  // RIPEMD160 (entry 7) too, with the earlier entry above the later one.
  auto midpoint = [&](size_t a, size_t b) {
    return static_cast<uint32_t>((uint64_t{t[a].algorithm_hash} + t[b].algorithm_hash) / 2);
  };
  size_t md5 = IndexOf("MD5"), sha512 = IndexOf("SHA512");
  size_t md2 = IndexOf("MD2"), ripemd = IndexOf("RIPEMD160");
  ASSERT_EQ((t[md5].algorithm_hash + t[sha512].algorithm_hash) % 2, 0u);
  ASSERT_EQ((t[md2].algorithm_hash + t[ripemd].algorithm_hash) % 2, 0u);
  EXPECT_EQ(ChooseHashEntry(midpoint(md5, sha512)), md5);
  EXPECT_EQ(ChooseHashEntry(midpoint(md5, sha512) + 1), sha512);
  EXPECT_EQ(ChooseHashEntry(midpoint(md2, ripemd)), md2);
  EXPECT_EQ(ChooseHashEntry(midpoint(md2, ripemd) - 1), ripemd);
  // A tie with the starting best keeps entry 0: the CRC is as far from MD2 as from 2^32.
  uint32_t top_tie = static_cast<uint32_t>(((uint64_t{1} << 32) + t[md2].algorithm_hash) / 2);
  EXPECT_EQ(ChooseHashEntry(top_tie), 0u);
  EXPECT_EQ(ChooseHashEntry(top_tie - 1), md2);
}

TEST(HashTableTest, InputsHittingEveryAlgorithm) {
  struct Case {
    const char* input;
    const char* algorithm;
    size_t hex_length;
  };
  const Case kCases[] = {
      {"key15", "SHA1", 40},       {"key32", "MD5", 32},       {"key11", "MD2", 32},
      {"key1", "SHA256", 64},      {"key53", "SHA384", 96},    {"key0", "SHA512", 128},
      {"key10", "SHA224", 56},     {"key29", "RIPEMD160", 40}, {"key12", "SSL3", 72},
      {"key43", "R3411_1994", 64}, {"key2", "WHIRLPOOL", 128},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    std::u16string wide(c.input, c.input + std::char_traits<char>::length(c.input));
    size_t chosen = ChooseHashEntry(TextCrc32(wide));
    EXPECT_EQ(HashTable()[chosen].algorithm_name, c.algorithm);
    // The digest runs over the UTF-16LE bytes of the text.
    std::string utf16le;
    for (char16_t u : wide) {
      utf16le += static_cast<char>(u & 0xFF);
      utf16le += static_cast<char>(u >> 8);
    }
    EXPECT_EQ(KeyDigest(wide), Digest(HashTable()[chosen].algorithm_id, utf16le));
    EXPECT_EQ(KeyToUID(c.input).size(), c.hex_length);
  }
}

}  // namespace
}  // namespace taliq::identity
