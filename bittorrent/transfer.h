// The objects the BitTorrent engine works on: one `tBittorrentTransfer` per torrent with its
// content files (`TBitTorrentFile`), pieces (`TBitTorrentChunk`), peers (`tbittorrentSource`
// with its `TBittorrentBitField` and queue of `TBitTorrentOutPacket`), trackers
// (`TBitTorrentTracker`) and outstanding block requests (`TOutgoingRequest`).
//
// Ownership: a transfer owns its files, pieces, peers, trackers and requests; pieces, files,
// trackers and peers point back at it without owning it. Content files carry
// "__INCOMPLETE__" before their own name until the transfer completes, and every one lies
// inside the context's sync folder.
//
// Threads: a transfer belongs to the thread that builds it until it is queued, then to the
// engine thread alone. Nothing here locks.
#ifndef TALIQ_BITTORRENT_TRANSFER_H_
#define TALIQ_BITTORRENT_TRANSFER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bittorrent/byte_stream.h"
#include "bittorrent/outgoing_requests.h"
#include "bittorrent/torrent_parser.h"
#include "bittorrent/transfer_context.h"
#include "foundation/tcp_socket.h"
#include "overlay/download_records.h"

namespace taliq::bittorrent {

using overlay::TDownloadState;

inline constexpr uint32_t kBlockSize = 16384;
inline constexpr size_t kMaxPeers = 300;
inline constexpr std::string_view kIncompleteMark = "__INCOMPLETE__";
// Pieces within this many bytes of a file's start are marked for preview.
inline constexpr int64_t kPreviewBytes = 5242880;

enum class TBittorrentSourceStatus : uint8_t {
  btSourceIdle,
  btSourceConnecting,
  btSourceReceivingHandshake,
  btSourceweMustSendHandshake,
  btSourceShouldDisconnect,
  btSourceShouldRemove,
  btSourceConnected,
};

enum class tbittorrenttrackerStatus : uint8_t {
  bttrackerUDPConnecting,
  bttrackerUDPReceiving,
  bttrackerConnecting,
  bttrackerreceiving,
};

enum class TBitTorrentSlotType : uint8_t { ST_None, ST_Optimistic, ST_Normal };

// Transfer error codes besides the resume reader's 1 to 8.
enum TransferError : int32_t {
  kErrorFileNotOpen = 4,
  kErrorFileMissing = 10,
  kErrorFileWrongSize = 11,
};

class tBittorrentTransfer;
class tbittorrentSource;
class TBitTorrentChunk;

// One flag per piece.
struct TBittorrentBitField {
  explicit TBittorrentBitField(size_t count) : bits(count, false) {}

  // Sets flags 8i..8i+7 from payload byte i, most significant bit first. A payload with more
  // bytes than the pieces need changes nothing; a shorter one leaves the rest as it was.
  void initWithBitField(std::string_view payload);

  std::vector<bool> bits;
};

struct TBitTorrentOutPacket {
  bool priority = false;
  bool isFlushing = false;
  std::string payload;
  uint8_t ID = 0;  // 100 for a keep-alive
  uint32_t findex = 0;
  uint32_t foffset = 0;
  uint32_t fwantedLen = 0;
};

// What the piece choice keeps between its calls, so that choosing a block does not walk every
// piece: the pieces that may be partly written (in index order) and those that may be
// untouched (in any order, with each one's place for a quick removal). Entries are checked when
// used and a stale one is dropped then; the lists are built anew for a new piece list.
struct TPieceChoiceIndex {
  const TBitTorrentChunk* built_for = nullptr;  // the first piece of the list it was built for
  size_t built_count = 0;
  std::set<uint32_t> started;
  std::vector<uint32_t> fresh;
  std::vector<int32_t> fresh_at;  // place in `fresh`, -1 when absent

