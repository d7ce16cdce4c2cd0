// tfs_cloud_adapter: the common base of the browsing adapters of storage
// services (WebDAV, Amazon S3, Azure blob storage). They list and report,
// and transfer and change nothing: this base makes the operations whose
// defaults in tfs_taliq_adapter do something (the removal notice, the
// upload announcement, the entry information) follow the
// unsupported-operation rule too, and gives the shared top-level listing
// of the S3 and Azure adapters.
//
// Ownership and threads: as tfs_taliq_adapter (fs/adapter.h). The flags
// Refreshing, AdapterListingAvailable and Connected are written on the
// thread that lists (the folder listing thread) and read by that thread's
// synchronised steps.
#ifndef TALIQ_FS_CLOUD_ADAPTER_H_
#define TALIQ_FS_CLOUD_ADAPTER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fs/adapter.h"

namespace taliq {

class tfs_cloud_adapter : public tfs_taliq_adapter {
 public:
  // Sets the scheme `protocol`, base path "/", separators "/" and "/",
  // case-insensitive names.
  tfs_cloud_adapter(AdapterHost* parent_fs, const AdapterSettings& settings,
                    std::string protocol);
  ~tfs_cloud_adapter() override;

  // Unsupported.
  int32_t FileDelete(const std::string& path) override;
  int32_t DirectoryRemove(const std::string& path) override;
  void Upload(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
              FileOperationId operation) override;
  int32_t FileGetTimes(const std::string& path, double& creation_time, double& modification_time,
                       double& last_access_time) override;
  int32_t GetEntryInformation(const std::string& path, tfs_entry_information& entry_info) override;
  int32_t SetEntryInformation(const std::string& path, const tfs_entry_information& entry_info,
                              int32_t info_flags) override;

  // The connection check; forms both URI paths; -1 without a request.
  int32_t FileRename(const std::string& from_name, const std::string& to_name) override;

  // Only clears Connected; no request.
  void Disconnect() override;

 protected:
  // For the S3 and Azure adapters, whose address is empty for the service's
  // public endpoint: `location` begins with the address, or with the
  // location's own URI, the scheme followed by the location id
  // ("amazon://ID"), which names the location whatever its endpoint.
  bool ServesAddressOrLocationUri(const std::string& location) const;

  // SanityCheck, with a failure that Connect throws kept in LastError and
  // answered false.
  bool CheckConnection();

  // Rebuilds DirectoryListing from the service's top level: one folder entry
  // (hasSubfolders true, size 0) per name that `fetch` returns, in order.
  // Sets Refreshing while it runs; in every case clears it and sets
  // AdapterListingAvailable at the end. On success sets Connected. When
  // `fetch` throws, keeps the earlier entries, stores the text in LastError,
  // reports `failure_message` with the location id to the facade and throws
  // on to the caller.
  void RefreshTopLevel(const std::function<std::vector<std::string>()>& fetch,
                       const std::string& failure_message);
};

}  // namespace taliq

#endif  // TALIQ_FS_CLOUD_ADAPTER_H_
