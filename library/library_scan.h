// tsync: the library thread. Each time the overlay node starts its network threads it builds
// the node's shared library: it collects the sync folder, the folders of "Shared Folders.txt"
// and (with "index_location" on) the drive roots with their sub-folders into a folder tree,
// walks every file twice (a preview that lists the sharable files without hashing, then the
// final walk that reads and hashes new files), publishes the records to the node's shared list
// and its DHT publish lists, rewrites the two metadata files and ends.
//
// Threads and ownership: the node owns the thread (its `sync` slot); the thread owns its folder
// tree, genre table, readers and counters. It uses the index's tables and "local_index.db"
// alone. Everything that touches the node's shared list, my_shared_count, the file system's
// flags or raises an event runs on the main thread, through Synchronize while this thread
// waits (the end report is posted, so it comes also after a stop request).
#ifndef TALIQ_LIBRARY_LIBRARY_SCAN_H_
#define TALIQ_LIBRARY_LIBRARY_SCAN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/thread.h"
#include "library/media_reading.h"
#include "library/metadata_files.h"
#include "overlay/node.h"
#include "transfer/index.h"

namespace taliq::library {

class ScanRun;

struct LibraryScanOptions {
  // The index whose tables the scan fills; null: TheIndex().
  transfer::tindex* index = nullptr;
  // This device's "index_location" and "index_priority"; empty: read from the node's store
  // (on the main thread) for this device.
  std::function<bool()> index_location;
  std::function<int64_t()> index_priority;
  // The device id that names the metadata files and the settings row; empty: the process's.
  std::string device_id;
  // The scan's pauses (TThread::Sleep when empty) and the hashing's clock.
  std::function<void(uint32_t ms)> sleep;
  std::function<uint32_t()> tick;
  // The current time in Unix seconds (the ".torrent" age rule); empty: the system clock.
  std::function<int64_t()> now;
};

// The figures of a walk; 16-bit counts of the original saturate here at 65,535 when
// published (FiguresFor16Bits), never wrap.
struct LibraryFigures {
  uint32_t files = 0, shared = 0, audio = 0, video = 0, image = 0, document = 0, software = 0,
           other = 0, recent = 0, to_scan = 0, scanned = 0;
};

// `value` capped at 65,535, for fields published in 16 bits.
uint16_t Saturate16(uint32_t value);

class tsync final : public TThread {
 public:
  // `node` must outlive the thread (the node owns it).
  explicit tsync(overlay::tzelk& node, LibraryScanOptions options = {});
  ~tsync() override;

  // Readies the thread before it starts (the node's prepare_sync).
  void Prepare();

  // The figures of the last walk. Read only after the thread finished.
  const LibraryFigures& figures() const { return figures_; }

 protected:
  void Execute() override;

 private:
  friend class ScanRun;
  std::unique_ptr<ScanRun> run_;
  LibraryFigures figures_;
  overlay::tzelk& node_;
  LibraryScanOptions options_;
};

// Fills the node's `sync`, `prepare_sync` and `stop_library_scans` slots and its
// `start_download_cataloguer` seam: the library thread, a cataloguer for each finished
// download, and the stop of the cataloguers and the drive scan at disconnect.
void InstallLibraryScan(overlay::tzelk& node);

}  // namespace taliq::library

#endif  // TALIQ_LIBRARY_LIBRARY_SCAN_H_
