/*
 * Turns the account's location rows into the facade's list of remote adapters and keeps the
 * factories and hooks that other code installs. A rebuild walks the rows, turns each usable one
 * that has no adapter yet into settings, and passes them to the factory registered for its type.
 * Factories and hooks share one mutex and are copied out before use, while the rows pointer is a
 * lone atomic. Rows and factories must be in place before a rebuild can add adapters.
 */
#include "fs/adapter_list.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/device_id.h"
#include "foundation/process.h"
#include "foundation/services.h"
#include "fs/listing.h"
#include "fs/local_adapter.h"
#include "fs/tfs.h"

namespace taliq {
namespace {

using Access = tfs_storage_access;

std::atomic<AccountLocations*> g_locations{nullptr};

std::mutex g_mutex;  // guards the three below

// Being a function-local static, the map is built on first use, so registering from another file's
// static initialiser works in any order. Callers hold g_mutex for as long as they use the
// reference.
std::map<TZEMLocationType, LocationAdapterFactory>& Factories() {
  static std::map<TZEMLocationType, LocationAdapterFactory> factories;
  return factories;
}

ConnectButtonHook& ButtonHook() {
  static ConnectButtonHook hook;
  return hook;
}

LocationOnlineHook& OnlineHook() {
  static LocationOnlineHook hook;
  return hook;
}

constexpr tfs_storage_accessability kServerAccess{Access::asAddressPort, Access::asUsernamePassword,
                                                  Access::asCertificate, Access::asAllowRead,
                                                  Access::asAllowWrite};
constexpr tfs_storage_accessability kTokenAccess{Access::asTokenSecret, Access::asAllowRead,
                                                 Access::asAllowWrite};

// Takes the text only when all of it is a decimal number in range: "8080" gives 8080, while "",
// "21x", " 80" and "70000" give 0.
uint16_t PortOf(const std::string& text) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number outside the port range names no port rather than another one.
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
    return 0;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

void InstallAccountLocations(AccountLocations* locations) { g_locations.store(locations); }

AccountLocations* InstalledAccountLocations() { return g_locations.load(); }

bool AccountHasLocation(const std::string& location_id) {
  AccountLocations* rows = InstalledAccountLocations();
  if (rows == nullptr) return false;
  const int32_t count = rows->locations();
  for (int32_t row = 0; row < count; ++row) {
    if (rows->GetLocationByIndexValue(row, "location_id") == location_id) return true;
  }
  return false;
}

void RegisterLocationAdapter(TZEMLocationType type, LocationAdapterFactory factory) {
  std::lock_guard lock(g_mutex);
  if (factory) {
    Factories()[type] = std::move(factory);
  } else {
    Factories().erase(type);
  }
}

LocationAdapterClass AdapterClassOf(TZEMLocationType type) {
  switch (type) {
    case ltFTP:
    case ltWebDav:
    case ltEDI:
    case ltSFTP:
    case ltSSH:
      return {kServerAccess, "Username", "Password"};
    case ltAmazon:
      return {kTokenAccess, "Key", "Access Key"};
    case ltAzure:
      return {kTokenAccess, "Account Name", "Account Key"};
    case ltBoxNet:
    case ltDropBox:
    case ltOneDrive:
      return {kTokenAccess, "App Key", "App Secret"};
    case ltGoogleDrive:
      return {kTokenAccess, "Client ID", "Client Secret"};
    case ltICloud:
      return {{Access::asUsernamePassword, Access::asAllowRead}, "Username", "Password"};
    case ltYandex:
      return {kTokenAccess, "Username", "Password"};
    default:
      return {kReadWriteAccess, "", ""};
  }
}

AdapterSettings LocationRowSettings(AccountLocations& locations, int32_t index,
                                    TZEMLocationType type) {
  auto field = [&](std::string_view name) {
    return locations.GetLocationByIndexValue(index, name);
  };
  AdapterSettings settings;
  settings.ID = field("location_id");
  settings.Address = field("uri");
  settings.Port = PortOf(field("port"));
  settings.Key = field("key");
  settings.Secret = field("secret");
  settings.Access_Token = field("access_token");
  settings.Auth_Token = field("auth_token");
  settings.Access_Token_Secret = field("access_token_secret");
  settings.Auth_Token_Secret = field("auth_token_secret");
  settings.Refresh_Token = field("refresh_token");
  LocationAdapterClass adapter_class = AdapterClassOf(type);
  settings.Access = adapter_class.access;
  settings.KeyLabel = std::string(adapter_class.key_label);
  settings.SecretLabel = std::string(adapter_class.secret_label);
  return settings;
}

std::shared_ptr<tfs_taliq_adapter> MakeLocationAdapter(TZEMLocationType type, AdapterHost* parent,
                                                       const AdapterSettings& settings) {
  LocationAdapterFactory factory;
  {
    std::lock_guard lock(g_mutex);
    auto it = Factories().find(type);
    if (it == Factories().end()) return nullptr;
    // Copied so that the call below runs without g_mutex, which is not recursive: a factory that
    // registered a type or asked for a hook would otherwise deadlock.
    factory = it->second;
  }
  return factory(parent, settings);
}

void SetConnectButtonHook(ConnectButtonHook hook) {
  std::lock_guard lock(g_mutex);
  ButtonHook() = std::move(hook);
}

// Returns a copy, so it stays callable when another hook is installed meanwhile. It is empty when
// none is set, and calling an empty std::function throws, so callers test it first.
ConnectButtonHook InstalledConnectButtonHook() {
  std::lock_guard lock(g_mutex);
  return ButtonHook();
}

void SetLocationOnlineHook(LocationOnlineHook hook) {
  std::lock_guard lock(g_mutex);
  OnlineHook() = std::move(hook);
}

LocationOnlineHook InstalledLocationOnlineHook() {
  std::lock_guard lock(g_mutex);
  return OnlineHook();
}

// Works by mark and sweep: entries start with TagIndex -1, a row that finds or makes an adapter
// writes its row number there, and entries still at -1 are erased at the end. With no rows
// installed, or a negative count, nothing is marked and the list ends empty.
void tfs::DoUpdateRemoteServices() {
  std::erase(fAvailAdapters, nullptr);
  for (const std::shared_ptr<tfs_taliq_adapter>& adapter : fAvailAdapters) adapter->TagIndex = -1;

  IdentityService* identity = process().uid.get();
  AccountLocations* rows = InstalledAccountLocations();
  if (identity == nullptr || !identity->fauth()) {
    // Comes before the clear, so that remote listings have ended and the facade is back on its
    // local adapter when the entries are dropped.
    LeaveAvailAdapters();
    fAvailAdapters.clear();
    return;
  }

  if (rows != nullptr) {
    const std::string own_device = MachineDeviceId();
    const int32_t count = rows->locations();
    for (int32_t row = 0; row < count; ++row) {
      std::string id = rows->GetLocationByIndexValue(row, "location_id");
      std::string type_name = rows->GetLocationByIndexValue(row, "location_type");
      // A skipped row also leaves an adapter made earlier for its id unmarked, so a row that loses
      // its alias loses its adapter at the next rebuild.
      if (rows->GetLocationByIndexValue(row, "alias").empty() || id == own_device ||
          type_name.empty()) {
        continue;
      }
      TZEMLocationType type = StrToLocation(type_name);
      auto found = std::find_if(
          fAvailAdapters.begin(), fAvailAdapters.end(),
          [&](const std::shared_ptr<tfs_taliq_adapter>& adapter) { return adapter->fID == id; });
      tfs_taliq_adapter* adapter = nullptr;
      if (found != fAvailAdapters.end()) {
        adapter = found->get();
      } else {
        std::shared_ptr<tfs_taliq_adapter> made =
            MakeLocationAdapter(type, this, LocationRowSettings(*rows, row, type));
        // A type whose adapter class is not available makes no entry.
        if (!made) continue;
        adapter = made.get();
        fAvailAdapters.push_back(std::move(made));
      }
      // Rows with the same id share one adapter and the later row wins: ids A, B, A give two
      // entries, with A's TagIndex ending at 2.
      adapter->TagIndex = row;
      adapter->Type = type;
    }
  }
  std::erase_if(fAvailAdapters, [](const std::shared_ptr<tfs_taliq_adapter>& adapter) {
    return adapter->TagIndex == -1;
  });
}

// The index is a position in the list, not a row number: when row 0 is skipped and row 1 makes the
// first adapter, it sits at position 0 with TagIndex 1.
tfs_taliq_adapter* tfs::GetAdapterByIndex(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(fAvailAdapters.size())) return nullptr;
  return fAvailAdapters[static_cast<size_t>(index)].get();
}

void tfs::SetAdapterByIndex(int32_t index, std::shared_ptr<tfs_taliq_adapter> value) {
  if (!value || index < 0 || index >= static_cast<int32_t>(fAvailAdapters.size())) return;
  fAvailAdapters[static_cast<size_t>(index)] = std::move(value);
}

void tfs::LeaveAvailAdapters() {
  std::vector<std::shared_ptr<TThread>> stopping;
  for (const std::shared_ptr<TThread>& thread : fRefreshList) {
    auto* listing = dynamic_cast<tfs_refresh*>(thread.get());
    if (listing == nullptr || listing->IsLocal()) continue;
    // Every remote listing is told to stop before the first wait, so they wind down side by side.
    // The separate vector keeps the threads alive and the wait loop valid while RefreshList
    // shrinks.
    thread->Terminate();
    stopping.push_back(thread);
  }
  // Waiting serves the listings' last synchronised steps, which take them
  // out of RefreshList.
  for (const std::shared_ptr<TThread>& thread : stopping) thread->WaitFor();
  if (fAdapter != fLocalAdapter) {
    fAdapter = fLocalAdapter;
    isRemotePath = false;
    fLastRemotePath.clear();
    fLocal = true;
  }
}

}  // namespace taliq
