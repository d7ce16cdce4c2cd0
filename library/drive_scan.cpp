/*
 * Walks each drive root depth first on its own thread, testing a folder's files before entering
 * its subfolders, so a media folder is listed before anything beneath it is looked at. Execute
 * gathers one drive's folders in child_fldrs_ and then appends them to found_ under found_mutex_,
 * from which other threads take copies. A stop asked for by the file system reaches the walk
 * through update_caption, which sets the flag that Terminated reads.
 */
#include "library/drive_scan.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/tfs.h"
#include "library/catalog.h"
#include "platform/volumes.h"

namespace taliq::library {
namespace {

constexpr uintmax_t kMinMediaFile = 100000;

bool IsSkippedFolder(const std::string& lower) {
  return lower == "winnt" || lower == "program files" || lower == "program files (x86)" ||
         lower == "windows";
}

}  // namespace

tscanner::tscanner(tprocess& process, DriveScanOptions options)
    : process_(process), options_(std::move(options)) {}

// Execute uses the members, so the thread must have ended before they are destroyed.
tscanner::~tscanner() {
  Terminate();
  WaitFor();
}

std::vector<std::string> tscanner::found() const {
  std::lock_guard lock(found_mutex_);
  return found_;
}

void tscanner::Execute() {
  const auto tick = [this] { return options_.tick ? options_.tick() : GetTickCount(); };
  last_update_caption_ = tick();
  std::vector<std::string> drives;
  try {
    if (options_.drives) {
      drives = options_.drives();
    } else {
      for (const platform::Volume& volume : platform::volumes()) drives.push_back(volume.path);
    }
    for (const std::string& drive : drives) {
      if (Terminated()) break;
      child_fldrs_.clear();
      SearchTree(drive);
      std::lock_guard lock(found_mutex_);
      found_.insert(found_.end(), child_fldrs_.begin(), child_fldrs_.end());
    }
  } catch (...) {
  }
  child_fldrs_.clear();
}

void tscanner::update_caption() {
  auto* file_system = dynamic_cast<tfs*>(process_.fs.get());
  if (file_system && file_system->want_stop_autoscan) Terminate();
}

void tscanner::SearchTree(const std::string& folder) {
  namespace fs = std::filesystem;
  const uint32_t now = options_.tick ? options_.tick() : GetTickCount();
  // The unsigned difference stays right when the tick wraps: from 4294967290 to 200 it is 206, so
  // an update is due.
  if (now - last_update_caption_ > 200) {
    directory_ = folder;
    last_update_caption_ = now;
    Synchronize([this] { update_caption(); });
  }
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (Terminated()) return;
    std::error_code entry_error;
    if (it->is_directory(entry_error)) continue;
    // On failure file_size returns the largest uintmax_t, which passes the size test; the error
    // check after it is what drops the entry.
    if (it->file_size(entry_error) < kMinMediaFile || entry_error) continue;
    const std::string ext = AsciiLower(ExtractFileExt(it->path().string()));
    if (ext.size() < 2) continue;
    if (ext == ".mp3" || ext == ".avi" || ext == ".mpg") {
      if (!is_parent_path_already_in(folder)) child_fldrs_.push_back(folder);
      break;
    }
  }
  if (Terminated()) return;
  error.clear();
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::error_code entry_error;
    // is_directory follows links, so links are tested first; one pointing back to a parent would
    // otherwise be walked again and again.
    if (it->is_symlink(entry_error) || !it->is_directory(entry_error)) continue;
    const std::string name = it->path().filename().string();
    if (IsSkippedFolder(AsciiLower(name))) continue;
    SearchTree(folder + "/" + name);
    if (Terminated()) return;
  }
}

bool tscanner::is_parent_path_already_in(const std::string& path) const {
  for (const std::string& listed : child_fldrs_) {
    // The slash test keeps siblings apart: with "/m/a" listed, "/m/a/x" lies inside it but "/m/ab"
    // does not.
    if (path.size() > listed.size() && path.compare(0, listed.size(), listed) == 0 &&
        path[listed.size()] == '/') {
      return true;
    }
  }
  return false;
}

tscanner* start_autoscan_folder(tprocess& process, DriveScanOptions options) {
  if (process.scanner != nullptr) return nullptr;
  // A stop flag still set from before would end the new scan at its first update_caption.
  if (auto* file_system = dynamic_cast<tfs*>(process.fs.get())) {
    file_system->want_stop_autoscan = false;
  }
  auto thread = std::make_unique<tscanner>(process, std::move(options));
  tscanner* raw = thread.get();
  RegisterDriveScan(process, std::move(thread));
  raw->Resume();
  return raw;
}

}  // namespace taliq::library
