#include "identity/tuid.h"

#include <malloc.h>

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/application_table.h"
#include "foundation/device_id.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/schema.h"
#include "identity/state_tick.h"

namespace taliq {
namespace {

// The options of the identity slot's store on this device.
IdentityOptions SlotOptions(std::string device_id, uint8_t application_id) {
  IdentityOptions options;
  options.device_id = std::move(device_id);
  options.settings_file =
      identity::SettingsFilePath(folders::GetApplicationCacheFolder(), options.device_id);
  options.application_id = application_id;
  return options;
}

// A store opened ahead of its factory, with the options it was opened for.
struct OpenedTables {
  IdentityOptions options;
  std::unique_ptr<identity::TableStore> tables;
};

}  // namespace

std::unique_ptr<identity::TableStore> OpenIdentityTables(const IdentityOptions& options) {
  return std::make_unique<identity::TableStore>(options.settings_file, options.application_id,
                                                static_cast<int>(options.start_wait.count()));
}

tuid::tuid(IdentityOptions options) : tuid(std::move(options), nullptr) {}

tuid::tuid(IdentityOptions options, std::unique_ptr<identity::TableStore> store)
    : options_(std::move(options)),
      store_(store ? std::move(store) : OpenIdentityTables(options_)) {
  store_->SetKeyChangeListener([this](std::string_view table, std::optional<std::string_view> key) {
    if (table == "config") ConfigKeyChanged(key);
  });
  platform::MainThread* main_thread = platform::InstalledMainThread();
  if (main_thread != nullptr && main_thread->IsMainThread()) {
    sync_timer_ = main_thread->StartTimer(options_.sync_interval, [this] { SyncLocalTimer(); });
  }
  Resume();
}

tuid::~tuid() {
  RemoveHooks();
  EnablePingTimer(false);
  TThread::Terminate();
  TThread::WaitFor();
  DropRemoteCopy();
  if (reset_timer_ != 0) {
    if (platform::MainThread* main_thread = platform::InstalledMainThread()) {
      main_thread->StopTimer(reset_timer_);
    }
    reset_timer_ = 0;
  }
  if (sync_timer_ != 0) {
    if (platform::MainThread* main_thread = platform::InstalledMainThread()) {
      main_thread->StopTimer(sync_timer_);
    }
    sync_timer_ = 0;
  }
  // The last seconds of settings would otherwise be lost; a busy file loses only them.
  store_->SyncPass(flocked.load(), nullptr);
}

void tuid::Execute() {
  // The state starts at 0, unlocked and not authorised from construction; storing it again
  // here would undo a state set before the thread first ran.
  {
    std::lock_guard lock(start_mutex_);
    initialized_.store(true);
  }
  start_.notify_all();
  while (!Terminated()) {
    StepState();
    // A new state wakes the thread at once; the time limits of the waiting states are read
    // again at every tick.
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, StopToken(), identity::StateTick(login_elevation_state.load()),
                   [this] { return wake_flag_; });
    wake_flag_ = false;
  }
}

void tuid::WaitForStart() const {
  std::unique_lock lock(start_mutex_);
  // A thread that ends before its first step says nothing; the end is then seen within a
  // millisecond.
  while (!initialized_.load() && !Finished()) start_.wait_for(lock, std::chrono::milliseconds(1));
}

void tuid::SyncLocalTimer() {
  bool quit = false;
  identity::TableStore::PassResult result = store_->SyncPass(flocked.load(), &quit);
  if (result == identity::TableStore::PassResult::kStopped) {
    // The setup program never writes its settings back: the timer has nothing more to do.
    if (sync_timer_ != 0) {
      if (platform::MainThread* main_thread = platform::InstalledMainThread()) {
        main_thread->StopTimer(sync_timer_);
      }
      sync_timer_ = 0;
    }
    return;
  }
  if (quit && OnApplicationQuit) OnApplicationQuit();
}

void tuid::ClearRemoteTables() {
  SyncLocalTimer();
  auto lock = store_->Lock();
  store_->DropPairs();
  store_->ProfileCheck(true);
}

void tuid::OpenProfileDatabase(const std::string& path) {
  auto lock = store_->Lock();
  store_->AttachProfile(path);
  store_->ProfileCheck(false);
}

void tuid::CloseProfileDatabase() {
  auto lock = store_->Lock();
  store_->DetachProfile();
}

