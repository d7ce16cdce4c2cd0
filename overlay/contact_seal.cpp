/*
 * Seals texts for a contact and opens those a contact has sealed, using libsodium boxes. The
 * sender's box key is a temporary one, and the account's signing key signs a statement that ties
 * it to the PIN and a time. Seal fetches or renews that key, derives a secret shared with the
 * contact and writes key, statement fields and signature in front of the box. Open splits the text
 * again, checks PIN and signature and then derives the same secret from its own side. Derived
 * secrets and signature results are kept in bounded maps, which Seal and Open use under one mutex.
 */
#include "overlay/contact_seal.h"

#include <sodium.h>

#include <chrono>
#include <cstring>

#include "foundation/base64.h"
#include "overlay/seal.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay {
namespace {

// Heads the signed statement, so a signature made for another purpose with the same key does not
// fit here. Changing it makes existing signatures fail.
constexpr std::string_view kStatementHead = "taliq e2e key v1";
constexpr size_t kKeysBytes = 2 * identity::kPublicKeyBytes;

const unsigned char* U(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* U(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

std::string_view View(const identity::PublicKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// Takes `count` bytes off the front of `rest`; false when fewer are left.
bool Take(std::string_view& rest, size_t count, std::string_view* out) {
  // On failure rest and out stay as they were.
  if (rest.size() < count) return false;
  *out = rest.substr(0, count);
  rest.remove_prefix(count);
  return true;
}

}  // namespace

bool IsContactSealed(std::string_view text) { return text.starts_with(kContactSealPrefix); }

// The signing key comes first and the box key second; ReadContactKeysField splits the bytes in the
// same order.
std::string ContactKeysField(const identity::ContactKeys& keys) {
  std::string bytes(View(keys.sign));
  bytes += View(keys.box);
  return std::string(kKeysFieldPrefix) + base64::Encode(bytes);
}

std::optional<identity::ContactKeys> ReadContactKeysField(std::string_view field) {
  if (!field.starts_with(kKeysFieldPrefix)) return std::nullopt;
  field.remove_prefix(kKeysFieldPrefix.size());
  // Testing the length first refuses an oversized field without decoding it. The decoded size
  // needs its own test, since padded base64 gives 88 characters for 64, 65 and 66 bytes alike.
  if (field.size() != base64::EncodedSize(kKeysBytes)) return std::nullopt;
  const std::optional<std::string> bytes = base64::DecodeStrict(field);
  if (!bytes || bytes->size() != kKeysBytes) return std::nullopt;
  identity::ContactKeys keys;
  std::memcpy(keys.sign.data(), bytes->data(), keys.sign.size());
  std::memcpy(keys.box.data(), bytes->data() + keys.sign.size(), keys.box.size());
  return keys;
}

std::string SealingKeyStatement(std::string_view sender_pin, const identity::PublicKey& e,
                                int64_t time) {
  std::string statement(kStatementHead);
  // The PIN's length goes in as one byte, so PIN and key cannot run into each other in the signed
  // bytes. Seal refuses PINs over 255 bytes for this reason.
  statement += static_cast<char>(sender_pin.size());
  statement += sender_pin;
  statement += View(e);
  wire::PutI64(statement, time);
  return statement;
}

std::string ContactSealedParts::Statement() const {
  return SealingKeyStatement(sender_pin, sealing_key, key_time);
}

// Splits the decoded bytes in the order Seal writes them: version, sealing key, time, PIN length,
// PIN, signature, nonce, box. With 32-byte keys, 64-byte signatures and a PIN of 8 bytes, the
// nonce starts at 1 + 32 + 8 + 1 + 8 + 64 = 114. Nothing is written to parts until all pieces are
// there, and the signature is not checked here.
ContactSealError ReadContactSealed(std::string_view text, ContactSealedParts* parts) {
  if (!IsContactSealed(text)) return ContactSealError::kNotSealed;
  const std::optional<std::string> body = base64::DecodeStrict(text.substr(kContactSealPrefix.size()));
  if (!body) return ContactSealError::kBadEncoding;
  std::string_view rest = *body;
  std::string_view version, e, time, pin_length, pin, signature, nonce;
  if (!Take(rest, 1, &version)) return ContactSealError::kTooShort;
  if (static_cast<uint8_t>(version[0]) != kContactSealVersion) return ContactSealError::kBadVersion;
  // The chain stops at the first missing piece, so pin_length[0] is read only after its byte was
  // taken. The cast keeps a length of 200 from turning negative where char is signed. A box of
  // exactly the tag's size is accepted: it holds an empty text.
  if (!Take(rest, identity::kPublicKeyBytes, &e) || !Take(rest, 8, &time) ||
      !Take(rest, 1, &pin_length) || !Take(rest, static_cast<uint8_t>(pin_length[0]), &pin) ||
      !Take(rest, identity::kSignatureBytes, &signature) ||
      !Take(rest, kContactNonceBytes, &nonce) || rest.size() < kContactTagBytes) {
    return ContactSealError::kTooShort;
  }
  std::memcpy(parts->sealing_key.data(), e.data(), e.size());
  parts->key_time = wire::I64(time, 0);
  parts->sender_pin.assign(pin);
  parts->signature.assign(signature);
  parts->nonce.assign(nonce);
  parts->boxed.assign(rest);
  return ContactSealError::kOk;
}

ContactSeal::ContactSeal(ContactSealOptions options) : options_(std::move(options)) {}

ContactSeal::~ContactSeal() {
  // Secrets are overwritten before their memory is released. The map of checked signatures holds
  // none and is left out.
  if (sealing_) sodium_memzero(sealing_->secret.data(), sealing_->secret.size());
  for (auto* map : {&send_keys_, &open_keys_}) {
    for (auto& [name, key] : *map) sodium_memzero(key.data(), key.size());
  }
}

int64_t ContactSeal::Now() const {
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Stores a value and drops the oldest entry once the map is full. Age counts from insertion, since
// a lookup does not renew an entry. Callers hold mutex_.
template <typename Value>
void ContactSeal::Remember(std::unordered_map<std::string, Value>& map,
                           std::deque<std::string>& order, std::string key, Value value) {
  if (map.size() >= kContactSealCache && !order.empty()) {
    map.erase(order.front());
    order.pop_front();
  }
  // The key is copied into the map and then moved into the queue, and only if it was new, so the
  // queue holds it once.
  if (map.emplace(key, value).second) order.push_back(std::move(key));
}

// Gives the sealing key in use, first making a new one when the PIN, the account or the allowed
// age no longer fits. The caller must hold mutex_ for as long as it uses the returned reference,
// because another thread could replace the key.
const ContactSeal::SealingKey& ContactSeal::CurrentKey(std::string_view pin,
                                                      const identity::AccountKeyPair& keys) {
  const int64_t now = Now();
  // A clock set back also forces a new key: with a key time of 1000 and a present time of 400 the
  // age would be -600, and the key would outlive its term.
  if (!sealing_ || sealing_->pin != pin || sealing_->account != keys.sign_public ||
      now - sealing_->time >= kSealingKeyLifetime || now < sealing_->time) {
    SealingKey made;
    crypto_box_keypair(made.public_key.data(), made.secret.data());
    made.time = now;
    made.pin.assign(pin);
    made.account = keys.sign_public;
    made.signature = identity::Sign(keys, SealingKeyStatement(pin, made.public_key, now));
    if (sealing_) sodium_memzero(sealing_->secret.data(), sealing_->secret.size());
    sealing_ = std::move(made);
    // Moving an array copies its bytes, so made still holds the secret after the move.
    sodium_memzero(made.secret.data(), made.secret.size());
    // These secrets were derived from the old sealing key and do not fit the new one. The ones in
    // open_keys_ depend on the account's box key and the senders' keys, so they stay.
    for (auto& [contact, key] : send_keys_) sodium_memzero(key.data(), key.size());
    send_keys_.clear();
    send_order_.clear();
  }
  return *sealing_;
}

std::optional<std::string> ContactSeal::Seal(std::string_view own_pin,
                                             const identity::PublicKey& contact_box,
                                             std::string_view text) {
  if (own_pin.size() > 255 || sodium_init() < 0) return std::nullopt;
  const std::shared_ptr<const identity::AccountKeyPair> keys =
      options_.keys ? options_.keys() : nullptr;
  if (keys == nullptr) return std::nullopt;
  std::string body;
  body.reserve(1 + 32 + 8 + 1 + own_pin.size() + 64 + kContactNonceBytes + kContactTagBytes +
               text.size());
  std::array<uint8_t, 32> shared{};
  {
    // The shared secret and the key, time and signature written below must belong to the same
    // sealing key, so they are taken under one lock. The encryption itself runs after it is
    // released.
    std::lock_guard<std::mutex> lock(mutex_);
    const SealingKey& e = CurrentKey(own_pin, *keys);
    const std::string contact(View(contact_box));
    const auto found = send_keys_.find(contact);
    if (found != send_keys_.end()) {
      shared = found->second;
    } else {
      // The key agreement is the costly step; its result is kept per contact, so further texts
      // need only the symmetric part.
      if (crypto_box_beforenm(shared.data(), contact_box.data(), e.secret.data()) != 0) {
        return std::nullopt;
      }
      Remember(send_keys_, send_order_, contact, shared);
    }
    body += static_cast<char>(kContactSealVersion);
    body += View(e.public_key);
    wire::PutI64(body, e.time);
    body += static_cast<char>(own_pin.size());
    body += own_pin;
    body += e.signature;
  }
  const size_t nonce_at = body.size();
  // Makes room for nonce, tag and text in one go, so the box is written straight into its place.
  body.resize(nonce_at + kContactNonceBytes + kContactTagBytes + text.size());
  // Nonces come from the stream the own-device seal draws from: asking the kernel for each one
  // costs more than sealing a short text.
  if (!RandomNonceBytes(body.data() + nonce_at, kContactNonceBytes)) {
    sodium_memzero(shared.data(), shared.size());
    return std::nullopt;
  }
  // Writes the tag followed by the encrypted text, text.size() + kContactTagBytes bytes in all,
  // right behind the nonce.
  crypto_box_easy_afternm(U(body) + nonce_at + kContactNonceBytes, U(text), text.size(),
                          U(body) + nonce_at, shared.data());
  sodium_memzero(shared.data(), shared.size());
  return std::string(kContactSealPrefix) + base64::Encode(body);
}

ContactSealError ContactSeal::Open(std::string_view text, std::string_view sender_pin,
                                   const identity::ContactKeys& sender, std::string* out) {
  out->clear();
  ContactSealedParts parts;
  const ContactSealError read = ReadContactSealed(text, &parts);
  if (read != ContactSealError::kOk) return read;
  // The PIN inside the text must be the one the caller expects, or a statement signed for another
  // PIN would go on to the next checks.
  if (parts.sender_pin != sender_pin) return ContactSealError::kWrongSender;
  const std::shared_ptr<const identity::AccountKeyPair> keys =
      options_.keys ? options_.keys() : nullptr;
  if (keys == nullptr || sodium_init() < 0) return ContactSealError::kNoKeys;
  const std::string statement = parts.Statement();
  // The cache key joins signing key, statement and signature, so a remembered result counts for
  // exactly that combination and a change in any of them is verified anew.
  std::string checked(View(sender.sign));
  checked += statement;
  checked += parts.signature;
  std::array<uint8_t, 32> shared{};
  // Including the own box key makes entries from before a change of account keys miss.
  const std::string pair = std::string(View(keys->box_public)) + std::string(View(parts.sealing_key));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = checked_.find(checked);
    if (known == checked_.end()) {
      const bool good = identity::Verify(sender.sign, statement, parts.signature);
      // Failures are remembered as well, so the same bad signature costs no second verification
      // while its entry lasts.
      Remember(checked_, checked_order_, checked, good);
      if (!good) return ContactSealError::kBadSignature;
    } else if (!known->second) {
      return ContactSealError::kBadSignature;
    }
    const auto found = open_keys_.find(pair);
    if (found != open_keys_.end()) {
      shared = found->second;
    } else {
      if (crypto_box_beforenm(shared.data(), parts.sealing_key.data(), keys->box_secret.data()) !=
          0) {
        return ContactSealError::kRefused;
      }
      Remember(open_keys_, open_order_, pair, shared);
    }
  }
  // Cannot go below zero: ReadContactSealed refuses a box shorter than the tag.
  out->resize(parts.boxed.size() - kContactTagBytes);
  const bool opened =
      crypto_box_open_easy_afternm(U(*out), U(parts.boxed), parts.boxed.size(), U(parts.nonce),
                                   shared.data()) == 0;
  sodium_memzero(shared.data(), shared.size());
  if (!opened) {
    // The buffer was already sized for the text, so it is emptied again; the caller gets content
    // only together with kOk.
    out->clear();
    return ContactSealError::kRefused;
  }
  return ContactSealError::kOk;
}

std::string ContactSeal::KeysField() {
  const std::shared_ptr<const identity::AccountKeyPair> keys =
      options_.keys ? options_.keys() : nullptr;
  // Empty when the account has no keys, which ReadContactKeysField on the other side reads as no
  // keys given.
  return keys ? ContactKeysField(keys->Public()) : std::string();
}

}  // namespace taliq::overlay