  // A block of piece `index` was written.
  void NoteStarted(uint32_t index) {
    if (index < fresh_at.size()) started.insert(index);
  }
  // Piece `index` lost its blocks (it failed its hash).
  void NoteFresh(uint32_t index) {
    if (index >= fresh_at.size() || fresh_at[index] >= 0) return;
    fresh_at[index] = static_cast<int32_t>(fresh.size());
    fresh.push_back(index);
  }
};

class TBitTorrentTracker {
 public:
  explicit TBitTorrentTracker(tBittorrentTransfer* owner) : download(owner) {}
  ~TBitTorrentTracker();
  TBitTorrentTracker(const TBitTorrentTracker&) = delete;
  TBitTorrentTracker& operator=(const TBitTorrentTracker&) = delete;

  std::string host;
  uint16_t port = 0;
  std::string URL;
  std::string visualStr;
  std::string FError;
  std::string BufferReceive;
  uint32_t Interval = 120;
  uint32_t Next_Poll = 0;
  uint32_t ipC = 0;
  uint16_t portW = 0;
  std::string TrackerID;
  std::string WarningMessage;
  uint32_t Leechers = 0;
  uint32_t Seeders = 0;
  tbittorrenttrackerStatus Status = tbittorrenttrackerStatus::bttrackerUDPConnecting;
  std::unique_ptr<net::TTCPBlockSocket> socket;
  int32_t socketUDP = -1;  // owned; closed with the tracker
  bool isudp = false;
  uint32_t UDPtranscationID = 0;
  int64_t UDPconnectionID = 0;
  uint32_t UDPevent = 0;
  uint32_t UDPKey = 0;
  uint32_t tick = 0;
  bool alreadyStarted = false;
  bool alreadyCompleted = false;
  // An announce went out to this tracker, answered or not: it may list us until told that we
  // stopped.
  bool announced = false;
  tBittorrentTransfer* download;
  std::string CurrTrackerEvent;
  bool isScraping = false;
  // The exchange in progress is to tell the tracker that the download completed.
  bool carriesCompletion = false;
};

class TBitTorrentChunk {
 public:
  TBitTorrentChunk(tBittorrentTransfer* owner, uint32_t index, uint32_t size, int64_t offset);

  // Hashes the piece's bytes from the content files. A match marks it verified, adds it to
  // the downloaded bytes and the files' progress, and rewrites the resume file when the last
  // write after a verified piece is more than 300 s old; anything else clears its blocks.
  void check();
  void ClearBlocks();

  bool checked = false;
  bool downloadable = false;
  bool preview = false;
  uint8_t priority = 0;
  std::vector<bool> pieces;  // one per 16 KiB block: written
  // The address of the peer each written block came from (0: not written, or written before
  // this run), so that a piece that fails its check is blamed on the peers that sent it.
  std::vector<uint32_t> blockSources;
  // The piece failed its check: its next fetch goes to one peer alone, whose it then is.
  bool refetchAlone = false;
  std::array<uint8_t, 20> CheckSum{};
  tBittorrentTransfer* fowner;
  int64_t foffSet;
  uint32_t fsize;
  uint16_t popularity = 0;
  uint32_t findex;
  uint32_t fprogress = 0;
  tbittorrentSource* assignedSource = nullptr;
  // Only the assigned peer fills the piece, in end game too: it must come from one peer.
  bool exclusive = false;
  // No block before this one is free (unwritten and asked of nobody); a search for a free
  // block starts here and moves it on.
  mutable uint32_t firstFreeHint = 0;
};

class TBitTorrentFile {
 public:
  // Makes the file object for `name` (relative, "/"-separated) under `root`, making the
  // missing folders. An existing file is opened read-write with its content; a wrong size sets
  // the owner's code 11 and leaves the stream closed (and marks `finishedSeeding` when
  // creating was not allowed). A missing file is made at its full size when `allow_create`,
  // else the owner gets code 10 and `finishedSeeding`. Returns nullptr, with `error` saying
  // why, when the file or a folder cannot be opened or made.
  static std::unique_ptr<TBitTorrentFile> create(const std::string& root, uint32_t modify_time,
                                                 bool allow_create, tBittorrentTransfer* owner,
                                                 int64_t size, int64_t offset,
                                                 const std::string& name, std::string* error);

