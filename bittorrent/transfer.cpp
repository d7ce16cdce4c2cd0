/*
 * Carries one torrent from its description to finished files on disk. For a magnet start,
 * initFrom_ut_Meta verifies the collected metadata and hands the parsed result to init, which sets
 * the sizes and hash, cuts the content into pieces and creates the files under incomplete names.
 * Reads and writes address the content as one long byte range, mapped onto the offset-sorted file
 * list. A piece's check reads back through its owning transfer and, on a hash match, advances the
 * shared totals. DoComplete then takes the incomplete mark off the names and reopens the files for
 * reading. Resume data is written at init, during checks and at completion.
 */
#include "bittorrent/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bittorrent/resume_file.h"
#include "bittorrent/wire_helpers.h"
#include "foundation/encodings.h"
#include "foundation/paths.h"
#include "foundation/sha1.h"
#include "foundation/text_clean.h"
#include "foundation/time_convert.h"
#include "fs/free_name_rename.h"

namespace taliq::bittorrent {
namespace {

// Upper limit, in bytes, of one read while hashing: a piece of 2.5 MiB is read as 1 MiB, 1 MiB and
// 0.5 MiB.
constexpr int64_t kCheckBuffer = 1 << 20;
// Counted in the units of the context's Now(), not in those of UnixNow().
constexpr uint32_t kResumeWriteInterval = 300000;
constexpr uint8_t kMetadataReconnects = 5;
constexpr size_t kMaxNameBytes = 255;

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink still counts as a taken path. Every lstat
  // failure, a denied folder included, reads as "not there".
  return ::lstat(path.c_str(), &st) == 0;
}

uint32_t UnixNow() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Two bytes give exactly four hex digits. ChooseContentName depends on that length when it
// replaces the last four characters of a name.
std::string RandomHex4(const TransferContext& context) {
  std::string bytes;
  bytes += static_cast<char>(context.Random(255));
  bytes += static_cast<char>(context.Random(255));
  return BytesToHex(bytes);
}

// `path` ("a/b/") as cleaned folder components, "." , ".." and empty ones left out.
std::string CleanFolders(std::string_view path) {
  // Each kept component gets a trailing slash, so the result can be put straight before a file
  // name: "a/../b" becomes "a/b/", and an empty path stays empty.
  std::string out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string part;
    if (CleanTorrentName(path.substr(start, end - start), &part)) out += part + "/";
    start = end + 1;
  }
  return out;
}

// Why `name` ("/"-separated, below a content root) cannot be a path on disk; null when it can.
const char* UnusableName(std::string_view name) {
  // Calls such as lstat and unlink take C strings and would stop at the NUL, acting on a shorter
  // path than the one named.
  if (name.find('\0') != std::string_view::npos) return "a name holds a NUL byte";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    // The limit holds for each component, not for the whole path, and counts bytes, so a name in a
    // multi-byte encoding reaches it with fewer characters.
    if (end - start > kMaxNameBytes) return "a name is longer than 255 bytes";
    start = end + 1;
  }
  return nullptr;
}

// Appends to `made` `root` and each folder on the way to `name` below it that does not exist
// yet, outermost first, each once.
void NoteMissingFolders(const std::string& root, const std::string& name,
                        std::vector<std::string>& made) {
  const auto note = [&made](const std::string& folder) {
    // Files of one torrent often share folders, hence the search for an earlier entry. For root
    // "r" and name "a/b/f" the candidates are "r", "r/a" and "r/a/b"; the last component is the
    // file and is not noted.
    if (!PathExists(folder) && std::find(made.begin(), made.end(), folder) == made.end()) {
      made.push_back(folder);
    }
  };
  note(root);
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    note(root + "/" + name.substr(0, slash));
  }
}

}  // namespace

std::string DottedAddress(uint32_t ip) {
  return std::to_string(ip & 0xFF) + "." + std::to_string(ip >> 8 & 0xFF) + "." +
         std::to_string(ip >> 16 & 0xFF) + "." + std::to_string(ip >> 24);
}

