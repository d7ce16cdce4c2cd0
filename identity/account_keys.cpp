/*
 * Turns texts into identifiers by hashing. Both KeyToUID (hex text) and KeyToPIN (8 characters)
 * start from KeyDigest, and the file names are KeyToUID results split into groups. CalculateKeys
 * chains them: the credentials give remote_uid, its hex text gives local_uid, and that gives the
 * PIN and the lock names. No state is kept between calls.
 */
#include "identity/account_keys.h"

#include <cstdint>

#include "foundation/encodings.h"
#include "foundation/text_clean.h"
#include "foundation/text_utf8.h"
#include "identity/hash_table.h"

namespace taliq::identity {
namespace {

std::string NameOf(std::string_view text, std::string_view suffix) {
  std::string input(text);
  input += suffix;
  return SplitHex(KeyToUID(input));
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string KeyToUID(std::string_view key) { return BytesToHex(KeyDigest(Utf16FromUtf8(key))); }

// The running value a carries the remainder of one character into the next, so every character
// depends on the bytes before it. Byte 200 gives '1' + 200 % 9 = '3' and leaves 22; a next byte of
// 10 makes 22 * 256 + 10 = 5642, which is even, so kUpper[5642 % 26] = 'A', leaving 208.
std::string KeyToPIN(std::string_view key) {
  static constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
  static constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string d = KeyDigest(Utf16FromUtf8(key));
  std::string pin;
  uint32_t a = 0;
  // The digest is read backwards from its second-to-last byte; the last byte is not used.
  for (size_t i = 0; i < 8; ++i) {
    // The shortest digest has 16 bytes, so the lowest index read is 7. From the seventh byte on
    // the product can pass 2^32 and wraps, so the 32-bit unsigned type is part of the result.
    a = a * 256u + static_cast<uint8_t>(d[d.size() - 2 - i]);
    if (i % 2 == 0) {
      pin += static_cast<char>('1' + a % 9);
      a /= 9;
    } else {
      pin += ((a & 1) ? kLower : kUpper)[a % 26];
      a /= 27;
    }
  }
  return pin;
}

std::optional<AccountKeys> CalculateKeys(std::string_view username, std::string_view password,
                                         bool authorised) {
  if (authorised || username == password) return std::nullopt;
  std::string s;
  // The order depends on the combined length in UTF-16 code units.
  size_t length = Utf16FromUtf8(username).size() + Utf16FromUtf8(password).size();
  // "ab" with "cde" has length 5 and hashes "abcde"; "ab" with "cd" has length 4 and hashes
  // "cdab".
  if (length % 2 == 1) {
    s = std::string(username) + std::string(password);
  } else {
    s = std::string(password) + std::string(username);
  }
  AccountKeys keys;
  keys.remote_uid = KeyToUID(s);
  keys.local_uid = KeyToUID(keys.remote_uid);
  keys.personal_pin = KeyToPIN(keys.local_uid);
  for (size_t i = 0; i < kSyncLockCount; ++i) {
    keys.remote_sync_lock[i].PGP = SplitHex(KeyToUID(std::to_string(i) + keys.local_uid));
    keys.remote_sync_lock[i].Key = keys.remote_uid;
  }
  return keys;
}

std::string LocalSettingsName(std::string_view device_id) { return SplitHex(KeyToUID(device_id)); }

std::string LocalToPGP(std::string_view filename, std::string_view device_id) {
  return NameOf(filename, device_id);
}

std::string PINToAvatar(std::string_view pin) { return NameOf(pin, kAvatarSuffix); }

std::string PINToPIN(std::string_view pin) { return NameOf(pin, kReferenceSuffix); }

std::string PINToProfile(std::string_view profile) { return NameOf(profile, kProfileSuffix); }

std::string PINToCache(std::string_view full_path) {
  std::string input(full_path);
  input += kCacheSuffix;
  // Even the shortest digest gives 32 hex digits, so 20 are there to take.
  return SplitHex(KeyToUID(input).substr(0, 20));
}

bool pin_validate(std::string_view pin) {
  if (pin.size() != 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    bool ok = i % 2 == 0 ? (pin[i] >= '0' && pin[i] <= '9') : IsAsciiLetter(pin[i]);
    if (!ok) return false;
  }
  return true;
}

}  // namespace taliq::identity
