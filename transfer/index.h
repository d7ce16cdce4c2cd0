// tindex: the download index of the process. It keeps the tables of the shared library between
// runs (cached and trusted metadata, the files of the current scan, the directory of piece
// hashes), the shared-folder list and its file "Shared Folders.txt", the keywords of a file,
// the piece-hash databases ("index.db", "local_index.db", "hash.tmp", the per-download
// piece-hash files and the upload extracts) and the partial-download files with their
// 4,096-byte trailer.
//
// One object serves the process (TheIndex()); tests make their own. Folders come from
// fs/folders.h (the application cache, transactions and sync folders), so HOME and the XDG
// variables decide where the files lie.
//
// Threads (README.md has the full table):
//  - the tables and "local_index.db"/"hash.tmp": the library thread only;
//  - "index.db": the library, upload and download threads, always under index_db_mutex_,
//    taken inside the operations here (callers take no lock);
//  - a download's partial file, piece-hash file and record: the download thread (the
//    preallocation thread while the download is dlAllocating);
//  - hooks: set before the threads start, called on the caller's thread, except phash_moved,
//    which is posted to the main thread.
//
// Errors are values: a file that cannot be opened ends an operation quietly with an empty or
// zero result, as each operation says; nothing here throws on bad files.
#ifndef TALIQ_TRANSFER_INDEX_H_
#define TALIQ_TRANSFER_INDEX_H_

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/nap_cmd_list.h"
#include "transfer/records.h"
#include "transfer/write_cache.h"

namespace taliq::transfer {

// An entry of "index.db" that moved when a scan's database replaced it.
struct PhashMove {
  std::string hash_sha1;
  uint32_t old_offset = 0;
  uint32_t new_offset = 0;
};

// What the index needs from the node and the upload server; empty hooks do nothing.
struct IndexHooks {
  // The download's alternate sources packed for a trailer (tzelk.get_serialized_altsources,
  // which orders the download's sources worst first on the way).
  std::function<std::string(overlay::tdownload&)> serialized_altsources;
  // Hands packed sources read from a trailer to the node (tzelk.add_sources); `newer` is true
  // for the current packing, false for the older one.
  std::function<void(overlay::tdownload&, std::string_view packed, bool newer)> add_sources;
  // The node's contact details (tzelk.serialize_myConDetails).
  std::function<std::string()> my_contact_details;
  // Enciphers an upload reply in place with the upload stream cipher, advancing `key`.
  std::function<void(std::string& bytes, uint16_t& key)> encipher_reply;
  // Runs on the main thread after a scan's database replaced "index.db": the shared records
  // that point at the moved entries take their new offsets.
  std::function<void(const std::vector<PhashMove>&)> phash_moved;
};

// Partial-download trailer error codes.
enum TrailerError : int32_t {
  kTrailerTooShort = 15870,
  kTrailerNoMagic = 15871,
  kTrailerNoSize = 15873,
  kTrailerNoProgress = 15874,
  kTrailerHoleBlock = 15875,
  kTrailerHoleEnd = 15876,
  kTrailerNothingAfter = 15877,
  kTrailerEmptyFields = 15878,
  kTrailerFieldsTooLong = 15879,
  kTrailerFieldsShort = 15880,
  kTrailerException = 15881,
};

class tindex {
 public:
  static constexpr int64_t kTrailerSize = 4096;
  static constexpr int32_t kMaxTypedFields = 3500;
  static constexpr int64_t kPreallocateAbove = 20971520;
  // A block of 1,024 bytes is the unit of progress and pauses; files are read in larger
  // buffers made of such blocks.
  static constexpr size_t kStep = 1024;
  static constexpr size_t kReadBuffer = 1024 * 1024;

  template <typename T>
  using Table = std::array<std::vector<std::unique_ptr<T>>, 256>;

  explicit tindex(IndexHooks hooks = {}) : hooks_(std::move(hooks)) {}
  tindex(const tindex&) = delete;
  tindex& operator=(const tindex&) = delete;

  IndexHooks& hooks() { return hooks_; }

  // ---- Keywords ----------------------------------------------------------------------------
  // Appends at most `max` keywords of the title, then (unless amime is 0) the artist, then
  // (for amime 1, 3 and 7) the album.
  void extract_keywords(const overlay::record_file_library& pfile, TNapCmdList& list,
                        int max) const;
  // True when the word is not worth indexing.
  bool common_keywords(std::string_view keyw) const;
  // Adds the file's hash to the DHT keyword entries of its keywords, making new entries for
  // new keywords. The caller owns `destinationList` for the time of the call.
  void common_keywords_from_file(const overlay::record_file_library& pfile,
                                 std::vector<TDHTKeyword>& destinationList) const;

