// tcatalog: the cataloguer of a finished download. It reads the file's media parameters,
// hashes it, makes its library record, marks it corrupt when the hash differs from the
// expected one, and publishes it: the DHT publish lists (unless corrupt), then on the main
// thread the node's shared list, the fresh-downloads list and the two metadata files. A
// finished ".torrent" whose hash matches is handed to the BitTorrent client through the node's
// `bittorrent.load_torrent` hook.
//
// Ownership and threads: StartCatalog makes the thread and keeps it in the library's registry
// of scan threads until it has finished (the registry frees finished threads whenever a new
// one starts); StopLibraryScans, which the node's disconnect runs, asks every cataloguer and
// the drive scan to stop and waits for them, so none touches the node after it is freed.
// Several cataloguers may run at once; each has its own readers.
#ifndef TALIQ_LIBRARY_CATALOG_H_
#define TALIQ_LIBRARY_CATALOG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/process.h"
#include "foundation/thread.h"
#include "library/metadata_files.h"
#include "overlay/node.h"
#include "transfer/records.h"

namespace taliq::library {

// What the download engine hands over from a completed download.
struct CatalogJob {
  std::string nomefile;  // full path, UTF-8
  int64_t size = 0;
  std::string title, artist, album, category, comment, language, url, keyword_genre, year;
  int32_t amime = 0;
  uint16_t crcsha1_paragone = 0;
  std::string hash_sha1_paragone;      // 20 bytes, or empty when none is known
  std::string hash_of_phash_paragone;  // the hash of the file's piece hashes
  uint32_t point_of_phash_db = 0;
};

// The job of a download the download thread finished (its final name in `filename`), with the
// SHA-1 of its piece hashes and their entry in the piece-hash database.
CatalogJob CatalogJobOf(const overlay::tdownload& download, const std::string& hash_of_phash,
                        uint32_t phash_entry);

struct CatalogOptions {
  // The metadata files; empty paths: those of the process's device.
  MetadataPaths paths;
  // The pause before the work (TThread::Sleep when empty).
  std::function<void(uint32_t ms)> sleep;
  // The current time in Unix seconds (the record's date); empty: the system clock.
  std::function<int64_t()> now;
};

class tcatalog final : public TThread {
 public:
  tcatalog(overlay::tzelk& node, CatalogJob job, CatalogOptions options = {});
  ~tcatalog() override;

 protected:
  void Execute() override;

 private:
  void deal_with_new_file();
  // Main thread: the shared list, the counters, the fresh downloads and the metadata files.
  void add_to_treeviews(std::unique_ptr<transfer::record_file_library> record);

  overlay::tzelk& node_;
  CatalogJob job_;
  CatalogOptions options_;
};

// Makes and starts a cataloguer kept in the registry.
void StartCatalog(overlay::tzelk& node, CatalogJob job, CatalogOptions options = {});

// Adds a started scan thread (a cataloguer or the drive scan) to the registry.
void RegisterScanThread(std::unique_ptr<TThread> thread);

// Keeps the drive scan `thread` (started) until StopLibraryScans and points the process's
// `scanner` field at it.
void RegisterDriveScan(tprocess& process, std::unique_ptr<TThread> thread);

// Asks every registered thread to stop, waits for each and frees it. Main thread (it serves
// the threads' synchronous calls while it waits) or any thread that is not one of them.
void StopLibraryScans();

// The number of registered threads not yet freed (for tests).
size_t RegisteredScanThreads();

}  // namespace taliq::library

#endif  // TALIQ_LIBRARY_CATALOG_H_
