/*
 * Runs one library walk per thread start and plugs the thread into the node's factory slots.
 * Execute builds a ScanRun and drops it when the walk ends, while the figures stay in the thread
 * object until Prepare clears them.
 */
#include "library/library_scan.h"

#include <algorithm>
#include <utility>

#include "library/catalog.h"
#include "library/scan_run.h"

namespace taliq::library {

uint16_t Saturate16(uint32_t value) { return static_cast<uint16_t>(std::min<uint32_t>(value, 65535)); }

tsync::tsync(overlay::tzelk& node, LibraryScanOptions options)
    : node_(node), options_(std::move(options)) {}

tsync::~tsync() {
  // The thread must have ended before the members go, since its run works with node_ and options_.
  Terminate();
  WaitFor();
}

void tsync::Prepare() { figures_ = LibraryFigures{}; }

void tsync::Execute() {
  run_ = std::make_unique<ScanRun>(*this, node_, options_);
  run_->Execute();
  run_.reset();
}

void InstallLibraryScan(overlay::tzelk& node) {
  node.thread_factories.sync = [](overlay::tzelk& n) -> std::unique_ptr<TThread> {
    return std::make_unique<tsync>(n);
  };
  node.thread_factories.prepare_sync = [](TThread& thread) {
    // A thread of another type is left alone.
    if (auto* scan = dynamic_cast<tsync*>(&thread)) scan->Prepare();
  };
  node.thread_factories.stop_library_scans = [] { StopLibraryScans(); };
  node.start_download_cataloguer = [&node](overlay::tdownload& download,
                                           const std::string& hash_of_phash, uint32_t phash_entry) {
    StartCatalog(node, CatalogJobOf(download, hash_of_phash, phash_entry));
  };
}

}  // namespace taliq::library
