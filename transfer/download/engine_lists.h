// The download thread's lists and the operations on them that need no connection: the limits
// on running downloads, the pause and release of a download's sources, and the once-a-second
// speed sample of the sources that receive.
//
// Ownership: EngineLists owns the downloads (and through them their sources); the duty list
// points at sources of those downloads. Threads: the download thread only; tests call the
// functions directly.
#ifndef TALIQ_TRANSFER_DOWNLOAD_ENGINE_LISTS_H_
#define TALIQ_TRANSFER_DOWNLOAD_ENGINE_LISTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/tcp_socket.h"
#include "transfer/records.h"
#include "transfer/write_cache.h"

namespace taliq::transfer::download {

// A source receiving data over TCP, with the progress it had at its last speed sample.
struct DutyEntry {
  trisorsa_download* source = nullptr;
  int64_t bytes_prima = 0;
  uint32_t sampled_at = 0;
};

// The next range of a TCP source, asked for while its current range still arrives: the range
// with its piece (taken), the key its reply is enciphered from, and the part of its request not
// sent yet.
struct AheadRange {
  overlay::TDownloadPiece* piece = nullptr;  // null when no range was asked for ahead
  int64_t start_byte = 0;
  int64_t end_byte = 0;
  uint16_t key = 0;
  std::string unsent;
};

// What the engine keeps about a source beyond its record.
struct SourceExtra {
  int32_t succesfull_factor = 0;
  bool failed_ichdb_ret = false;  // its piece-hash list was refused
  bool getting_phash = false;     // the download's piece-hash list comes through it
  std::unique_ptr<TWriteCache> cache;  // while it receives a range
  // How many of the range's bytes the cache hashed as it wrote them, -1 when the range does not
  // start at its piece's first byte (so the bytes cannot give the piece's hash); and, once the
  // cache is closed, their SHA-1 (empty when a write failed).
  int64_t piece_hashed = -1;
  std::string piece_digest;
  bool pushed = false;                 // a TCP push was asked for it before
  uint32_t last_out_push_req = 0;      // when, if so
  // UDP transfers: the handle the uploader echoes, datagrams sent without an answer, the wait
  // before the next send and when the last went, the uploader's port as its datagrams come,
  // the supernode asked to relay the push, and the speed sample of a UDP range.
  uint32_t udp_handle = 0;
  int32_t unAckedPackets = 0;
  uint32_t nextUDPOutInterval = 1000;
  uint32_t lastUDPOut = 0;
  bool udp_send_now = true;  // the next send need not wait
  uint16_t UDPNatPort = 0;
  uint32_t push_server_ip = 0;
  uint16_t push_server_port = 0;
  int64_t udp_bytes_prima = 0;
  uint32_t udp_sampled_at = 0;
  AheadRange ahead;
  bool ahead_tried = false;  // the current range already looked for a range to ask ahead
};

// The one TCP push of a download in progress: the connection to the supernode that forwards
// it and what the request says.
struct PushState {
  std::unique_ptr<net::TTCPBlockSocket> socket;
  bool connected = false;
  bool flushed = false;
  uint32_t tick = 0;
  std::string randoms;
  uint32_t ip_requested = 0;
  uint32_t server_ip = 0;
  uint16_t server_port = 0;
  std::string out;  // the request not yet sent
};

struct EngineLists {
  // Every overlay download; the node's handles are valid while a download is here.
  std::vector<std::unique_ptr<tdownload>> download_list;
  std::vector<DutyEntry> duty_list;
  // Downloads whose sources are paused.
  std::set<const overlay::tdownload*> paused_sources;
  std::map<const trisorsa_download*, SourceExtra> extras;
  std::map<const overlay::tdownload*, PushState> pushes;
  // Handles by which sources found elsewhere (the overlay DHT) and display records name a
  // download without holding its pointer; never reused while the lists live.
  std::map<uint32_t, const overlay::tdownload*> by_handle;
  std::map<const overlay::tdownload*, uint32_t> handles;
  uint32_t next_handle = 1;
  uint32_t next_udp_handle = 1;
  // The receive step's buffer, kept from pass to pass.
  std::vector<char> receive_buffer;
  // Flushed write caches of ranges that ended, kept with their writing threads for the next
  // ranges (WriteCacheFor); they still point at their last file but write nothing until reused.
  std::vector<std::unique_ptr<TWriteCache>> idle_caches;
  // Handles of downloads that took a file error since the display was last told.
  std::vector<uint32_t> file_errors;
};

// The download's handle, given on first use.
uint32_t DownloadHandle(EngineLists& lists, const overlay::tdownload& download);
// The download of download_list that `handle` names, or null.
tdownload* DownloadOfHandle(const EngineLists& lists, uint32_t handle);
// Drops the handle of a download leaving download_list, so later sources naming it are freed.
void ForgetDownload(EngineLists& lists, const overlay::tdownload& download);

// dlProcessing and dlDownloading.
bool IsActive(const overlay::tdownload& download);
int CountActive(const EngineLists& lists);

// A write cache that writes behind, into `stream` from `disk_offset` (hashing with `hash`): an
// idle one of `lists`, or a new one.
std::unique_ptr<TWriteCache> WriteCacheFor(EngineLists& lists, TFile* stream, int64_t disk_offset,
                                           bool hash);
// Frees the source's write cache (writing what it holds, CloseWriteCache) and takes it off
// duty: out of the duty list, or out of srs_UDPDownloading, counting one receiving source less
// for its download.
void TakeOffDuty(EngineLists& lists, trisorsa_download& source);
// Writes out and drops the source's write cache (kept for the next range when it writes
// behind). A failed write voids the range's running hash
// and, since the file may not hold the bytes the range counted, the source's piece forgets its
// progress (so neither a check nor a saved piece state takes those bytes for written) and the
// download takes a file error (MarkFileError); the peer that sent the bytes is not to blame.
void CloseWriteCache(EngineLists& lists, trisorsa_download& source);
// CloseWriteCache of a cache already taken from its source: `extra` is the source's, `piece`
// the piece of the range the cache wrote (null without one).
void CloseRangeCache(EngineLists& lists, std::unique_ptr<TWriteCache> cache, SourceExtra& extra,
                     overlay::tdownload* download, overlay::TDownloadPiece* piece);
// The download's file could not be written, for the runtime result code `code`: the download
// goes to dlFileError with that code (the first failure's code stays) and its handle is added
// to `file_errors` for the display.
void MarkFileError(EngineLists& lists, overlay::tdownload& download, int32_t code);

// Forgets the range the source asked for ahead, if any, releasing its piece.
void DropAhead(EngineLists& lists, const trisorsa_download& source);

// Closes the source's UDP socket, if any.
void CloseUdp(trisorsa_download& source);

// Releases the pieces not done, then takes every source that is not paused off duty, pauses it
// and frees its connection and range.
void pausa_risorse(EngineLists& lists, tdownload& download);
// Every paused source goes idle, free to connect at once (its activation tick 45 s back).
void unpausa_risorse(EngineLists& lists, tdownload& download, uint32_t tick);

// Keeps `active` running downloads within `allowed`: releases locally paused ones from the
// head, or pauses from the tail (first those in dlProcessing with no source queued at
// positions 1 to 101, then the rest in dlProcessing, then dlDownloading). Returns whether a
// download changed state.
bool ApplyLocalLimit(EngineLists& lists, int allowed, int active, uint32_t tick);
// The leech limit (one running download when `leech`) or, without it, the release of the
// leech-paused downloads and the local limit. Returns whether a download changed state.
bool ApplyDownloadLimits(EngineLists& lists, bool leech, int allowed, uint32_t tick);

// Sets each receiving source's `speed` (bytes per second) from what it received since its last
// sample; call once a second.
void MeasureSourceSpeeds(EngineLists& lists, uint32_t tick);

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_ENGINE_LISTS_H_
