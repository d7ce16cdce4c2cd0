// The work steps of copy, move, delete, share, receive and download.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/fileops/core/download_cache.h"
#include "app/fileops/core/file_process.h"
#include "app/fileops/core/process_paths.h"
#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/adapter.h"
#include "fs/adapter_types.h"
#include "fs/folders.h"
#include "fs/local_adapter_stream.h"
#include "fs/tfs.h"
#include "identity/registry_steps.h"
#include "identity/tuid.h"

namespace taliq::fileops {
namespace {

// How long a step that waits on someone else (an adapter busy with another
// transfer, the share exchange) sleeps before it looks again.
constexpr std::chrono::milliseconds kWaitPoll{10};

// Open mode of a block copy's source: an existing file, for reading.
constexpr uint32_t kOpenCopySource = 32;

int64_t LocalFileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string ForUpload(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether anything at all stands at `path`, a dangling link included.
bool Taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The text of the link at `path`; nullopt with errno when it cannot be read.
std::optional<std::string> LinkText(const std::string& path) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Copies `length` bytes at `offset` from one local file to another inside
// the kernel. Returns the bytes copied (fewer at an early end of the
// source), or -1 with errno; EXDEV, EINVAL, ENOSYS and EOPNOTSUPP mean that
// these two files cannot be copied this way.
int64_t KernelCopy(int from, int to, int64_t offset, int64_t length) {
  loff_t in = offset;
  loff_t out = offset;
  int64_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::copy_file_range(from, &in, to, &out, static_cast<size_t>(length - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// A new empty file in `folder` for a download that is not complete yet,
// made with mkstemps; empty when none can be made.
std::string TemporaryIn(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "." + name + ".XXXXXX.part";
  const int fd = ::mkstemps(path.data(), 5);
  if (fd < 0) return std::string();
  ::close(fd);
  return path;
}

}  // namespace

void TFileProcess::WorkStep() {
  TAdapterFileInfo& item = work_.Files[static_cast<size_t>(work_.FileIndex)];
  if (overwrite_next_) {
    overwrite_next_ = false;
    CloseHandles();
    RemoveOverwrittenDestination(item);
    work_.FileProgress = 0;
  }
  try {
    switch (work_.Type) {
      case TZEMProcessType::ptCopy:
        CopyStep(item, false);
        break;
      case TZEMProcessType::ptMove:
        CopyStep(item, true);
        break;
      case TZEMProcessType::ptDelete:
        DeleteStep(item);
        break;
      case TZEMProcessType::ptEncrypt:
        EncryptStep(item);
        break;
      case TZEMProcessType::ptDecrypt:
        DecryptStep(item);
        break;
      case TZEMProcessType::ptShare:
      case TZEMProcessType::ptReceive:
        ShareStep(item);
        break;
      case TZEMProcessType::ptDownload:
        DownloadStep(item);
        break;
    }
  } catch (const std::exception& error) {
    if (work_.Type == TZEMProcessType::ptDownload) {
      // A download that raises leaves its adapter in doubt: it is hung up and
      // the operation ends.
      if (item.Adapter != nullptr) item.Adapter->Disconnect();
      terminated_.store(true);
      return;
    }
    Fail({TProcessOption::optTryAgain, TProcessOption::optCancel}, error.what());
  }
  merge_folder_ = false;
}

void TFileProcess::NumberOwnFolderCopy(const TAdapterFileInfo& item) {
  std::vector<std::string>& originals = *work_.OriginalLinks;
  // The contents of a folder that is copied under a new number keep their
  // own names inside it.
  for (const std::string& original : originals) {
    if (IsPathPrefix(item.FileName, original)) return;
  }
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  const bool exists = item.isDirectory ? adapter->DirectoryExists(item.FileName)
                                       : adapter->FileExists(item.FileName);
  if (!exists) return;
  int64_t n = 1;
  // The first number under which neither a file nor a folder stands.
  while (adapter->FileExists(NumberedName(item.FileName, n)) ||
         adapter->DirectoryExists(NumberedName(item.FileName, n))) {
    ++n;
  }
  work_.ChangedLinks->push_back(NumberedName(item.FileName, n));
  originals.push_back(item.FileName);
}

void TFileProcess::CopyStep(TAdapterFileInfo& item, bool move) {
  if (!move && item.Source == work_.Destination) NumberOwnFolderCopy(item);
  const std::string destination =
      CombineSourceToDestination(item.Source, item.FileName, work_.Destination,
                                 *work_.OriginalLinks, *work_.ChangedLinks);
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  tfs_taliq_adapter* target = DestinationAdapterFor(item);
  if (item.isDirectory) {
    // A move, and an Overwrite answer, use a folder that stands there.
    const bool exists = target->DirectoryExists(destination);
    if (!exists || !(move || merge_folder_)) {
      if (!ErrorCheckInt({TProcessOption::optOverwrite, TProcessOption::optCancel},
                         target->DirectoryMake(destination), target)) {
        return;
      }
    }
    if (move) {
      ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel},
                    adapter->DirectoryRemove(item.FileName), adapter);
    }
    return;
  }
  if (!IsLocal(item)) {
    RemoteCopy(item, destination, move);
    return;
  }
  if (destination_adapter_ != nullptr) {
    if (work_.FileProgress != 0) return;
    if (destination_adapter_->FileExists(destination)) {
      Fail({TProcessOption::optOverwrite, TProcessOption::optCancel}, kTextFileAlreadyExists);
      return;
    }
    const int64_t size = LocalFileSize(item.FileName);
    if (!Upload(destination_adapter_, item.FileName, ForUpload(destination), size)) return;
    // The source goes only once its copy stands complete on the location.
    if (move) adapter->FileDelete(item.FileName);
    return;
  }
  if (IsLocal(item) && work_.FileProgress == 0 && source_ == nullptr) {
    if (move && MoveByRename(item, destination)) return;
    // A link arrives as a link, whatever it points at (a file, a folder,
    // nothing, itself).
    if (IsLink(item.FileName)) {
      CopyLink(item, destination, move);
      return;
    }
  }
  CopyBlock(item, destination, move);
}

void TFileProcess::MakeDestinationFolder(tfs_taliq_adapter* adapter, const std::string& destination) {
  const std::string folder = ExtractFilePathDropDelim(destination);
  if (!folder.empty() && !adapter->DirectoryExists(folder)) adapter->DirectoryMake(folder);
}

bool TFileProcess::MoveByRename(TAdapterFileInfo& item, const std::string& destination) {
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  MakeDestinationFolder(adapter, destination);
  if (::renameat2(AT_FDCWD, item.FileName.c_str(), AT_FDCWD, destination.c_str(),
                  RENAME_NOREPLACE) == 0) {
    work_.FileProgress = item.FileSize;
    return true;
  }
  if (errno == EEXIST) {
    Fail({TProcessOption::optOverwrite, TProcessOption::optCancel}, kTextFileAlreadyExists);
    return true;
  }
  // Another file system (or one that cannot rename this way): the item is
  // copied and then removed; any other reason shows there.
  return false;
}

void TFileProcess::CopyLink(TAdapterFileInfo& item, const std::string& destination, bool move) {
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  const std::optional<std::string> text = LinkText(item.FileName);
  if (!text) {
    Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
         "Cannot read the link " + item.FileName + ": " + std::strerror(errno));
    return;
  }
  if (move) MakeDestinationFolder(adapter, destination);
  if (::symlink(text->c_str(), destination.c_str()) != 0) {
    if (errno == EEXIST) {
      Fail({TProcessOption::optOverwrite, TProcessOption::optCancel}, kTextFileAlreadyExists);
    } else {
      Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
           "Cannot make the link " + destination + ": " + std::strerror(errno));
    }
    return;
  }
  if (move) adapter->FileDelete(item.FileName);
  work_.FileProgress = item.FileSize;
}

void TFileProcess::DropPartial() {
  partials_.Drop(partial_);
  partial_.clear();
}

bool TFileProcess::CopyBlock(TAdapterFileInfo& item, const std::string& destination, bool move) {
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  const bool open_source = source_ == nullptr;
  if (open_source) {
    source_adapter_ = adapter;
    if (!ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel},
                       adapter->FileOpen(item.FileName, kOpenCopySource, source_,
                                         TSBFileShareMode::ssmDenyWrite),
                       adapter)) {
      return false;
    }
  }
  const int64_t size = adapter->FileGetSize(source_);
  const bool open_destination = destination_ == nullptr;
  if (open_destination) {
    // The copy is written under a partial name beside its final one and
    // takes that name only when complete. A partial copy left by a failed
    // step is continued where it stands; without one the copy starts again.
    if (work_.FileProgress != 0 && partial_.empty()) work_.FileProgress = 0;
    if (work_.FileProgress == 0) {
      DropPartial();
      if (move) MakeDestinationFolder(adapter, destination);
      if (Taken(destination)) {
        return Fail({TProcessOption::optOverwrite, TProcessOption::optCancel},
                    kTextFileAlreadyExists);
      }
      partial_ = partials_.Make(destination);
      if (partial_.empty()) {
        // As for any destination that cannot be created.
        return Fail({TProcessOption::optOverwrite, TProcessOption::optCancel},
                    "Cannot write into " + ExtractFilePathDropDelim(destination) + ": " +
                        std::strerror(errno));
      }
    }
    destination_file_adapter_ = adapter;
    if (!ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel},
                       adapter->FileOpen(partial_, kOpenWrite, destination_,
                                         TSBFileShareMode::ssmExclusive),
                       adapter)) {
      work_.FileProgress = 0;
      return false;
    }
  }
  if (open_source || open_destination) block_position_ = open_source && open_destination ? 0 : -1;
  const int64_t length = std::min<int64_t>(kProcessBlockSize, size - work_.FileProgress);
  if (length > 0 && !CopyBytes(item, destination, length)) return false;
  if (work_.FileProgress < size) {
    --work_.FileIndex;
    return true;
  }
  const int64_t copied = adapter->FileGetSize(destination_);
  CloseHandles();
  if (copied != size) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "The copy " + destination + " is incomplete (" + std::to_string(copied) + " of " +
                    std::to_string(size) + " bytes)");
  }
  // The complete copy takes its name only where nothing stands meanwhile.
  if (adapter->FileRename(partial_, destination) != kAdapterOk) {
    const std::string reason = adapter->LastError();
    DropPartial();
    work_.FileProgress = 0;
    return Fail({TProcessOption::optOverwrite, TProcessOption::optCancel},
                reason.empty() ? std::string(kTextFileAlreadyExists) : reason);
  }
  partials_.Done(partial_);
  partial_.clear();
  work_.FileProgress = size;
  if (item.FileSize != size) {
    // The file changed since it was counted: the item counts what was copied.
    work_.TotalSize += size - item.FileSize;
    item.FileSize = size;
    ItemChanged(static_cast<size_t>(work_.FileIndex));
  }
  if (move) adapter->FileDelete(item.FileName);
  return true;
}