TBitTorrentTracker::~TBitTorrentTracker() {
  // The tracker owns this descriptor; a negative value means no socket is open.
  if (socketUDP >= 0) ::close(socketUDP);
}

// The block count is rounded up, so a piece of kBlockSize + 1 bytes has two blocks. blockSources
// takes its length from pieces, which therefore has to be declared before it in the class, as
// members are initialised in declaration order.
TBitTorrentChunk::TBitTorrentChunk(tBittorrentTransfer* owner, uint32_t index, uint32_t size,
                                   int64_t offset)
    : pieces((size + kBlockSize - 1) / kBlockSize, false),
      blockSources(pieces.size(), 0),
      fowner(owner),
      foffSet(offset),
      fsize(size),
      findex(index) {}

// Puts the piece back to "nothing received" while keeping the lengths of both vectors. The owner's
// fdownloaded and the file progress are not reduced here, so a piece already counted there needs
// that done separately.
void TBitTorrentChunk::ClearBlocks() {
  checked = false;
  fprogress = 0;
  firstFreeHint = 0;
  std::fill(pieces.begin(), pieces.end(), false);
  std::fill(blockSources.begin(), blockSources.end(), 0);
}

// Hashes the piece from disk and compares it with CheckSum. Meant for a piece not yet checked,
// because each success adds fsize to the owner's total again. It does not set the block flags or
// fprogress on success; RecheckUnrecordedPieces does that itself.
void TBitTorrentChunk::check() {
  Sha1 sha;
  std::string buffer(static_cast<size_t>(std::min<int64_t>(fsize, kCheckBuffer)), '\0');
  int64_t done = 0;
  while (done < fsize) {
    const int64_t want = std::min<int64_t>(fsize - done, kCheckBuffer);
    int64_t remaining = 0;
    int32_t error = 0;
    fowner->read(buffer.data(), remaining, error, want, foffSet + done);
    // A short or failed read leaves bytes outstanding. The piece then counts as not received, just
    // as on a hash mismatch.
    if (remaining != 0) {
      ClearBlocks();
      return;
    }
    sha.Transform(buffer.data(), static_cast<size_t>(want));
    done += want;
  }
  sha.Complete();
  if (sha.HashValueBytes() != CheckSum) {
    ClearBlocks();
    return;
  }
  checked = true;
  fowner->fdownloaded += fsize;
  // Adds just this piece's bytes to the files it overlaps, which spares a full
  // CalculateFilesProgress.
  fowner->IncFilesProgress(*this);
  const uint32_t now = fowner->context().Now();
  // Limits how often resume data is written, since many pieces may pass in quick succession.
  if (now - fowner->lastUpdateDb > kResumeWriteInterval) {
    BitTorrentDb_updateDbOnDisk(*fowner);
    fowner->lastUpdateDb = now;
  }
}

tBittorrentTransfer::tBittorrentTransfer(std::shared_ptr<const TransferContext> context)
    : context_(std::move(context)) {
  // Two clocks are in use: start_date is wall time in Unix seconds, while lastFlushBannedIPs is on
  // the context's clock. The two must not be compared.
  start_date = UnixNow();
  lastFlushBannedIPs = context_->Now();
}

tBittorrentTransfer::~tBittorrentTransfer() {
  uploadSlots.clear();
  optimisticUnchokedSources.clear();
  outGoingRequests.clear();
  fsources.clear();
  fpieces.clear();
  ffiles.clear();
  bitTorrentDb_CheckErase(*this);
  _tempmetastream.Close();
  // A name still set here means the metadata file was never turned into content; initFrom_ut_Meta
  // clears the name once it has unlinked the file.
  if (!metafilenameS.empty()) ::unlink(metafilenameS.c_str());
}

// The hash is written in hex because its raw bytes could include a slash or NUL. ChooseContentName
// builds the same path by hand to detect an existing transfer, so a change of format has to be
// made in both places.
std::string tBittorrentTransfer::ResumePath() const {
  return context_->resume_folder + "/PBTHash_" + BytesToHex(fhashvalue) + ".dat";
}

