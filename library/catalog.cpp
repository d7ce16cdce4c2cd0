/*
 * Takes a downloaded file into the shared library on a background thread. StartCatalog registers
 * and starts a tcatalog, which reads the media details, hashes the file, compares the hash with
 * the expected one and queues an intact file for the DHT. The finished record then goes to the
 * main thread, which adds it to the shared list and saves the metadata. A registry under one mutex
 * owns the scan threads, so that StopLibraryScans can end them all.
 */
#include "library/catalog.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "foundation/tos.h"
#include "library/hashing.h"
#include "library/media_reading.h"
#include "transfer/dht/publish_lists.h"

namespace taliq::library {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<TThread>> threads;
  // The drive scan stays until StopLibraryScans, as the process's `scanner` field names it.
  std::unique_ptr<TThread> drive_scan;
  tprocess* drive_scan_process = nullptr;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Frees the finished threads; the caller holds the registry's lock.
void ReapFinished(Registry& registry) {
  auto& threads = registry.threads;
  for (auto it = threads.begin(); it != threads.end();) {
    // Only finished threads are waited for, so the registry's lock is not held for long.
    if ((*it)->Finished()) {
      (*it)->WaitFor();
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
}

int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Gathers what the thread needs, so that the later work does not read the download itself.
CatalogJob CatalogJobOf(const overlay::tdownload& download, const std::string& hash_of_phash,
                        uint32_t phash_entry) {
  CatalogJob job;
  job.nomefile = download.filename;
  job.size = download.size;
  job.title = download.title;
  job.artist = download.artist;
  job.album = download.album;
  job.hash_of_phash_paragone = hash_of_phash;
  job.point_of_phash_db = phash_entry;
  job.category = download.category;
  job.comment = download.comments;
  job.url = download.url;
  job.language = download.language;
  job.year = download.date;
  job.crcsha1_paragone = download.crcsha1;
  job.hash_sha1_paragone = download.hash_sha1;
  job.keyword_genre = download.keyword_genre;
  job.amime = download.tipo;
  return job;
}

void RegisterScanThread(std::unique_ptr<TThread> thread) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  ReapFinished(registry);
  registry.threads.push_back(std::move(thread));
}

void RegisterDriveScan(tprocess& process, std::unique_ptr<TThread> thread) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // The process gets a plain pointer while the registry keeps ownership; StopLibraryScans clears
  // it before the thread is freed.
  process.scanner = thread.get();
  registry.drive_scan = std::move(thread);
  registry.drive_scan_process = &process;
}

void StopLibraryScans() {
  Registry& registry = TheRegistry();
  std::vector<std::unique_ptr<TThread>> threads;
  tprocess* scan_process = nullptr;
  {
    std::lock_guard lock(registry.mutex);
    // The threads are moved out under the lock, so this call alone owns them, and they are freed
    // when it returns.
    threads = std::exchange(registry.threads, {});
    if (registry.drive_scan) threads.push_back(std::move(registry.drive_scan));
    scan_process = std::exchange(registry.drive_scan_process, nullptr);
  }
  // All are told to stop before any is waited for, so they wind down side by side.
  for (auto& thread : threads) thread->Terminate();
  // Waited for without the lock: a thread may be inside a main-thread call that WaitFor serves.
  for (auto& thread : threads) thread->WaitFor();
  if (scan_process) {
    for (auto& thread : threads) {
      // Cleared only if it still names one of the threads about to be freed; a newer scanner is
      // left alone.
      if (scan_process->scanner == thread.get()) scan_process->scanner = nullptr;
    }
  }
}

// Reaps first, so finished threads are not counted. The drive scan is held apart and is not
// included.
size_t RegisteredScanThreads() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  ReapFinished(registry);
  return registry.threads.size();
}

void StartCatalog(overlay::tzelk& node, CatalogJob job, CatalogOptions options) {
  auto thread = std::make_unique<tcatalog>(node, std::move(job), std::move(options));
  TThread* raw = thread.get();
  // Registered before it is resumed, so StopLibraryScans already knows the thread when it starts
  // to run.
  RegisterScanThread(std::move(thread));
  raw->Resume();
}

tcatalog::tcatalog(overlay::tzelk& node, CatalogJob job, CatalogOptions options)
    : node_(node), job_(std::move(job)), options_(std::move(options)) {
  if (options_.paths.cached.empty()) {
    tprocess& process = node_.process();
    options_.paths =
        MetadataFilePaths(process.os ? process.os->DeviceUniqueID(0) : tos().DeviceUniqueID(0));
  }
}

// The thread uses job_ and options_, so it must have ended before these members are destroyed.
tcatalog::~tcatalog() {
  Terminate();
  WaitFor();
}