bool TFileProcess::CopyBytes(TAdapterFileInfo& item, const std::string& destination,
                             int64_t length) {
  tfs_taliq_adapter* adapter = source_adapter_;
  auto* from = dynamic_cast<tfs_local_file_stream*>(source_);
  auto* to = dynamic_cast<tfs_local_file_stream*>(destination_);
  if (from != nullptr && to != nullptr && kernel_copy_) {
    // Both files are local: the kernel copies between them at explicit
    // offsets, without the bytes passing through this process.
    const int64_t got = KernelCopy(from->fd(), to->fd(), work_.FileProgress, length);
    if (got == length) {
      work_.FileProgress += length;
      block_position_ = -1;
      return true;
    }
    if (got >= 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
                     errno != EOPNOTSUPP)) {
      const std::string reason = got >= 0 ? "the file became shorter" : std::strerror(errno);
      return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                  "Could not copy " + item.FileName + " to " + destination + ": " + reason);
    }
    kernel_copy_ = false;
    block_position_ = -1;
  }
  GrowBuffer(length);
  // Both files stand where the last block ended, or at 0 when just opened;
  // they are placed only when the copy goes on from elsewhere.
  const bool placed = block_position_ == work_.FileProgress;
  if (!placed) adapter->FileSeek(source_, work_.FileProgress, TSBFileSeekOrigin::sfsoBegin);
  block_position_ = -1;
  const int32_t got = adapter->FileRead(source_, buffer_, 0, static_cast<int32_t>(length));
  if (got != length) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "Could not read " + item.FileName +
                    (adapter->LastError().empty() ? "" : ": " + adapter->LastError()));
  }
  if (!placed) adapter->FileSeek(destination_, work_.FileProgress, TSBFileSeekOrigin::sfsoBegin);
  const int32_t written =
      adapter->FileWrite(destination_, buffer_, 0, static_cast<int32_t>(length));
  if (written != length) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "Could not write " + destination +
                    (adapter->LastError().empty() ? "" : ": " + adapter->LastError()));
  }
  work_.FileProgress += length;
  block_position_ = work_.FileProgress;
  return true;
}

