/*
 * Implements storage adapters that handle addresses but move no file data. A resolving adapter
 * turns a path into an address with AdjustPath and hands it to the host, a refusing one answers a
 * connection with an error, and the iCloud one does neither. File operations report failure or do
 * nothing, and collecting entries leaves the caller's vector untouched and returns false. Results
 * reach the host through SetLastURI and SetRaisedError, while fConnected, fRefreshing and
 * fAdapterListingAvailable hold the state. RegisterPathOnlyAdapters ties the classes to their
 * location types.
 */
#include "fs/path_only_adapters.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "fs/adapter_list.h"

namespace taliq {
namespace {

template <typename Adapter>
void Register(TZEMLocationType type) {
  RegisterLocationAdapter(type, [](AdapterHost* parent, const AdapterSettings& settings) {
    return std::make_shared<Adapter>(parent, settings);
  });
}

}  // namespace

tfs_path_only_adapter::tfs_path_only_adapter(AdapterHost* parent_fs,
                                             const AdapterSettings& settings, const char* scheme)
    : tfs_taliq_adapter(parent_fs, settings) {
  fProtocol = scheme;
  base_path_ = "/";
  case_sensitive_ = false;
  path_separator_ = '/';
  path_separator2_ = '/';
}

// The qualified name settles the call at compile time. The derived parts are already destroyed at
// this point, so an override of Disconnect in a derived class would not run anyway.
tfs_path_only_adapter::~tfs_path_only_adapter() { tfs_path_only_adapter::Disconnect(); }

void tfs_path_only_adapter::Disconnect() { fConnected = false; }

int32_t tfs_path_only_adapter::FileDelete(const std::string&) { return kAdapterUnsupported; }

int32_t tfs_path_only_adapter::DirectoryRemove(const std::string&) { return kAdapterUnsupported; }

void tfs_path_only_adapter::Upload(const std::string&, const std::string&, int32_t,
                                   FileOperationId) {}

int32_t tfs_path_only_adapter::GetEntryInformation(const std::string&, tfs_entry_information&) {
  return kAdapterUnsupported;
}

int32_t tfs_path_only_adapter::SetEntryInformation(const std::string&,
                                                   const tfs_entry_information&, int32_t) {
  return kAdapterUnsupported;
}

void tfs_resolving_adapter::Connect() {
  fRefreshing = true;
  if (fConnected) return;
  // Set before the listing call, since CollectDirectoryEntries calls Connect when unconnected;
  // with the flag still false the two would call each other without end.
  fConnected = true;
  if (fParentFS != nullptr) fParentFS->SetLastURI(fAddress);
  std::vector<tfs_entry_information> entries;
  CollectDirectoryEntries(std::string(1, path_separator_), "", entries, false, {}, "");
}

bool tfs_resolving_adapter::CollectDirectoryEntries(const std::string& path, const std::string&,
                                                    std::vector<tfs_entry_information>&, bool,
                                                    const std::vector<std::string>&,
                                                    const std::string&) {
  if (!SanityCheck()) return false;
  if (!fConnected) {
    // Connect resolves the root, not `path`; the path asked for is resolved by a later call, once
    // fConnected is true.
    Connect();
    return false;
  }
  fRefreshing = true;
  if (AccountHasLocation(fID)) {
    try {
      const std::string uri = AdjustPath(path);
      if (fParentFS != nullptr) fParentFS->SetLastURI(uri);
    } catch (const std::exception& error) {
      if (fParentFS != nullptr) {
        fParentFS->SetRaisedError("Unable to navigate to <b>" + path + "</b> " + error.what(), fID);
      }
      // Dropping the connection makes the next listing go through Connect again.
      fConnected = false;
    }
  }
  // Both flags are set after a failed resolution too, so the attempt counts as finished either
  // way.
  fRefreshing = false;
  fAdapterListingAvailable = true;
  return false;
}

bool tfs_resolving_adapter::CollectEntries(const std::string& path) {
  fRefreshing = true;
  // It stays empty afterwards: the call below gets a local vector and does not fill
  // DirectoryListing.
  DirectoryListing.clear();
  std::vector<tfs_entry_information> entries;
  return CollectDirectoryEntries(path, "", entries, false, {}, "");
}

bool tfs_resolving_adapter::FileExists(const std::string&) {
  SanityCheck();
  return false;
}

bool tfs_resolving_adapter::DirectoryExists(const std::string&) {
  SanityCheck();
  return false;
}

void tfs_resolving_adapter::Download(const std::string& from_uri, const std::string&, int32_t,
                                     FileOperationId) {
  FileExists(from_uri);
}

void tfs_resolving_adapter::Upload(const std::string& from_uri, const std::string&,
                                   int32_t file_index, FileOperationId operation) {
  tfs_taliq_adapter* local = fParentFS != nullptr ? fParentFS->LocalAdapter() : nullptr;
  // Without a host, a local adapter or an existing source file, the operation state stays as it
  // was. Otherwise the operation and the file index are noted and fResetProgress is set, but no
  // data is sent.
  if (local == nullptr || !local->FileExists(from_uri)) return;
  Transaction = true;
  _ProcessIndex = operation;
  _FileIndex = file_index;
  fResetProgress = true;
  Transaction = false;
}

int32_t tfs_resolving_adapter::FileRename(const std::string&, const std::string&) {
  SanityCheck();
  return kAdapterFailed;
}

int32_t tfs_resolving_adapter::DirectoryRename(const std::string&, const std::string&) {
  SanityCheck();
  return kAdapterFailed;
}

int32_t tfs_resolving_adapter::FileDelete(const std::string&) {
  // The result of SanityCheck is dropped, because failure is returned either way.
  SanityCheck();
  return kAdapterFailed;
}

int32_t tfs_resolving_adapter::DirectoryRemove(const std::string&) {
  SanityCheck();
  return kAdapterFailed;
}

void tfs_refusing_adapter::Connect() {
  // A location without an id cannot be reported; recording an error with an
  // empty id would also wipe out another location's pending one.
  if (fParentFS != nullptr && !fID.empty()) {
    fParentFS->SetRaisedError("Unable to connect to <b>" + fAddress + "</b>", fID);
  }
  fConnected = false;
}

bool tfs_refusing_adapter::CollectDirectoryEntries(const std::string&, const std::string&,
                                                   std::vector<tfs_entry_information>&, bool,
                                                   const std::vector<std::string>&,
                                                   const std::string&) {
  if (!SanityCheck()) return false;
  fRefreshing = true;
  return false;
}

bool tfs_refusing_adapter::CollectEntries(const std::string&) {
  if (!SanityCheck()) return false;
  fRefreshing = true;
  // The old listing is cleared only when SanityCheck passes; otherwise it stays.
  DirectoryListing.clear();
  return false;
}

int32_t tfs_refusing_adapter::FileRename(const std::string&, const std::string&) {
  SanityCheck();
  return kAdapterFailed;
}

tfs_icloud_adapter::tfs_icloud_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
    : tfs_path_only_adapter(parent_fs, settings, "icloud://") {}

// Leaves fConnected alone and reports no error, so a connection attempt passes without notice to
// the host.
void tfs_icloud_adapter::Connect() { fRefreshing = true; }

bool tfs_icloud_adapter::CollectDirectoryEntries(const std::string&, const std::string&,
                                                 std::vector<tfs_entry_information>&, bool,
                                                 const std::vector<std::string>&,
                                                 const std::string&) {
  SanityCheck();
  return false;
}

bool tfs_icloud_adapter::CollectEntries(const std::string&) {
  if (!SanityCheck()) return false;
  fRefreshing = true;
  DirectoryListing.clear();
  return false;
}

bool tfs_icloud_adapter::FileExists(const std::string&) {
  SanityCheck();
  return false;
}

// Answers true for every path, unlike FileExists, so a true from here is no proof that the folder
// exists.
bool tfs_icloud_adapter::DirectoryExists(const std::string&) {
  SanityCheck();
  return true;
}

void tfs_icloud_adapter::Download(const std::string&, const std::string&, int32_t,
                                  FileOperationId) {
  // Holds the calling thread for at least one millisecond; no file is fetched.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int32_t tfs_icloud_adapter::FileRename(const std::string&, const std::string&) {
  SanityCheck();
  return kAdapterFailed;
}

// Registration happens in this call, not during static initialisation, so the call has to come
// before these eight factories can be used.
void RegisterPathOnlyAdapters() {
  Register<tfs_box_adapter>(ltBoxNet);
  Register<tfs_dropbox_adapter>(ltDropBox);
  Register<tfs_googledrive_adapter>(ltGoogleDrive);
  Register<tfs_onedrive_adapter>(ltOneDrive);
  Register<tfs_edi_adapter>(ltEDI);
  Register<tfs_ssh_adapter>(ltSSH);
  Register<tfs_yandex_adapter>(ltYandex);
  Register<tfs_icloud_adapter>(ltICloud);
}

}  // namespace taliq
