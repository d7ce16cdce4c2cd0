// What a facade needs to turn the signed-in account's location rows into
// adapters: the identity store's view of those rows (`AccountLocations`,
// installed by the identity store at start-up; tests install fakes), the
// adapter class of each location type with its access set and credential
// labels, and the hook through which the settings window learns about a
// failing location.
//
// The facade's list itself (tfs::DoUpdateRemoteServices and its relatives)
// is part of the facade (fs/tfs.h).
//
// Adapter classes live in their own libraries' files and register a factory
// per location type here; a type without a registered factory makes no
// adapter (its rows are skipped).
//
// Ownership: installers keep ownership of what they install and keep it
// alive while installed. Threads: install and register on the main thread
// while no facade rebuilds its list; the lookups may run on any thread.
#ifndef TALIQ_FS_ADAPTER_LIST_H_
#define TALIQ_FS_ADAPTER_LIST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fs/adapter.h"
#include "fs/location_type.h"
#include "fs/storage_access.h"

namespace taliq {

// The account's location rows as the identity store serves them.
class AccountLocations {
 public:
  virtual ~AccountLocations() = default;
  // The number of rows; negative while nobody is signed in.
  virtual int32_t locations() = 0;
  // The field `field` of row `index` as text, or the schema default when
  // the row does not hold it. Fields read: "alias", "location_id",
  // "location_type", "uri", "port", "key", "secret", "access_token",
  // "auth_token", "access_token_secret", "auth_token_secret",
  // "refresh_token".
  virtual std::string GetLocationByIndexValue(int32_t index, std::string_view field) = 0;
};

// Installs the identity store's rows (nullptr removes them).
void InstallAccountLocations(AccountLocations* locations);
AccountLocations* InstalledAccountLocations();

// Whether the installed rows hold one whose "location_id" is `location_id`.
bool AccountHasLocation(const std::string& location_id);

// Makes the adapter of one location for the facade `parent`, not connected.
using LocationAdapterFactory = std::function<std::shared_ptr<tfs_taliq_adapter>(
    AdapterHost* parent, const AdapterSettings& settings)>;

// Registers (or with an empty factory removes) the adapter class of `type`.
void RegisterLocationAdapter(TZEMLocationType type, LocationAdapterFactory factory);

// Access set and credential labels that the adapter of a location type is
// made with.
struct LocationAdapterClass {
  tfs_storage_accessability access;
  std::string_view key_label;
  std::string_view secret_label;
};
LocationAdapterClass AdapterClassOf(TZEMLocationType type);

// The constructor arguments of row `index`: id, address, port (0 when the
// text is not a port number), credentials, and the access set and labels of
// `type`.
AdapterSettings LocationRowSettings(AccountLocations& locations, int32_t index,
                                    TZEMLocationType type);

// The adapter of `type` made by its registered factory; null when no class
// is registered for the type.
std::shared_ptr<tfs_taliq_adapter> MakeLocationAdapter(TZEMLocationType type, AdapterHost* parent,
                                                       const AdapterSettings& settings);

// Tells the settings window how to show the connect button of a location
// after a failure: caption "Disconnect" and style "red" while its adapter is
// connected, otherwise "Connect" and "green". The window decides whether it
// shows that location's page. Called on the main thread.
using ConnectButtonHook = std::function<void(const std::string& location_id,
                                             const std::string& caption, const std::string& style)>;
void SetConnectButtonHook(ConnectButtonHook hook);
ConnectButtonHook InstalledConnectButtonHook();

// Tells the shared desktop content that the device location `location_id`
// came online: it marks the location's row online and rebuilds the adapter
// lists and the windows' list of remote services. The device adapter calls
// it on the main thread each time it connects.
using LocationOnlineHook = std::function<void(const std::string& location_id)>;
void SetLocationOnlineHook(LocationOnlineHook hook);
LocationOnlineHook InstalledLocationOnlineHook();

}  // namespace taliq

#endif  // TALIQ_FS_ADAPTER_LIST_H_
