/*
 * Gives storage adapters a working default for each operation, most of them a plain refusal, and
 * builds the shared ones on top of virtual calls. FileOpen asks DoOpenFile for a file, keeps
 * ownership in the locked handles_ list and gives the caller a raw pointer, which FileClose later
 * takes back out through ReleaseHandle. FileCopy runs on those same calls, so it works for an
 * adapter that supplies opening, reading, writing and size queries. Deletions and uploads end in a
 * notice to the host, which OnMainThread delivers while the calling thread waits.
 */
#include "fs/adapter.h"

#include <algorithm>
#include <utility>

#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/adapter_paths.h"
#include "platform/main_thread.h"

namespace taliq {
namespace {

constexpr int32_t kCopyBlockSize = 1048576;

// Cuts the mask at each bar and keeps empty parts: "*.mp3||*.ogg" gives "*.mp3", an empty mask and
// "*.ogg". Text without a bar comes back as a single element, so the result is not empty.
std::vector<std::string> SplitMasks(const std::string& mask) {
  std::vector<std::string> masks;
  size_t pos = 0;
  while (true) {
    size_t bar = mask.find('|', pos);
    masks.push_back(mask.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return masks;
}

}  // namespace

tfs_taliq_adapter::tfs_taliq_adapter(AdapterHost* parent_fs, const AdapterSettings& settings)
    : fPort(settings.Port),
      fAddress(settings.Address),
      fKey(settings.Key),
      fSecret(settings.Secret),
      fID(settings.ID),
      fAccess_Token(settings.Access_Token),
      fAuth_Token(settings.Auth_Token),
      fAccess_Token_Secret(settings.Access_Token_Secret),
      fAuth_Token_Secret(settings.Auth_Token_Secret),
      fRefresh_Token(settings.Refresh_Token),
      fKeyLabel(settings.KeyLabel),
      fSecretLabel(settings.SecretLabel),
      fAccess(settings.Access),
      fParentFS(parent_fs) {}

// Files still open are destroyed through their owning pointers and do not pass through
// DoCloseFile. The derived part of the object is already gone here, so a virtual call could no
// longer reach an override.
tfs_taliq_adapter::~tfs_taliq_adapter() {
  Stream.reset();
  commands_stack.Clear();
  DirectoryListing.clear();
  std::lock_guard lock(handles_mutex_);
  handles_.clear();
}

void tfs_taliq_adapter::SplitPath(const std::string& path, std::string& folder,
                                  std::string& name) const {
  SplitAdapterPath(path, path_separator_, path_separator2_, folder, name);
}

bool tfs_taliq_adapter::IsAbsolutePath(const std::string& path) const {
  return IsAbsoluteAdapterPath(path, path_separator_, path_separator2_);
}

int32_t tfs_taliq_adapter::DoOpenFile(const std::string&, uint32_t,
                                      std::unique_ptr<tfs_adapter_file>& handle, TSBFileShareMode) {
  handle.reset();
  return kAdapterUnsupported;
}

// The empty body still ends the file's life: the pointer is taken by value, so the file object is
// destroyed when the call finishes. An override that needs the file for its own closing work has
// to do that before it returns.
void tfs_taliq_adapter::DoCloseFile(std::unique_ptr<tfs_adapter_file>) {}

bool tfs_taliq_adapter::CollectDirectoryEntries(const std::string&, const std::string&,
                                                std::vector<tfs_entry_information>&, bool,
                                                const std::vector<std::string>&,
                                                const std::string&) {
  return false;
}

// Compares addresses without dereferencing the argument, so a pointer to a file that was already
// closed is simply not found. The lock ends with this call, which leaves the actual closing to run
// outside it.
std::unique_ptr<tfs_adapter_file> tfs_taliq_adapter::ReleaseHandle(tfs_adapter_file* handle) {
  std::lock_guard lock(handles_mutex_);
  auto it = std::find_if(handles_.begin(), handles_.end(),
                         [handle](const auto& open) { return open.get() == handle; });
  if (it == handles_.end()) return nullptr;
  std::unique_ptr<tfs_adapter_file> released = std::move(*it);
  handles_.erase(it);
  return released;
}

void tfs_taliq_adapter::SetCaseSensitive(bool value) { case_sensitive_ = value; }

std::string tfs_taliq_adapter::AdjustPath(const std::string& path) {
  // Without a host there is no last URI, and the path is adjusted against an empty one.
  const std::string last_uri = fParentFS != nullptr ? fParentFS->LastURI() : std::string();
  return AdjustUriPath(path, fProtocol, path_separator_, last_uri);
}

std::unique_ptr<tfs_taliq_adapter> tfs_taliq_adapter::Clone() { return nullptr; }

bool tfs_taliq_adapter::NameMatchesMask(const std::string& path, const std::string& mask) const {
  return NameMatchesFileMask(path, mask, case_sensitive_);
}

int32_t tfs_taliq_adapter::GetFileStream(const std::string&, uint32_t, TSBFileShareMode,
                                         std::unique_ptr<tfs_adapter_file>& stream) {
  stream.reset();
  return kAdapterUnsupported;
}

bool tfs_taliq_adapter::FileExists(const std::string&) { return false; }

bool tfs_taliq_adapter::DirectoryExists(const std::string&) { return false; }

int32_t tfs_taliq_adapter::FileRead(tfs_adapter_file*, std::span<uint8_t>, int32_t, int32_t) {
  return 0;
}

int32_t tfs_taliq_adapter::FileWrite(tfs_adapter_file*, std::span<const uint8_t>, int32_t,
                                     int32_t) {
  return 0;
}

int64_t tfs_taliq_adapter::FileGetSize(tfs_adapter_file*) { return -1; }

void tfs_taliq_adapter::FileSetSize(tfs_adapter_file*, int64_t) {}

int64_t tfs_taliq_adapter::FileGetPosition(tfs_adapter_file*) { return -1; }

int64_t tfs_taliq_adapter::FileSeek(tfs_adapter_file*, int64_t, TSBFileSeekOrigin) { return -1; }

// The three outputs are written only on success, so after a failure the caller still has its
// earlier values.
int32_t tfs_taliq_adapter::FileGetTimes(const std::string& path, double& creation_time,
                                        double& modification_time, double& last_access_time) {
  tfs_entry_information info;
  int32_t result = GetEntryInformation(path, info);
  if (result == kAdapterOk) {
    creation_time = info.DateCreated;
    modification_time = info.DateModified;
    last_access_time = info.DateAccessed;
  }
  return result;
}

int32_t tfs_taliq_adapter::FileSetTimes(const std::string& path, double creation_time,
                                        double modification_time, double last_access_time) {
  tfs_entry_information info;
  info.DateCreated = creation_time;
  info.DateModified = modification_time;
  info.DateAccessed = last_access_time;
  // Only the dates of the record were filled in, and kInfoTimes tells the override which part of
  // it to apply.
  return SetEntryInformation(path, info, kInfoTimes);
}

// Nothing is deleted here; an adapter with real storage removes the file in its override, and this
// body just reports the removal.
int32_t tfs_taliq_adapter::FileDelete(const std::string& path) { return NotifyRemoved(path); }

int32_t tfs_taliq_adapter::FileMove(const std::string&, const std::string&) {
  return kAdapterUnsupported;
}

int32_t tfs_taliq_adapter::FileCopy(const std::string& from_name, const std::string& to_name) {
  tfs_adapter_file* source = nullptr;
  // The source is opened first, so a missing or unreadable one ends the copy before any target has
  // been created.
  int32_t result = FileOpen(from_name, kOpenRead, source, TSBFileShareMode::ssmDenyWrite);
  if (result != kAdapterOk) return result;
  tfs_adapter_file* target = nullptr;
  result = FileOpen(to_name, kOpenCreate | kOpenWrite, target, TSBFileShareMode::ssmExclusive);
  if (result != kAdapterOk) {
    // The source is already on the open-file list and would stay there until the adapter is
    // destroyed. The target is not deleted on this path, because this copy did not make it and the
    // name may belong to an existing file.
    FileClose(source);
    return result;
  }
  // One buffer serves the whole copy. A file of 2621440 bytes is moved as 1048576, 1048576 and
  // 524288 bytes, and the fourth read returns 0 and ends the loop.
  std::vector<uint8_t> block(kCopyBlockSize);
  while (true) {
    int32_t read = FileRead(source, block, 0, kCopyBlockSize);
    if (read <= 0) break;
    // A short write counts as a failure and is not retried, since the next read would continue
    // after bytes that did not reach the target.
    if (FileWrite(target, block, 0, read) != read) {
      result = kAdapterPlatformError;
      break;
    }
  }
  // FileRead answers 0 both at the end and on a failure: a source that was
  // not read to its end is a failed copy, not a shorter one.
  if (result == kAdapterOk) {
    int64_t size = FileGetSize(source);
    // A negative size means the adapter cannot tell it, so the check is skipped and the end of
    // reading is accepted as the end of the file.
    if (size >= 0 && FileGetPosition(source) < size) result = kAdapterPlatformError;
  }
  // Both files are closed before the cleanup below, because the target was opened for exclusive
  // use and could block its own deletion.
  FileClose(target);
  FileClose(source);
  // The target was made by this copy (it had to be new), so an incomplete
  // one is removed instead of being left to pass for a copy.
  if (result != kAdapterOk) {
    // FileDelete is virtual and may set fLastError itself, so the text that explains the failed
    // copy is kept aside and put back afterwards.
    std::string error = fLastError;
    FileDelete(to_name);
    fLastError = std::move(error);
  }
  return result;
}

int32_t tfs_taliq_adapter::WriteFileTag(const std::string&, const std::string&,
                                        const std::string&) {
  return kAdapterUnsupported;
}

int32_t tfs_taliq_adapter::ReadFileTag(const std::string&, const std::string&, std::string&) {
  return kAdapterUnsupported;
}

int32_t tfs_taliq_adapter::DeleteFileTag(const std::string&, const std::string&) {
  return kAdapterUnsupported;
}

int32_t tfs_taliq_adapter::DirectoryMake(const std::string&) { return kAdapterUnsupported; }

int32_t tfs_taliq_adapter::DirectoryRemove(const std::string& path) { return NotifyRemoved(path); }

int32_t tfs_taliq_adapter::EnumDirectoryEntries(const std::string& path, const std::string& mask,
                                                bool recursive,
                                                std::vector<tfs_entry_information>& entry_infos) {
  // Clearing comes before the checks, so every failing return leaves the caller with an empty list
  // and no entries from an earlier call.
  entry_infos.clear();
  if (!IsAccessible()) return kAdapterNotAccessible;
  if (mask.empty()) return kAdapterEmptyMask;
  if (!DirectoryExists(path)) return kAdapterPathNotFound;
  std::vector<std::string> masks;
  std::string regex;
  static constexpr std::string_view kRegexPrefix = "regex:";
  // The prefix is matched without regard to ASCII case, but the expression after it is kept as
  // written: "REGEX:^a|b" gives "^a|b". Bars in an expression are not separators, so this form
  // bypasses SplitMasks and leaves the mask list empty.
  if (AsciiStartsWithLowered(mask, kRegexPrefix)) {
    regex = mask.substr(kRegexPrefix.size());
  } else {
    masks = SplitMasks(mask);
  }
  // Entries are gathered in a separate list, so whatever a failed collection had already added is
  // dropped.
  std::vector<tfs_entry_information> found;
  if (!CollectDirectoryEntries(AdjustPath(path), "", found, recursive, masks, regex)) {
    return kAdapterFileNotFound;
  }
  entry_infos = std::move(found);
  return kAdapterOk;
}

int32_t tfs_taliq_adapter::GetEntryInformation(const std::string&, tfs_entry_information&) {
  return kAdapterOk;
}

int32_t tfs_taliq_adapter::SetEntryInformation(const std::string&, const tfs_entry_information&,
                                               int32_t) {
  return kAdapterOk;
}

bool tfs_taliq_adapter::IsAccessible() { return true; }

void tfs_taliq_adapter::Download(const std::string&, const std::string&, int32_t, FileOperationId) {
}

void tfs_taliq_adapter::Upload(const std::string&, const std::string& to_uri, int32_t file_index,
                               FileOperationId operation) {
  if (fParentFS == nullptr) return;
  // The shared pointer keeps the operation's link alive while its record is read, even if the
  // operation ends on another thread meanwhile.
  std::shared_ptr<FileOperationLink> link = FindFileOperation(operation);
  // An item the operation does not have announces nothing (its list may
  // have changed while the transfer ran).
  std::optional<TransferFileRecord> record =
      link ? link->FileRecord(file_index) : std::optional<TransferFileRecord>();
  if (!record) return;
  RemoteItemNotice notice;
  notice.adapter = fParentFS->LocalAdapter();
  notice.sender = this;
  notice.path = to_uri;
  notice.filename = ExtractFileName(to_uri);
  notice.has_sub_items = true;
  if (record->isDirectory) {
    notice.resource_type = TZEMResourceType::rtCollection;
    notice.file_size = 0;
  } else {
    notice.resource_type = TZEMResourceType::rtElement;
    notice.file_size = record->FileSize;
  }
  AdapterHost* host = fParentFS;
  // Capturing the notice by reference is sound because OnMainThread does not return until the call
  // has run. The test for a listener is made inside the call, on the same thread that fires the
  // event.
  OnMainThread([host, &notice] {
    if (host->HasNewRemoteItemAvailable()) host->FireNewRemoteItemAvailable(notice);
  });
}

bool tfs_taliq_adapter::CollectEntries(const std::string&) { return false; }

int32_t tfs_taliq_adapter::FileRename(const std::string&, const std::string&) {
  return kAdapterUnsupported;
}

int32_t tfs_taliq_adapter::DirectoryRename(const std::string&, const std::string&) {
  return kAdapterUnsupported;
}

void tfs_taliq_adapter::Connect() {}

void tfs_taliq_adapter::Disconnect() {}

int32_t tfs_taliq_adapter::FileOpen(const std::string& path, uint32_t open_mode,
                                    tfs_adapter_file*& handle, TSBFileShareMode share_mode) {
  handle = nullptr;
  if (!IsAccessible()) return kAdapterNotAccessible;
  // A file that is to be created need not exist yet, so the existence test applies just to the
  // other modes.
  if ((open_mode & kOpenCreate) == 0 && !FileExists(path)) return kAdapterFileNotFound;
  std::unique_ptr<tfs_adapter_file> opened;
  int32_t result = DoOpenFile(path, open_mode, opened, share_mode);
  // The file object decides success, not the code: a DoOpenFile that reports kAdapterOk without a
  // file is turned into a platform error, so callers can rely on a handle whenever they get
  // kAdapterOk.
  if (!opened) return result != kAdapterOk ? result : kAdapterPlatformError;
  // The raw pointer is taken before the move below, which leaves the local owner empty.
  handle = opened.get();
  std::lock_guard lock(handles_mutex_);
  handles_.push_back(std::move(opened));
  return kAdapterOk;
}

void tfs_taliq_adapter::FileClose(tfs_adapter_file* handle) {
  // Taking the file off the list first makes a second close of the same handle harmless, and of
  // two threads closing it at once just one receives the file.
  std::unique_ptr<tfs_adapter_file> released = ReleaseHandle(handle);
  if (released) DoCloseFile(std::move(released));
}

bool tfs_taliq_adapter::IsOpenHandle(const tfs_adapter_file* handle) const {
  if (handle == nullptr) return false;
  std::lock_guard lock(handles_mutex_);
  return std::any_of(handles_.begin(), handles_.end(),
                     [handle](const auto& open) { return open.get() == handle; });
}

bool tfs_taliq_adapter::Serves(const std::string& location) const {
  // Every text starts with an empty prefix, so without the first test an adapter that has no
  // address would claim all locations.
  return !fAddress.empty() && location.starts_with(fAddress);
}

bool tfs_taliq_adapter::SanityCheck() {
  if (fConnected) return true;
  Connect();
  // After Connect the answer comes from the host's raised error, not from fConnected, so a
  // connection failure has to be raised on the host to be noticed here. Without a host the attempt
  // counts as successful.
  return fParentFS == nullptr || fParentFS->RaisedErrorMsgID().empty();
}

std::string tfs_taliq_adapter::AdjustRelativePath(const std::string& absolute_path) const {
  return AdjustUriRelativePath(absolute_path, fProtocol, fAddress);
}

void tfs_taliq_adapter::OnMainThread(const std::function<void()>& call) {
  platform::MainThread* main_thread = platform::InstalledMainThread();
  // The main thread has to run the call directly, since handing it over would make it wait for
  // itself. Callers on other threads block here, so they must not hold a lock that the main thread
  // may need, such as handles_mutex_.
  if (main_thread == nullptr || main_thread->IsMainThread()) {
    call();
  } else {
    main_thread->RunSync(call);
  }
}

int32_t tfs_taliq_adapter::NotifyRemoved(const std::string& path) {
  if (fParentFS == nullptr) return kAdapterOk;
  // The host learns the full path before the event fires, because the event itself carries just
  // the file name. This step runs on the calling thread and takes place even when nobody listens
  // for removals.
  SetLastModifiedItem(path);
  AdapterHost* host = fParentFS;
  const std::string name = ExtractFileName(path);
  OnMainThread([host, &name] {
    if (host->HasItemRemovedByName()) host->FireItemRemovedByName(name);
  });
  return kAdapterOk;
}

void tfs_taliq_adapter::SetLastModifiedItem(const std::string& full_path) {
  if (fParentFS != nullptr) fParentFS->SetLastModifiedItem(full_path);
}

}  // namespace taliq