bool TFileProcess::StartTransfer(bool upload, tfs_taliq_adapter* adapter, const std::string& from,
                                 const std::string& to) {
  transfer_started_ = false;
  transfer_position_ = 0;
  transfer_size_ = 0;
  adapter->fLastError.clear();
  try {
    if (upload) {
      adapter->Upload(from, to, static_cast<int32_t>(work_.FileIndex), id_);
    } else {
      adapter->Download(from, to, static_cast<int32_t>(work_.FileIndex), id_);
    }
  } catch (const std::exception& error) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel}, error.what());
  }
  return !terminating_.load();
}

bool TFileProcess::Download(tfs_taliq_adapter* adapter, const std::string& from,
                            const std::string& to, int64_t expected) {
  if (!StartTransfer(false, adapter, from, to)) return false;
  const int64_t size = LocalFileSize(to);
  if (!transfer_started_) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "Could not download " + from +
                    (adapter->LastError().empty() ? "" : ": " + adapter->LastError()));
  }
  if (transfer_position_ != transfer_size_ || size != transfer_size_ ||
      (expected >= 0 && size != expected)) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "The download of " + from + " is incomplete (" + std::to_string(size) + " of " +
                    std::to_string(expected >= 0 ? expected : transfer_size_) + " bytes)");
  }
  return true;
}

