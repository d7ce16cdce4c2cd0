// tfs_azure_adapter: a Microsoft Azure blob storage account, stored in the
// account as a location of the type "Azure", shown as the list of its
// containers (one folder entry each). Everything below that level, every
// transfer or change, and the existence checks are unsupported.
//
// Location fields: Key is the storage account name, Secret the account key
// (Base64), Address (optional) the endpoint of a compatible service
// ("[http[s]://]host[:port]", which serves the account as the first path
// segment); empty means "https://ACCOUNT.blob.core.windows.net". Requests
// are signed with Shared Key (fs/azure_shared_key.h).
//
// Ownership and threads: as tfs_cloud_adapter (fs/cloud_adapter.h); Connect
// and the listing run on the folder listing thread or the caller of a
// connection check.
#ifndef TALIQ_FS_AZURE_ADAPTER_H_
#define TALIQ_FS_AZURE_ADAPTER_H_

#include <string>
#include <vector>

#include "fs/cloud_adapter.h"
#include "fs/cloud_http.h"

namespace taliq {

class tfs_azure_adapter : public tfs_cloud_adapter {
 public:
  // Scheme "azure://".
  tfs_azure_adapter(AdapterHost* parent_fs, const AdapterSettings& settings);
  ~tfs_azure_adapter() override;

  // Lists the containers (RefreshContainerList); Connected once that
  // succeeded. A failed listing is thrown to the caller after the flags are
  // set.
  void Connect() override;
  // The address, or the location's URI ("azure://" + location id) that also
  // names a location on the service's public endpoint.
  bool Serves(const std::string& location) const override;
  // Inside a container the listing is the list of containers again; throws
  // as Connect.
  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;

  // Rebuilds DirectoryListing from the container names, in the order of the
  // answer (following the service's continuation markers).
  void RefreshContainerList();

 private:
  std::vector<std::string> FetchContainerNames();

  CloudHttpSession session_;
};

// Registers the Azure adapter for "Azure" locations.
void RegisterAzureAdapter();

}  // namespace taliq

#endif  // TALIQ_FS_AZURE_ADAPTER_H_
