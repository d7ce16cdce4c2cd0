/*
 * Performs one complete scan of the library on a worker thread. Execute builds a tree of folders,
 * loads the stored metadata, then walks the tree twice: a preview pass that publishes a
 * provisional list, and a final pass that also rewrites the metadata files and the DHT lists. Both
 * passes collect records in index.DB_TOWRITE, and sharedlist_setGlobal hands their ownership to
 * the node's shared list, so whatever reads that table has to run earlier. Work on the node's list
 * and the progress events goes through the main thread. Terminated is checked between steps, and
 * shutdown runs however the scan ends.
 */
#include "library/scan_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "foundation/text_utf8.h"
#include "foundation/tos.h"
#include "fs/folders.h"
#include "fs/local_files.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "library/catalog.h"
#include "library/hashing.h"
#include "platform/main_thread.h"
#include "platform/volumes.h"
#include "transfer/dht/publish_lists.h"

namespace taliq::library {
namespace {

using transfer::record_cartella_share;
using transfer::record_file_library;

// In seconds, as it is compared with a difference of two Unix times: 30 days of 86,400 seconds.
constexpr int64_t kTorrentMaxAge = 2592000;
constexpr int64_t kGiB = 1073741824;

// Expects the name already in lower case and compares it whole, so "system32" matches but
// "system32-old" does not.
bool IsExcludedFolder(const std::string& lower) {
  static const char* const kNames[] = {"winnt",        "windows",       "system",
                                       "system32",     "$recycle.bin",  "program files",
                                       "program files (x86)"};
  for (const char* name : kNames) {
    if (lower == name) return true;
  }
  return false;
}

// A braced GUID: 38 characters, "{" first, "}" last and the hyphen that follows the first eight
// digits ("{xxxxxxxx-...}").
bool IsBracedGuid(std::string_view name) {
  // The length test comes first and keeps index 9 in range. The brace is index 0 and the eight
  // digits are 1 to 8, which puts the hyphen at 9. The characters in between are not checked.
  return name.size() == 38 && name.front() == '{' && name.back() == '}' && name[9] == '-';
}

}  // namespace

// Joining a root of "/" with "/" and a name gives "//name"; this turns it into "/name" for
// display. "a///b/" becomes "a/b/", so a trailing slash stays.
std::string CollapseSeparators(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

namespace {

// Integer division drops the remainder: 1.9 GiB reads "1".
std::string Gib(int64_t bytes) { return std::to_string(bytes / kGiB); }

}  // namespace


// The function members of options replace the clock, the sleep and the stored settings when they
// are set; otherwise the real source is used.
void ScanRun::Pause(uint32_t ms) const {
  if (options.sleep) {
    options.sleep(ms);
  } else {
    TThread::Sleep(ms);
  }
}

int64_t ScanRun::Now() const {
  if (options.now) return options.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ScanRun::DeviceId() const {
  if (!options.device_id.empty()) return options.device_id;
  return process().os ? process().os->DeviceUniqueID(0) : tos().DeviceUniqueID(0);
}

// Without a store the caller gets a default Value, and its AsBool or AsInt then decides the
// setting.
Value ScanRun::Location(std::string_view column) const {
  tuid* store = node.store();
  return store ? store->GetLocationValue(DeviceId(), column) : Value();
}

// Must run before index_folders_init, which reads indexing to decide whether whole volumes are
// added to the roots.
void ScanRun::scan_in_progress_start() {
  if (tfs* f = fsys()) f->scan_start_time = TThread::GetTickCount();
  indexing = options.index_location ? options.index_location()
                                    : Location("index_location").AsBool();
  if (tfs* f = fsys()) f->indexing = indexing;
  figures.to_scan = 0;
  figures.scanned = 0;
  if (indexing && process().OnScannerStart) process().OnScannerStart(&owner);
}

// Read again at every progress step, so a priority changed during a scan takes effect while it
// runs.
void ScanRun::get_hash_throttle() {
  const int64_t priority = options.index_priority ? options.index_priority()
                                                  : Location("index_priority").AsInt();
  loc_hash_throttle = HashThrottleFromPriority(priority);
}

// Keeps a smoothed speed in MB per second, nine tenths old value and one tenth new. With 50 MB
// hashed in 500 ms the new sample is 100; an old value of 50 becomes 45 + 10 = 55. An interval of
// 5 ms or less is too short to measure and would allow a division by zero, so the old value just
// decays by a tenth. The unsigned subtraction stays right when the tick counter wraps.
void ScanRun::SpeedUpdate() {
  const uint32_t now = Tick();
  const uint32_t dt = now - time_last_check_speed;
  if (dt > 5) {
    const double speed = 1000.0 / dt * double(bytes_hashed_total - bytes_hashed_before) / 1048576.0;
    speed_hash_global = speed > 0 ? speed_hash_global / 10 * 9 + speed / 10 : 0;
  } else {
    speed_hash_global = speed_hash_global / 10 * 9;
  }
  bytes_hashed_before = bytes_hashed_total;
  time_last_check_speed = now;
}

void ScanRun::RaiseProgress(const std::string& size_str) {
  if (!process().OnIndexingProgress) return;
  process().OnIndexingProgress(&owner, filenW_hash, size_str, progressfile_hash / kGiB,
                               sizefile_hash / kGiB, bytes_hashed_total / kGiB,
                               bytes_tohash_total / kGiB);
}

void ScanRun::scan_progress() {
  get_hash_throttle();
  SpeedUpdate();
  // Raises the event on about a quarter of the calls, to spare the handler during a fast walk; the
  // throttle and the speed are still updated each time.
  if (rng() % 32 < 8) RaiseProgress(Gib(bytes_tohash_total) + "GB");
}

void ScanRun::put_hash_progress() {
  get_hash_throttle();
  SpeedUpdate();
  const auto speed = static_cast<int64_t>(speed_hash_global);
  RaiseProgress(Gib(bytes_hashed_total) + "GB of " + Gib(bytes_tohash_total) + "GB (" +
                FormatThousands(speed) + "MB/sec)");
}

std::string ScanRun::FormatThousands(int64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the count of digits left is a multiple of three: 1234567 becomes
    // "1,234,567". The test for the minus sign prevents "-,123".
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// The list owns its records as raw pointers, so each is deleted before its slot. Going from the
// end keeps the remaining indexes valid. Pointers taken from the list earlier are dead afterwards.
void ScanRun::sharedlist_clearGlobal() {
  TMyList* list = node.lista_shared();
  if (list == nullptr) return;
  for (int i = list->Count() - 1; i >= 0; --i) {
    delete static_cast<record_file_library*>(list->Get(i));
    list->Delete(i);
  }
}

// Despite its name it fetches nothing: it empties the node's list and count before the new scan.
void ScanRun::sharedlist_getGlobal() {
  sharedlist_clearGlobal();
  node.my_shared_count = 0;
}

// Moves every record from DB_TOWRITE to the node's list and leaves the table empty. Call it
// through Synchronize, since the main thread walks that list.
void ScanRun::sharedlist_setGlobal() {
  sharedlist_clearGlobal();
  figures.shared = 0;
  node.my_shared_count = 0;
  TMyList* list = node.lista_shared();
  bool preview = false;
  for (auto& bucket : index.DB_TOWRITE) {
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      record_file_library* r = it->get();
      // With the mark cleared, set_NEWtrusted_metas does not append this record unless something
      // marks it again.
      r->write_to_disk = false;
      r->downloaded = false;
      if (r->previewing) {
        preview = true;
      } else if (r->shared) {
        ++figures.shared;
      }
      if (list) {
        // Add comes before release, so the unique_ptr still owns the record if Add throws. When
        // there is no list, nothing is released and the clear below deletes the records.
        list->Add(r);
        it->release();
      }
    }
    bucket.clear();
  }
  node.my_shared_count = static_cast<int32_t>(std::min<uint32_t>(figures.shared, INT32_MAX));
  // A single previewing record makes this a preview publication, which does not count as a
  // finished share scan.
  if (!preview && figures.shared > 0) {
    if (tfs* f = fsys()) ++f->ShareScans;
  }
}

void ScanRun::index_folders_init() {
  std::string sync = folders::GetSyncFolder();
  while (sync.size() > 1 && sync.back() == '/') sync.pop_back();
  index.add_this_shared_folder(first_shared_folder, Utf16FromUtf8(sync));
  if (indexing) {
    for (const platform::Volume& volume : platform::volumes()) {
      index.add_this_shared_folder(first_shared_folder, Utf16FromUtf8(volume.path));
    }
  }
  index.get_shared_folders(first_shared_folder);
  for (record_cartella_share* f = first_shared_folder.get(); f && !Terminated();
       f = f->next.get()) {
    index_folder_get_subdirs(*f);
  }
}

void ScanRun::index_folder_get_subdirs(record_cartella_share& parent) {
  namespace fs = std::filesystem;
  // The error_code forms do not throw: a folder that cannot be opened, or an error on the way,
  // just ends the loop for that folder.
  std::error_code error;
  fs::directory_iterator it(parent.path_utf8, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (Terminated()) return;
    // Folder links are never followed: a link to a parent would make the tree endless.
    if (it->is_symlink(error) || !it->is_directory(error)) continue;
    const std::string name = it->path().filename().string();
    if (IsExcludedFolder(AsciiLower(name)) || IsBracedGuid(name)) continue;
    auto child = std::make_unique<record_cartella_share>();
    child->path_utf8 = parent.path_utf8 + "/" + name;
    child->path = Utf16FromUtf8(child->path_utf8);
    child->crcpath = StringCrc(child->path_utf8, true);
    child->parent = &parent;
    // The new child becomes the head of the sibling list. The old head's prev must be set before
    // the next line moves it away, as first_child is null after the move.
    if (parent.first_child) parent.first_child->prev = child.get();
    child->next = std::move(parent.first_child);
    parent.first_child = std::move(child);
    filenW_hash = CollapseSeparators(parent.first_child->path_utf8);
    owner.Synchronize([this] { scan_progress(); });
    index_folder_get_subdirs(*parent.first_child);
  }
}

// Numbers the folders parent first, visits the subfolders, then lists the folder's own files. Both
// passes start the counter at 0, so an unchanged tree gets the same ids each time.
void ScanRun::index_folder_scan(record_cartella_share* first, bool preview, uint16_t& counter) {
  namespace fs = std::filesystem;
  for (record_cartella_share* folder = first; folder; folder = folder->next.get()) {
    folder->id = ++counter;
    if (folder->first_child) {
      try {
        // A failure inside one subtree is swallowed here, and the scan goes on with this folder's
        // files and its siblings.
        index_folder_scan(folder->first_child.get(), preview, counter);
      } catch (...) {
      }
    }
    if (Terminated()) return;
    std::error_code error;
    fs::directory_iterator it(folder->path_utf8, error);
    for (; !error && it != fs::directory_iterator() && !Terminated(); it.increment(error)) {
      // Kept apart from error, which controls the loop, so one unreadable entry does not end the
      // folder. is_directory follows links, so a link to a folder is skipped as well.
      std::error_code entry_error;
      if (it->is_directory(entry_error)) continue;
      const std::string full = it->path().string();
      const std::string lower_name = AsciiLower(it->path().filename().string());
      if (IsUnsharableName(lower_name)) continue;
      const std::string ext = AsciiLower(ExtractFileExt(full));
      if (!IsSharableExt(ext)) continue;
      const int64_t size = GetHugeFileSize(full);
      const uint8_t amime = ExtStrToMediaType(ext);
      // Small documents and images are left out, below 32 KiB and 64 KiB: a 40,000-byte document
      // is kept, an image of that size is not. For a torrent, FileDate gives 0 when stat fails,
      // which counts as far too old.
      if (amime == 6 && size < 32768) continue;
      if (amime == 7 && size < 65536) continue;
      if (amime == 0 && ext == ".torrent" && Now() - FileDate(full) > kTorrentMaxAge) continue;
      // Set before add_to_index_list, whose arguments name only the folder and the pass, not the
      // file.
      fileScan = FileScan{full, amime, ext, size};
      sizefile_hash = size;
      filenW_hash = CollapseSeparators(full);
      try {
        owner.Synchronize([this] { scan_progress(); });
        add_to_index_list(*folder, preview);
      } catch (...) {
      }
    }
    if (Terminated()) return;
    Pause(10);
  }
}

int64_t ScanRun::FileDate(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

void ScanRun::reset_mime_stats() {
  figures.other = figures.audio = figures.video = figures.document = figures.software =
      figures.image = 0;
}

void ScanRun::categs_compute() {
  reset_mime_stats();
  figures.recent = 0;
  Pause(5);
  const int64_t today = Now() / 86400;
  for (const auto& bucket : index.DB_TOWRITE) {
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      const record_file_library& r = **it;
      // Compares whole days: if today is day 20000, files from day 19994 on count, which is today
      // and the six days before. A date in the future counts too.
      if (today - 7 < int64_t{r.filedate} / 86400) ++figures.recent;
      switch (r.amime) {
        case 0: ++figures.other; break;
        // Three type codes share the audio figure. A code outside 0 to 7 adds to no type figure,
        // though it can still count as recent.
        case 1: case 2: case 4: ++figures.audio; break;
        case 3: ++figures.software; break;
        case 5: ++figures.video; break;
        case 6: ++figures.document; break;
        case 7: ++figures.image; break;
        default: break;
      }
    }
  }
}

// Has to run while DB_TOWRITE still holds the records, so before sharedlist_setGlobal. Shared
// records of types other than 1 get their keywords emptied; unshared ones are left as they are.
void ScanRun::keyword_genre_compute() {
  for (auto& bucket : index.DB_TOWRITE) {
    for (auto& r : bucket) {
      if (!r->shared) continue;
      r->keywords_genre = r->amime == 1 ? serialize_top_keyword_genre(r->category, r->artist)
                                        : std::string();
    }
  }
}

void ScanRun::show_temp_library() {
  try {
    bytes_hashed_total = 0;
    bytes_tohash_total = 0;
    uint16_t counter = 0;
    index_folder_scan(first_shared_folder.get(), true, counter);
    Pause(10);
    if (Terminated()) return;
    reset_mime_stats();
    figures.files = loc_sharedList_count;
    // The figures are taken before the records move to the node's list, because that leaves the
    // table empty. The count is then zeroed for the final pass.
    categs_compute();
    if (Terminated()) return;
    owner.Synchronize([this] { sharedlist_setGlobal(); });
    if (Terminated()) return;
    Pause(5);
    index.DB_TOWRITE_free();
    loc_sharedList_count = 0;
  } catch (...) {
  }
}

void ScanRun::show_final_library() {
  try {
    reset_mime_stats();
    figures.files = 0;
    figures.shared = 0;
    figures.scanned = 0;
    // The hashed bytes, their earlier value and the tick restart together; a leftover earlier
    // value would make the first speed sample negative. bytes_tohash_total is not reset, as
    // progress is measured against it.
    bytes_hashed_total = 0;
    time_last_check_speed = Tick();
    bytes_hashed_before = 0;
    speed_hash_global = 0;
    uint16_t counter = 0;
    index_folder_scan(first_shared_folder.get(), false, counter);
    // Shown as complete also after a stop request: posted, as the thread is not waited for.
    put_end_of_global_hashing_posted();
    Pause(5);
    // Stands before the stop check, so the cached file is rewritten after a stop request too, the
    // trusted one only without it. A failed write leaves the old file in place and does not end
    // the scan.
    set_cached_metas(index, paths.cached);
    if (Terminated()) return;
    set_trusted_metas(index, paths.trusted);
    index.ICH_replace_index_db();
    reset_mime_stats();
    figures.files = loc_sharedList_count;
    categs_compute();
    keyword_genre_compute();
    if (Terminated()) return;
    Pause(10);
    // Takes its records from DB_TOWRITE, hence its place ahead of sharedlist_setGlobal.
    transfer::dht::DHT_generate_hashFilelist(node, index.DB_TOWRITE);
    transfer::dht::keywordsFile_SetGlobal(node, m_DHT_KeywordFiles);
    owner.Synchronize([this] { sharedlist_setGlobal(); });
    if (Terminated()) return;
    Pause(5);
  } catch (...) {
  }
}

void ScanRun::put_end_of_global_hashing_posted() {
  bytes_hashed_before = bytes_hashed_total = bytes_tohash_total;
  progressfile_hash = sizefile_hash;
  figures.scanned = figures.to_scan;
  platform::MainThread* main = platform::InstalledMainThread();
  if (main == nullptr || !process().OnIndexingProgress) return;
  // The closure copies plain values and does not capture this, because it may run after the
  // ScanRun is gone. The handler is tested again inside, as it can be removed in the meantime.
  tprocess* proc = &process();
  void* sender = &owner;
  const std::string name = filenW_hash;
  const std::string size_str = Gib(bytes_hashed_total) + "GB of " + Gib(bytes_tohash_total) +
                               "GB (" + FormatThousands(int64_t(speed_hash_global)) + "MB/sec)";
  const int64_t file = progressfile_hash / kGiB, file_max = sizefile_hash / kGiB,
                total = bytes_hashed_total / kGiB, total_max = bytes_tohash_total / kGiB;
  main->Post([=] {
    if (proc->OnIndexingProgress) {
      proc->OnIndexingProgress(sender, name, size_str, file, file_max, total, total_max);
    }
  });
}

void ScanRun::Execute() {
  paths = MetadataFilePaths(DeviceId());
  index.init_cached_dbs();
  index.ICH_init_phash_indexs();
  try {
    try {
      Pause(15);
      owner.Synchronize([this] { scan_in_progress_start(); });
    } catch (...) {
      // If the start step throws, the scan is marked as stopped, and all the guarded steps below
      // are skipped.
      owner.Terminate();
    }
    if (!Terminated()) {
      transfer::dht::clear_hashFilelist(node);
      transfer::dht::clear_keywordsFiles(node);
    }
    if (!Terminated()) index_folders_init();
    if (!Terminated()) {
      Pause(10);
      owner.Synchronize([this] { sharedlist_getGlobal(); });
    }
    if (!Terminated()) {
      Pause(10);
      // The piece-hash directory comes first because get_cached_metas looks up the hashes of
      // larger files in it.
      index.ICH_load_phash_indexs();
      Pause(10);
      get_cached_metas(index, paths.cached);
      Pause(10);
      get_trusted_metas(index, paths.trusted);
      Pause(10);
    }
    if (!Terminated()) {
      readers = std::make_unique<MediaReaders>();
      reset_mime_stats();
      figures.recent = 0;
    }
    if (!Terminated()) {
      Pause(10);
      show_temp_library();
    }
    if (!Terminated()) {
      Pause(10);
      show_final_library();
    }
    if (!Terminated()) {
      owner.Synchronize([this] {
        if (process().OnScannerStop) process().OnScannerStop(&owner);
      });
    }
  } catch (...) {
  }
  shutdown();
}

// Published records belong to the node's list by now, so only those a stopped scan left behind are
// freed here. The finish notice is posted last, after everything is released.
void ScanRun::shutdown() {
  index.DB_TOWRITE_free();
  index.DBFiles_free();
  index.DBTrustedFiles_free();
  keywords_genre.clear();
  m_DHT_KeywordFiles.clear();
  readers.reset();
  index.ICH_free_phash_indexs();
  thread_index_end();
}

void ScanRun::thread_index_end() {
  platform::MainThread* main = platform::InstalledMainThread();
  if (main == nullptr) return;
  tprocess* proc = &process();
  void* sender = &owner;
  main->Post([main, proc, sender] {
    // The callback needs the timer's id, which StartTimer returns only after the closure has been
    // built; the shared pointer lets it be filled in afterwards. The callback stops its own timer,
    // so the notice is raised once.
    auto id = std::make_shared<platform::TimerId>(0);
    *id = main->StartTimer(std::chrono::milliseconds(10), [main, proc, sender, id] {
      main->StopTimer(*id);
      if (proc->OnIndexingFinished) proc->OnIndexingFinished(sender);
    });
  });
}

}  // namespace taliq::library
