// The state and steps of one run of the library thread (tsync). Internal to the library: the
// thread makes one ScanRun per run and drops it at the end.
//
// Threads: the walks, per-file steps and hashing run on the library thread; the routines
// marked "main thread" run there through the thread's Synchronize while the library thread
// waits, so the fields they share are never touched by both at once.
#ifndef TALIQ_LIBRARY_SCAN_RUN_H_
#define TALIQ_LIBRARY_SCAN_RUN_H_

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fs/tfs.h"
#include "identity/value.h"
#include "library/library_scan.h"
#include "library/media_reading.h"
#include "library/metadata_files.h"

namespace taliq::library {

// An artist of a genre with its number of shared audio files.
struct ArtistNode {
  std::string text;  // lower case
  uint16_t crc = 0;
  uint8_t len = 0;
  uint32_t count = 0;
};

// A genre seen among shared audio files, with its artists (the newest first).
struct GenreEntry {
  std::string text;  // lower case
  uint16_t crc = 0;
  uint8_t len = 0;
  std::vector<ArtistNode> artists;
};

// `path` with doubled separators collapsed.
std::string CollapseSeparators(std::string_view path);

class ScanRun {
 public:
  ScanRun(tsync& owner, overlay::tzelk& node, const LibraryScanOptions& options)
      : owner(owner),
        node(node),
        options(options),
        index(options.index ? *options.index : transfer::TheIndex()),
        figures(owner.figures_) {}

  tsync& owner;
  overlay::tzelk& node;
  const LibraryScanOptions& options;
  transfer::tindex& index;
  LibraryFigures& figures;

  bool indexing = false;
  std::unique_ptr<transfer::record_cartella_share> first_shared_folder;
  std::vector<GenreEntry> keywords_genre;
  std::vector<transfer::TDHTKeyword> m_DHT_KeywordFiles;
  std::unique_ptr<MediaReaders> readers;
  MetadataPaths paths;
  uint32_t loc_sharedList_count = 0;
  uint8_t loc_hash_throttle = 4;
  std::mt19937 rng{std::random_device{}()};

  // Progress, read and written on the main thread only while this thread waits.
  uint32_t time_last_check_speed = 0;
  int64_t bytes_hashed_total = 0, bytes_hashed_before = 0, bytes_tohash_total = 0;
  int64_t progressfile_hash = 0, sizefile_hash = 0;
  double speed_hash_global = 0;
  std::string filenW_hash;

  struct FileScan {
    std::string fname;
    uint8_t Amime = 0;
    std::string ext;
    int64_t fsize = 0;
  } fileScan;

  bool Terminated() const { return owner.Terminated(); }
  void Pause(uint32_t ms) const;
  uint32_t Tick() const { return options.tick ? options.tick() : TThread::GetTickCount(); }
  int64_t Now() const;
  tprocess& process() const { return node.process(); }
  tfs* fsys() const { return dynamic_cast<tfs*>(process().fs.get()); }
  std::string DeviceId() const;
  Value Location(std::string_view column) const;

  // ---- Main-thread steps ---------------------------------------------------------------
  void scan_in_progress_start();
  void get_hash_throttle();

  void SpeedUpdate();
  void RaiseProgress(const std::string& size_str);

  void scan_progress();
  void put_hash_progress();

  static std::string FormatThousands(int64_t value);
  void sharedlist_clearGlobal();

  void sharedlist_getGlobal();
  void sharedlist_setGlobal();

  // ---- Folder tree ---------------------------------------------------------------------
  void index_folders_init();
  void index_folder_get_subdirs(transfer::record_cartella_share& parent);

  // ---- Walks -----------------------------------------------------------------------------
  void index_folder_scan(transfer::record_cartella_share* first, bool preview, uint16_t& counter);
  static int64_t FileDate(const std::string& path);

  // ---- Per-file steps (file_step.cpp) ----------------------------------------------------
  bool add_to_index_list(transfer::record_cartella_share& folder, bool preview);
  bool deal_with_newfile(bool preview, transfer::record_cartella_share& folder);
  void CountInFolder(transfer::record_cartella_share& folder, const transfer::record_file_library& r);
  void add_keyword_genre(const std::string& genre, const std::string& artist);
  std::string serialize_top_keyword_genre(const std::string& genre, const std::string& artist);

  // ---- Statistics ------------------------------------------------------------------------
  void reset_mime_stats();
  void categs_compute();

  void keyword_genre_compute();

  // ---- Passes ----------------------------------------------------------------------------
  void show_temp_library();
  void show_final_library();

  void put_end_of_global_hashing_posted();

  // ---- The run ---------------------------------------------------------------------------
  void Execute();
  void shutdown();

  // Raises OnIndexingFinished from a 10 ms one-shot timer on the main thread.
  void thread_index_end();
};

}  // namespace taliq::library

#endif  // TALIQ_LIBRARY_SCAN_RUN_H_