std::string tBittorrentTransfer::MetadataPath() const {
  return context_->resume_folder + "/META_" + BytesToHex(fhashvalue) + ".dat";
}

// Needs fpieceLength and fsize set first, and as many hashes as those two call for. With fsize
// 2,500,000 and pieces of 1,048,576 bytes, the offsets are 0, 1,048,576 and 2,097,152, and the
// last piece holds the remaining 402,848 bytes.
void tBittorrentTransfer::MakePieces(const std::vector<TTorrentPiece>& hashes) {
  fpieces.clear();
  fpieces.reserve(hashes.size());
  for (size_t i = 0; i < hashes.size(); ++i) {
    const int64_t offset = static_cast<int64_t>(i) * fpieceLength;
    const int64_t size = std::min<int64_t>(fpieceLength, fsize - offset);
    auto piece = std::make_unique<TBitTorrentChunk>(this, static_cast<uint32_t>(i),
                                                    static_cast<uint32_t>(size), offset);
    piece->CheckSum = hashes[i].hashValue;
    fpieces.push_back(std::move(piece));
  }
}

bool tBittorrentTransfer::init(const std::string& root, const TTorrentParser& parser,
                               std::string* error) {
  fstate = TDownloadState::dlAllocating;
  ferrorCode = 0;
  fname = root;
  // The single announce URL is used only when the torrent has no announce list.
  if (parser.Announces().empty()) {
    addTracker(parser.Announce());
  } else {
    for (const std::string& url : parser.Announces()) addTracker(url);
  }
  fcomment = parser.Comment();
  fpieceLength = static_cast<uint32_t>(parser.PieceLength());
  fsize = parser.Size();
  fhashvalue = parser.HashValue();
  isPrivate = parser.isPrivate();
  // Zero stands for "no date given" and is kept as zero instead of being converted.
  fdate = parser.Date() == 0 ? 0 : static_cast<uint32_t>(DateTimeValueToUnix(parser.Date()));
  MakePieces(parser.Pieces());

  // Every name is judged before anything is made on disk, so a torrent refused for one of its
  // names leaves no folder behind; a failure while making the files takes back what this call
  // made.
  ffiles.clear();
  const bool single = parser.Files().size() == 1;
  // A single file lies directly in the sync folder and takes its name from root; several files lie
  // below root, which is then a folder.
  const std::string& base = single ? context_->sync_folder : fname;
  if (const char* why = UnusableName(ExtractFileName(fname))) {
    *error = "Cannot make " + PrintableName(fname) + ": " + why;
    return false;
  }
  std::vector<std::string> names;
  for (const TTorrentSubFile& sub : parser.Files()) {
    std::string name;
    if (single) {
      name = ExtractFileName(fname);
    } else {
      CleanTorrentName(sub.Name, &name);
      if (name.size() > 200) name.resize(200);
    }
    // The mark goes in front of the file name, after the folders, which is where DoComplete looks
    // for it. A sub-file "x" in "a/b/" becomes "a/b/", then the mark, then "x".
    names.push_back(CleanFolders(sub.Path) + std::string(kIncompleteMark) + name);
    if (const char* why = UnusableName(names.back())) {
      *error = "Cannot make " + PrintableName(base + "/" + names.back()) + ": " + why;
      return false;
    }
  }
  std::vector<std::string> made_folders;
  std::vector<std::string> made_files;
  const auto undo = [&] {
    ffiles.clear();
    for (const std::string& path : made_files) ::unlink(path.c_str());
    // Folders were noted outermost first, so going backwards empties the inner ones before their
    // parents. rmdir refuses a folder that is not empty, so one that has gained other content
    // stays.
    for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it) ::rmdir(it->c_str());
  };
  for (size_t i = 0; i < names.size(); ++i) {
    // Has to come before create, while missing folders can still be told from those that were
    // there already.
    NoteMissingFolders(base, names[i], made_folders);
    const std::string path = base + "/" + names[i];
    const bool existed = PathExists(path);
    const TTorrentSubFile& sub = parser.Files()[i];
    auto file = TBitTorrentFile::create(base, 0, true, this, sub.Length, sub.Offset, names[i], error);
    // A file that was there before is never listed, so undo cannot delete it. The second test
    // catches a create that failed after it had already made the file.
    if (!existed && (file || PathExists(path))) made_files.push_back(path);
    if (!file) {
      undo();
      return false;
    }
    if (ferrorCode != 0) return true;
    ffiles.push_back(std::move(file));
  }
  BitTorrentDb_updateDbOnDisk(*this);
  CalculateFilesProgress();
  return true;
}

