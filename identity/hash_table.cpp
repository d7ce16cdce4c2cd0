/*
 * Picks a hash function from the text itself and applies it. KeyDigest takes the CRC-32 of the
 * text's low bytes, finds the table entry with the nearest name CRC, and hashes the full UTF-16
 * bytes with that entry's algorithm.
 */
#include "identity/hash_table.h"

#include "foundation/checksums.h"

namespace taliq::identity {
namespace {

SecurityItem Entry(HashAlgorithm algorithm, std::string_view name) {
  return SecurityItem{algorithm, Crc32(name), name, false};
}

}  // namespace

const std::array<SecurityItem, kHashTableSize>& HashTable() {
  static const std::array<SecurityItem, kHashTableSize> table = {
      Entry(HashAlgorithm::kSha1, "SHA1"),
      Entry(HashAlgorithm::kMd5, "MD5"),
      Entry(HashAlgorithm::kMd2, "MD2"),
      Entry(HashAlgorithm::kSha256, "SHA256"),
      Entry(HashAlgorithm::kSha384, "SHA384"),
      Entry(HashAlgorithm::kSha512, "SHA512"),
      Entry(HashAlgorithm::kSha224, "SHA224"),
      Entry(HashAlgorithm::kRipemd160, "RIPEMD160"),
      Entry(HashAlgorithm::kSsl3, "SSL3"),
      Entry(HashAlgorithm::kGostR3411_94, "R3411_1994"),
      Entry(HashAlgorithm::kWhirlpool, "WHIRLPOOL"),
  };
  return table;
}

uint32_t TextCrc32(std::u16string_view text) {
  std::string low(text.size(), '\0');
  // U+0141 counts as 0x41 here, just like "A", so both texts get the same hash function; KeyDigest
  // still hashes different bytes for them.
  for (size_t i = 0; i < text.size(); ++i) low[i] = static_cast<char>(text[i] & 0xFF);
  return Crc32(low);
}

size_t ChooseHashEntry(uint32_t crc) {
  uint32_t best = 0u - crc;  // 2^32 - crc, wrapping to 0 for a CRC of 0
  size_t chosen = 0;
  const auto& table = HashTable();
  for (size_t i = 0; i < table.size(); ++i) {
    uint32_t h = table[i].algorithm_hash;
    // The plain distance, not one around the 32-bit circle: 0xFFFFFFF0 and 5 are 0xFFFFFFEB apart,
    // not 21.
    uint32_t d = h > crc ? h - crc : crc - h;
    // Strictly less, so the earlier entry wins a tie. For a CRC of 0xFFFFFFF0 best starts at 16,
    // and an entry must be nearer than that to replace entry 0.
    if (d < best) {
      best = d;
      chosen = i;
    }
  }
  return chosen;
}

std::string KeyDigest(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return Digest(HashTable()[ChooseHashEntry(TextCrc32(text))].algorithm_id, bytes);
}

}  // namespace taliq::identity