bool TFileProcess::Upload(tfs_taliq_adapter* adapter, const std::string& from,
                          const std::string& to, int64_t expected) {
  if (!StartTransfer(true, adapter, from, to)) return false;
  if (!transfer_started_) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "Could not upload to " + to +
                    (adapter->LastError().empty() ? ": the location takes no files"
                                                  : ": " + adapter->LastError()));
  }
  if (transfer_position_ != expected || transfer_size_ != expected) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "The upload to " + to + " is incomplete (" + std::to_string(transfer_position_) +
                    " of " + std::to_string(expected) + " bytes)");
  }
  if (!adapter->FileExists(to)) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "The uploaded file " + to + " is not on the location");
  }
  return true;
}

void TFileProcess::RemoteCopy(TAdapterFileInfo& item, const std::string& destination, bool move) {
  tfs_taliq_adapter* adapter = item.Adapter;
  if (work_.FileProgress != 0) return;
  if (adapter->Transaction) {
    // Another operation transfers through this adapter: wait for it.
    --work_.FileIndex;
    std::this_thread::sleep_for(kWaitPoll);
    return;
  }
  tfs_taliq_adapter* local = LocalAdapter();
  if (destination_adapter_ == nullptr) {
    if (local->FileExists(destination) || local->DirectoryExists(destination)) {
      Fail({TProcessOption::optOverwrite, TProcessOption::optCancel}, kTextFileAlreadyExists);
      return;
    }
    const std::string folder = ExtractFilePathDropDelim(destination);
    if (!folder.empty() && !local->DirectoryExists(folder)) local->DirectoryMake(folder);
    const std::string partial = partials_.Make(destination);
    if (partial.empty()) {
      Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
           "Cannot write into " + folder + ": " + std::strerror(errno));
      return;
    }
    if (!Download(adapter, item.FileName, partial, -1)) {
      partials_.Drop(partial);
      return;
    }
    // The finished download takes its name only where nothing stands.
    if (!ErrorCheckInt({TProcessOption::optOverwrite, TProcessOption::optCancel},
                       local->FileRename(partial, destination), local)) {
      partials_.Drop(partial);
      return;
    }
    partials_.Done(partial);
  } else {
    if (destination_adapter_->FileExists(destination)) {
      Fail({TProcessOption::optOverwrite, TProcessOption::optCancel}, kTextFileAlreadyExists);
      return;
    }
    const std::string cached =
        TemporaryIn(services_.fs != nullptr ? services_.fs->GetApplicationCacheFolder() : "/tmp",
                    "transfer");
    if (cached.empty()) {
      Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
           std::string("Cannot write into the cache folder: ") + std::strerror(errno));
      return;
    }
    const bool copied = Download(adapter, item.FileName, cached, -1) &&
                        Upload(destination_adapter_, cached, ForUpload(destination),
                               LocalFileSize(cached));
    ::unlink(cached.c_str());
    if (!copied) return;
  }
  if (move) adapter->FileDelete(item.FileName);
}

void TFileProcess::DeleteStep(TAdapterFileInfo& item) {
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  if (item.isDirectory) {
    if (ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel},
                      adapter->DirectoryRemove(item.FileName), adapter)) {
      DoOnItemRemoved(item.FileName);
    }
    return;
  }
  if (ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel},
                    adapter->FileDelete(item.FileName), adapter)) {
    work_.FileProgress += item.FileSize;
    DoOnItemRemoved(item.FileName);
  }
}