std::string tuid::PINToCache(std::string_view full_path) { return identity::PINToCache(full_path); }

net::ProxySettings tuid::DeviceProxySettings() {
  net::ProxySettings settings;
  if (options_.device_id.empty()) return settings;
  auto lock = store_->Lock();
  // The getters answer false while nobody is signed in, which reads as "no proxy".
  auto read = [&](std::string_view column) { return GetLocationValue(options_.device_id, column); };
  settings.socks_type = static_cast<int32_t>(read("socks_type").AsInt());
  if (settings.socks_type == 0) return settings;
  settings.socks_ip = read("socks_ip").AsText();
  settings.socks_port = static_cast<int32_t>(read("socks_port").AsInt());
  settings.socks_username = read("socks_username").AsText();
  settings.socks_password = read("socks_password").AsText();
  return settings;
}

int32_t tuid::LocationRows::locations() { return owner_.locations(); }

std::string tuid::LocationRows::GetLocationByIndexValue(int32_t index, std::string_view field) {
  Value value = identity::ProfileDefaultValue(false, "location/" + std::string(field));
  owner_.GetLocationByIndexValue(index, field, value);
  return value.AsText();
}

void tuid::InstallHooks(tprocess& process) {
  RemoveHooks();
  hooked_process_ = &process;
  if (process.net) process.net->proxy_settings = [this] { return DeviceProxySettings(); };
  InstallAccountLocations(&account_locations_);
  InstallEncryptedItemRegistry(this);
}

void tuid::RemoveHooks() {
  if (hooked_process_ == nullptr) return;
  if (hooked_process_->net) hooked_process_->net->proxy_settings = nullptr;
  if (InstalledAccountLocations() == &account_locations_) InstallAccountLocations(nullptr);
  if (InstalledEncryptedItemRegistry() == this) InstallEncryptedItemRegistry(nullptr);
  hooked_process_ = nullptr;
}

identity::RowTextStatus tuid::DisassembleRowData(std::string_view data) {
  auto lock = store_->Lock();
  std::map<std::string, std::unique_ptr<identity::RowTable>, std::less<>> tables;
  identity::TableFinder finder = [&](std::string_view name) -> identity::RowTable* {
    // Only the profile's tables take rows from other devices, never this computer's settings.
    if (!identity::ProfileSchema().Find(name) || !store_->profile_attached()) return nullptr;
    auto it = tables.find(name);
    if (it == tables.end()) it = tables.emplace(std::string(name), store_->RowTableOf(name)).first;
    return it->second.get();
  };
  std::function<void(const std::string&)> modified;
  if (fSyncRemotes.load() && OnProfileModified) modified = OnProfileModified;
  return identity::DisassembleRowData(data, finder, modified);
}

void RegisterIdentityFactory(tprocess& process, IdentityOpen open) {
  // A std::function is copied, the future is not: the factory shares it.
  std::shared_ptr<std::future<OpenedTables>> ahead;
  if (open == IdentityOpen::kAhead) {
    const uint8_t application_id = CurrentApplicationID.load();
    ahead = std::make_shared<std::future<OpenedTables>>(
        std::async(std::launch::async, [application_id] {
          // The device id straight from the machine: a whole OS helper would also read the
          // process's command line, which waits for the address space's lock while the start's
          // other threads map memory.
          OpenedTables opened{SlotOptions(MachineDeviceId(), application_id), nullptr};
          opened.tables = OpenIdentityTables(opened.options);
          // The open's temporaries were freed into this thread's arena, which the main thread
          // does not reuse: given back now, they do not add to the program's peak.
          ::malloc_trim(0);
          return opened;
        }));
  }
  process.factories.uid = [&process, ahead]() -> std::unique_ptr<IdentityService> {
    std::unique_ptr<tuid> store;
    if (ahead && ahead->valid()) {
      OpenedTables opened = ahead->get();
      store = std::make_unique<tuid>(std::move(opened.options), std::move(opened.tables));
    } else {
      store = std::make_unique<tuid>(SlotOptions(
          process.os ? process.os->DeviceUniqueID(kSetupApplicationID) : tos().DeviceUniqueID(0),
          CurrentApplicationID.load()));
    }
    store->InstallHooks(process);
    return store;
  };
}

tuid* MainUID() { return dynamic_cast<tuid*>(process().uid.get()); }

}  // namespace taliq
