// tfs_taliq_adapter: the base class of every storage adapter (local disk,
// the user's other devices, network storage services).
//
// It keeps the identity, credentials and connection state of a location, the
// cached listing of its current folder for the folder listing thread, the
// fields through which the device adapter matches replies to requests, the
// list of open files, the error text of the last failure, and the generic
// operations every adapter shares: opening and closing files, copying
// through FileRead and FileWrite, folder enumeration by masks or a regular
// expression, path splitting and the URI forms of paths, the removal notice
// and the upload announcement.
//
// Every operation that an adapter does not provide follows the
// unsupported-operation rule: it changes nothing, leaves LastError alone and
// returns at once with kAdapterUnsupported for result codes, false for
// Boolean results, 0 bytes for FileRead and FileWrite, -1 for FileGetSize,
// FileGetPosition and FileSeek, no adapter for Clone, no stream or handle for
// GetFileStream and DoOpenFile; procedures do nothing. The defaults of the
// operations each adapter provides are exactly that rule.
//
// Ownership: the facade owns its adapters; an adapter owns its open files,
// `Stream`, `commands_stack` and `DirectoryListing`, and keeps a pointer to
// its host (the facade), which outlives it.
//
// Threads: operations run on the thread that calls them (main thread, folder
// listing thread, a file operation's thread). The open-file list is guarded
// by its own lock; every other field assumes one caller at a time. Facade
// events are delivered on the main thread: from another thread the call is
// handed over by synchronisation and the operation waits for it.
#ifndef TALIQ_FS_ADAPTER_H_
#define TALIQ_FS_ADAPTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "foundation/string_list.h"
#include "fs/adapter_file.h"
#include "fs/adapter_host.h"
#include "fs/adapter_transfer.h"
#include "fs/adapter_types.h"
#include "fs/location_type.h"
#include "fs/search_rec.h"
#include "fs/storage_access.h"

namespace taliq {

// The constructor arguments that every adapter takes.
struct AdapterSettings {
  std::string ID;
  std::string Address;
  uint16_t Port = 0;
  std::string Key;
  std::string Secret;
  std::string Access_Token;
  std::string Auth_Token;
  std::string Access_Token_Secret;
  std::string Auth_Token_Secret;
  std::string Refresh_Token;
  tfs_storage_accessability Access;
  std::string KeyLabel;
  std::string SecretLabel;
};

class tfs_taliq_adapter {
 public:
  // `parent_fs` may be null (no facade events, no last URI).
  tfs_taliq_adapter(AdapterHost* parent_fs, const AdapterSettings& settings);
  // Frees Stream, then the command keys and the listing, then closes every
  // file still open.
  virtual ~tfs_taliq_adapter();
  tfs_taliq_adapter(const tfs_taliq_adapter&) = delete;
  tfs_taliq_adapter& operator=(const tfs_taliq_adapter&) = delete;

  // Virtual operations, in the order of their slots.