  // Bytes at `offset` in this file, never past its end. `done` is the count moved, or -1
  // (with the owner's code 4) when the file is not open.
  void read(void* buffer, int64_t& done, int64_t count, int64_t offset);
  void write(const void* buffer, int64_t& done, int64_t count, int64_t offset);
  void update_modify_date();
  // Closes and deletes the file.
  void erase();

  int64_t foffset = 0;
  int64_t fsize = 0;
  FileStream _fstream;
  std::string ffilename;
  int64_t fprogress = 0;
  tBittorrentTransfer* fowner = nullptr;
  uint32_t modify_date = 0;
};

class tbittorrentSource {
 public:
  tbittorrentSource() = default;
  tbittorrentSource(const tbittorrentSource&) = delete;
  tbittorrentSource& operator=(const tbittorrentSource&) = delete;

  void ClearOutBuffer() { outBuffer.clear(); }
  bool isSeeder() const { return progress == 100; }
  bool isNotAzureus() const { return Client.compare(0, 7, "Azureus") != 0; }

  uint32_t IpC = 0;
  uint16_t port = 0;
  std::string ID;
  std::string ipS;
  std::string Client;
  std::unique_ptr<TBittorrentBitField> bitfield;
  int64_t progress = 0;
  TBittorrentSourceStatus status = TBittorrentSourceStatus::btSourceIdle;
  std::unique_ptr<net::TTCPBlockSocket> socket;
  std::string foundby;
  uint8_t failedConnectionAttempts = 0;
  uint32_t blocksReceived = 0;
  bool isChoked = false;
  bool isInterested = false;
  bool weArechoked = false;
  bool weAreInterested = false;
  bool changedVisualBitField = false;
  std::vector<std::unique_ptr<TBitTorrentOutPacket>> outBuffer;
  std::string inBuffer;
  // Bytes that arrived behind a handshake and start the message stream.
  std::string wireAhead;
  uint8_t bytes_in_header = 0;
  uint32_t tick = 0;
  uint32_t lastAttempt = 0;
  // Reconnects that wait only a short pause and are not held against the peer: a peer
  // dropped when the metadata arrived still holds our old connection for a moment and
  // refuses the new one until it notices.
  uint8_t quickRetries = 0;
  uint32_t lastKeepAliveIn = 0;
  uint32_t lastKeepAliveOut = 0;
  uint32_t handshakeTick = 0;
  uint32_t lastDataIn = 0;
  uint32_t lastDataOut = 0;
  // When the first byte of the message being received came.
  uint32_t messageStarted = 0;
  // Bytes received (keep-alives aside) since `owedSince`, the start of the current stretch in
  // which the peer owed us a block.
  uint32_t owedSince = 0;
  uint32_t owedBytes = 0;
  // Choke and unchoke messages that changed our state in the second since `chokeWindowStart`.
  uint32_t chokeWindowStart = 0;
  uint8_t chokeChanges = 0;
  // When an unchoke last sent the peer a round of requests (0: never).
  uint32_t lastRerequest = 0;
  uint32_t uptime = 0;
  int32_t NumBytesToSendPerSecond = 0;
  std::array<uint8_t, 4> header{};
  int64_t sent = 0;
  int64_t recv = 0;
  uint32_t bytes_recv_before = 0;
  uint32_t bytes_sent_before = 0;
  uint32_t speed_recv = 0;
  uint32_t speed_send = 0;
  uint32_t speed_send_max = 0;
  uint32_t speed_recv_max = 0;
  TBitTorrentChunk* assignedChunk = nullptr;
  uint8_t outRequests = 0;
  uint32_t SlotTimeout = 0;
  TBitTorrentSlotType SlotType = TBitTorrentSlotType::ST_None;
  int32_t NumOptimisticUnchokes = 0;
  bool Snubbed = false;
  bool IsIncomingConnection = false;
  bool SupportsExtensions = false;
  bool SupportsFastPeer = false;
  bool SupportsDHT = false;
  uint16_t portDHT = 0;
  uint8_t ut_pex_opcode = 1;
  uint8_t ut_metadata_opcode = 2;
};

class tBittorrentTransfer {
 public:
  explicit tBittorrentTransfer(std::shared_ptr<const TransferContext> context);
  ~tBittorrentTransfer();
  tBittorrentTransfer(const tBittorrentTransfer&) = delete;
  tBittorrentTransfer& operator=(const tBittorrentTransfer&) = delete;

