// What the download thread finds on disk when it starts: the partial downloads ("sync_"
// files) in the sync folder and its sub-folders, and the piece-hash files of the transactions
// folder that no download needs any more.
//
// Threads: the download thread; the functions touch no shared state.
#ifndef TALIQ_TRANSFER_DOWNLOAD_SYNC_SCAN_H_
#define TALIQ_TRANSFER_DOWNLOAD_SYNC_SCAN_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/records.h"

namespace taliq::transfer::download {

// Files smaller than a download trailer are left-overs and are deleted.
inline constexpr uintmax_t kTrailerSize = 4096;
inline constexpr int kMaxScanDepth = 10;

struct SyncScanHooks {
  // Whether the thread was asked to stop.
  std::function<bool()> stop;
  // Resumes a found download from its file (the index); failures are its own.
  std::function<void(tdownload&)> resume;
};

// Scans `folder` (depth `depth`, 0 at the top) for files whose names begin "sync_": deletes
// those below 4,096 bytes and appends a download for each other one (its media type from the
// extension), resuming it. One listing stops once it handled more than 100 files after a
// deletion or more than 50 after a new download; at most 51 sub-folders are scanned per
// folder, down to depth 10.
void ScanSyncFolder(const std::string& folder, int depth,
                    std::vector<std::unique_ptr<tdownload>>& found, const SyncScanHooks& hooks);

// Deletes the "hash_" + 40 hex digits + ".tmp" files of `transactions_folder` whose SHA-1 is
// no download's `hash_sha1`, looking at no more than 500 such files. Returns the count deleted.
size_t DeleteStaleHashFiles(const std::string& transactions_folder,
                            const std::vector<std::unique_ptr<tdownload>>& downloads);

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_SYNC_SCAN_H_