  virtual void SplitPath(const std::string& path, std::string& folder, std::string& name) const;
  virtual bool IsAbsolutePath(const std::string& path) const;
  // Opens `path`; on success `handle` holds the new file. Unsupported by default.
  virtual int32_t DoOpenFile(const std::string& path, uint32_t open_mode,
                             std::unique_ptr<tfs_adapter_file>& handle,
                             TSBFileShareMode share_mode);
  // Closes a file that ReleaseHandle took off the open-file list.
  virtual void DoCloseFile(std::unique_ptr<tfs_adapter_file> handle);
  // Adds the entries of the (adjusted) folder `path` to `entries`: one pass
  // per mask, or with `regex` non-empty one pass keeping the names it matches.
  virtual bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                                       std::vector<tfs_entry_information>& entries, bool recursive,
                                       const std::vector<std::string>& masks,
                                       const std::string& regex);
  // Takes `handle` off the open-file list and hands it over; null when it is
  // not one of this adapter's open files.
  virtual std::unique_ptr<tfs_adapter_file> ReleaseHandle(tfs_adapter_file* handle);
  virtual void SetCaseSensitive(bool value);
  // The adapter's full URI for `path`.
  virtual std::string AdjustPath(const std::string& path);
  virtual std::unique_ptr<tfs_taliq_adapter> Clone();
  virtual bool NameMatchesMask(const std::string& path, const std::string& mask) const;
  // Opens `path` as a stream that the caller owns (it is not in the
  // open-file list).
  virtual int32_t GetFileStream(const std::string& path, uint32_t open_mode,
                                TSBFileShareMode share_mode,
                                std::unique_ptr<tfs_adapter_file>& stream);
  virtual bool FileExists(const std::string& path);
  virtual bool DirectoryExists(const std::string& path);
  // Reads up to `size` bytes into buffer[index...]; the number read.
  virtual int32_t FileRead(tfs_adapter_file* handle, std::span<uint8_t> buffer, int32_t index,
                           int32_t size);
  // Writes `size` bytes from buffer[index...]; the number written.
  virtual int32_t FileWrite(tfs_adapter_file* handle, std::span<const uint8_t> buffer,
                            int32_t index, int32_t size);
  virtual int64_t FileGetSize(tfs_adapter_file* handle);
  virtual void FileSetSize(tfs_adapter_file* handle, int64_t new_size);
  virtual int64_t FileGetPosition(tfs_adapter_file* handle);
  virtual int64_t FileSeek(tfs_adapter_file* handle, int64_t position, TSBFileSeekOrigin origin);
  // Dates are date-time values. Through GetEntryInformation in this base.
  virtual int32_t FileGetTimes(const std::string& path, double& creation_time,
                               double& modification_time, double& last_access_time);
  // SetEntryInformation with the three time flags.
  virtual int32_t FileSetTimes(const std::string& path, double creation_time,
                               double modification_time, double last_access_time);
  // The removal notice in this base.
  virtual int32_t FileDelete(const std::string& path);
  virtual int32_t FileMove(const std::string& from_name, const std::string& to_name);
  // Copies through FileRead and FileWrite in blocks of 1 MiB into a new file.
  virtual int32_t FileCopy(const std::string& from_name, const std::string& to_name);
  virtual int32_t WriteFileTag(const std::string& path, const std::string& tag_name,
                               const std::string& tag_value);
  virtual int32_t ReadFileTag(const std::string& path, const std::string& tag_name,
                              std::string& tag_value);
  virtual int32_t DeleteFileTag(const std::string& path, const std::string& tag_name);
  virtual int32_t DirectoryMake(const std::string& path);
  // The removal notice in this base.
  virtual int32_t DirectoryRemove(const std::string& path);
  // Enumerates `path` by `mask` ("a|b" for several masks, "regex:..." for a
  // regular expression); `entry_infos` is cleared first.
  virtual int32_t EnumDirectoryEntries(const std::string& path, const std::string& mask,
                                       bool recursive,
                                       std::vector<tfs_entry_information>& entry_infos);
  // 0 without filling anything in this base.
  virtual int32_t GetEntryInformation(const std::string& path, tfs_entry_information& entry_info);
  // 0 without doing anything in this base.
  virtual int32_t SetEntryInformation(const std::string& path,
                                      const tfs_entry_information& entry_info, int32_t info_flags);
  virtual bool IsAccessible();
  // Copies the item `from_uri` of the adapter's location into the local file
  // `to_uri` for item `file_index` of the file operation `operation`.
  // Unsupported in this base.
  virtual void Download(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
                        FileOperationId operation);
  // Copies the local file `from_uri` to `to_uri` on the adapter's location.
  // This base only announces the uploaded item; adapters call it after their
  // own transfer.
  virtual void Upload(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
                      FileOperationId operation);
  // Refills DirectoryListing with the folder's entries.
  virtual bool CollectEntries(const std::string& path);
  virtual int32_t FileRename(const std::string& from_name, const std::string& to_name);
  virtual int32_t DirectoryRename(const std::string& from_name, const std::string& to_name);
  virtual void Connect();
  virtual void Disconnect();

  // Ends a request that runs on another thread promptly and fails every later
  // one; the facade calls it on each adapter before it goes away. Adapters
  // whose requests cannot hang need not override it. Any thread.
  virtual void Interrupt() {}

