// The transfer code's records: the download with the files the transfer code keeps for it, an
// upload, a pushed connection, the display records, and the records of the index's tables.
//
// tdownload and record_file_library extend the node's records (overlay/) with the members only
// the transfer code uses; the node's lists may hold them as the base types.
//
// Ownership: a download owns its streams and its preallocation thread; a source's write cache
// is owned by whoever made it (the download engine). Nothing here takes a lock: each record
// belongs to one thread at a time (see README.md).
#ifndef TALIQ_TRANSFER_RECORDS_H_
#define TALIQ_TRANSFER_RECORDS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tcp_socket.h"
#include "overlay/download_records.h"
#include "overlay/library_record.h"
#include "transfer/file.h"

namespace taliq::transfer {

using overlay::TDownloadPiece;
using overlay::TDownloadState;
using overlay::trisorsa_download;
using overlay::tSourceState;

class tallocator;

// One overlay download with its partial file and piece-hash file.
struct tdownload : overlay::tdownload {
  tdownload();
  // Terminates, waits for and frees the preallocation thread first, then closes the files.
  ~tdownload();

  std::unique_ptr<TFile> stream;        // the open partial-download file, or none
  std::unique_ptr<TFile> phash_Stream;  // the piece-hash list being received, or none
  int64_t phash_verified_progr = 0;     // bytes whose pieces passed their hash check
  bool is_getting_phash = false;
  std::unique_ptr<tallocator> allocator;  // while the file is being preallocated
};

// Bytes of the piece bit field: the piece count divided by 8, rounded up.
int32_t BitFieldStrLen(const overlay::tdownload& d);
// Byte k holds pieces 8k..8k+7, piece 8k+j in bit 7-j; a bit is set for a done piece.
std::string BitFieldtoStr(const overlay::tdownload& d);

// One upload served by the upload server; every counter, flag and text starts at zero.
struct tupload {
  explicit tupload(uint32_t tick) : start_time(tick) {}
  tupload(const tupload&) = delete;
  tupload& operator=(const tupload&) = delete;

