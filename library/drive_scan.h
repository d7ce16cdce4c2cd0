// tscanner: the drive scan. It walks every drive root of the machine (the mounted volumes)
// looking for folders that hold media files: a folder holding a file of at least 100,000
// bytes with the extension ".mp3", ".avi" or ".mpg" is a media folder, unless it lies inside
// one found already. Folder links are never followed.
//
// Ownership and threads: start_autoscan_folder makes the thread and hands it to the library's
// registry of scan threads (catalog.h), which points the process's `scanner` field at it and
// keeps it until StopLibraryScans stops, waits for and frees it (clearing the field). The stop flag (the file system's
// want_stop_autoscan) is read on the main thread, at most every 200 ms.
#ifndef TALIQ_LIBRARY_DRIVE_SCAN_H_
#define TALIQ_LIBRARY_DRIVE_SCAN_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "foundation/thread.h"

namespace taliq::library {

struct DriveScanOptions {
  // The roots to walk; empty: the paths of platform::volumes().
  std::function<std::vector<std::string>()> drives;
  // The tick in milliseconds (TThread::GetTickCount when empty).
  std::function<uint32_t()> tick;
};

class tscanner final : public TThread {
 public:
  explicit tscanner(tprocess& process, DriveScanOptions options = {});
  ~tscanner() override;

  // The media folders found so far, over all drives. Any thread.
  std::vector<std::string> found() const;

 protected:
  void Execute() override;

 private:
  void SearchTree(const std::string& folder);
  bool is_parent_path_already_in(const std::string& path) const;
  // Main thread: stops the scan when the file system asks for it.
  void update_caption();

  tprocess& process_;
  DriveScanOptions options_;
  std::string directory_;
  std::vector<std::string> child_fldrs_;
  uint32_t last_update_caption_ = 0;
  mutable std::mutex found_mutex_;
  std::vector<std::string> found_;
};

// Unless the process has a drive scan already (finished or not, until StopLibraryScans): clears want_stop_autoscan, starts a tscanner
// and stores it in the process's `scanner` field. Main thread. Returns the new thread, or
// null when one exists.
tscanner* start_autoscan_folder(tprocess& process, DriveScanOptions options = {});

}  // namespace taliq::library

#endif  // TALIQ_LIBRARY_DRIVE_SCAN_H_