  // ---- Shared folders ----------------------------------------------------------------------
  // Adds the folders of "Shared Folders.txt" (application cache folder) in file order.
  void get_shared_folders(std::unique_ptr<record_cartella_share>& prima_cartella_shared);
  // Adds `folder` at the head; null when it is shorter than 3 characters, lies inside a
  // listed top-level folder or is listed already (ASCII letter case ignored).
  record_cartella_share* add_this_shared_folder(
      std::unique_ptr<record_cartella_share>& prima_cartella_shared, std::u16string_view folder);
  // Rewrites "Shared Folders.txt" so that reading it back gives the same list.
  void write_to_file_shared_folders(const record_cartella_share* prima_cartella);

  // ---- Tables (library thread) -------------------------------------------------------------
  void init_cached_dbs();
  record_file_library* index_lookup(std::string_view path, int64_t fsize) const;
  record_file_library* find_cached_file(std::string_view hash_sha1, uint16_t crcsha1) const;
  record_file_trusted* find_trusted_file(std::string_view hash_sha1, uint16_t crcsha1) const;
  bool already_in_DBTOWRITE(std::string_view hash_sha1, uint16_t crcsha1) const;
  // Marks the file shared and not corrupt, then applies its trusted metadata, if any.
  void assign_trusted_metas(record_file_library& pfile) const;
  // Put a record at the head of the bucket of its hash's first byte.
  void add_cached(std::unique_ptr<record_file_library> r) { Insert(DB_CACHED, std::move(r)); }
  void add_trusted(std::unique_ptr<record_file_trusted> r) { Insert(DB_TRUSTED, std::move(r)); }
  void add_towrite(std::unique_ptr<record_file_library> r) { Insert(DB_TOWRITE, std::move(r)); }
  void DB_TOWRITE_free() { Free(DB_TOWRITE); }
  void DBFiles_free() { Free(DB_CACHED); }
  void DBTrustedFiles_free() { Free(DB_TRUSTED); }

  Table<record_phash_index> DB_INDEXS_PHASH;
  Table<record_file_trusted> DB_TRUSTED;
  Table<record_file_library> DB_CACHED;
  Table<record_file_library> DB_TOWRITE;

  // ---- Piece-hash databases: library side (library thread) ---------------------------------
  void ICH_init_phash_indexs();
  void ICH_load_phash_indexs();
  record_phash_index* ICH_find_phash_index(std::string_view hash_sha1, uint16_t crcsha1) const;
  // Copies the record's entry from "index.db" to the end of "local_index.db" and points the
  // record at the copy.
  void ICH_copyEntry_to_tmp_db(record_phash_index& phash_indx);
  // SHA-1 of "hash.tmp"; empty when it cannot be opened.
  std::string ICH_get_hash_of_phash() const;
  // Appends "hash.tmp" as a new entry of "local_index.db"; its offset, 0 on failure.
  uint32_t ICH_copy_temp_to_tmp_db(std::string_view sha1);
  // Frees the directory and deletes "hash.tmp". "index.db" stays.
  void ICH_free_phash_indexs();
  // At the end of a complete scan: carries the entries that completions appended to
  // "index.db" since ICH_load_phash_indexs over to "local_index.db", forces it to disk and
  // puts it in the place of "index.db" in one rename; then posts the moves to phash_moved.
  // False, with "index.db" unchanged, on failure.
  bool ICH_replace_index_db();

  // ---- Upload side (upload thread) ---------------------------------------------------------
  // Copies the file's entry of "index.db" into a new file `fname` (database header, entry
  // header, hashes); the open extract, or null. The entry is taken at `insertion_point`, or
  // looked up by its hash when that offset holds another entry (an offset given out before
  // the database was replaced).
  std::unique_ptr<TFile> ICH_ExtractDataForUpload(std::string_view hash_sha1,
                                                  uint32_t insertion_point,
                                                  const std::string& fname);
  // The TCP reply carrying a file's piece hashes; null when no extract could be made.
  std::unique_ptr<tupload> ICH_send_Phash(uint32_t strt_time, std::string_view hash_sha1,
                                          std::unique_ptr<net::TTCPBlockSocket> sockt,
                                          uint32_t insertion_point, uint16_t enc_key,
                                          int64_t file_size_reale);
  // The UDP reply (codes 21 to 24) to a piece-hash request; empty for a request too short to
  // hold its start offset.
  std::string ICH_udp_phash_reply(std::string_view hash_sha1, std::string_view request,
                                  uint32_t insertion_point);
  // Sends that reply from `udp_socket` to `remote`.
  void ICH_send_Phash(int udp_socket, std::string_view hash_sha1, const uint8_t* udp_buffer,
                      int len_buffer, const sockaddr_in& remote, uint32_t insertion_point);

