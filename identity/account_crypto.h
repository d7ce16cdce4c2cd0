// The account's key pairs: an Ed25519 signing pair and an X25519 sealing pair, both derived
// from the account secret (the remote identifier of account_keys.h) with HKDF-SHA256 under
// labels of their own. Every device of the account derives the same keys, so nothing new is
// stored or sent between them; the public halves travel to contacts and the signing half to
// the supernodes that check logins.
//
// The curve work is libsodium's. Secrets are wiped when a key pair is destroyed.
//
// Thread safety: the functions are pure; AccountKeyCache takes a lock; a key pair is
// immutable once made, so any thread may use one.
#ifndef TALIQ_IDENTITY_ACCOUNT_CRYPTO_H_
#define TALIQ_IDENTITY_ACCOUNT_CRYPTO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace taliq::identity {

inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSigningSecretBytes = 64;
inline constexpr size_t kSealingSecretBytes = 32;
inline constexpr size_t kSignatureBytes = 64;

using PublicKey = std::array<uint8_t, kPublicKeyBytes>;

// The public halves of an account's two pairs, as a contact stores them.
struct ContactKeys {
  PublicKey sign{};
  PublicKey box{};

  friend bool operator==(const ContactKeys&, const ContactKeys&) = default;
};

class AccountKeyPair {
 public:
  AccountKeyPair() = default;
  AccountKeyPair(const AccountKeyPair&) = default;
  AccountKeyPair& operator=(const AccountKeyPair&) = default;
  ~AccountKeyPair();

  PublicKey sign_public{};
  std::array<uint8_t, kSigningSecretBytes> sign_secret{};
  PublicKey box_public{};
  std::array<uint8_t, kSealingSecretBytes> box_secret{};

  ContactKeys Public() const { return {sign_public, box_public}; }
};

// The key pairs of `account_secret`; nothing for an empty secret or when libsodium cannot
// start.
std::optional<AccountKeyPair> DeriveAccountKeys(std::string_view account_secret);

// The 64-byte Ed25519 signature of `message`.
std::string Sign(const AccountKeyPair& keys, std::string_view message);
// Whether `signature` (64 bytes) signs `message` under `sign_public`.
bool Verify(const PublicKey& sign_public, std::string_view message, std::string_view signature);

// A public key as the contact table keeps it: Base64 of its 32 bytes (44 characters).
std::string KeyText(const PublicKey& key);
// The key of such a text; nothing for anything else (not strict Base64, another length).
std::optional<PublicKey> ReadKeyText(std::string_view text);

// The key pair of the last secret asked for, derived once per secret.
class AccountKeyCache {
 public:
  // Null for an empty secret.
  std::shared_ptr<const AccountKeyPair> For(const std::string& account_secret);

 private:
  std::mutex mutex_;
  std::string secret_;
  std::shared_ptr<const AccountKeyPair> keys_;
};

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_ACCOUNT_CRYPTO_H_
