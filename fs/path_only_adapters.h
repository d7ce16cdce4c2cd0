// The adapters of the storage services that the account can name but this
// program has no client for. They take part in navigation, listing and
// error reporting without ever contacting the service, in three groups:
//
// - resolving ("box://", "db://", "google://", "one://"): connect at once,
//   record the resolved path of each listing as the facade's LastURI and
//   list nothing; existence tests answer false and changes fail;
// - refusing ("edi://", "ssh://", "yandex://"): every connection check
//   leaves "Unable to connect to <b>ADDRESS</b>" pending for the location,
//   so the facade's error timer reports it;
// - iCloud ("icloud://"): never connects and reports nothing; every folder
//   exists, no file does.
//
// None of them reports work it did not do: DirectoryMake fails as
// unsupported, and Upload records the transfer of an existing source but
// announces nothing, since nothing was sent. Every operation not listed for
// a group fails under the unsupported-operation rule (fs/adapter.h).
//
// Ownership: as tfs_taliq_adapter. Threads: operations run on the thread that
// calls them; they take no lock of their own (the facade guards LastURI and
// the pending error).
#ifndef TALIQ_FS_PATH_ONLY_ADAPTERS_H_
#define TALIQ_FS_PATH_ONLY_ADAPTERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fs/adapter.h"

namespace taliq {

// What the three groups share: a fixed scheme, "/" as base path and
// separators, case-insensitive names, Disconnect on destruction, and the
// operations that none of them performs.
class tfs_path_only_adapter : public tfs_taliq_adapter {
 public:
  ~tfs_path_only_adapter() override;

  void Disconnect() override;
  int32_t FileDelete(const std::string& path) override;
  int32_t DirectoryRemove(const std::string& path) override;
  void Upload(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
              FileOperationId operation) override;
  int32_t GetEntryInformation(const std::string& path, tfs_entry_information& entry_info) override;
  int32_t SetEntryInformation(const std::string& path, const tfs_entry_information& entry_info,
                              int32_t info_flags) override;

 protected:
  tfs_path_only_adapter(AdapterHost* parent_fs, const AdapterSettings& settings,
                        const char* scheme);
};

class tfs_resolving_adapter : public tfs_path_only_adapter {
 public:
  void Connect() override;
  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;
  bool CollectEntries(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  void Download(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
                FileOperationId operation) override;
  void Upload(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
              FileOperationId operation) override;
  int32_t FileRename(const std::string& from_name, const std::string& to_name) override;
  int32_t DirectoryRename(const std::string& from_name, const std::string& to_name) override;
  int32_t FileDelete(const std::string& path) override;
  int32_t DirectoryRemove(const std::string& path) override;

 protected:
  using tfs_path_only_adapter::tfs_path_only_adapter;
};

class tfs_refusing_adapter : public tfs_path_only_adapter {
 public:
  void Connect() override;
  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;
  bool CollectEntries(const std::string& path) override;
  int32_t FileRename(const std::string& from_name, const std::string& to_name) override;

 protected:
  using tfs_path_only_adapter::tfs_path_only_adapter;
};

class tfs_icloud_adapter : public tfs_path_only_adapter {
 public:
  tfs_icloud_adapter(AdapterHost* parent_fs, const AdapterSettings& settings);

  void Connect() override;
  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;
  bool CollectEntries(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  void Download(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
                FileOperationId operation) override;
  int32_t FileRename(const std::string& from_name, const std::string& to_name) override;
};

// The classes of the services, by group.

class tfs_box_adapter : public tfs_resolving_adapter {
 public:
  tfs_box_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
      : tfs_resolving_adapter(parent_fs, settings, "box://") {}
};

class tfs_dropbox_adapter : public tfs_resolving_adapter {
 public:
  tfs_dropbox_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
      : tfs_resolving_adapter(parent_fs, settings, "db://") {}
};

class tfs_googledrive_adapter : public tfs_resolving_adapter {
 public:
  tfs_googledrive_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
      : tfs_resolving_adapter(parent_fs, settings, "google://") {}
};

class tfs_onedrive_adapter : public tfs_resolving_adapter {
 public:
  tfs_onedrive_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
      : tfs_resolving_adapter(parent_fs, settings, "one://") {}
};

class tfs_edi_adapter : public tfs_refusing_adapter {
 public:
  tfs_edi_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
      : tfs_refusing_adapter(parent_fs, settings, "edi://") {}
};

class tfs_ssh_adapter : public tfs_refusing_adapter {
 public:
  tfs_ssh_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
      : tfs_refusing_adapter(parent_fs, settings, "ssh://") {}
};

class tfs_yandex_adapter : public tfs_refusing_adapter {
 public:
  tfs_yandex_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
      : tfs_refusing_adapter(parent_fs, settings, "yandex://") {}
};

// Registers the eight classes for their location types ("Box.net",
// "DropBox", "GoogleDrive", "OneDrive", "EDI", "SSH", "Yandex", "iCloud").
void RegisterPathOnlyAdapters();

}  // namespace taliq

#endif  // TALIQ_FS_PATH_ONLY_ADAPTERS_H_