  // Fills the transfer from a parsed metainfo that the parser did not refuse: trackers,
  // pieces, and the content files under `root` (the sync folder's file for one file, the
  // content folder for several), then writes the resume file. Returns false, with `error`
  // saying why, when a content file cannot be made; a code 10 or 11 is left in `ferrorCode`.
  bool init(const std::string& root, const TTorrentParser& parser, std::string* error);

  // Checks the received metadata in `_tempmetastream` against the info hash and builds the
  // transfer from it (see the README). Returns true when the transfer is ready to run.
  bool initFrom_ut_Meta();

  bool isCompleted() const { return fdownloaded == fsize && fsize > 0; }
  bool isEndGameMode() const;

  // `count` bytes at content `offset` across the files. `error`: 0 done, 1 no file at the
  // offset, 2 (read) or 3 (write) past the last file, 4 a file not open; `remaining` is what
  // was not moved.
  void read(void* buffer, int64_t& remaining, int32_t& error, int64_t count, int64_t offset);
  void write(const void* buffer, int64_t& remaining, int32_t& error, int64_t count,
             int64_t offset);
  // The last file whose offset is at or below `offset`, and its index; nullptr when none.
  TBitTorrentFile* FindFileAtOffset(size_t& index, int64_t offset) const;

  // Hashes every piece that the resume file did not record as verified and whose bytes are
  // not all a hole of the files, and takes those that match: a stop that skipped the last
  // resume write loses only the blocks of pieces that were not complete. Records what it took
  // in the resume file, and finishes a transfer found complete (DoComplete). Returns the
  // number of pieces taken.
  size_t RecheckUnrecordedPieces();

  std::string serialize_bitfield() const;
  void CalculateLeechsSeeds();
  void IncFilesProgress(const TBitTorrentChunk& piece);
  void CalculateFilesProgress();

  // Lists a peer unless it is listed with the same address and port, is this client's own
  // listener, is blocked or banned, or has address or port 0. With `remove_exceeding`, a full
  // list first marks its worst unconnected peer for removal and the peer is added anyway;
  // without it a full list refuses the peer. Returns the new peer or nullptr.
  tbittorrentSource* addSource(uint32_t ip, uint16_t port, bool remove_exceeding,
                               std::string_view found_by, std::string_view peer_id);
  // The same for a dotted address; a full list takes the peer only when a worse one could be
  // marked for removal.
  tbittorrentSource* addSource(std::string_view dotted, uint16_t port, std::string_view found_by,
                               std::string_view peer_id);
  // Adds a tracker URL of 10 characters or more not yet listed, then shuffles the list.
  void addTracker(std::string_view url);
  void useNextTracker();

  // The last piece was verified: state seeding, every file renamed to its own name (or, when
  // a file of that name stands there, the first free " (N)" variant; nothing is replaced) and
  // reopened read only, resume file written.
  void DoComplete();
  void FreeChunks() { fpieces.clear(); }
  // Frees the files from the last to the first, deleting each from disk when `erase`.
  void freeFiles(bool erase);
  void update_file_dates();

  void AddBannedIp(uint32_t ip);
  bool IsBannedIp(uint32_t ip) const;
  // Whether the peers at `ip` sent blocks of a piece that failed its check and have not since
  // sent a whole piece alone that passed. Such a peer fills only pieces of its own.
  bool IsSuspect(uint32_t ip) const;
  bool SourceIsDuplicate(uint32_t ip, uint16_t port) const;
  // At 300 peers or more, marks the worst peer that is neither connected nor already marked
  // for removal (fewest bytes sent to it when complete, received from it otherwise).
  bool PurgeExceedingSource();

