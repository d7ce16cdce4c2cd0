/*
 * Fetches a bundle's icon on a worker thread and hands its PNG bytes over on the main thread.
 * MacOSResourceToBitmap stores a worker in a static list and resumes it; Execute then checks the
 * path and passes what BundleIcon returns to Finish. Results and error reports both cross to the
 * main thread through Synchronize. The worker list has no lock and relies on main-thread use,
 * while the error hook is guarded by its own mutex.
 */
#include "fs/thumbnail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/paths.h"
#include "fs/icns.h"
#include "fs/listing_thumbnail.h"

namespace taliq {
namespace {

constexpr uint32_t kStartDelayMs = 64;

std::mutex g_hook_mutex;
// Callers hold g_hook_mutex while they touch the returned reference.
ThumbnailErrorHook& ErrorHook() {
  static ThumbnailErrorHook hook;
  return hook;
}

// Running and finished workers; main thread only.
std::list<std::unique_ptr<TMacThumbnailProcessor>>& Processors() {
  static std::list<std::unique_ptr<TMacThumbnailProcessor>> processors;
  return processors;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The content of the regular file `path` when it has at most `limit` bytes.
std::optional<std::string> ReadFileUpTo(const std::string& path, int64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  // Type and size come from the open descriptor, so they describe the file that is read even if
  // the path is replaced meanwhile. The limit is checked before the buffer is allocated.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit) {
    std::string data(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    bool failed = false;
    while (done < data.size()) {
      ssize_t got = ::read(fd, data.data() + done, data.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // End of file before the expected size is not a failure: if fstat gave 1000 bytes and only
      // 600 arrive, the 600 are returned. Only a read error discards the content.
      if (got <= 0) {
        failed = got < 0;
        break;
      }
      done += static_cast<size_t>(got);
    }
    if (!failed) {
      data.resize(done);
      content = std::move(data);
    }
  }
  ::close(fd);
  return content;
}

}  // namespace

TMacThumbnailProcessor::TMacThumbnailProcessor(std::string path, ThumbnailCallback on_thumbnail)
    : Path(std::move(path)), on_thumbnail_(std::move(on_thumbnail)) {}

// Joins here because Execute uses Path and the callback, which are destroyed once this body ends.
TMacThumbnailProcessor::~TMacThumbnailProcessor() {
  Terminate();
  WaitFor();
}

std::string TMacThumbnailProcessor::LargestIconFile(const std::string& bundle) {
  const std::string folder = bundle + "/Contents/Resources/";
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return {};
  std::string largest;
  // Starting at -1 lets even an empty file be chosen, since 0 > -1.
  int64_t largest_size = -1;
  while (dirent* entry = readdir(dir.get())) {
    std::string name(entry->d_name);
    if (!name.ends_with(".icns")) continue;
    struct stat info {};
    if (stat((folder + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (static_cast<int64_t>(info.st_size) > largest_size) {
      largest = name;
      largest_size = static_cast<int64_t>(info.st_size);
    }
  }
  return largest.empty() ? std::string() : folder + largest;
}

void TMacThumbnailProcessor::ReportError(const std::string& message) {
  Synchronize([&message] {
    ThumbnailErrorHook hook;
    {
      std::lock_guard lock(g_hook_mutex);
      // The hook is copied under the lock and called after its release, so a hook that installs
      // another one does not block on this mutex.
      hook = ErrorHook();
    }
    if (hook) hook(message);
  });
}

void TMacThumbnailProcessor::Execute() {
  // Sleeping in 1 ms steps lets a worker that is stopped during the delay leave before it touches
  // the disk.
  for (uint32_t waited = 0; waited < kStartDelayMs && !Terminated(); ++waited) Sleep(1);
  if (Terminated()) return;
  struct stat info {};
  if (stat(Path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if (ExtractFileExt(Path) != ".app") return;
  Finish(BundleIcon());
}

// Each failure becomes an empty string rather than an exception or early exit, so Execute still
// reaches Finish and the view gets its call.
std::string TMacThumbnailProcessor::BundleIcon() {
  std::string icon_file = LargestIconFile(Path);
  if (icon_file.empty()) return {};
  std::optional<std::string> family = ReadFileUpTo(icon_file, kMaxThumbnailFileSize);
  if (!family) return {};

  IcnsReadResult result = ReadIconFamily(*family);
  if (!result.valid) {
    ReportError(result.error + " - " + ExtractFileName(icon_file));
    return {};
  }
  // One report per file, however many unknown types it holds.
  if (!result.unsupported_types.empty()) {
    ReportError(UnsupportedIconTypeMessage(result.unsupported_types.front()));
  }
  // Icon data of 300 bytes is dropped; 301 bytes go on to the PNG check.
  if (result.icon.size() <= kMinBundleIconSize || !LooksLikePng(result.icon)) return {};
  // The move is explicit because a member of a local object is not moved implicitly on return.
  return std::move(result.icon);
}

void TMacThumbnailProcessor::Finish(const std::string& png) {
  Synchronize([this, &png] {
    // Set before the callback, so the status is already 2 inside it and stays 2 if it throws.
    thumb_status_.store(2);
    try {
      if (on_thumbnail_) on_thumbnail_(png);
    } catch (...) {
      // A picture that cannot be shown leaves the generic one in place.
    }
  });
}

void MacOSResourceToBitmap(const std::string& path, ThumbnailCallback on_thumbnail) {
  std::list<std::unique_ptr<TMacThumbnailProcessor>>& processors = Processors();
  std::erase_if(processors, [](const std::unique_ptr<TMacThumbnailProcessor>& processor) {
    return processor->Finished();
  });
  processors.push_back(std::make_unique<TMacThumbnailProcessor>(path, std::move(on_thumbnail)));
  processors.back()->Resume();
}

void StopThumbnailProcessors() {
  std::list<std::unique_ptr<TMacThumbnailProcessor>>& processors = Processors();
  // All workers are told to stop before clear() joins them one by one, so they wind down together.
  for (const std::unique_ptr<TMacThumbnailProcessor>& processor : processors) {
    processor->Terminate();
  }
  processors.clear();
}

void SetThumbnailErrorHook(ThumbnailErrorHook hook) {
  std::lock_guard lock(g_hook_mutex);
  ErrorHook() = std::move(hook);
}

}  // namespace taliq
