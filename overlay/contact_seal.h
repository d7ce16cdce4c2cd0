// Contact texts sealed end to end between two accounts that hold each other's public keys
// (identity/account_crypto.h), so the supernodes relay texts they can neither read nor forge.
//
// Wire form: "e2e|" and the Base64 (RFC 4648, "=" padding, strict) of
//   [u8 version = 1]
//   [32-byte sealing key E: an X25519 public key the sender made for a while]
//   [i64 LE Unix seconds at which E was made]
//   [u8 sender PIN length][sender PIN]
//   [64-byte Ed25519 signature, under the sender's account signing key, of the statement
//    "taliq e2e key v1" [u8 PIN length][PIN][E][time]]
//   [24-byte nonce]
//   [16-byte tag][ciphertext]: the text in libsodium's crypto_box under X25519 of E's secret
//    and the recipient's sealing key (XSalsa20-Poly1305)
// Every byte counts: another E or nonce, or an altered tag or ciphertext, does not open;
// another PIN, time or E fails the signature. The signature vouches for E, and only E's
// holder can seal under it, so each text is the sender's. A sender makes a new E every
// kSealingKeyLifetime seconds; a receiver checks each signed E once and keeps the result.
//
// The contact request and its acceptance carry the sender's keys as a last field
// "keys=" + Base64(signing key, sealing key) (ContactKeysField).
//
// Thread safety: the free functions are pure. A ContactSeal guards its keys and caches with a
// mutex; any thread may seal or open.
#ifndef TALIQ_OVERLAY_CONTACT_SEAL_H_
#define TALIQ_OVERLAY_CONTACT_SEAL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "identity/account_crypto.h"

namespace taliq::overlay {

inline constexpr std::string_view kContactSealPrefix = "e2e|";
inline constexpr std::string_view kKeysFieldPrefix = "keys=";
inline constexpr uint8_t kContactSealVersion = 1;
inline constexpr size_t kContactNonceBytes = 24;
inline constexpr size_t kContactTagBytes = 16;
// How long a sender seals under one key E before it makes the next.
inline constexpr int64_t kSealingKeyLifetime = 10 * 60;
// Checked keys and shared keys kept per ContactSeal.
inline constexpr size_t kContactSealCache = 256;

// Whether `text` is in the sealed contact form (begins with "e2e|").
bool IsContactSealed(std::string_view text);

// "keys=" and the Base64 of the 64 bytes of `keys` (signing key, then sealing key).
std::string ContactKeysField(const identity::ContactKeys& keys);
// The keys of such a field; nothing for anything else.
std::optional<identity::ContactKeys> ReadContactKeysField(std::string_view field);

// The parts of a sealed contact text, as read; nothing is checked but the layout.
struct ContactSealedParts {
  identity::PublicKey sealing_key{};
  int64_t key_time = 0;
  std::string sender_pin;
  std::string signature;
  std::string nonce;
  std::string boxed;  // tag and ciphertext
  // The signed statement, rebuilt from the fields above.
  std::string Statement() const;
};

enum class ContactSealError : uint8_t {
  kOk,
  kNotSealed,    // no "e2e|" head
  kBadEncoding,  // not canonical Base64
  kBadVersion,
  kTooShort,     // a field runs past the end
  kNoKeys,       // this side has no key pair
  kWrongSender,  // the PIN inside is not the one the text came from
  kBadSignature,
  kRefused,      // the box does not open: another key, or altered bytes
};

// Reads the layout of a sealed contact text into `parts`. Never throws on bad input.
ContactSealError ReadContactSealed(std::string_view text, ContactSealedParts* parts);

// The statement a sender signs for its sealing key `e` made at `time`.
std::string SealingKeyStatement(std::string_view sender_pin, const identity::PublicKey& e,
                                int64_t time);

using AccountKeySource = std::function<std::shared_ptr<const identity::AccountKeyPair>()>;

struct ContactSealOptions {
  // This account's key pairs; null while nobody is signed in.
  AccountKeySource keys;
  // Unix seconds; empty: the system clock.
  std::function<int64_t()> clock = {};
};

class ContactSeal {
 public:
  explicit ContactSeal(ContactSealOptions options);
  // Wipes the secrets it holds.
  ~ContactSeal();
  ContactSeal(const ContactSeal&) = delete;
  ContactSeal& operator=(const ContactSeal&) = delete;

  // The sealed form of `text` from `own_pin` to the contact whose sealing key is
  // `contact_box`; nothing without own keys or when the contact's key is unusable.
  std::optional<std::string> Seal(std::string_view own_pin, const identity::PublicKey& contact_box,
                                  std::string_view text);

  // Opens `text`, which the supernode stamped as coming from `sender_pin`, whose stored keys
  // are `sender`; on kOk `*out` holds the text.
  ContactSealError Open(std::string_view text, std::string_view sender_pin,
                        const identity::ContactKeys& sender, std::string* out);

  // This account's keys field; empty without own keys.
  std::string KeysField();

 private:
  struct SealingKey {
    identity::PublicKey public_key{};
    std::array<uint8_t, 32> secret{};
    int64_t time = 0;
    std::string pin;
    identity::PublicKey account{};  // the signing key that signed it
    std::string signature;
  };

  int64_t Now() const;
  // The current sealing key for `pin` and `keys`, made anew when it is too old or belongs to
  // another account or PIN. Under mutex_.
  const SealingKey& CurrentKey(std::string_view pin, const identity::AccountKeyPair& keys);
  // A bounded map's insert: the oldest entry goes when it is full.
  template <typename Value>
  static void Remember(std::unordered_map<std::string, Value>& map, std::deque<std::string>& order,
                       std::string key, Value value);

  ContactSealOptions options_;
  std::mutex mutex_;
  std::optional<SealingKey> sealing_;
  // Sender side: the shared key of the current E with each contact's sealing key.
  std::unordered_map<std::string, std::array<uint8_t, 32>> send_keys_;
  std::deque<std::string> send_order_;
  // Receiver side: shared keys by (own sealing key, E), and the signed statements found good
  // (signing key, statement and signature).
  std::unordered_map<std::string, std::array<uint8_t, 32>> open_keys_;
  std::deque<std::string> open_order_;
  std::unordered_map<std::string, bool> checked_;
  std::deque<std::string> checked_order_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_CONTACT_SEAL_H_
