// tfs_local_adapter: the storage adapter of the machine's own disk, over
// POSIX calls, and the carrier of the local file routines.
//
// Paths are plain local paths with "/" as separator; AdjustPath joins a
// relative path to the process's current folder. The adapter is connected
// from its creation on; Connect, Disconnect, Download and Upload are
// unsupported. Open files are tfs_local_file_stream objects, opened
// close-on-exec, with the share modes mapped to flock(2) locks taken without
// waiting (exclusive for ssmExclusive, shared for ssmDenyWrite; a lock held
// elsewhere fails the open with kAdapterAccessDenied). A file that must be
// new is made with O_CREAT|O_EXCL.
//
// An empty path lists the mounted volumes (platform/volumes.h).
//
// Ownership and threads: as tfs_taliq_adapter (fs/adapter.h). The local file
// routines keep no state and may run on any thread.
#ifndef TALIQ_FS_LOCAL_ADAPTER_H_
#define TALIQ_FS_LOCAL_ADAPTER_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/string_list.h"
#include "fs/adapter.h"
#include "fs/local_adapter_stream.h"
#include "fs/local_files.h"

namespace taliq {

class tfs_local_adapter : public tfs_taliq_adapter {
 public:
  tfs_local_adapter(AdapterHost* parent_fs, const AdapterSettings& settings);

  std::string AdjustPath(const std::string& path) override;
  int32_t DoOpenFile(const std::string& path, uint32_t open_mode,
                     std::unique_ptr<tfs_adapter_file>& handle,
                     TSBFileShareMode share_mode) override;
  void DoCloseFile(std::unique_ptr<tfs_adapter_file> handle) override;
  // Always true, but false for a regular expression that does not compile
  // (its message goes to LastError).
  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;
  std::unique_ptr<tfs_taliq_adapter> Clone() override;
  int32_t GetFileStream(const std::string& path, uint32_t open_mode, TSBFileShareMode share_mode,
                        std::unique_ptr<tfs_adapter_file>& stream) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  int32_t FileRead(tfs_adapter_file* handle, std::span<uint8_t> buffer, int32_t index,
                   int32_t size) override;
  int32_t FileWrite(tfs_adapter_file* handle, std::span<const uint8_t> buffer, int32_t index,
                    int32_t size) override;
  int64_t FileGetSize(tfs_adapter_file* handle) override;
  void FileSetSize(tfs_adapter_file* handle, int64_t new_size) override;
  int64_t FileGetPosition(tfs_adapter_file* handle) override;
  int64_t FileSeek(tfs_adapter_file* handle, int64_t position, TSBFileSeekOrigin origin) override;
  int32_t FileGetTimes(const std::string& path, double& creation_time, double& modification_time,
                       double& last_access_time) override;
  // Removes a file, or a symbolic link itself (never what it points at).
  int32_t FileDelete(const std::string& path) override;
  int32_t FileMove(const std::string& from_name, const std::string& to_name) override;
  int32_t WriteFileTag(const std::string& path, const std::string& tag_name,
                       const std::string& tag_value) override;
  int32_t ReadFileTag(const std::string& path, const std::string& tag_name,
                      std::string& tag_value) override;
  int32_t DeleteFileTag(const std::string& path, const std::string& tag_name) override;
  int32_t DirectoryMake(const std::string& path) override;
  int32_t DirectoryRemove(const std::string& path) override;
  int32_t GetEntryInformation(const std::string& path, tfs_entry_information& entry_info) override;
  int32_t SetEntryInformation(const std::string& path, const tfs_entry_information& entry_info,
                              int32_t info_flags) override;
  void Download(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
                FileOperationId operation) override;
  void Upload(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
              FileOperationId operation) override;
  bool CollectEntries(const std::string& path) override;
  // Renames the two paths exactly as given, never replacing an item that stands at `to_name`;
  // 0, or -1 with LastError "File already exists" when the name is taken, the platform's
  // reason otherwise.
  int32_t FileRename(const std::string& from_name, const std::string& to_name) override;
  int32_t DirectoryRename(const std::string& from_name, const std::string& to_name) override;

  // The local file routines (fs/local_files.h); those that need a folder of
  // the facade take it from the host.

  // Sets the download's file name in the host's sync folder and its media type.
  void seek_suitable_filename(const std::string& filename, const std::string& title,
                              const std::string& artist, const std::string& album,
                              DownloadNaming& download);
  std::string normalizza_nomefile(const std::string& nomefile) const;
  bool isUnsharableName(const std::string& lown) const;
  bool isSharableExt(const std::string& ext) const;
  void parse_lines(std::istream& ms, TMyStringList& list) const;
  void parse_file_lines(const std::string& fname, TMyStringList& list) const;
  int64_t GetHugeFileSize(const std::string& file_name) const;
  void write_padding(tfs_local_file_stream& stream, int64_t size) const;
  bool erase_directory(const std::string& dir) const;
  void erase_dir_recursive(const std::string& path) const;
  void erase_emptydir(const std::string& path) const;
  int32_t num_dat_indir(const std::string& dir) const;
  void erase_random_dat(const std::string& dir) const;
  void get_subdirs(TMyStringList& list, const std::string& dir) const;
  // Deletes the plain files of the host's application folder (see
  // CleanupApplicationFolder in fs/local_files.h).
  void CleaupApplicationFolder();
  std::string get_app_name() const;
  std::string get_app_path() const;
  std::string flashize_filename(const std::string& filename) const;

  // Routines with fixed answers.
  std::string estrai_path_da_lnk(const std::string&) const { return {}; }
  std::string Get_App_DataPath() const { return {}; }
  std::string Get_Programs_Path() const { return {}; }
  std::string Get_Desktop_Path() const { return {}; }
  // The modification time of `file_name` in Unix seconds (links followed); 0 when it cannot be
  // read or lies before 1970, 4,294,967,295 for times past 2106.
  uint32_t getLastModifiedW(const std::string& file_name) const;
  uint32_t getFileDateW(const std::string& file_name) const;
  void getfreedrivespace(int64_t& freeavailable, int64_t& totalspace) const {
    freeavailable = 0;
    totalspace = 0;
  }
  void open_file_external(const std::string&) const {}
  void locate_containing_folder(const std::string&) const {}
  bool MoveToRecycle(const std::string&) const { return false; }
  bool isWriteableFile(const std::string&) const { return true; }

 private:
  // The open file behind `handle`; null when it is not one of this
  // adapter's open files.
  tfs_local_file_stream* OpenStream(tfs_adapter_file* handle) const;
  void ListVolumes();
};

}  // namespace taliq

#endif  // TALIQ_FS_LOCAL_ADAPTER_H_