void TFileProcess::ShareStep(TAdapterFileInfo& item) {
  const bool receive = work_.Type == TZEMProcessType::ptReceive;
  if (receive) {
    // Entries come from a contact: each must stay beneath the chosen folder.
    const std::optional<std::string> entry = ConfinedEntry(item.FileName);
    if (!entry) {
      Fail({TProcessOption::optCancel},
           "The contact offered a path outside the receiving folder: " + item.FileName);
      return;
    }
    if (item.isDirectory) {
      if (work_.Destination.empty()) {
        Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
             "No folder was chosen for the received files");
        return;
      }
      if (const int error = MakeFolderBeneath(work_.Destination, *entry); error != 0) {
        Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
             "Cannot make the folder " + *entry + ": " + std::strerror(error));
      }
      return;
    }
  } else if (item.isDirectory) {
    return;
  }
  // The share exchange moves the file; the worker waits until it has all of
  // it. A received file is complete once its size is known and reached (a
  // 0-byte file at once); a shared one once a size above 0 is reached.
  const bool done = work_.FileIndex < work_.ItemsThrough ||
                    (receive ? item.isProcessed && item.FileProgress >= item.FileSize
                             : item.FileSize != 0 && item.FileProgress >= item.FileSize);
  if (!done) {
    --work_.FileIndex;
    std::this_thread::sleep_for(kWaitPoll);
  }
}

void TFileProcess::DownloadStep(TAdapterFileInfo& item) {
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  if (item.isDirectory) {
    const std::string destination =
        CombineSourceToDestination(item.Source, item.FileName, work_.Destination,
                                   *work_.OriginalLinks, *work_.ChangedLinks);
    ErrorCheckInt({TProcessOption::optOverwrite, TProcessOption::optCancel},
                  adapter->DirectoryMake(destination), adapter);
    return;
  }
  if (IsLocal(item) || work_.FileProgress != 0) return;
  if (adapter->Transaction) {
    --work_.FileIndex;
    std::this_thread::sleep_for(kWaitPoll);
    return;
  }
  std::string cached = CachedPath(item.FileName);
  transfer_started_ = false;
  transfer_position_ = 0;
  transfer_size_ = 0;
  adapter->Download(item.FileName, cached, static_cast<int32_t>(work_.FileIndex), id_);
  if (!transfer_started_ || transfer_position_ != transfer_size_ ||
      LocalFileSize(cached) != transfer_size_) {
    Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
         "Could not download " + item.FileName +
             (adapter->LastError().empty() ? "" : ": " + adapter->LastError()));
    return;
  }
  tuid* uid = services_.uid;
  if (uid != nullptr && uid->fauth() &&
      AsciiLower(ExtractFileExt(item.FileName)) == kEncryptedExtension) {
    TZEMURIRegistry row;
    if (identity::uri_find(*uid, item.FileName, row) == identity::RegistryLookup::kFound) {
      try {
        std::string plain;
        uid->decrypt_file(cached, plain);
        // Keyed by the item's full source path: two items of one plain name
        // keep a copy each.
        const std::string target =
            DecryptedDownloadPath(uid->PINToCache(item.FileName), ExtractFileName(row.OriginalURI));
        folders::MakeFolder(ExtractFilePathDropDelim(target));
        const std::string partial =
            TemporaryIn(ExtractFilePathDropDelim(target), ExtractFileName(target));
        if (!partial.empty()) {
          const int fd = ::open(partial.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
          bool written = fd >= 0;
          for (size_t done = 0; written && done < plain.size();) {
            const ssize_t n = ::write(fd, plain.data() + done, plain.size() - done);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) done += static_cast<size_t>(n);
          }
          if (fd >= 0) ::close(fd);
          if (written && ::rename(partial.c_str(), target.c_str()) == 0) {
            cached = target;
          } else {
            ::unlink(partial.c_str());
          }
        }
      } catch (const std::exception&) {
        // The encrypted copy stays what the download reports.
      }
    }
  }
  if (!work_.Terminating && !terminating_.load()) ProcessDownload(cached);
}

std::string TFileProcess::CachedPath(const std::string& path) {
  if (services_.fs == nullptr) {
    throw std::runtime_error("No file system for the cache copy of " + path);
  }
  return services_.fs->URIToCachedPath(path, ExtractFileExt(path));
}

}  // namespace taliq::fileops
