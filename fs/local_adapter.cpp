/*
 * Carries out adapter calls on the machine's own file system through POSIX calls and LocalSearch,
 * turning errno into adapter result codes. Files go through handles: DoOpenFile builds a stream,
 * and the read, write, size and seek methods reach it again through OpenStream, which refuses a
 * handle that is not open. Open, delete, move, folder and time operations resolve their path with
 * AdjustPath first, whereas listings, renames and the small helpers at the end use the path as
 * given. Listing comes in two forms: CollectEntries refills the shared DirectoryListing, and
 * CollectDirectoryEntries appends to a vector of the caller.
 */
#include "fs/local_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <regex>
#include <system_error>
#include <utility>

#include "foundation/paths.h"
#include "foundation/time_convert.h"
#include "fs/adapter_paths.h"
#include "fs/local_adapter_search.h"
#include "platform/volumes.h"

namespace taliq {
namespace {

// FullName stays empty here because only the caller knows what it is relative to. A search entry
// carries a single time, so all three dates get the modification time; GetEntryInformation
// replaces them afterwards with the separate times from stat, while the entries of CollectFolder
// keep the shared one.
tfs_entry_information CopyEntryInfo(const LocalSearchEntry& entry) {
  tfs_entry_information info;
  info.Name = entry.name;
  info.Size = entry.size;
  info.Attributes = entry.attr;
  info.FileType =
      (entry.attr & kAttrDirectory) != 0 ? TSBVFSFileType::sftDirectory : TSBVFSFileType::sftFile;
  const double stamp = UnixTimeToDateTime(entry.modified);
  info.DateAccessed = stamp;
  info.DateCreated = stamp;
  info.DateModified = stamp;
  return info;
}

// An empty prefix must not yield a leading slash, or top-level names would look absolute: "" and
// "b.txt" give "b.txt", "a" and "b.txt" give "a/b.txt".
std::string JoinPrefix(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// ENOTDIR counts as missing too: it is what the system reports when a middle part of the path is a
// file, as in "/a/file.txt/b".
bool MissingPathError(int err) { return err == ENOENT || err == ENOTDIR; }

// Uses lstat because stat would follow the link and describe its target. A path that cannot be
// examined counts as no link.
bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Moves `from` to `to` in one step that never replaces what stands at `to`; where the file
// system cannot rename that way, a file is linked to its new name and unlinked from the old.
// 0, or -1 with errno (EEXIST when `to` is taken).
int RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel makes the check for an existing target and the rename one step, so no other process
  // can slip a file in between, as it could between a separate existence test and a plain rename.
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // EINVAL is the answer of a file system that does not know the flag. link also fails with EEXIST
  // on a taken name, so the no-replace rule holds on this path as well. It refuses directories, so
  // a folder cannot be renamed this way and the caller gets link's error.
  if (rc != 0 && errno == EINVAL) {
    rc = ::link(from.c_str(), to.c_str());
    if (rc == 0) ::unlink(from.c_str());
  }
  return rc;
}

// Appends the matches of one folder, then walks its sub-folders depth first, so a folder's own
// matches come before those from deeper levels. A non-null `regex` takes the place of `masks`.
// `relative_prefix` grows with each level: starting from "", a file c.txt in sub-folder a/b ends
// up with the FullName "a/b/c.txt".
void CollectFolder(const std::string& path, const std::string& relative_prefix,
                   std::vector<tfs_entry_information>& entries, bool recursive,
                   const std::vector<std::string>& masks, const std::regex* regex) {
  auto add = [&](const LocalSearchEntry& entry) {
    tfs_entry_information info = CopyEntryInfo(entry);
    info.FullName = JoinPrefix(relative_prefix, entry.name);
    entries.push_back(std::move(info));
  };
  if (regex != nullptr) {
    for (const LocalSearchEntry& entry : LocalSearch(path + "/*.*", kSearchAnyFile).entries) {
      // The pattern may match any part of the bare name, not the relative path. match_not_null
      // rejects empty matches: without it a pattern such as "x*" would accept "abc", where it
      // matches nothing but the empty string.
      if (std::regex_search(entry.name, *regex, std::regex_constants::match_not_null)) add(entry);
    }
  } else {
    // Each mask is a search of its own, so results are grouped by mask, and an entry that fits two
    // masks is added twice.
    for (const std::string& mask : masks) {
      for (const LocalSearchEntry& entry : LocalSearch(path + "/" + mask, kSearchAnyFile).entries) {
        add(entry);
      }
    }
  }
  if (!recursive) return;
  // Sub-folders are looked up separately from the matches, so the walk also enters folders whose
  // own names fit neither the masks nor the pattern. With "*.jpg", a picture inside "holiday" is
  // still found.
  for (const LocalSearchEntry& entry : LocalSearch(path + "/*.*", kAttrDirectory).entries) {
    // Links to folders are not entered: one pointing up the tree would make
    // the walk endless.
    if (!entry.is_directory() || entry.is_symlink()) continue;
    CollectFolder(path + "/" + entry.name, JoinPrefix(relative_prefix, entry.name), entries,
                  recursive, masks, regex);
  }
}

}  // namespace

// There is nothing to connect to, so the adapter counts as connected from construction. The path
// fields get their defaults here, which is why Clone has to copy its own values over them after
// constructing.
tfs_local_adapter::tfs_local_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
    : tfs_taliq_adapter(parent_fs, settings) {
  fConnected = true;
  Type = ltMac;
  fProtocol = "file:///";
  base_path_.clear();
  case_sensitive_ = false;
  path_separator_ = '/';
  path_separator2_ = '/';
}

std::string tfs_local_adapter::AdjustPath(const std::string& path) {
  return LocalAdjustPath(base_path_, path);
}

// Opens in the mode that `open_mode` asks for and fills `handle` only as the last step, so on
// failure it stays null and the half-prepared stream is destroyed with its local owner. Create
// takes precedence over the read and write bits, and truncate over append.
int32_t tfs_local_adapter::DoOpenFile(const std::string& path, uint32_t open_mode,
                                      std::unique_ptr<tfs_adapter_file>& handle,
                                      TSBFileShareMode share_mode) {
  handle.reset();
  const std::string adjusted = AdjustPath(path);
  const bool create = (open_mode & kOpenCreate) != 0;
  int flags = O_RDONLY;
  if (create) {
    // O_EXCL makes creation fail with EEXIST on an existing file instead of opening it; the
    // handler below turns that into kAdapterAlreadyExists.
    flags = O_RDWR | O_CREAT | O_EXCL;
  } else if ((open_mode & (kOpenRead | kOpenWrite)) == kOpenWrite) {
    flags = O_WRONLY;
  } else if ((open_mode & (kOpenRead | kOpenWrite)) == (kOpenRead | kOpenWrite)) {
    flags = O_RDWR;
  }
  try {
    std::unique_ptr<tfs_local_file_stream> stream =
        tfs_local_file_stream::Open(adjusted, flags, share_mode);
    struct stat st;
    // Opening a directory read-only succeeds on POSIX systems, so it has to be turned away here.
    // The test uses the open descriptor rather than the path, so it concerns exactly what was
    // opened. The exception is caught below and becomes kAdapterAccessDenied with the EISDIR text.
    if (fstat(stream->fd(), &st) == 0 && S_ISDIR(st.st_mode)) {
      throw std::system_error(EISDIR, std::generic_category(), "open");
    }
    if ((open_mode & kOpenTruncate) != 0) {
      stream->SetSize(0);
    } else if ((open_mode & kOpenAppend) != 0) {
      // Append only places the cursor at the end once; a later FileSeek moves it, and writes then
      // follow the new position.
      stream->Seek(0, SEEK_END);
    }
    handle = std::move(stream);
    return kAdapterOk;
  } catch (const std::system_error& e) {
    if (create && e.code().value() == EEXIST) {
      fLastError = kTextFileAlreadyExists;
      return kAdapterAlreadyExists;
    }
    fLastError = e.code().message();
    return kAdapterAccessDenied;
  }
}

void tfs_local_adapter::DoCloseFile(std::unique_ptr<tfs_adapter_file> handle) { handle.reset(); }

// The pattern is compiled before the folder is read, so an invalid one returns false with
// `entries` untouched and the reason in fLastError. With a non-empty `regex` the masks play no
// part. `path` is used without AdjustPath.
bool tfs_local_adapter::CollectDirectoryEntries(const std::string& path,
                                                const std::string& relative_prefix,
                                                std::vector<tfs_entry_information>& entries,
                                                bool recursive,
                                                const std::vector<std::string>& masks,
                                                const std::string& regex) {
  if (regex.empty()) {
    CollectFolder(path, relative_prefix, entries, recursive, masks, nullptr);
    return true;
  }
  std::regex compiled;
  try {
    compiled = std::regex(regex);
  } catch (const std::regex_error& e) {
    fLastError = e.what();
    return false;
  }
  CollectFolder(path, relative_prefix, entries, recursive, masks, &compiled);
  return true;
}

// Builds an independent adapter with the same account data and host. Access is not copied: a clone
// gets read and write access whatever this adapter was given. Listing results are not carried over
// either.
std::unique_ptr<tfs_taliq_adapter> tfs_local_adapter::Clone() {
  AdapterSettings settings;
  settings.ID = fID;
  settings.Address = fAddress;
  settings.Port = fPort;
  settings.Key = fKey;
  settings.Secret = fSecret;
  settings.Access_Token = fAccess_Token;
  settings.Auth_Token = fAuth_Token;
  settings.Access_Token_Secret = fAccess_Token_Secret;
  settings.Auth_Token_Secret = fAuth_Token_Secret;
  settings.Refresh_Token = fRefresh_Token;
  settings.Access = kReadWriteAccess;
  auto clone = std::make_unique<tfs_local_adapter>(fParentFS, settings);
  clone->base_path_ = base_path_;
  clone->case_sensitive_ = case_sensitive_;
  clone->path_separator_ = path_separator_;
  clone->path_separator2_ = path_separator2_;
  return clone;
}

int32_t tfs_local_adapter::GetFileStream(const std::string& path, uint32_t open_mode,
                                         TSBFileShareMode share_mode,
                                         std::unique_ptr<tfs_adapter_file>& stream) {
  stream.reset();
  tfs_adapter_file* handle = nullptr;
  int32_t result = FileOpen(path, open_mode, handle, share_mode);
  // The caller owns the stream, so it leaves the open-file list at once.
  if (result == kAdapterOk && handle != nullptr) stream = ReleaseHandle(handle);
  return result;
}

// stat follows links, so a link whose target is gone does not exist here, and a link to a folder
// is reported by DirectoryExists instead. Anything else that is not a folder counts as a file,
// devices and sockets included.
bool tfs_local_adapter::FileExists(const std::string& path) {
  struct stat st;
  return stat(AdjustPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool tfs_local_adapter::DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(AdjustPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The open-handle check must come first, since dynamic_cast reads the object and a closed handle
// may point at freed memory. The result still belongs to the adapter; null means the handle is not
// open or is no local stream.
tfs_local_file_stream* tfs_local_adapter::OpenStream(tfs_adapter_file* handle) const {
  if (!IsOpenHandle(handle)) return nullptr;
  return dynamic_cast<tfs_local_file_stream*>(handle);
}

namespace {

// Whether buffer[index, index + size) lies inside the buffer.
bool InBuffer(size_t buffer_size, int32_t index, int32_t size) {
  // Negative values are ruled out before the casts, which would turn them into huge sizes. With a
  // buffer of 10 bytes, index 4 and size 6 reach exactly 10 and pass; size 7 reaches 11 and fails.
  return index >= 0 && size >= 0 &&
         static_cast<size_t>(index) + static_cast<size_t>(size) <= buffer_size;
}

}  // namespace

// Returns 0 for a handle that is not open, a range outside the buffer and a failed read alike; of
// these only the failed read writes fLastError. FileWrite follows the same rule.
int32_t tfs_local_adapter::FileRead(tfs_adapter_file* handle, std::span<uint8_t> buffer,
                                    int32_t index, int32_t size) {
  tfs_local_file_stream* stream = OpenStream(handle);
  if (stream == nullptr || !InBuffer(buffer.size(), index, size)) return 0;
  try {
    return static_cast<int32_t>(stream->Read(buffer.data() + index, static_cast<size_t>(size)));
  } catch (const std::system_error& e) {
    fLastError = e.code().message();
    return 0;
  }
}

int32_t tfs_local_adapter::FileWrite(tfs_adapter_file* handle, std::span<const uint8_t> buffer,
                                     int32_t index, int32_t size) {
  tfs_local_file_stream* stream = OpenStream(handle);
  if (stream == nullptr || !InBuffer(buffer.size(), index, size)) return 0;
  try {
    return static_cast<int32_t>(stream->Write(buffer.data() + index, static_cast<size_t>(size)));
  } catch (const std::system_error& e) {
    fLastError = e.code().message();
    return 0;
  }
}

// Size and position queries answer -1 on failure, because 0 is a valid size and a valid position.
int64_t tfs_local_adapter::FileGetSize(tfs_adapter_file* handle) {
  tfs_local_file_stream* stream = OpenStream(handle);
  if (stream == nullptr) return -1;
  try {
    return stream->Size();
  } catch (const std::system_error& e) {
    fLastError = e.code().message();
    return -1;
  }
}

// Has no result, so a caller can learn of a failure only from fLastError, and a handle that is not
// open leaves no trace even there.
void tfs_local_adapter::FileSetSize(tfs_adapter_file* handle, int64_t new_size) {
  tfs_local_file_stream* stream = OpenStream(handle);
  if (stream == nullptr) return;
  try {
    stream->SetSize(new_size);
  } catch (const std::system_error& e) {
    fLastError = e.code().message();
  }
}

int64_t tfs_local_adapter::FileGetPosition(tfs_adapter_file* handle) {
  tfs_local_file_stream* stream = OpenStream(handle);
  if (stream == nullptr) return -1;
  try {
    return stream->Position();
  } catch (const std::system_error& e) {
    fLastError = e.code().message();
    return -1;
  }
}

int64_t tfs_local_adapter::FileSeek(tfs_adapter_file* handle, int64_t position,
                                    TSBFileSeekOrigin origin) {
  tfs_local_file_stream* stream = OpenStream(handle);
  if (stream == nullptr) return -1;
  // An origin other than current or end counts from the start of the file.
  int whence = SEEK_SET;
  if (origin == TSBFileSeekOrigin::sfsoCurrent) whence = SEEK_CUR;
  if (origin == TSBFileSeekOrigin::sfsoEnd) whence = SEEK_END;
  try {
    return stream->Seek(position, whence);
  } catch (const std::system_error& e) {
    fLastError = e.code().message();
    return -1;
  }
}

// On failure the three output values are left unset, so a caller may read them only after
// kAdapterOk.
int32_t tfs_local_adapter::FileGetTimes(const std::string& path, double& creation_time,
                                        double& modification_time, double& last_access_time) {
  if (!IsAccessible()) return kAdapterNotAccessible;
  struct stat st;
  if (stat(AdjustPath(path).c_str(), &st) != 0) return kAdapterPlatformError;
  creation_time = UnixTimeToDateTime(st.st_ctim.tv_sec);
  modification_time = UnixTimeToDateTime(st.st_mtim.tv_sec);
  last_access_time = UnixTimeToDateTime(st.st_atim.tv_sec);
  return kAdapterOk;
}

int32_t tfs_local_adapter::FileDelete(const std::string& path) {
  const std::string adjusted = AdjustPath(path);
  // A link goes itself, whatever it points at (a folder, or nothing any
  // more); a folder is no file to delete. unlink says which in one call.
  if (unlink(adjusted.c_str()) != 0) {
    // Systems differ on unlinking a folder: Linux reports EISDIR, others EPERM, which can also
    // mean a plain refusal. So EPERM counts as "no such file" only for a real folder;
    // DirectoryExists follows links, hence the extra link test. errno has to be compared before
    // those two calls, as their own system calls may overwrite it.
    if (MissingPathError(errno) || errno == EISDIR ||
        (errno == EPERM && DirectoryExists(path) && !IsSymbolicLink(adjusted))) {
      fLastError = kTextFileNotFound;
      return kAdapterFileNotFound;
    }
    fLastError = kTextAccessDenied;
    return kAdapterAccessDenied;
  }
  SetLastModifiedItem(adjusted);
  return kAdapterOk;
}

// rename replaces an existing file at the target without asking, unlike FileRename below, which
// fails then. A move to another file system is not possible with rename and comes back as
// kAdapterAccessDenied.
int32_t tfs_local_adapter::FileMove(const std::string& from_name, const std::string& to_name) {
  const std::string to = AdjustPath(to_name);
  if (rename(AdjustPath(from_name).c_str(), to.c_str()) != 0) {
    if (MissingPathError(errno)) {
      fLastError = kTextPathNotFound;
      return kAdapterPathNotFound;
    }
    fLastError = kTextAccessDenied;
    return kAdapterAccessDenied;
  }
  SetLastModifiedItem(to);
  return kAdapterOk;
}

// Tags are not stored for local files. Writing and deleting report success without effect, and
// reading succeeds with an empty value, so callers need no special case for local items.
int32_t tfs_local_adapter::WriteFileTag(const std::string&, const std::string&,
                                        const std::string&) {
  return kAdapterOk;
}

int32_t tfs_local_adapter::ReadFileTag(const std::string&, const std::string&,
                                       std::string& tag_value) {
  tag_value.clear();
  return kAdapterOk;
}

int32_t tfs_local_adapter::DeleteFileTag(const std::string&, const std::string&) {
  return kAdapterOk;
}

// Creates missing parents first by calling itself: for "/a/b/c" with only "/a" present, "/a/b" is
// made and then "/a/b/c". Each level ends at a parent that exists or is empty.
int32_t tfs_local_adapter::DirectoryMake(const std::string& path) {
  if (path.empty()) {
    fLastError = kTextPathNotFound;
    return kAdapterPathNotFound;
  }
  std::string trimmed = path;
  // Without this, a path such as "/a/b/" would be split after its final slash, leaving an empty
  // last name.
  if (trimmed.back() == path_separator_ || trimmed.back() == path_separator2_) trimmed.pop_back();
  if (DirectoryExists(trimmed)) {
    fLastError = kTextPathAlreadyExists;
    return kAdapterAlreadyExists;
  }
  std::string parent, name;
  SplitPath(trimmed, parent, name);
  // The result of the nested call is not needed: when the parent could not be made, the mkdir
  // below fails with a missing path and that is what the caller sees.
  if (!parent.empty() && !DirectoryExists(parent)) DirectoryMake(parent);
  if (mkdir(AdjustPath(path).c_str(), 0777) != 0) {
    if (MissingPathError(errno)) {
      fLastError = kTextPathNotFound;
      return kAdapterPathNotFound;
    }
    fLastError = kTextAccessDenied;
    return kAdapterAccessDenied;
  }
  return kAdapterOk;
}

// rmdir removes empty folders only, so one with content yields kAdapterAccessDenied and stays as
// it is. A link to a folder passes the existence check, which follows links, but is refused by
// rmdir in the same way.
int32_t tfs_local_adapter::DirectoryRemove(const std::string& path) {
  if (!DirectoryExists(path)) {
    fLastError = kTextPathNotFound;
    return kAdapterPathNotFound;
  }
  const std::string adjusted = AdjustPath(path);
  if (rmdir(adjusted.c_str()) != 0) {
    fLastError = kTextAccessDenied;
    return kAdapterAccessDenied;
  }
  SetLastModifiedItem(adjusted);
  return kAdapterOk;
}

int32_t tfs_local_adapter::GetEntryInformation(const std::string& path,
                                               tfs_entry_information& entry_info) {
  LocalSearchResult found = LocalLookup(AdjustPath(path));
  if (found.entries.empty()) {
    if (MissingPathError(found.error)) return kAdapterPathNotFound;
    // Other errors keep their errno inside the result, added to kAdapterPlatformError, so a caller
    // must not compare with the bare constant alone.
    return kAdapterPlatformError + found.error;
  }
  entry_info = CopyEntryInfo(found.entries.front());
  entry_info.FullName = entry_info.Name;
  double created, modified, accessed;
  if (FileGetTimes(path, created, modified, accessed) == kAdapterOk) {
    entry_info.DateCreated = created;
    entry_info.DateModified = modified;
    entry_info.DateAccessed = accessed;
  }
  return kAdapterOk;
}

// Only times can be written. Without a time flag nothing is touched, and the result is
// kAdapterUnsupported if other attributes were asked for.
int32_t tfs_local_adapter::SetEntryInformation(const std::string& path,
                                               const tfs_entry_information& entry_info,
                                               int32_t info_flags) {
  const int32_t time_flags = info_flags & kInfoTimes;
  if (time_flags == 0) return (info_flags & kInfoOther) != 0 ? kAdapterUnsupported : kAdapterOk;
  // Creation times cannot be set.
  if (time_flags == kInfoCreationTime) return kAdapterOk;
  // utimensat expects the access time in the first element and the modification time in the
  // second. The zeroed nanoseconds make the stored times whole seconds.
  struct timespec times[2] = {};
  if ((info_flags & kInfoAccessTime) != 0) {
    times[0].tv_sec = DateTimeToUnixSeconds(entry_info.DateAccessed);
  } else {
    times[0].tv_nsec = UTIME_NOW;
  }
  if ((info_flags & kInfoModificationTime) != 0) {
    times[1].tv_sec = DateTimeToUnixSeconds(entry_info.DateModified);
  } else {
    times[1].tv_nsec = UTIME_NOW;
  }
  if (utimensat(AT_FDCWD, AdjustPath(path).c_str(), times, 0) != 0) return kAdapterPlatformError;
  return kAdapterOk;
}

void tfs_local_adapter::Download(const std::string&, const std::string&, int32_t, FileOperationId) {
}

void tfs_local_adapter::Upload(const std::string&, const std::string&, int32_t, FileOperationId) {}

// Replaces DirectoryListing with the content of `path`, or with the volumes when it is empty.
// fRefreshing is true for the duration and has to be cleared on every way out. Only a successful
// run sets fAdapterListingAvailable; a failed one leaves the listing empty and the system's
// message in fLastError.
bool tfs_local_adapter::CollectEntries(const std::string& path) {
  fRefreshing = true;
  DirectoryListing.clear();
  if (path.empty()) {
    ListVolumes();
  } else {
    const std::string folder = path.back() == '/' ? path : path + "/";
    LocalSearchResult all = LocalSearch(folder + "*", kSearchAnyFile);
    if (all.error != 0) {
      fLastError = std::strerror(all.error);
      fRefreshing = false;
      return false;
    }
    // One reading of the folder serves both runs: sub-folders first, then
    // files.
    DirectoryListing.reserve(all.entries.size());
    for (const LocalSearchEntry& entry : all.entries) {
      if (!entry.is_directory()) continue;
      TAdvancedSearchRec rec;
      rec.isDirectory = true;
      // Set without looking inside, which would cost another folder read per entry; it means there
      // may be sub-folders, not that there are.
      rec.hasSubfolders = true;
      rec.Path = folder + entry.name;
      DirectoryListing.push_back(std::move(rec));
    }
    for (const LocalSearchEntry& entry : all.entries) {
      if (entry.is_directory() || (entry.attr & kAttrVolumeLabel) != 0) continue;
      TAdvancedSearchRec rec;
      rec.Path = folder + entry.name;
      rec.Size = entry.size;
      DirectoryListing.push_back(std::move(rec));
    }
  }
  fRefreshing = false;
  fAdapterListingAvailable = true;
  return true;
}

void tfs_local_adapter::ListVolumes() {
  for (const platform::Volume& volume : platform::volumes()) {
    // The facade's view options show neither hidden items nor non-folders.
    if (volume.name.empty() || volume.name.front() == '.') continue;
    struct stat st;
    // stat follows links, so a volume that is a link to a folder is listed, while one whose target
    // cannot be reached is left out.
    if (stat(volume.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    TAdvancedSearchRec rec;
    rec.isDirectory = true;
    rec.hasSubfolders = false;
    rec.Path = volume.name + "/";
    DirectoryListing.push_back(std::move(rec));
  }
}

// Fails when the new name is taken, rather than replacing it. Both names are used as given,
// without AdjustPath, so they must already be usable system paths. Folders take the same route
// through DirectoryRename.
int32_t tfs_local_adapter::FileRename(const std::string& from_name, const std::string& to_name) {
  if (RenameNoReplace(from_name, to_name) != 0) {
    fLastError = errno == EEXIST ? kTextFileAlreadyExists : std::strerror(errno);
    return kAdapterFailed;
  }
  SetLastModifiedItem(to_name);
  return kAdapterOk;
}

int32_t tfs_local_adapter::DirectoryRename(const std::string& from_name,
                                           const std::string& to_name) {
  return FileRename(from_name, to_name);
}

// Without a host the sync folder is passed as an empty string.
void tfs_local_adapter::seek_suitable_filename(const std::string& filename,
                                               const std::string& title, const std::string& artist,
                                               const std::string& album, DownloadNaming& download) {
  const std::string sync_folder = fParentFS != nullptr ? fParentFS->GetSyncFolder() : "";
  SeekSuitableFilename(sync_folder, filename, title, artist, album, download);
}

std::string tfs_local_adapter::normalizza_nomefile(const std::string& nomefile) const {
  return NormalizeFileName(nomefile);
}

bool tfs_local_adapter::isUnsharableName(const std::string& lown) const {
  return IsUnsharableName(lown);
}

bool tfs_local_adapter::isSharableExt(const std::string& ext) const { return IsSharableExt(ext); }

void tfs_local_adapter::parse_lines(std::istream& ms, TMyStringList& list) const {
  ParseLines(ms, list);
}

void tfs_local_adapter::parse_file_lines(const std::string& fname, TMyStringList& list) const {
  ParseFileLines(fname, list);
}

// Gives Unix seconds, with 0 for a file that cannot be examined or is dated 1970 or earlier. Later
// values are capped, not wrapped: 5000000000 seconds becomes 4294967295, where a bare cast would
// give 705032704, a date far in the past.
uint32_t tfs_local_adapter::getLastModifiedW(const std::string& file_name) const {
  struct stat st {};
  if (::stat(file_name.c_str(), &st) != 0 || st.st_mtim.tv_sec <= 0) return 0;
  return static_cast<uint32_t>(
      std::min<int64_t>(st.st_mtim.tv_sec, std::numeric_limits<uint32_t>::max()));
}

uint32_t tfs_local_adapter::getFileDateW(const std::string& file_name) const {
  return getLastModifiedW(file_name);
}

int64_t tfs_local_adapter::GetHugeFileSize(const std::string& file_name) const {
  // The leading qualifier is required: a plain GetHugeFileSize would find this method itself and
  // recurse without end.
  return ::taliq::GetHugeFileSize(file_name);
}

void tfs_local_adapter::write_padding(tfs_local_file_stream& stream, int64_t size) const {
  WritePadding(stream, size);
}

bool tfs_local_adapter::erase_directory(const std::string& dir) const {
  return EraseDirectory(dir);
}

void tfs_local_adapter::erase_dir_recursive(const std::string& path) const {
  EraseDirRecursive(path);
}

void tfs_local_adapter::erase_emptydir(const std::string& path) const { EraseEmptyDir(path); }

int32_t tfs_local_adapter::num_dat_indir(const std::string& dir) const { return NumDatInDir(dir); }

void tfs_local_adapter::erase_random_dat(const std::string& dir) const { EraseRandomDat(dir); }

void tfs_local_adapter::get_subdirs(TMyStringList& list, const std::string& dir) const {
  GetSubdirs(list, dir);
}

// Does nothing without a host, since only the host knows the application folder.
void tfs_local_adapter::CleaupApplicationFolder() {
  if (fParentFS != nullptr) CleanupApplicationFolder(fParentFS->GetApplicationFolder());
}

std::string tfs_local_adapter::get_app_name() const { return GetAppName(); }

std::string tfs_local_adapter::get_app_path() const { return ExtractFilePath(get_app_name()); }

std::string tfs_local_adapter::flashize_filename(const std::string& filename) const {
  return FlashizeFilename(filename);
}

}  // namespace taliq
