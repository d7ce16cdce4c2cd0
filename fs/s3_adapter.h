// tfs_amazon_adapter: an Amazon S3 account, stored in the account as a
// location of the type "Amazon S3", shown as the list of its buckets (one
// folder entry each). Everything below that level, and every transfer or
// change, is unsupported.
//
// Location fields: Key is the access key id, Secret the secret access key,
// Address (optional) the endpoint of an S3-compatible service
// ("[http[s]://]host[:port]"); empty means the public endpoint over https.
// Requests are signed with AWS Signature Version 4 (libcurl) for the region
// us-east-1 and carry the payload hash header that S3 asks for.
//
// Ownership and threads: as tfs_cloud_adapter (fs/cloud_adapter.h); Connect
// and the listing run on the folder listing thread or the caller of a
// connection check.
#ifndef TALIQ_FS_S3_ADAPTER_H_
#define TALIQ_FS_S3_ADAPTER_H_

#include <string>
#include <string_view>
#include <vector>

#include "fs/cloud_adapter.h"
#include "fs/cloud_http.h"

namespace taliq {

class tfs_amazon_adapter : public tfs_cloud_adapter {
 public:
  // Scheme "amazon://".
  tfs_amazon_adapter(AdapterHost* parent_fs, const AdapterSettings& settings);
  ~tfs_amazon_adapter() override;

  // Lists the buckets (RefreshBucketList); Connected once that succeeded.
  // A failed listing is thrown to the caller after the flags are set.
  void Connect() override;
  // The address, or the location's URI ("amazon://" + location id) that also
  // names a location on the service's public endpoint.
  bool Serves(const std::string& location) const override;
  // Inside a bucket the listing is the list of buckets again; throws as
  // Connect.
  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;
  // The connection check, then false.
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;

  // Rebuilds DirectoryListing from the bucket names, in the order of the answer.
  void RefreshBucketList();

 private:
  std::vector<std::string> FetchBucketNames();

  CloudHttpSession session_;
};

// The URL that lists the buckets at the endpoint `address` (empty: the
// public endpoint). Throws CloudStorageError for an address that names no
// endpoint.
std::string S3ListBucketsUrl(std::string_view address);

// Registers the S3 adapter for "Amazon S3" locations.
void RegisterAmazonAdapter();

}  // namespace taliq

#endif  // TALIQ_FS_S3_ADAPTER_H_
