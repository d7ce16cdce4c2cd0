/*
 * Derives an account's signing and sealing keys from one secret, signs and verifies messages, and
 * converts public keys to and from text. DeriveAccountKeys runs HKDF twice: one output seeds the
 * Ed25519 pair, the other is the X25519 secret itself. AccountKeyCache puts a lock and a one-entry
 * memory in front of that derivation.
 */
#include "identity/account_crypto.h"

#include <sodium.h>

#include <cstring>

#include "foundation/base64.h"
#include "identity/hkdf.h"

namespace taliq::identity {
namespace {

// Fixed labels of the derivation: they keep these keys apart from every other key made from
// the same secret (the own-device seal's among them). Not secrets; changing one changes every
// account's keys.
constexpr std::string_view kSalt = "taliq.account.keys";
// Secret and salt are the same for both derivations, so these two labels alone make the outputs
// differ.
constexpr std::string_view kSigningInfo = "ed25519 signing v1";
constexpr std::string_view kSealingInfo = "x25519 sealing v1";

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// sodium_memzero is not optimised away as a plain memset might be. Each copy of a pair wipes its
// own secrets.
AccountKeyPair::~AccountKeyPair() {
  sodium_memzero(sign_secret.data(), sign_secret.size());
  sodium_memzero(box_secret.data(), box_secret.size());
}

std::optional<AccountKeyPair> DeriveAccountKeys(std::string_view account_secret) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (account_secret.empty() || sodium_init() < 0) return std::nullopt;
  std::optional<std::string> seed =
      HkdfSha256(account_secret, kSalt, kSigningInfo, crypto_sign_SEEDBYTES);
  std::optional<std::string> box = HkdfSha256(account_secret, kSalt, kSealingInfo,
                                              kSealingSecretBytes);
  AccountKeyPair keys;
  bool ok = seed && box &&
            crypto_sign_seed_keypair(keys.sign_public.data(), keys.sign_secret.data(),
                                     Bytes(*seed)) == 0;
  if (ok) {
    // The bytes are stored unclamped; crypto_scalarmult_base clamps its own copy of the scalar.
    std::memcpy(keys.box_secret.data(), box->data(), keys.box_secret.size());
    ok = crypto_scalarmult_base(keys.box_public.data(), keys.box_secret.data()) == 0;
  }
  // The intermediate secrets are wiped before the result is tested, so the failure path clears
  // them too.
  if (seed) sodium_memzero(seed->data(), seed->size());
  if (box) sodium_memzero(box->data(), box->size());
  if (!ok) return std::nullopt;
  return keys;
}

std::string Sign(const AccountKeyPair& keys, std::string_view message) {
  std::string signature(kSignatureBytes, '\0');
  // The length output is not needed: a detached Ed25519 signature has 64 bytes.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       Bytes(message), message.size(), keys.sign_secret.data());
  return signature;
}

bool Verify(const PublicKey& sign_public, std::string_view message, std::string_view signature) {
  // The size is checked first because the libsodium call takes no signature length and reads 64
  // bytes.
  return signature.size() == kSignatureBytes && sodium_init() >= 0 &&
         crypto_sign_verify_detached(Bytes(signature), Bytes(message), message.size(),
                                     sign_public.data()) == 0;
}

std::string KeyText(const PublicKey& key) {
  return base64::Encode(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<PublicKey> ReadKeyText(std::string_view text) {
  if (text.size() != base64::EncodedSize(kPublicKeyBytes)) return std::nullopt;
  const std::optional<std::string> bytes = base64::DecodeStrict(text);
  // The text length alone does not settle the size: 44 Base64 characters hold 33, 32 or 31 bytes
  // with zero, one or two padding signs.
  if (!bytes || bytes->size() != kPublicKeyBytes) return std::nullopt;
  PublicKey key;
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

std::shared_ptr<const AccountKeyPair> AccountKeyCache::For(const std::string& account_secret) {
  if (account_secret.empty()) return nullptr;
  // Held through the derivation, so threads asking for the same new secret at once derive it only
  // once.
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the latest secret is remembered: asking for A, A, B, A derives three times. Callers
  // holding the replaced pair keep it alive through their shared pointer.
  if (keys_ == nullptr || account_secret != secret_) {
    std::optional<AccountKeyPair> keys = DeriveAccountKeys(account_secret);
    // A failed derivation leaves the previous secret and pair cached together.
    if (!keys) return nullptr;
    keys_ = std::make_shared<const AccountKeyPair>(*keys);
    secret_ = account_secret;
  }
  return keys_;
}

}  // namespace taliq::identity
