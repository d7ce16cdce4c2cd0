// The account secret and the key pairs derived from it.
#include "identity/tuid.h"

namespace taliq {

std::string tuid::RemoteUid() const {
  std::lock_guard lock(account_mutex_);
  return account_.keys ? account_.keys->remote_uid : std::string();
}

std::shared_ptr<const identity::AccountKeyPair> tuid::AccountKeyPair() const {
  return key_cache_.For(RemoteUid());
}

std::optional<identity::ContactKeys> tuid::ContactKeysOf(std::string_view pin) {
  if (!contact_exists(pin, false)) return std::nullopt;
  const auto sign = identity::ReadKeyText(GetContactValue(pin, "sign_key").AsText());
  const auto box = identity::ReadKeyText(GetContactValue(pin, "box_key").AsText());
  if (!sign || !box) return std::nullopt;
  return identity::ContactKeys{*sign, *box};
}

void tuid::SetContactKeys(std::string_view pin, const identity::ContactKeys& keys) {
  if (!contact_exists(pin, false)) return;
  SetContactValue(pin, "sign_key", Value(identity::KeyText(keys.sign)));
  SetContactValue(pin, "box_key", Value(identity::KeyText(keys.box)));
}

}  // namespace taliq
