#include "setup/runtime_start.h"

#include <unistd.h>

#include <exception>
#include <memory>

#include "foundation/process.h"
#include "foundation/tos.h"
#include "fs/cloud_http.h"
#include "fs/cloud_registration.h"
#include "fs/folders.h"
#include "fs/ftp_adapter.h"
#include "fs/path_only_adapters.h"
#include "fs/remote_adapter.h"
#include "fs/sftp_adapter.h"
#include "fs/tfs.h"
#include "identity/device_channel.h"
#include "identity/tuid.h"
#include "overlay/contact_sessions.h"
#include "overlay/node.h"
#include "overlay/turl.h"
#include "resources/embedded_store.h"
#include "setup/network_wiring.h"

namespace taliq::setup {
namespace {

overlay::ContactSessions* g_contact_sessions = nullptr;

}  // namespace

overlay::SessionDispatcher* RuntimeSessionDispatcher() {
  return g_contact_sessions != nullptr ? &g_contact_sessions->dispatcher() : nullptr;
}

void StageImageStore() {
  RegisterProgramResource(kResourcesBinResource, resources::EmbeddedStore(),
                          resources::EmbeddedStoreCrc());
  process().StageStoreWrite(folders::GetApplicationFolder() + "transactions/");
}

void MakeOsHelperEarly() {
  if (!process().os) process().os = std::make_unique<tos>();
}

std::string StartRuntime(const std::function<void(tprocess&)>& adjust, tprocess::StoreWrite store) {
  tprocess& p = process();
  RegisterProgramResource(kResourcesBinResource, resources::EmbeddedStore(),
                          resources::EmbeddedStoreCrc());
  RegisterFileSystemFactory(p);
  // The settings file opens beside the services made before it. A caller that may replace
  // the factory has it opened by the factory, so no file is opened for nothing.
  RegisterIdentityFactory(p, adjust ? IdentityOpen::kInFactory : IdentityOpen::kAhead);
  overlay::RegisterNodeFactory(p, WireNetworkNode);
  overlay::RegisterUrlFactory(p);
  RegisterFtpAdapter(RemoteStorageOptions());
  RegisterSftpAdapter(RemoteStorageOptions());
  RegisterStorageServiceAdapters();
  RegisterPathOnlyAdapters();
  // The user's other devices answer through the identity store's channel,
  // which lives as long as the program.
  static IdentityDeviceChannel device_channel;
  RegisterRemoteAdapter({.channel = &device_channel, .own = &device_channel, .clock = {}});
  // The storage adapters read their CA bundle on their own threads; the
  // store's accessors are what every other setting is read through.
  InstallStorageCaFileReader([] {
    tuid* store = MainUID();
    return store == nullptr ? std::string() : store->GetConfigValue("storage_ca_file").AsText();
  });
  if (adjust) adjust(p);
  try {
    p.init(store);
    g_contact_sessions = AttachContactSessions(p, device_channel);
  } catch (const std::exception& error) {
    StopRuntime();
    return error.what();
  } catch (...) {
    StopRuntime();
    return "unknown failure";
  }
  return std::string();
}

std::string OpenImageStore() {
  try {
    process().OpenHandedBackStore();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
  return std::string();
}

void StopRuntime() {
  InstallStorageCaFileReader(nullptr);
  g_contact_sessions = nullptr;
  try {
    process().done();
  } catch (...) {
    // The stop runs on the way out; a failing sign-out must not keep the
    // program from ending.
  }
}

SettingsReader EngineSettingsReader() {
  tuid* store = MainUID();
  return [store](std::string_view name) -> std::string {
    if (store == nullptr) return std::string();
    const Value value = store->GetConfigValue(name);
    if (value.is_bool()) return value.AsBool() ? "1" : "0";
    return value.AsText();
  };
}

bool ConfigBool(const std::string& key, bool fallback) {
  tuid* store = MainUID();
  return store == nullptr ? fallback : store->GetConfigValue(key).AsBool();
}

void SetConfigBool(const std::string& key, bool value) {
  if (tuid* store = MainUID()) store->SetConfigValue(key, Value(value));
}

void CleanTransactions(const std::string& transactions_folder) {
  for (const char* name : {"resources.bin", "update.xml"}) {
    const std::string path = transactions_folder + name;
    if (access(path.c_str(), F_OK) == 0) unlink(path.c_str());
  }
}

}  // namespace taliq::setup