bool tBittorrentTransfer::initFrom_ut_Meta() {
  fstate = TDownloadState::dlAllocating;
  ferrorCode = 0;
  Sha1 sha;
  std::string metadata;
  if (_tempmetastream.is_open()) {
    metadata.resize(static_cast<size_t>(_tempmetastream.Size()));
    _tempmetastream.Seek(0);
    const int64_t got = _tempmetastream.Read(metadata.data(), metadata.size());
    // A closed stream or a short read leaves fewer bytes than expected, which then fail the hash
    // comparison below.
    metadata.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  // The info hash is the SHA-1 of the metadata, so a match proves that the bytes gathered from
  // peers are the ones asked for. Otherwise the stream is emptied, the size forgotten and the
  // state set back to discovery, so that gathering can start afresh.
  if (Sha1Str(metadata) != fhashvalue) {
    fstate = TDownloadState::dlBittorrentMagnetDiscovery;
    _tempmetastream.Truncate(0);
    ut_metadatasize = 0;
    return false;
  }
  TTorrentParser parser;
  MemoryStream stream(metadata);
  parser.Load(stream);
  if (parser.Refused()) {
    fstate = TDownloadState::dlBittorrentMagnetDiscovery;
    _tempmetastream.Truncate(0);
    ut_metadatasize = 0;
    return false;
  }
  const std::string name =
      ChooseContentName(*context_, parser.Name(), BytesToHex(fhashvalue), fhashvalue);
  // An empty name means the content name is taken and resume data for this very hash exists, so no
  // second copy is set up.
  if (name.empty()) {
    _tempmetastream.Close();
    return false;
  }
  _tempmetastream.Close();
  std::string error;
  if (!init(context_->sync_folder + "/" + name, parser, &error)) return false;
  for (auto& file : ffiles) {
    // Reopened in read-write mode because pieces will be both written and read back for hashing.
    file->_fstream.Close();
    file->_fstream.Open(file->ffilename, FileStream::Mode::kReadWrite);
  }
  fstate = TDownloadState::dlProcessing;
  const uint32_t now = context_->Now();
  for (auto& peer : fsources) {
    using S = TBittorrentSourceStatus;
    // Idle peers have no connection to reset, and those marked for removal or disconnection keep
    // their mark, which setting them to idle would cancel.
    if (peer->status == S::btSourceIdle || peer->status == S::btSourceShouldRemove ||
        peer->status == S::btSourceShouldDisconnect) {
      continue;
    }
    peer->status = S::btSourceIdle;
    peer->NumOptimisticUnchokes = 0;
    peer->socket.reset();
    // The header count, both buffers and the request count belong to the closed connection;
    // carried over, they would garble the first messages of the next one.
    peer->bytes_in_header = 0;
    peer->ClearOutBuffer();
    peer->inBuffer.clear();
    peer->outRequests = 0;
    peer->lastAttempt = now;
    peer->quickRetries = kMetadataReconnects;
  }
  if (!metafilenameS.empty()) ::unlink(metafilenameS.c_str());
  metafilenameS.clear();
  return true;
}

bool tBittorrentTransfer::isEndGameMode() const {
  const int64_t left = fsize - fdownloaded;
  // The fixed bound decides for content below 163,840,000 bytes, one percent above that. At
  // 50,000,000 bytes one percent is 500,000, so the mode begins below 1,638,400 left; at
  // 1,000,000,000 it begins below 10,000,000.
  return left < fsize / 100 || left < 1638400;
}

TBitTorrentFile* tBittorrentTransfer::FindFileAtOffset(size_t& index, int64_t offset) const {
  // Finds the last file starting at or before offset, which needs ffiles sorted by foffset. Where
  // an empty file shares its offset with the next one, the later is chosen: starts of 0, 100, 100
  // give index 2 for offset 100. The file's end is not tested, so an offset past the content
  // yields the last file. On null, index is left as it was.
  auto after = std::upper_bound(ffiles.begin(), ffiles.end(), offset,
                                [](int64_t value, const std::unique_ptr<TBitTorrentFile>& file) {
                                  return value < file->foffset;
                                });
  if (after == ffiles.begin()) return nullptr;
  index = static_cast<size_t>(after - ffiles.begin()) - 1;
  return ffiles[index].get();
}

// Moves `count` bytes at content `offset` through `move(file, done, count, position)`, file
// after file, with the error codes of read and write (`past_end` when the files end first).
template <typename Move>
static void AcrossFiles(const std::vector<std::unique_ptr<TBitTorrentFile>>& files,
                        TBitTorrentFile* file, size_t index, int64_t& remaining, int32_t& error,
                        int64_t count, int64_t offset, int32_t past_end, Move move) {
  // Error 1 with the full count remaining is the answer when no file covers the offset.
  error = 1;
  remaining = count;
  if (!file) return;
  int64_t position = offset - file->foffset;
  while (count > 0) {
    int64_t done = 0;
    move(*file, done, count, position);
    if (done < 0) {
      error = kErrorFileNotOpen;
      remaining = count;
      return;
    }
    // A short move is taken as the end of that file, and the rest continues at position 0 of the
    // next. With files of 100 and 50 bytes, 60 bytes at offset 80 become 20 from position 80 of
    // the first and 40 from the start of the second.
    count -= done;
    if (count == 0) break;
    if (++index >= files.size()) {
      error = past_end;
      remaining = count;
      return;
    }
    file = files[index].get();
    position = 0;
  }
  remaining = 0;
  error = 0;
}

void tBittorrentTransfer::read(void* buffer, int64_t& remaining, int32_t& error, int64_t count,
                               int64_t offset) {
  size_t index = 0;
  TBitTorrentFile* first = FindFileAtOffset(index, offset);
  auto* out = static_cast<char*>(buffer);
  AcrossFiles(ffiles, first, index, remaining, error, count, offset, 2,
              [&out](TBitTorrentFile& file, int64_t& done, int64_t n, int64_t position) {
                file.read(out, done, n, position);
                // done is negative when the file is not open, and the buffer pointer must not move
                // back.
                if (done > 0) out += done;
              });
}

void tBittorrentTransfer::write(const void* buffer, int64_t& remaining, int32_t& error,
                                int64_t count, int64_t offset) {
  size_t index = 0;
  TBitTorrentFile* first = FindFileAtOffset(index, offset);
  const auto* in = static_cast<const char*>(buffer);
  AcrossFiles(ffiles, first, index, remaining, error, count, offset, 3,
              [&in](TBitTorrentFile& file, int64_t& done, int64_t n, int64_t position) {
                file.write(in, done, n, position);
                if (done > 0) in += done;
              });
}

// Finds pieces whose data is on disk though the resume data does not list them, and returns how
// many passed. Hashing is costly, so a piece is read only if a file stream reports data somewhere
// in its range.
size_t tBittorrentTransfer::RecheckUnrecordedPieces() {
  if (ferrorCode != 0 || fstate == TDownloadState::dlSeeding) return 0;
  size_t taken = 0;
  for (auto& owned : fpieces) {
    TBitTorrentChunk& piece = *owned;
    if (piece.checked || piece.fsize == 0) continue;
    const int64_t end = piece.foffSet + piece.fsize;
    bool written = false;
    size_t index = 0;
    for (TBitTorrentFile* file = FindFileAtOffset(index, piece.foffSet);
         file && !written && file->foffset < end;
         file = ++index < ffiles.size() ? ffiles[index].get() : nullptr) {
      // Cuts the piece's range down to this file, in file positions. A piece covering 100 to 200
      // and a file of 30 bytes at offset 150 give from 0 and to 30; an empty file gives to equal
      // to from and is passed over.
      const int64_t from = std::max(piece.foffSet, file->foffset) - file->foffset;
      const int64_t to = std::min(end, file->foffset + file->fsize) - file->foffset;
      written = to > from && file->_fstream.HoldsData(from, to - from);
    }
    if (!written) continue;
    piece.check();
    if (!piece.checked) continue;
    // check() has verified the hash but leaves the block flags and fprogress alone, so they are
    // filled in here.
    std::fill(piece.pieces.begin(), piece.pieces.end(), true);
    piece.fprogress = piece.fsize;
    ++taken;
  }
  tempDownloaded = fdownloaded;
  if (taken == 0) return 0;
  if (isCompleted()) {
    DoComplete();
  } else {
    BitTorrentDb_updateDbOnDisk(*this);
  }
  return taken;
}

std::string tBittorrentTransfer::serialize_bitfield() const {
  std::string out((fpieces.size() + 7) / 8, '\0');
  for (size_t i = 0; i < fpieces.size(); ++i) {
    // The highest bit comes first, as in the BitTorrent bitfield message: piece 0 is 0x80 of byte
    // 0 and piece 10 is 0x20 of byte 1. Unused bits in the last byte stay zero.
    if (fpieces[i]->checked) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

void tBittorrentTransfer::CalculateLeechsSeeds() {
  NumConnectedSeeders = 0;
  NumConnectedLeechers = 0;
  for (const auto& peer : fsources) {
    if (peer->status != TBittorrentSourceStatus::btSourceConnected) continue;
    if (peer->progress < 100) {
      ++NumConnectedLeechers;
    } else {
      ++NumConnectedSeeders;
    }
  }
}

void tBittorrentTransfer::IncFilesProgress(const TBitTorrentChunk& piece) {
  const int64_t start = piece.foffSet;
  const int64_t end = start + piece.fsize;
  size_t index = 0;
  if (!FindFileAtOffset(index, start)) return;
  for (; index < ffiles.size() && ffiles[index]->foffset < end; ++index) {
    TBitTorrentFile& file = *ffiles[index];
    // Both ranges are in content offsets. An empty file gives no positive overlap and gains
    // nothing.
    const int64_t overlap = std::min(end, file.foffset + file.fsize) - std::max(start, file.foffset);
    if (overlap > 0) file.fprogress += overlap;
  }
}

// Rebuilds file progress from the checked flags instead of adding to it, so it can be repeated
// without counting twice. It also resets each piece's priority and downloadable flag.
void tBittorrentTransfer::CalculateFilesProgress() {
  for (auto& piece : fpieces) {
    piece->priority = 0;
    piece->downloadable = false;
  }
  if (fpieceLength == 0 || fpieces.empty()) return;
  for (auto& file : ffiles) {
    file->fprogress = 0;
    int64_t running = 0;
    const int64_t file_start = file->foffset;
    const int64_t file_end = file->foffset + file->fsize;
    const size_t first = static_cast<size_t>(file_start / fpieceLength);
    const size_t last =
        std::min(fpieces.size() - 1, static_cast<size_t>(file_end / fpieceLength));
    for (size_t i = first; i <= last && i < fpieces.size(); ++i) {
      TBitTorrentChunk& piece = *fpieces[i];
      const int64_t piece_end = piece.foffSet + piece.fsize;
      if (piece_end <= file_start || piece.foffSet > file_end) continue;
      const int64_t overlap =
          std::max<int64_t>(0, std::min(piece_end, file_end) - std::max(piece.foffSet, file_start));
      if (piece.checked) file->fprogress += overlap;
      piece.downloadable = true;
      // Counted per file, so the pieces at the start of each file are marked until they cover
      // kPreviewBytes of it.
      if (running < kPreviewBytes) {
        piece.preview = true;
        running += overlap;
      }
    }
  }
}

void tBittorrentTransfer::addTracker(std::string_view url) {
  if (url.size() <= 9) return;
  for (const auto& tracker : trackers) {
    if (tracker->URL == url) return;
  }
  auto tracker = std::make_unique<TBitTorrentTracker>(this);
  tracker->URL = std::string(url);
  tracker->host = GetHostFromUrl(url);
  tracker->port = GetPortFromUrl(url);
  tracker->isudp = AsciiStartsWithLowered(url, "udp://");
  trackers.push_back(std::move(tracker));
  if (trackers.size() >= 2) {
    // Shuffles the whole list again after each addition. trackerIndex may then point at a
    // different tracker, while pointers to the trackers stay valid because only the owning
    // pointers are swapped.
    for (size_t i = trackers.size() - 1; i > 0; --i) {
      std::swap(trackers[i], trackers[context_->Random(static_cast<uint32_t>(i + 1))]);
    }
  }
}

void tBittorrentTransfer::useNextTracker() {
  ++trackerIndex;
  // With no trackers the index becomes 0, which is not a valid position, so callers need to test
  // for an empty list.
  if (trackerIndex >= static_cast<int32_t>(trackers.size())) trackerIndex = 0;
}

void tBittorrentTransfer::DoComplete() {
  fstate = TDownloadState::dlSeeding;
  for (auto& file : ffiles) {
    // Closed before the rename and opened again under the final name, read-only because nothing
    // more is written.
    file->_fstream.Close();
    file->update_modify_date();
    // The search for the mark starts after the last slash, so a folder whose name contains the
    // mark is left alone.
    const size_t slash = file->ffilename.rfind('/') + 1;
    const size_t mark = file->ffilename.find(kIncompleteMark, slash);
    if (mark != std::string::npos) {
      std::string wanted = file->ffilename;
      wanted.erase(mark, kIncompleteMark.size());
      // The name was free when the transfer began, but the user may have made a file of that
      // name since: it stays, and the download takes the next free " (N)" name.
      if (auto final_name = RenameToFreeName(file->ffilename, wanted)) {
        // For a single file, fname is the path of the file itself and has to follow the rename;
        // with several files it is the folder, which keeps its name.
        if (ffiles.size() == 1 && fname == wanted) fname = *final_name;
        file->ffilename = std::move(*final_name);
      }
    }
    file->_fstream.Open(file->ffilename, FileStream::Mode::kRead);
  }
  // Written after the loop, when the state and all file names are final.
  BitTorrentDb_updateDbOnDisk(*this);
}

void tBittorrentTransfer::freeFiles(bool erase) {
  while (!ffiles.empty()) {
    if (erase) ffiles.back()->erase();
    ffiles.pop_back();
  }
}

void tBittorrentTransfer::update_file_dates() {
  for (auto& file : ffiles) file->update_modify_date();
}

std::string ChooseContentName(const TransferContext& context, std::string_view name,
                              std::string_view fallback, std::string_view info_hash) {
  std::string chosen;
  // Tries the torrent's own name, then the fallback, and takes the hex hash if neither can be
  // cleaned into a usable name.
  if (!CleanTorrentName(name, &chosen) && !CleanTorrentName(fallback, &chosen)) {
    chosen = BytesToHex(info_hash);
  }
  if (chosen.size() > 200) chosen.resize(199);
  const std::string base = context.sync_folder + "/";
  // A single file lies in the sync folder under its incomplete name until it completes; that
  // name is as taken as the plain one, or a second transfer would write into its file.
  const auto taken = [&](const std::string& candidate) {
    return PathExists(base + candidate) ||
           PathExists(base + std::string(kIncompleteMark) + candidate);
  };
  if (taken(chosen)) {
    // Resume data for the same hash means this torrent is already present; the empty result tells
    // the caller to stop. A clash with anything else gets a suffix.
    if (PathExists(context.resume_folder + "/PBTHash_" + BytesToHex(info_hash) + ".dat")) {
      return {};
    }
    chosen += RandomHex4(context);
  }
  while (taken(chosen)) chosen.replace(chosen.size() - 4, 4, RandomHex4(context));
  return chosen;
}

}  // namespace taliq::bittorrent