  // ---- Download side (download thread) -----------------------------------------------------
  std::string DLHashFileName(std::string_view hash_sha1) const;
  bool ICH_start_rcv_indexs(tdownload& download);
  bool ICH_start_rcv_indexs(tdownload& download, trisorsa_download& risorsa,
                            std::string_view recvd, bool& completed);
  // Appends received bytes to the piece-hash list; nothing past the expected entry is written.
  bool ICH_append_dl_index(tdownload& download, std::string_view bytes);
  // True when the received list is corrupt; `completed` once it holds the whole entry.
  bool ICH_corrupt_dl_index(tdownload& download, trisorsa_download& risorsa, bool& completed);
  bool ICH_check_DLPhash(tdownload& download);
  void ICH_loadPieces(tdownload& download);
  bool ICH_DbSanityCheck(std::unique_ptr<TFile>& stream, const tdownload& download);
  void ICH_SaveDownloadBitField(const tdownload& download);
  // Checks the source's finished piece against its hash: `received` (the SHA-1 of the bytes
  // written, when the caller hashed them on the way) or else the piece read back from the file.
  // A match marks the piece done; a mismatch takes its bytes off the progress.
  bool ICH_verify_chunk(tdownload& download, trisorsa_download& risorsa,
                        const std::string* received = nullptr);
  std::string ICH_get_hash_of_phash_fromDLHASH(std::string_view hash_sha1) const;
  uint32_t ICH_copyDLHash_todb(tdownload& download);
  void ICH_eraseDLHash(std::string_view hash_sha1) const;

  // ---- Partial-download files (download thread) --------------------------------------------
  bool download_fileassign(tdownload& download);
  void resume_db(tdownload& download);
  void read_details_DB_Download(tdownload& download);
  void write_details_DB_download(tdownload& download, bool paused);
  void update_hole_table(tdownload& download);
  // Takes `len` received bytes of `risorsa` through its write cache.
  void write_download(tdownload& download, trisorsa_download& risorsa, TWriteCache& writecache,
                      const void* data, size_t len, int64_t punto);
  void set_fileerror(tdownload& download, int32_t ercode);
  void erase_holedb(tdownload& download);
  void rename_file(tdownload& download);
  void erase_download_file(tdownload& download);

  // The 4,096-byte trailer of a download (progress, paused and verified progress as given).
  std::string BuildTrailer(tdownload& download, int64_t progress, bool paused,
                           int64_t verified);

 private:
  template <typename T>
  static void Insert(Table<T>& table, std::unique_ptr<T> r) {
    const uint8_t bucket = r->hash_sha1.empty() ? 0 : static_cast<uint8_t>(r->hash_sha1[0]);
    table[bucket].push_back(std::move(r));
  }
  // The newest record of the hash's bucket with an equal check and hash.
  template <typename T>
  static T* Find(const Table<T>& table, std::string_view hash, uint16_t crc) {
    if (hash.empty()) return nullptr;
    const auto& bucket = table[static_cast<uint8_t>(hash[0])];
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      if ((*it)->crcsha1 == crc && (*it)->hash_sha1 == hash) return it->get();
    }
    return nullptr;
  }
  template <typename T>
  static void Free(Table<T>& table) {
    for (auto& b : table) b.clear();
  }
  void WriteTrailer(tdownload& download, const std::string& trailer);
  bool CarryOverAppended(TFile& index_db, TFile& local_db, std::vector<PhashMove>& moves);

  IndexHooks hooks_;
  // Guards "index.db" (its contents and its name) for the library, upload and download
  // threads.
  std::mutex index_db_mutex_;
  // Length of "index.db" when the scan loaded its directory; entries from here on were
  // appended by completions during the scan.
  int64_t scan_base_length_ = -1;
};

// Whether `path` is a relative path without "." or ".." parts (a sub-folder of the sync folder).
bool IsSafeSubfolder(std::string_view path);

// The index of the process.
tindex& TheIndex();

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_INDEX_H_
