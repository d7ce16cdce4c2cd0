// The hash table of the account-identifier derivation: eleven hash functions, each keyed by
// the CRC-32 of its name, and the rule that picks one for a given text.
//
// Every device of a user and the supernodes' file store derive the same names from the same
// texts, so the entries, their order (which breaks ties) and the choice rule never change.
//
// Thread safety: the table is an immutable constant; every function may be called from any
// thread.
#ifndef TALIQ_IDENTITY_HASH_TABLE_H_
#define TALIQ_IDENTITY_HASH_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "identity/digests.h"

namespace taliq::identity {

// One entry of the hash table.
struct SecurityItem {
  HashAlgorithm algorithm_id;
  // The CRC-32 of algorithm_name.
  uint32_t algorithm_hash;
  std::string_view algorithm_name;
  // Unused by the derivation; false in every entry.
  bool iv;
};

inline constexpr size_t kHashTableSize = 11;

// The entries in their fixed order: "SHA1", "MD5", "MD2", "SHA256", "SHA384", "SHA512",
// "SHA224", "RIPEMD160", "SSL3", "R3411_1994", "WHIRLPOOL".
const std::array<SecurityItem, kHashTableSize>& HashTable();

// The CRC-32 of a text as the derivation sees it: over the low byte of each UTF-16 code unit,
// so characters above U+00FF count by their low byte only.
uint32_t TextCrc32(std::u16string_view text);

// The position in HashTable() of the entry chosen for a text whose TextCrc32 is `crc`: the
// entry whose algorithm_hash is nearest to `crc`, the earlier entry on a tie, and entry 0 when
// no entry is nearer than 2^32 - crc (so a CRC of 0 always picks entry 0).
size_t ChooseHashEntry(uint32_t crc);

// The digest of `text` by the entry chosen for it: the chosen hash over the text's UTF-16
// code units in little-endian order, without terminator or byte-order mark.
std::string KeyDigest(std::u16string_view text);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_HASH_TABLE_H_
