// Account identifiers, the PIN, the profile passphrase and the file names derived from texts.
//
// Nothing here is ever stored: the identifiers of an account are computed from the user name
// and the password at each sign-in, and the network and cache names from their inputs. Every
// device of a user and the supernodes' file store rely on getting exactly the same results,
// so each step is fixed. Texts are UTF-8; the derivation works on their UTF-16 code units.
//
// Thread safety: pure functions over the immutable hash table; callable from any thread.
#ifndef TALIQ_IDENTITY_ACCOUNT_KEYS_H_
#define TALIQ_IDENTITY_ACCOUNT_KEYS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace taliq::identity {

// A file-name base (upper-case hex digits in blank-separated groups of four) and the key that
// belongs to it.
struct StorageSecurity {
  std::string PGP;
  std::string Key;

  friend bool operator==(const StorageSecurity&, const StorageSecurity&) = default;
};

inline constexpr size_t kSyncLockCount = 7;

// What CalculateKeys derives for an account.
struct AccountKeys {
  std::string remote_uid;
  std::string local_uid;
  // The 8-character PIN by which contacts and supernodes know the user.
  std::string personal_pin;
  // Entry 0 names the profile files (PGP) and holds the profile passphrase (Key).
  std::array<StorageSecurity, kSyncLockCount> remote_sync_lock;
};

// The fixed one-word suffixes of the network and cache names; the same on every device and
// for every supernode that stores the files.
inline constexpr std::string_view kAvatarSuffix = "Avatar";
inline constexpr std::string_view kReferenceSuffix = "Reference";
inline constexpr std::string_view kProfileSuffix = "Profile";
inline constexpr std::string_view kCacheSuffix = "Cache";

// The account-identifier hash of `key`: the digest of the hash function chosen for it by the
// hash table, as upper-case hexadecimal (32 to 128 digits).
std::string KeyToUID(std::string_view key);

// The 8-character PIN made from `key`: digits "1" to "9" at positions 0, 2, 4 and 6, ASCII
// letters at positions 1, 3, 5 and 7.
std::string KeyToPIN(std::string_view key);

// Derives the account's identifiers from its credentials. Refuses (nullopt) while a sign-in
// is authorised (`authorised`) and when the user name equals the password.
std::optional<AccountKeys> CalculateKeys(std::string_view username, std::string_view password,
                                         bool authorised);

// The base name of this computer's settings database, from its device identifier.
std::string LocalSettingsName(std::string_view device_id);

// The name of a local file bound to this device (the overlay's node and index files).
std::string LocalToPGP(std::string_view filename, std::string_view device_id);

// The network names (without ".pgp") of a PIN's avatar file and reference marker, and of a
// user name's profile marker (callers pass the user name in lower case).
std::string PINToAvatar(std::string_view pin);
std::string PINToPIN(std::string_view pin);
std::string PINToProfile(std::string_view profile);

// The cache name of a remote path: five groups of four hex digits.
std::string PINToCache(std::string_view full_path);

// Whether `pin` has the form of a PIN: 8 characters, decimal digits "0" to "9" at positions
// 0, 2, 4 and 6, ASCII letters at positions 1, 3, 5 and 7.
bool pin_validate(std::string_view pin);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_ACCOUNT_KEYS_H_