  std::unique_ptr<net::TTCPBlockSocket> socket;
  std::unique_ptr<TFile> stream;
  std::string filename;
  uint16_t crcfilename = 0;
  std::string nickname;
  uint16_t crcnick = 0;
  std::string out_reply_header;
  uint8_t his_progress = 0;
  int32_t his_upcount = 0, his_downcount = 0;
  uint32_t his_speedDL = 0;
  int32_t his_shared = 0;
  std::string his_agent;
  uint32_t ip_server = 0, ip_alt = 0;
  uint16_t port_server = 0;
  uint32_t ip_user = 0;
  uint16_t port_user = 0;
  bool isUDP = false;
  uint32_t UDPSourceHandle = 0, lastUDPData = 0;
  int64_t bsent = 0, actual = 0, startpoint = 0, endpoint = 0, size = 0, filesize_reale = 0;
  bool SentHeader = false;
  int64_t bytesprima = 0;
  int32_t velocita = 0;
  bool is_phash = false;
  uint32_t start_time;
  bool should_display = false;
  uint8_t num_available = 0;
  // File bytes read ahead and enciphered, not yet sent: `bytes_in_buffer` of them from
  // `buffer_at` on.
  std::vector<uint8_t> buffer_invio;
  size_t buffer_at = 0;
  int32_t bytes_in_buffer = 0;
  bool is_encrypted = false;
  uint16_t encryption_key = 0;
  uint16_t his_buildn = 0;
};

// A connection made in answer to a push; the socket's tag is the tick it was made at.
struct Tpush_out {
  explicit Tpush_out(uint32_t tick) : socket(std::make_unique<net::TTCPBlockSocket>()) {
    socket->tag = tick;
  }
  std::unique_ptr<net::TTCPBlockSocket> socket;
  bool connected = false;
};

// What the windows show of a download, a source and a BitTorrent transfer.
struct record_displayed_download {
  uint32_t handle_obj = 0;  // 0xFFFFFFFF once the download is gone
  std::string VisualBitfield;
  uint8_t numInDown = 0;
  uint32_t FPieceSize = 0;
  int32_t ercode = 0;
  uint32_t lastDHTCheckForSources = 0;
  std::string hash_sha1;
  uint16_t crcsha1 = 0;
  TDownloadState state = TDownloadState::dlProcessing;
  std::string title, keyword_genre;
  int64_t progress = 0, velocita = 0, size = 0;
  std::string filename;
  std::u16string nomedisplayw;
  uint8_t tipo = 0;
  std::string artist, album, category, comments, language, date, url;
  uint32_t param1 = 0, param2 = 0, param3 = 0;
  uint16_t num_sources = 0, num_partial_sources = 0;
  bool want_cancelled = false, change_paused = false;
};

struct record_displayed_downloadsource {
  uint32_t handle_obj = 0;
  int32_t queued_position = 0;
  uint32_t ip = 0, ip_alt = 0;
  uint16_t port = 0;
  uint32_t ip_server = 0;
  uint16_t port_server = 0;
  std::u16string nomedisplayw;
  bool should_disconnect = false;
  std::string nickname, versionS;
  tSourceState state = tSourceState::srs_idle;
  int32_t speed = 0;
  uint32_t size = 0, progress = 0;
  int64_t startp = 0, endp = 0;
};

struct record_displayed_bittorrentTransfer {
  uint32_t handle_obj = 0;
  std::string FileName, path, trackerStr;
  int64_t Size = 0, downloaded = 0, uploaded = 0;
  std::string hash_sha1;
  uint16_t crcsha1 = 0;
  uint32_t SpeedDl = 0, SpeedUl = 0;
  TDownloadState state = TDownloadState::dlProcessing;
  bool want_cancelled = false, want_paused = false, want_changeView = false,
       want_cleared = false;
  uint16_t num_sources = 0;
  uint32_t NumLeechers = 0, NumSeeders = 0, NumConnectedSeeders = 0, NumConnectedLeechers = 0;
  int32_t ercode = 0;
  std::string bitfield;
  uint32_t FPieceSize = 0, elapsed = 0;
};

// A library file with what the index keeps of it.
struct record_file_library : overlay::record_file_library {
  bool downloaded = false, being_downloaded = false, already_in_lib = false;
  std::array<uint8_t, 16> guid_search{};
  uint16_t folder_id = 0;
  int32_t imageindex = 0;
  bool shared = false;
  bool corrupt = false;
  bool write_to_disk = false;
  bool previewing = false;
  uint32_t phash_index = 0;  // offset of its entry in "index.db"; 0 without piece hashes
};

// Metadata of a file kept across scans, keyed by the file's SHA-1.
struct record_file_trusted {
  std::string hash_sha1;
  uint16_t crcsha1 = 0;
  std::string title, album, artist, category, mediatype, vidinfo, comment, language, path, url,
      year, keywords_genre;
  bool corrupt = false;
  bool shared = false;
  decltype(overlay::record_file_library::filedate) filedate = 0;
};

// Directory entry of one file's piece hashes in a database file.
struct record_phash_index {
  uint32_t db_point_on_disk = 0;  // offset of the 36-byte entry header
  uint32_t len_on_disk = 0;       // bytes of hashes after it
  std::string hash_sha1;
  uint16_t crcsha1 = 0;
};

// One shared folder of the folder tree. The top-level list is a chain through `next`.
struct record_cartella_share {
  uint16_t items = 0, items_shared = 0;
  std::u16string path;
  uint16_t crcpath = 0;
  std::string path_utf8;
  std::string display_path;
  uint16_t id = 0;
  record_cartella_share* prev = nullptr;
  std::unique_ptr<record_cartella_share> next;
  std::unique_ptr<record_cartella_share> first_child;
  record_cartella_share* parent = nullptr;
};

// A DHT keyword with the SHA-1 values of the files that carry it.
struct TDHTKeyword {
  std::string keyword;
  uint16_t crc = 0;  // QrpHash of the keyword
  std::vector<std::string> hashes;
};

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_RECORDS_H_