  // Opens `path` and adds the file to the open-file list. 0 with `handle`
  // set, else a result code and no handle.
  int32_t FileOpen(const std::string& path, uint32_t open_mode, tfs_adapter_file*& handle,
                   TSBFileShareMode share_mode);
  // Closes a file of this adapter; a handle that is not one of its open
  // files is left alone.
  void FileClose(tfs_adapter_file* handle);
  // Whether `handle` is one of this adapter's open files. Any thread.
  bool IsOpenHandle(const tfs_adapter_file* handle) const;

  // Whether navigation routes `location` to this adapter: by default when it
  // begins with the adapter's address, which must not be empty. Main thread.
  virtual bool Serves(const std::string& location) const;

  // Connects when not connected; true when connected without a pending
  // connection error of the facade afterwards.
  bool SanityCheck();
  // The path of `absolute_path` below the adapter's address.
  std::string AdjustRelativePath(const std::string& absolute_path) const;
  const std::string& LastError() const { return fLastError; }

  // Properties.
  uint16_t Port() const { return fPort; }
  const std::string& Alias() const { return fAlias; }
  const std::string& Address() const { return fAddress; }
  const std::string& Key() const { return fKey; }
  const std::string& Secret() const { return fSecret; }
  const std::string& Protocol() const { return fProtocol; }
  const std::string& ID() const { return fID; }
  const std::string& KeyLabel() const { return fKeyLabel; }
  const std::string& SecretLabel() const { return fSecretLabel; }
  bool Connected() const { return fConnected; }
  bool Refreshing() const { return fRefreshing; }
  bool AdapterListingAvailable() const { return fAdapterListingAvailable; }
  tfs_storage_accessability Access() const { return fAccess; }
  AdapterHost* ParentFS() const { return fParentFS; }
  bool CaseSensitive() const { return case_sensitive_; }
  const std::string& BasePath() const { return base_path_; }
  char PathSeparator() const { return path_separator_; }
  char PathSeparator2() const { return path_separator2_; }

  // Index of the last entry of DirectoryListing the listing thread handed out.
  int32_t DirectoryListingIndex = -1;
  // The file operation and item that the running transfer reports to.
  FileOperationId _ProcessIndex;
  int32_t _FileIndex = 0;
  uint16_t fPort = 0;
  std::string fAlias;
  std::string fAddress;
  std::string fKey;
  std::string fSecret;
  std::string fProtocol;
  std::string fID;
  std::string fAccess_Token;
  std::string fAuth_Token;
  std::string fAccess_Token_Secret;
  std::string fAuth_Token_Secret;
  std::string fRefresh_Token;
  std::string fLastError;
  std::string fKeyLabel;
  std::string fSecretLabel;
  bool fConnected = false;
  bool fRefreshing = false;
  bool fAdapterListingAvailable = false;
  tfs_storage_accessability fAccess;
  AdapterHost* fParentFS = nullptr;
  bool fResetProgress = false;
  // The local file of the running transfer; empty otherwise.
  std::unique_ptr<tfs_adapter_file> Stream;
  // Keys of the requests that wait for a reply.
  TMyStringList commands_stack;
  bool commands_boolean = false;
  int64_t command_offset = 0;
  int64_t command_size = 0;
  std::string command_data;
  std::vector<TAdvancedSearchRec> DirectoryListing;
  int32_t TagIndex = 0;
  std::string NewURI;
  std::string CurrentPath;
  // Kind of the location; set by the adapter list (ltMac for the local adapter).
  TZEMLocationType Type = ltWin;
  bool Transaction = false;
  // Parent objects of S3/Azure and WebDAV listings; not owned.
  void* StorageParentObject = nullptr;
  void* WebDAVParentObject = nullptr;

 protected:
  // Runs `call` on the main thread and waits for it; at once when already
  // there or when no main-thread loop is installed.
  static void OnMainThread(const std::function<void()>& call);

  // The removal notice of FileDelete and DirectoryRemove.
  int32_t NotifyRemoved(const std::string& path);

  void SetLastModifiedItem(const std::string& full_path);

  std::string base_path_;
  bool case_sensitive_ = false;
  char path_separator_ = '/';
  char path_separator2_ = '/';

 private:
  mutable std::mutex handles_mutex_;
  std::vector<std::unique_ptr<tfs_adapter_file>> handles_;
};

}  // namespace taliq

#endif  // TALIQ_FS_ADAPTER_H_
