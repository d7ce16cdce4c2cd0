// Failed steps: the report to the main thread, the standing choice that
// answers it without asking, and the removal that Overwrite makes.
#include <sys/stat.h>

#include <algorithm>

#include "app/fileops/core/file_process.h"
#include "app/fileops/core/process_paths.h"
#include "fs/adapter.h"
#include "fs/adapter_types.h"

namespace taliq::fileops {
namespace {

std::string ResultText(int32_t result) {
  switch (result) {
    case kAdapterFileNotFound:
      return kTextFileNotFound;
    case kAdapterPathNotFound:
      return kTextPathNotFound;
    case kAdapterAlreadyExists:
      return kTextFileAlreadyExists;
    case kAdapterAccessDenied:
      return kTextAccessDenied;
    case kAdapterUnsupported:
      return "The location does not support this";
    case kAdapterNotAccessible:
      return "The location is not accessible";
    default:
      return std::string();
  }
}

}  // namespace

bool TFileProcess::ErrorCheckInt(TProcessOptions options, int32_t result) {
  if (result == kAdapterOk) return true;
  const TAdapterFileInfo& item = work_.Files[static_cast<size_t>(work_.FileIndex)];
  return ErrorCheckInt(options, result, item.Adapter != nullptr ? item.Adapter : LocalAdapter());
}

bool TFileProcess::ErrorCheckInt(TProcessOptions options, int32_t result,
                                 const tfs_taliq_adapter* adapter) {
  if (result == kAdapterOk) return true;
  std::string reason = adapter != nullptr ? adapter->LastError() : std::string();
  // Some adapter calls fail without recording a text; the code still says why.
  if (reason.empty()) reason = ResultText(result);
  return Fail(options, reason);
}

bool TFileProcess::Fail(TProcessOptions options, const std::string& reason) {
  // A failed step keeps no file open: the next attempt, or the next item,
  // opens what it needs.
  CloseHandles();
  ProcessFailure failure;
  failure.options = options;
  failure.error = reason;
  failure.index = work_.FileIndex;
  if (work_.FileIndex >= 0 && work_.FileIndex < static_cast<int64_t>(work_.Files.size())) {
    failure.item = work_.Files[static_cast<size_t>(work_.FileIndex)].FileName;
  }
  Synchronize([this, &failure] {
    fOptions = failure.options;
    RaiseProcessException(failure);
    fOptions = TProcessOptions();
  });
  return false;
}

// Main thread, while the worker waits: a standing choice that fits the
// failure answers it at once; otherwise the worker pauses and the host shows
// the options. Either way a failure that is to be tried again leaves the
// worker one below the item, so that its next step comes back to it.
void TFileProcess::RaiseProcessException(const ProcessFailure& failure) {
  const TProcessOptions& options = failure.options;
  switch (SkipErrors) {
    case TSkipProcessType::stRetry:
      if (SkipFileIndex == work_.FileIndex && SkipCounter < kMaxSilentRetries &&
          options.Contains(TProcessOption::optTryAgain)) {
        ++SkipCounter;
        --work_.FileIndex;
        return;
      }
      break;
    case TSkipProcessType::stOverwrite:
      // What cannot be removed (a full folder) fails again: after a few
      // silent tries the options are shown rather than looping for ever.
      if (options.Contains(TProcessOption::optOverwrite)) {
        if (SkipFileIndex != work_.FileIndex) SkipCounter = 0;
        if (SkipCounter < kMaxSilentRetries) {
          ++SkipCounter;
          SkipFileIndex = work_.FileIndex;
          overwrite_next_ = true;
          --work_.FileIndex;
          return;
        }
      }
      break;
    case TSkipProcessType::stSkip:
      if (options.Contains(TProcessOption::optCancel)) {
        SkipCounter = 0;
        SkipFileIndex = work_.FileIndex;
        // The end of the step counts the rest of the item as processed.
        const TAdapterFileInfo& item = work_.Files[static_cast<size_t>(work_.FileIndex)];
        work_.FileProgress = item.isDirectory ? work_.FileProgress : item.FileSize;
        return;
      }
      break;
    default:
      break;
  }
  isPaused = true;
  SkipErrors = TSkipProcessType::stWait;
  SkipFileIndex = work_.FileIndex;
  SkipCounter = 0;
  --work_.FileIndex;
  if (host_ != nullptr) host_->ShowOptions(*this, failure);
}

void TFileProcess::RemoveOverwrittenDestination(const TAdapterFileInfo& item) {
  const std::string destination =
      CombineSourceToDestination(item.Source, item.FileName, work_.Destination,
                                 *work_.OriginalLinks, *work_.ChangedLinks);
  // Never the item in work, nor any item of the operation.
  if (destination == item.FileName ||
      std::any_of(work_.Files.begin(), work_.Files.end(),
                  [&](const TAdapterFileInfo& other) { return other.FileName == destination; })) {
    return;
  }
  tfs_taliq_adapter* target = DestinationAdapterFor(item);
  if (target == nullptr) return;
  if (item.isDirectory) {
    // A folder that stands there is used as it is; a file there gives way.
    merge_folder_ = true;
    if (target->FileExists(destination)) target->FileDelete(destination);
    return;
  }
  struct stat st;
  const bool link = IsLocal(item) && destination_adapter_ == nullptr &&
                    ::lstat(destination.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (link || target->FileExists(destination)) {
    target->FileDelete(destination);
  } else if (target->DirectoryExists(destination)) {
    // Only an empty folder goes; a full one keeps failing the copy.
    target->DirectoryRemove(destination);
  }
}

}  // namespace taliq::fileops