  const TransferContext& context() const { return *context_; }
  std::shared_ptr<const TransferContext> shared_context() const { return context_; }
  // "PBTHash_" + hex info hash + ".dat" and "META_" + hex + ".dat" in the resume folder.
  std::string ResumePath() const;
  std::string MetadataPath() const;

  std::vector<std::unique_ptr<TBitTorrentFile>> ffiles;
  int64_t fsize = 0;
  uint32_t FDlSpeed = 0;
  uint32_t FUlSpeed = 0;
  uint32_t peakSpeedDown = 0;
  int64_t fdownloaded = 0;
  int64_t fuploaded = 0;
  int64_t tempDownloaded = 0;
  int64_t tempUploaded = 0;
  uint32_t fpieceLength = 0;
  std::vector<std::unique_ptr<TBitTorrentChunk>> fpieces;
  bool isPrivate = false;
  std::vector<std::unique_ptr<TBitTorrentTracker>> trackers;
  int32_t trackerIndex = 0;
  std::string fname;
  std::string fcomment;
  std::string fhashvalue;
  uint32_t fdate = 0;
  FileStream _dbstream;
  int32_t ferrorCode = 0;
  bool uploadtreeview = false;
  bool finishedSeeding = false;
  TDownloadState fstate = TDownloadState::dlProcessing;
  std::vector<std::unique_ptr<tbittorrentSource>> fsources;
  int32_t numConnected = 0;
  TOutgoingRequests outGoingRequests{fpieces};
  TPieceChoiceIndex pieceChoice;
  std::vector<tbittorrentSource*> optimisticUnchokedSources;
  bool changedVisualBitField = true;
  uint32_t start_date = 0;
  uint32_t m_elapsed = 0;
  uint32_t lastUpdateDb = 0;
  uint32_t lastFlushBannedIPs = 0;
  uint32_t hashFails = 0;
  // What the failed pieces say of each peer address that sent blocks of one: `charges`
  // counts failed pieces it shared with other peers (cleared by a piece of its own that
  // passes), `failedAlone` failed pieces whose every block it sent.
  struct TPeerBlame {
    uint16_t charges = 0;
    uint16_t failedAlone = 0;
  };
  std::unordered_map<uint32_t, TPeerBlame> blame;
  uint32_t NumConnectedSeeders = 0;
  uint32_t NumConnectedLeechers = 0;
  uint32_t m_lastudpsearch = 0;
  std::vector<tbittorrentSource*> uploadSlots;
  std::optional<std::vector<std::string>> bannedIPs;  // 4 address bytes each
  int32_t ut_metadatasize = 0;
  FileStream _tempmetastream;
  std::string metafilenameS;
  // An exchange that was to announce the completion has ended, answered or not.
  bool completionAnnounceEnded = false;

 private:
  void MakePieces(const std::vector<TTorrentPiece>& hashes);

  std::shared_ptr<const TransferContext> context_;
};

// Percentage of set flags, fractions dropped; 0 without a bit field.
int64_t CalcProgressFromBitField(const tbittorrentSource& peer);
// Copies `source` into `target` (resized) and sets `percentage` to the rounded share of set
// flags (halves to even); nothing but percentage 0 when either is absent or `source` empty.
void CloneBitfield(const TBittorrentBitField* source, TBittorrentBitField* target,
                   int32_t& percentage);

// The folder name for a new transfer's content in the sync folder: `name` cleaned, cut to 199
// bytes when longer than 200, or `fallback` when empty; a name already in use (as a folder or
// file, or as a single file's incomplete name) gets four random hex digits (redrawn while
// taken). Empty when the name is in use and the resume file of `info_hash` exists: the
// transfer is already known.
std::string ChooseContentName(const TransferContext& context, std::string_view name,
                              std::string_view fallback, std::string_view info_hash);

// Dotted text of an address held first octet lowest.
std::string DottedAddress(uint32_t ip);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_TRANSFER_H_
