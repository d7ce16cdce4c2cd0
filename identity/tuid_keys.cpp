// The account secret and the key pairs derived from it.
#include "identity/tuid.h"

namespace taliq {

// Copies the uid out under the account mutex, so the caller can use it after the lock is gone.
// Empty when the account has no keys.
std::string tuid::RemoteUid() const {
  std::lock_guard lock(account_mutex_);
  return account_.keys ? account_.keys->remote_uid : std::string();
}

std::shared_ptr<const identity::AccountKeyPair> tuid::AccountKeyPair() const {
  return key_cache_.For(RemoteUid());
}

// Caches each contact's keys for as long as the contact table's change mark and the signed-in pin
// stay the same; either change empties the cache. The caller holds the store's lock. A pin without
// a contact is cached too.
tuid::KeptContactKeys tuid::KeptKeysOf(std::string_view pin) {
  if (!RemoteQueryPresent() || !SignedIn()) return {};
  const uint64_t mark = store_->ChangeMark("contact");
  if (mark != contact_keys_mark_ || contact_keys_owner_ != fPersonalPIN) {
    contact_keys_.clear();
    contact_keys_mark_ = mark;
    contact_keys_owner_ = fPersonalPIN;
  }
  if (const auto kept = contact_keys_.find(pin); kept != contact_keys_.end()) return kept->second;
  KeptContactKeys entry;
  if (contact_exists(pin, false)) {
    const auto sign = identity::ReadKeyText(GetContactValue(pin, "sign_key").AsText());
    const auto box = identity::ReadKeyText(GetContactValue(pin, "box_key").AsText());
    // Both keys must be readable; one alone counts as none.
    if (sign && box) entry.keys = identity::ContactKeys{*sign, *box};
    entry.request_unanswered = GetContactValue(pin, "auth").AsInt() == 0;
  }
  // A read that built or changed the table leaves nothing to keep.
  if (store_->ChangeMark("contact") == mark) contact_keys_.emplace(std::string(pin), entry);
  return entry;
}

std::optional<identity::ContactKeys> tuid::ContactKeysOf(std::string_view pin) {
  auto lock = store_->Lock();
  return KeptKeysOf(pin).keys;
}

// Unlike ContactKeysOf, withholds the keys while the contact's "auth" is 0.
std::optional<identity::ContactKeys> tuid::ContactSealingKeys(std::string_view pin) {
  auto lock = store_->Lock();
  const KeptContactKeys entry = KeptKeysOf(pin);
  if (entry.request_unanswered) return std::nullopt;
  return entry.keys;
}

void tuid::SetContactKeys(std::string_view pin, const identity::ContactKeys& keys) {
  // Without this test SetContactValue would append a new contact for an unknown pin.
  if (!contact_exists(pin, false)) return;
  SetContactValue(pin, "sign_key", Value(identity::KeyText(keys.sign)));
  SetContactValue(pin, "box_key", Value(identity::KeyText(keys.box)));
}

}  // namespace taliq
