/*
 * Gives the storage-service adapters their shared behaviour: refusals for changes and transfers,
 * location matching, the connection check and the top-level refresh. A derived adapter passes
 * RefreshTopLevel a function that fetches names; this class turns them into folder entries and
 * keeps the state flags and last error in step with the outcome. Disconnect leaves those entries
 * in place.
 */
#include "fs/cloud_adapter.h"

#include <exception>
#include <utility>

namespace taliq {

tfs_cloud_adapter::tfs_cloud_adapter(AdapterHost* parent_fs, const AdapterSettings& settings,
                                     std::string protocol)
    : tfs_taliq_adapter(parent_fs, settings) {
  fProtocol = std::move(protocol);
  base_path_ = "/";
  path_separator_ = '/';
  path_separator2_ = '/';
  case_sensitive_ = false;
}

tfs_cloud_adapter::~tfs_cloud_adapter() = default;

int32_t tfs_cloud_adapter::FileDelete(const std::string&) { return kAdapterUnsupported; }

int32_t tfs_cloud_adapter::DirectoryRemove(const std::string&) { return kAdapterUnsupported; }

void tfs_cloud_adapter::Upload(const std::string&, const std::string&, int32_t, FileOperationId) {}

int32_t tfs_cloud_adapter::FileGetTimes(const std::string&, double&, double&, double&) {
  return kAdapterUnsupported;
}

int32_t tfs_cloud_adapter::GetEntryInformation(const std::string&, tfs_entry_information&) {
  return kAdapterUnsupported;
}

int32_t tfs_cloud_adapter::SetEntryInformation(const std::string&, const tfs_entry_information&,
                                               int32_t) {
  return kAdapterUnsupported;
}

int32_t tfs_cloud_adapter::FileRename(const std::string& from_name, const std::string& to_name) {
  // The result is ignored because the rename fails either way, but a check that throws leaves its
  // text in fLastError.
  CheckConnection();
  // The paths are formed as for a request, but renaming is not offered.
  static_cast<void>(AdjustRelativePath(AdjustPath(from_name)));
  static_cast<void>(AdjustRelativePath(AdjustPath(to_name)));
  return kAdapterFailed;
}

void tfs_cloud_adapter::Disconnect() { fConnected = false; }

bool tfs_cloud_adapter::ServesAddressOrLocationUri(const std::string& location) const {
  if (tfs_taliq_adapter::Serves(location)) return true;
  // Without an id the URI would be the bare scheme, which names no particular location.
  if (fID.empty()) return false;
  const std::string uri = fProtocol + fID;
  // The whole id, not a longer one that begins with it.
  return location.starts_with(uri) &&
         (location.size() == uri.size() || location[uri.size()] == path_separator_);
}

bool tfs_cloud_adapter::CheckConnection() {
  try {
    return SanityCheck();
  } catch (const std::exception& error) {
    fLastError = error.what();
    return false;
  }
}

void tfs_cloud_adapter::RefreshTopLevel(const std::function<std::vector<std::string>()>& fetch,
                                        const std::string& failure_message) {
  fRefreshing = true;
  std::vector<std::string> names;
  try {
    // The names go into a local list first, so DirectoryListing is still whole when the fetch
    // throws.
    names = fetch();
  } catch (const std::exception& error) {
    fLastError = error.what();
    // The flags are settled before the facade is told, so code that runs in response sees the
    // refresh as finished.
    fRefreshing = false;
    fAdapterListingAvailable = true;
    if (fParentFS != nullptr) fParentFS->SetRaisedError(failure_message, fID);
    throw;
  }
  DirectoryListing.clear();
  for (std::string& name : names) {
    DirectoryListing.push_back(TAdvancedSearchRec{true, true, std::move(name), 0, 0, 0});
  }
  fConnected = true;
  fRefreshing = false;
  fAdapterListingAvailable = true;
}

}  // namespace taliq
