// The node's online and offline transitions on the main thread, and the announcement of the
// signed-in account's own status and profile files.
#include <filesystem>

#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "foundation/tos.h"
#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "overlay/commands.h"
#include "overlay/node.h"

namespace taliq::overlay {
namespace {

// The stored profile status, online when it is not set or reads offline.
TZEMContactsOnlineStatus StoredStatus(const Value& value) {
  TZEMContactsOnlineStatus status = osOnline;
  // Integers outside osOffline to osInvisible are ignored, so the cast below cannot produce a
  // value beyond that range. They leave the default, as empty text does.
  if (value.is_int() && value.AsInt() >= osOffline && value.AsInt() <= osInvisible) {
    status = static_cast<TZEMContactsOnlineStatus>(value.AsInt());
  } else if (value.is_text() && !value.AsText().empty()) {
    status = StrToContactStatus(value.AsText());
  }
  return status == osOffline ? osOnline : status;
}

}  // namespace

std::string tzelk::OwnPin() {
  // The PIN is copied while the store's lock is held, so callers get a string of their own.
  // Without a store it is empty.
  tuid* uid = store();
  if (!uid) return {};
  const auto lock = uid->store().Lock();
  return uid->fPersonalPIN;
}

std::string tzelk::DeviceId() {
  if (!options_.device_id.empty()) return options_.device_id;
  // A configured id wins and is never cached here. Otherwise the machine is asked once, even when
  // several threads arrive together, and later calls reuse that answer.
  std::call_once(device_id_once_, [this] {
    machine_device_id_ = process_.os ? process_.os->DeviceUniqueID(0) : tos().DeviceUniqueID(0);
  });
  return machine_device_id_;
}

void tzelk::DoOnDisconnect() {
  if (fconnected) {
    // Both flags drop before the handler runs, so fOnDisconnect already finds the node offline. An
    // attempt that never got connected only clears fconnecting: no status change, no callback.
    fconnected = false;
    fconnecting = false;
    if (tuid* uid = store()) uid->SetStatus(osOffline);
    if (fOnDisconnect) fOnDisconnect(this);
  } else if (fconnecting) {
    fconnecting = false;
  }
}

void tzelk::RefreshOwnStatus() {
  tuid* uid = store();
  if (!uid || !uid->fauth()) return;
  // Replaces the osOffline that DoOnDisconnect left on the account.
  uid->SetStatus(StoredStatus(uid->GetProfileValue("status")));
  uid->SetLocationValue(DeviceId(), "ip", localip());

  const std::string pin = OwnPin();
  port_.sendback(nullptr, CMD_PROFILE_SYNCUP,
                 pin + ";0;9;" + identity::PINToPIN(pin) + ".pgp;available");
  const std::string user = uid->username();
  port_.sendback(nullptr, CMD_PROFILE_SYNCUP,
                 pin + ";0;9;" + identity::PINToProfile(AsciiLower(user)) + ".pgp;available");
  const std::string base = uid->ProfileBase();
  port_.sendback(nullptr, CMD_PROFILE_LOOKUP, pin + ";" + base + ".pgp");
}

void tzelk::DoOnConnect() {
  // Only a pending attempt can complete, so a repeated call, or one after DoOnDisconnect has
  // cancelled the attempt, does nothing.
  if (!fconnecting || fconnected) return;
  fconnected = true;
  fconnecting = false;
  RefreshOwnStatus();
  if (fOnConnect) fOnConnect(this);

  // Fetched again after fOnConnect, so the steps below use whatever store() returns once the
  // handler has run.
  tuid* uid = store();
  if (uid && uid->fauth()) {
    const Value avatar_key = uid->GetProfileValue("avatar_key");
    if (avatar_key.is_text() && !avatar_key.AsText().empty()) {
      const std::string pin = OwnPin();
      const std::string avatar = identity::PINToAvatar(pin) + ".pgp";
      std::error_code error;
      // The error_code overload does not throw. If the check itself fails it returns false, and
      // the avatar is looked up as if it were absent.
      if (!std::filesystem::exists(folders::GetSyncFolder() + avatar, error)) {
        port_.sendback(nullptr, CMD_PROFILE_LOOKUP, pin + ";" + avatar);
      }
    }
  }
  // Unlike the avatar lookup, this needs just a store, not a signed-in account.
  if (uid) {
    if (const std::string name = uid->TakeFirstUsernameLookup(); !name.empty()) {
      uid->username_lookup(name);
    }
    uid->OnOverlayOnline();
  }
}

}  // namespace taliq::overlay
