// Registration, sign-out, the reset that drops every credential, and the account lock.
#include <unistd.h>

#include <ctime>
#include <optional>
#include <utility>

#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "fs/adapter.h"
#include "fs/tfs.h"
#include "identity/private_files.h"
#include "identity/profile_at_rest.h"
#include "identity/sqlite_db.h"
#include "identity/tuid.h"

namespace taliq {
namespace {

constexpr std::chrono::milliseconds kResetDelay{7};

void RemoveDatabaseFiles(const std::string& database) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((database + suffix).c_str());
  }
}

// Folds the write-ahead log into the database file and compacts it, so that the file alone is
// the whole profile. False when that failed: the file may then lack the latest changes.
bool CompactDatabase(const std::string& database) {
  try {
    identity::SqliteDb db(database);
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.Exec("PRAGMA journal_mode=DELETE");
    db.Exec("VACUUM");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void tuid::logout() { StartLogout(); }

bool tuid::StartLogout() {
  const uint8_t state = login_elevation_state.load();
  if (state == 10) return true;
  if (state == 0) return false;
  // While still signed in, with the contact list and the keys at hand: the reset's own
  // offline status comes once the account is gone and reaches nobody.
  AnnounceSignOut();
  logout_init_.store(Clock().time_since_epoch().count());
  logout_found_no_link_ = false;
  SetState(10);
  DoOnLogout();
  return true;
}

void tuid::CloseProfile() {
  ClearRemoteTables();
  auto lock = store_->Lock();
  store_->DetachProfile();
}

std::optional<tuid::ProfileUpload> tuid::StoreProfile() {
  std::string base;
  std::string passphrase;
  std::string pin;
  {
    std::lock_guard lock(account_mutex_);
    if (!account_.keys) return std::nullopt;
    base = account_.keys->remote_sync_lock[0].PGP;
    passphrase = account_.keys->remote_sync_lock[0].Key;
  }
  {
    auto lock = store_->Lock();
    pin = fPersonalPIN;
  }
  const std::string database = ProfileDatabasePath();
  if (!CompactDatabase(database)) return std::nullopt;
  const std::string name = base + ".pgp";
  const identity::ProfileCodecResult message = identity::StoreProfileFile(
      database, SyncFolder() + name, passphrase, name, process().PGPHeader(),
      static_cast<uint32_t>(std::time(nullptr)), kProfileChunkBytes);
  if (!message.ok()) return std::nullopt;
  RemoveDatabaseFiles(database);
  return ProfileUpload{name, message.size,
                       pin + ";0;" + std::to_string(message.size) + ";" + name + ";" +
                           message.bytes};
}

bool tuid::StoreAndUploadProfile() {
  std::optional<ProfileUpload> upload = StoreProfile();
  if (!upload) return false;
  // With no link (the supernode went away under this program) no confirmation can come: the
  // profile stays at rest here, as after an unconfirmed upload.
  if (!SendToSupernodes || !SendToSupernodes(CMD_PROFILE_SYNC, upload->payload)) {
    logout_found_no_link_ = true;
    return false;
  }
  upload->payload.clear();
  logout_upload_ = std::move(upload);
  return true;
}

bool tuid::LogoutUploadStored(std::string_view answer) {
  if (!logout_upload_) return true;
  if (answer == "profile_sync") return logout_upload_->total <= kProfileChunkBytes;
  // The answer to the ping that followed the last chunk: the supernode holds a file of the
  // whole size under the name, which it gives its place only once every byte came.
  std::string_view rest = answer;
  const size_t name_end = rest.find(';');
  if (name_end == std::string_view::npos || rest.substr(0, name_end) != logout_upload_->name) {
    return false;
  }
  rest.remove_prefix(name_end + 1);
  const size_t offset_end = rest.find(';');
  if (offset_end == std::string_view::npos) return false;
  rest.remove_prefix(offset_end + 1);
  const std::string total = std::to_string(logout_upload_->total);
  return rest.substr(0, rest.find(';')) == total;
}

void tuid::DoOnLogout() {
  EnablePingTimer(false);
  if (flocked.load()) unlock(username(), password());
  if (OnLogout) OnLogout();
  if (auto* files = dynamic_cast<tfs*>(process().fs.get())) {
    for (int32_t i = 0; tfs_taliq_adapter* adapter = files->GetAdapterByIndex(i); ++i) {
      try {
        adapter->Disconnect();
      } catch (const std::exception&) {
        // A storage service that fails to hang up must not keep the profile open.
      }
    }
  }
  bool uploaded = false;
  if (RemoteQueryPresent()) {
    // Every change goes into the file before the others are asked, so whichever program
    // turns out to be the last holder encrypts them all.
    CloseProfile();
    std::unique_ptr<identity::ProfileLock> hold;
    {
      std::lock_guard lock(account_mutex_);
      hold = std::move(profile_hold_);
    }
    if (hold && hold->TryExclusive()) uploaded = StoreAndUploadProfile();
  }
  // Nothing went to the supernodes, so no confirmation will come.
  if (!uploaded) {
    SetState(0);
    ForceLogoutComplete();
  }
}

void tuid::ForceLogoutComplete() {
  if (OnLogoutComplete) OnLogoutComplete();
  reset();
}

void tuid::reset() {
  platform::MainThread* main_thread = platform::InstalledMainThread();
  if (main_thread == nullptr) {
    ResetTimerEvent();
    return;
  }
  if (reset_timer_ != 0) main_thread->StopTimer(reset_timer_);
  reset_timer_ = main_thread->StartTimer(kResetDelay, [this] { ResetTimerEvent(); });
}

void tuid::RunPendingReset() {
  if (reset_timer_ != 0) ResetTimerEvent();
}

void tuid::ResetTimerEvent() {
  if (reset_timer_ != 0) {
    if (platform::MainThread* main_thread = platform::InstalledMainThread()) {
      main_thread->StopTimer(reset_timer_);
    }
    reset_timer_ = 0;
  }
  if (RemoteQueryPresent()) CloseProfile();
  DropRemoteCopy();
  SetState(0);
  authorised_.store(false);
  EnablePingTimer(false);
  {
    std::lock_guard lock(account_mutex_);
    account_ = Account();
    fLocalStatus.clear();
    fLocationStatus.clear();
    profile_hold_.reset();
  }
  LookingForPIN.clear();
  LookingForUsername.clear();
  LookingForMsg.clear();
  requested_files_.clear();
  receiving_.clear();
  registration_uploads_.clear();
  logout_upload_.reset();
  SetStatus(osOffline);
  {
    auto lock = store_->Lock();
    fPersonalPIN = "anonymous";
  }
  if (OverlayNodeService* node = Node()) {
    node->disconnect();
    node->DoOnDisconnect();
  }
  UpdateRemoteServices();
}

void tuid::Register(std::string_view username, std::string_view password) {
  RunPendingReset();
  const uint8_t state = login_elevation_state.load();
  if (RemoteQueryPresent() || (state != 0 && state != 11)) return;
  std::optional<identity::AccountKeys> keys =
      identity::CalculateKeys(username, password, authorised_.load());
  {
    std::lock_guard lock(account_mutex_);
    account_.username = std::string(username);
    account_.password = std::string(password);
    account_.keys = keys;
  }
  registration_uploads_.clear();
  if (!keys) return;
  std::string previous_pin;
  {
    auto lock = store_->Lock();
    previous_pin = std::exchange(fPersonalPIN, keys->personal_pin);
  }
  // The supernodes take the uploads only from a link that logged in under their PIN. A node
  // linked (or linking) under another one, as the register frame leaves it, goes offline; the
  // state machine brings it up again under the new PIN, and the uploads go out once it is online.
  OverlayNodeService* node = Node();
  if (previous_pin != keys->personal_pin && node != nullptr &&
      (node->fconnected.load() || node->fconnecting.load())) {
    node->disconnect();
    node->DoOnDisconnect();
  }
  std::unique_ptr<identity::ProfileLock> hold = identity::ProfileLock::Share(ProfileLockPath());
  try {
    OpenProfileDatabase(ProfileDatabasePath());
  } catch (const std::exception&) {
    CloseProfileDatabase();
    return;
  }
  SetState(9);
  if (GetProfileValue("created").AsInt() == 0) {
    SetProfileValue("created", Value(static_cast<int64_t>(std::time(nullptr))));
  }
  SetState(11);
  CloseProfile();
  // Another program that holds this very profile keeps it: its sign-out stores it.
  if (!hold || !hold->TryExclusive()) return;
  const std::optional<ProfileUpload> upload = StoreProfile();
  if (!upload) return;
  const std::string pin = keys->personal_pin;
  const std::string lower = AsciiLower(username);
  registration_uploads_ = {
      {CMD_PROFILE_SYNC, upload->payload},
      {CMD_PROFILE_SYNCUP, pin + ";0;9;" + identity::PINToProfile(lower) + ".pgp;available"},
      {CMD_PROFILE_SYNCUP, pin + ";0;9;" + identity::PINToPIN(pin) + ".pgp;available"},
  };
  if (node == nullptr || node->fconnected.load()) SendRegistration();
}

void tuid::OnOverlayOnline() {
  if (login_elevation_state.load() == 11) SendRegistration();
}

void tuid::SendRegistration() {
  if (!SendToSupernodes) return;
  for (const auto& [command, payload] : registration_uploads_) SendToSupernodes(command, payload);
}

void tuid::lock() {
  flocked.store(true);
  if (OnLock) OnLock();
  switch (login_elevation_state.load()) {
    case 2:
    case 7:
    case 9:
    case 11:
      store_->SyncPass(true, nullptr);
      break;
    default:
      break;
  }
}

void tuid::unlock(std::string_view username, std::string_view password) {
  {
    std::lock_guard lock(account_mutex_);
    if (username != account_.username || password != account_.password) {
      if (OnUnLockFailed) OnUnLockFailed();
      return;
    }
  }
  switch (login_elevation_state.load()) {
    case 2:
    case 7:
    case 9:
    case 10:
    case 11:
      flocked.store(false);
      store_->SyncPass(false, nullptr);
      if (OnUnLock) OnUnLock();
      break;
    default:
      break;
  }
}

bool tuid::EnterLoginFrame() {
  RunPendingReset();
  const uint8_t state = login_elevation_state.load();
  if (RemoteQueryPresent() || (state != 0 && state != 9 && state != 11)) return false;
  SetState(0);
  return true;
}

bool tuid::EnterRegisterFrame() {
  RunPendingReset();
  const uint8_t state = login_elevation_state.load();
  if (RemoteQueryPresent() || (state != 0 && state != 9 && state != 11)) return false;
  SetState(11);
  return true;
}

}  // namespace taliq
