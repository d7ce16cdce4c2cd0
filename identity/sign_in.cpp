// The sign-in: the states the identity thread steps through, the local search for the profile,
// the connect sequence and the sign-in completion on the main thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "foundation/process.h"
#include "fs/folders.h"
#include "fs/local_adapter.h"
#include "fs/location_type.h"
#include "fs/tfs.h"
#include "identity/private_files.h"
#include "identity/profile_at_rest.h"
#include "identity/tuid.h"
#include "platform/unique_fd.h"

namespace taliq {
namespace {

constexpr std::chrono::milliseconds kAuthorisedPause{255};

int64_t UnixNow() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// The first byte of the file at `path`, -1 when there is none.
int FirstByte(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  unsigned char byte = 0;
  if (fd.get() < 0 || ::read(fd.get(), &byte, 1) != 1) return -1;
  return byte;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// The time limits compare raw tick counts, so both the stored start and the present time must come
// from this one clock.
std::chrono::steady_clock::time_point tuid::Clock() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

OverlayNodeService* tuid::Node() const { return process().zelk.get(); }

std::string tuid::TransactionsFolder() const {
  std::string folder =
      WithSlash(options_.transactions_folder.empty() ? folders::GetTransactionsFolder()
                                                     : options_.transactions_folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::string tuid::SyncFolder() const {
  std::string folder =
      WithSlash(options_.sync_folder.empty() ? folders::GetSyncFolder() : options_.sync_folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// Returns a copy taken under the lock, because login and the reset replace account_; without keys
// the result is empty.
std::string tuid::ProfileBase() const {
  std::lock_guard lock(account_mutex_);
  return account_.keys ? account_.keys->remote_sync_lock[0].PGP : std::string();
}

std::string tuid::ProfileDatabasePath() const {
  return TransactionsFolder() + ProfileBase() + std::string(identity::kDatabaseExtension);
}

// The side file that the programs holding the profile lock.
std::string tuid::ProfileLockPath() const { return TransactionsFolder() + ProfileBase() + ".lock"; }

std::string tuid::username() const {
  std::lock_guard lock(account_mutex_);
  return account_.username;
}

std::string tuid::password() const {
  std::lock_guard lock(account_mutex_);
  return account_.password;
}

// The state is stored before the wake-up, so a woken thread reads the new one. Raising wake_flag_
// under wake_mutex_ keeps a waiter that has just tested the flag from missing the notification.
void tuid::SetState(uint8_t state) {
  login_elevation_state.store(state);
  {
    std::lock_guard lock(wake_mutex_);
    wake_flag_ = true;
  }
  wake_.notify_all();
}

void tuid::login(std::string_view username, std::string_view password) {
  // A reset still waiting on its timer would later wipe the account set below, so it runs now.
  RunPendingReset();
  if (authorised_.load()) DoOnLoginFailure();
  std::optional<identity::AccountKeys> keys =
      identity::CalculateKeys(username, password, authorised_.load());
  {
    std::lock_guard lock(account_mutex_);
    account_.username = std::string(username);
    account_.password = std::string(password);
    if (keys) account_.keys = keys;
  }
  if (!keys || login_elevation_state.load() != 0) {
    DoOnLoginFailure();
    return;
  }
  {
    auto lock = store_->Lock();
    fPersonalPIN = keys->personal_pin;
  }
  // LocalSearch reads this flag in state 1 to choose between asking the network and giving up, so
  // it is cleared first.
  network_copy_tried_.store(false);
  SetState(1);
}

void tuid::Announce(const std::string& status) {
  {
    std::lock_guard lock(account_mutex_);
    fLocalStatus = status;
  }
  Synchronize([this] { DoStatus(); });
}

// Passes a status on only when it differs from the last one announced. The callback runs after the
// lock is released, so it may call username() or other methods that take account_mutex_.
void tuid::DoStatus() {
  std::string announced;
  {
    std::lock_guard lock(account_mutex_);
    if (fLocalStatus == fLocationStatus) return;
    fLocationStatus = fLocalStatus;
    announced = fLocationStatus;
  }
  if (OnStatusChanged) OnStatusChanged(announced);
}

// Carries out at most one step for the state read at the start. A profile found on this computer
// leads from 1 to 7 and 9; otherwise 1 leads to 2 or 3, then to 4 as the lookup is sent. State 8
// reports a failure, 10 waits out a sign-out and 11 keeps a registration connected; 0, 4 and 9
// have no step. Callbacks and connection work go through Synchronize to the main thread, which may
// change the state meanwhile.
void tuid::StepState() {
  const uint8_t state = login_elevation_state.load();
  OverlayNodeService* node = Node();
  switch (state) {
    case 1:
      LocalSearch();
      break;
    case 2:
      if (node == nullptr || node->fconnecting.load()) break;
      if (node->fconnected.load()) {
        SetState(3);
        break;
      }
      Announce("Connecting to ZELK");
      // The state is tested again on the main thread, because the user may have left the sign-in
      // before the lambda runs.
      Synchronize([this] {
        if (login_elevation_state.load() == 2) ConnectSequence();
      });
      break;
    case 3: {
      Announce("Searching for network profile");
      // Advanced before the request goes out; setting it afterwards could overwrite a later state
      // that a quick answer had already brought about.
      SetState(4);
      // With the PIN "12" and the base "ab" the payload is "12;ab.pgp". The store's lock ends with
      // the inner lambda, so it is not held while ProfileBase takes account_mutex_.
      const std::string payload = [this] {
        auto lock = store_->Lock();
        return fPersonalPIN;
      }() + ";" + ProfileBase() + ".pgp";
      Synchronize([this, payload] {
        if (SendToSupernodes) SendToSupernodes(CMD_PROFILE_LOOKUP, payload);
      });
      break;
    }
    case 5:
    case 6:
      if (Clock().time_since_epoch().count() - lookup_started_.load() >=
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLookupLimit).count()) {
        Synchronize([this] { LookupExpired(); });
      }
      break;
    case 7: {
      Announce("Authorized");
      std::mutex mutex;
      std::condition_variable_any pause;
      {
        std::unique_lock lock(mutex);
        // The predicate is never true, so the wait ends with the 255 ms or with a stop request,
        // and Terminated() then tells which.
        pause.wait_for(lock, StopToken(), kAuthorisedPause, [] { return false; });
      }
      if (Terminated()) break;
      authorised_.store(true);
      bool signed_in = false;
      Synchronize([this, &signed_in] { signed_in = DoOnLoginSuccess(); });
      if (!signed_in) {
        // Cleared before state 8, because DoOnLoginFailure resets the PIN and the presence only
        // while nobody is authorised.
        authorised_.store(false);
        SetState(8);
        break;
      }
      // DoOnLoginSuccess has set state 9 itself.
      Announce("Sign in");
      break;
    }
    case 8:
      Synchronize([this] {
        DoOnLoginFailure();
        SetState(0);
      });
      break;
    case 10:
      // The upload's confirmation comes over the link that took it; once the node has lost its
      // links (a supernode gone while the sign-out waited) none can come, and the wait ends.
      if (LinkedToSupernodes && !LinkedToSupernodes()) {
        // Leaving state 10 first keeps later steps from completing the same sign-out again while
        // the reset waits on its timer.
        Synchronize([this] {
          if (login_elevation_state.load() != 10) return;  // confirmed meanwhile
          logout_found_no_link_ = true;
          SetState(0);
          ForceLogoutComplete();
        });
      } else if (Clock().time_since_epoch().count() - logout_init_.load() >=
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLogoutLimit)
                     .count()) {
        Synchronize([this] {
          SetState(0);
          ForceLogoutComplete();
        });
      }
      break;
    case 11:
      if (node == nullptr || node->fconnected.load() || node->fconnecting.load()) break;
      Announce("Connecting to ZELK");
      Synchronize([this] {
        if (login_elevation_state.load() == 11) ConnectSequence();
      });
      break;
    default:
      break;
  }
}

// Looks for the profile's database first, then for the encrypted copy that StoreProfile leaves in
// the sync folder, and only then turns to the network. The keys are copied out so that
// account_mutex_ is not held during the wait for the profile lock or the decryption.
void tuid::LocalSearch() {
  Announce("Searching for profile locally");
  std::optional<identity::AccountKeys> keys;
  {
    std::lock_guard lock(account_mutex_);
    keys = account_.keys;
  }
  bool found = false;
  std::unique_ptr<identity::ProfileLock> hold;
  if (keys) {
    const std::string& base = keys->remote_sync_lock[0].PGP;
    const std::string database =
        TransactionsFolder() + base + std::string(identity::kDatabaseExtension);
    // Taken before looking, so a sign-out that is encrypting this profile finishes first.
    hold = identity::ProfileLock::Share(ProfileLockPath(), StopToken());
    // Without the lock neither file is touched and the search counts as a miss.
    if (hold && FileSize(database) > 0) {
      found = true;
      const uint8_t app = store_->application_id();
      if (app < identity::kSyncLockCount) {
        ::unlink((TransactionsFolder() + keys->remote_sync_lock[app].PGP + ".pgp").c_str());
      }
    } else if (hold) {
      found = identity::OpenProfileFile(SyncFolder() + base + ".pgp",
                                        keys->remote_sync_lock[0].Key, database)
                  .ok();
    }
  }
  if (Terminated()) return;
  if (found) {
    {
      // The lock has to outlive this search: if it ended here, another program's sign-out could
      // encrypt the database away before state 7 opens it.
      std::lock_guard lock(account_mutex_);
      profile_hold_ = std::move(hold);
    }
    Synchronize([this] {
      std::string status;
      {
        std::lock_guard lock(account_mutex_);
        status = fLocationStatus;
      }
      if (OnLoginProgress) OnLoginProgress(status);
    });
    SetState(7);
    return;
  }
  // Given up before the network search, so that another program can meanwhile take the profile
  // lock for itself.
  hold.reset();
  OverlayNodeService* node = Node();
  // A miss after the network copy was tried ends the attempt; asking again would go round in a
  // loop.
  if (network_copy_tried_.load()) {
    SetState(8);
  } else {
    SetState(node != nullptr && node->fconnected.load() ? 3 : 2);
  }
}

// Starts the threads last, after the lists and the scan start time have been set. A missing node
// or a stopping identity thread makes it do nothing.
void tuid::ConnectSequence() {
  OverlayNodeService* node = Node();
  if (node == nullptr || Terminated()) return;
  node->connect();
  // A node that is going offline, or at its end, refuses the connect.
  if (!node->fconnecting.load()) return;
  node->init_network_threads();
  node->init_network_lists();
  if (process().net) {
    try {
      process().net->InternetConnectionOK.store(process().net->isInternetConnectionOk());
    } catch (const std::exception&) {
      // The check only informs the overlay; a failing one must not stop the connection.
    }
  }
  node->mysupernodes_create();
  node->create_network_lists();
  node->create_network_threads();
  if (auto* files = dynamic_cast<tfs*>(process().fs.get())) {
    files->scan_start_time.store(TThread::GetTickCount());
  }
  node->start_network_threads();
}

void tuid::UpdateRemoteServices() {
  if (auto* files = dynamic_cast<tfs*>(process().fs.get())) files->DoUpdateRemoteServices();
}

void tuid::DoOnLoginFailure() {
  // A refused second sign-in must not take the PIN and the presence from the user who is
  // signed in.
  if (!authorised_.load()) {
    {
      auto lock = store_->Lock();
      fPersonalPIN = "anonymous";
    }
    SetStatus(osOffline);
    UpdateRemoteServices();
  }
  if (OnLoginFailure) OnLoginFailure();
}

// Returns false only when the profile database cannot be opened, and then leaves the ping timer
// off, the database closed and the profile lock released. An already open database is kept as it
// is.
bool tuid::DoOnLoginSuccess() {
  EnablePingTimer(true);
  if (!RemoteQueryPresent()) {
    const std::string database = ProfileDatabasePath();
    // An SQLite file begins with "SQLite format 3", so one starting with "{" is no database and
    // opening it would fail.
    if (FirstByte(database) == '{') ::unlink(database.c_str());
    try {
      OpenProfileDatabase(database);
    } catch (const std::exception&) {
      EnablePingTimer(false);
      CloseProfileDatabase();
      std::lock_guard lock(account_mutex_);
      profile_hold_.reset();
      return false;
    }
  }
  {
    std::lock_guard lock(account_mutex_);
    if (!profile_hold_) profile_hold_ = identity::ProfileLock::Share(ProfileLockPath());
  }
  // A stamp already present is kept, so later sign-ins do not move the date.
  if (GetProfileValue("created").AsInt() == 0) SetProfileValue("created", Value(UnixNow()));
  WriteDeviceLocation();
  allOffline();
  group_add("Family", false);
  group_add("Business", false);
  // Signed in before anything reaches the network: the node's refresh sends the own status,
  // the other devices answer it at once, and their answers count only in state 9. Set here,
  // on the main thread that handles those answers, no answer can come between.
  SetState(9);
  OverlayNodeService* node = Node();
  if (node != nullptr && (node->fconnected.load() || node->fconnecting.load())) {
    node->RefreshOwnStatus();
  } else {
    ConnectSequence();
  }
  UpdateRemoteServices();
  if (OnLoginSuccess) OnLoginSuccess();
  if (node != nullptr && node->fconnected.load() &&
      !GetProfileValue("avatar_key").AsText().empty()) {
    std::string pin;
    {
      auto lock = store_->Lock();
      pin = fPersonalPIN;
    }
    const std::string avatar = identity::PINToAvatar(pin) + ".pgp";
    // An empty file counts as present, as FileSize gives 0 for it, and is not asked for again.
    if (FileSize(SyncFolder() + avatar) < 0) {
      requested_files_.insert(avatar);
      if (SendToSupernodes) SendToSupernodes(CMD_PROFILE_LOOKUP, pin + ";" + avatar);
    }
  }
  return true;
}

// Brings this device's row in the location list up to date, or adds the row when the profile does
// not know the device yet. The sizes stay 0 unless the file system offers a local adapter.
void tuid::WriteDeviceLocation() {
  const std::string& device = options_.device_id;
  int64_t free_bytes = 0;
  int64_t total_bytes = 0;
  if (auto* files = dynamic_cast<tfs*>(process().fs.get())) {
    if (auto* local = dynamic_cast<tfs_local_adapter*>(files->LocalAdapter())) {
      local->getfreedrivespace(free_bytes, total_bytes);
    }
  }
  const std::string alias =
      process().os ? process().os->GetLocalComputerName() : tos().GetLocalComputerName();
  auto lock = store_->Lock();
  if (location_exists(device)) {
    const int32_t count = locations();
    for (int32_t i = 0; i < count; ++i) {
      Value id;
      if (!GetLocationByIndexValue(i, "location_id", id) || id.AsText() != device) continue;
      // The number replaces a value below 1 and is no minimum: a stored 0 for max_connections
      // becomes 25, while 5 stays 5.
      for (const auto& [column, floor_value] :
           {std::pair<std::string_view, int64_t>{"max_connections", 25},
            {"limite_upload", 25},
            {"max_uploadl_per_ip", 10},
            {"max_download_allowed", 100}}) {
        Value current;
        GetLocationByIndexValue(i, column, current);
        if (current.AsInt() < 1) SetLocationByIndexValue(i, column, Value(floor_value));
      }
      SetLocationByIndexValue(i, "total_size", Value(total_bytes));
      SetLocationByIndexValue(i, "free_size", Value(free_bytes));
      SetLocationByIndexValue(i, "alias", Value(alias));
      return;
    }
    // Reached when the device is known but no row matched by index; nothing is added, which avoids
    // a second row for it.
    return;
  }
  // The new row's index is the present count: with rows 0 and 1 it is 2. It is read once, as the
  // count may grow with the first column written.
  const int32_t index = locations();
  const std::vector<std::pair<std::string_view, Value>> fields = {
      {"alias", Value(alias)},
      {"location_type", Value(LocationToStr(ltMac))},
      {"location_id", Value(device)},
      {"security", Value(0)},
      {"uri", Value("zelk://" + device)},
      {"key", Value("")},
      {"secret", Value("")},
      {"ip", Value("127.0.0.1")},
      {"last_access", Value(UnixNow())},
      {"show_hidden_files", Value(false)},
      {"show_system_files", Value(false)},
      {"socks_type", Value(0)},
      {"index_location", Value(false)},
      {"index_priority", Value(3)},
      {"max_connections", Value(25)},
      {"socks_ip", Value("")},
      {"socks_username", Value("")},
      {"socks_password", Value("")},
      {"socks_port", Value(0)},
      {"upload_band_allow", Value(0)},
      {"download_band_allow", Value(0)},
      {"more_resource_use_on_idle", Value(true)},
      {"limite_upload", Value(25)},
      {"max_uploadl_per_ip", Value(10)},
      {"max_download_allowed", Value(100)},
      {"total_size", Value(total_bytes)},
      {"free_size", Value(free_bytes)},
  };
  for (const auto& [column, value] : fields) SetLocationByIndexValue(index, column, value);
}

}  // namespace taliq