void tcatalog::Execute() {
  if (options_.sleep) {
    options_.sleep(500);
  } else {
    Sleep(500);
  }
  // A stop during the pause ends the thread before the file is opened.
  if (Terminated()) return;
  try {
    deal_with_new_file();
  } catch (...) {
  }
  // Frees the job's texts now, since the thread object itself stays in the registry until it is
  // reaped.
  job_ = CatalogJob{};
}

void tcatalog::deal_with_new_file() {
  const std::string ext = AsciiLower(ExtractFileExt(job_.nomefile));
  MediaReading reading;
  try {
    // A file whose media details cannot be read is still cataloged, with an empty reading.
    reading = ReadForCatalog(job_.nomefile, ext, job_.amime);
  } catch (...) {
    reading = MediaReading{};
  }
  uint32_t params[3] = {reading.param1, reading.param2, reading.param3};
  // For this type, one value above 4000 discards all three: 5000 and 300 become 0 and 0, and the
  // third goes with them.
  if (job_.amime == 5 && (params[0] > 4000 || params[1] > 4000)) params[0] = params[1] = params[2] = 0;

  // The stop token lets a long hash be broken off. Without a full 20-byte digest no record is
  // made.
  const std::optional<std::string> sha1 = FileSha1(job_.nomefile, StopToken());
  if (!sha1 || sha1->size() != 20 || Terminated()) return;

  auto record = std::make_unique<transfer::record_file_library>();
  transfer::record_file_library& r = *record;
  r.hash_of_phash = job_.hash_of_phash_paragone;
  r.hash_sha1 = *sha1;
  r.crcsha1 = CrcString(r.hash_sha1);
  r.path = job_.nomefile;
  r.ext = ext;
  r.amime = static_cast<uint8_t>(job_.amime & 0xFF);
  r.corrupt = false;
  r.title = job_.title;
  r.artist = job_.artist;
  r.album = job_.album;
  r.category = job_.category;
  r.year = job_.year;
  r.language = job_.language;
  r.comment = job_.comment;
  r.url = job_.url;
  r.keywords_genre = job_.keyword_genre;
  // A negative size becomes 0; cast directly, it would wrap to a huge unsigned number.
  r.fsize = static_cast<uint64_t>(std::max<int64_t>(job_.size, 0));
  r.param1 = params[0];
  r.param2 = params[1];
  r.param3 = params[2];
  const int64_t now = options_.now ? options_.now() : SystemNow();
  r.filedate = static_cast<uint32_t>(std::clamp<int64_t>(now, 0, UINT32_MAX));
  r.vidinfo = reading.vidinfo;
  r.mediatype = MediaTypeToStr(r.amime);
  r.shared = true;
  r.write_to_disk = true;
  r.phash_index = job_.point_of_phash_db;

  // The check needs an expected hash of 20 bytes and a nonzero checksum; without them the file is
  // taken as intact. On a mismatch the record is still listed, but marked corrupt and not shared.
  if (job_.hash_sha1_paragone.size() == 20 && job_.crcsha1_paragone != 0) {
    if (r.hash_sha1 != job_.hash_sha1_paragone) {
      r.corrupt = true;
      r.shared = false;
    } else if (ext == ".torrent" && node_.bittorrent.load_torrent) {
      node_.bittorrent.load_torrent(job_.nomefile);
    }
  }
  // A corrupt download is not shared, so peers who found it through the DHT would only get
  // "404 Not Found": it is not queued.
  if (!r.corrupt) transfer::dht::addFileOntheFly(node_, r, false);
  // A lambda that holds a unique_ptr cannot be copied; the shared_ptr around it makes the callable
  // copyable. Everything that reads r comes before Synchronize, which gives the record away.
  auto shared = std::make_shared<std::unique_ptr<transfer::record_file_library>>(std::move(record));
  Synchronize([this, shared] { add_to_treeviews(std::move(*shared)); });
}

void tcatalog::add_to_treeviews(std::unique_ptr<transfer::record_file_library> record) {
  TMyList* list = node_.lista_shared();
  // Without a shared list the record is simply freed and nothing is counted.
  if (list == nullptr) return;
  const bool corrupt = record->corrupt;
  if (!corrupt) {
    ++node_.my_shared_count;
    node_.fresh_downloaded_files.addfile_tofresh_downloads(*record);
  }
  // The list takes over the raw pointer. The fresh-downloads call above needs the record, so it
  // has to come before this release.
  list->Add(record.release());
  // Runs after the record is added, so the list it is given already includes the new file.
  set_NEWtrusted_metas(*list, options_.paths);
}

}  // namespace taliq::library
