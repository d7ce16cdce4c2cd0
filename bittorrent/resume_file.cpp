/*
 * Saves a transfer's state to its resume file and rebuilds the transfer from it. The layout is a
 * fixed header, one 21-byte record per piece, the file list, then tagged trailer records; the
 * writer and the Loader must agree on it byte for byte. Loading runs strictly in that order on one
 * stream, since each stage starts where the previous one stopped and the file stage checks against
 * the size from the header. Names read from disk are accepted only if they resolve to places
 * inside the sync folder. Failures are reported through ferrorCode and the returned code.
 */
#include "bittorrent/resume_file.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/encodings.h"
#include "foundation/paths.h"

namespace taliq::bittorrent {
namespace {

namespace stdfs = std::filesystem;

void PutName(std::string& out, std::string_view name) {
  // The length field has 16 bits, so a longer name is cut to 65535 bytes to keep the stored length
  // and the bytes after it in agreement.
  const size_t length = std::min<size_t>(name.size(), 0xFFFF);
  out += IntToWordString(static_cast<uint16_t>(length));
  out.append(name.substr(0, length));
}

// One type byte, a 16-bit length, then the value: the framing that Loader::Trailer walks through.
void PutRecord(std::string& out, uint8_t type, std::string_view value) {
  out += static_cast<char>(type);
  PutName(out, value);
}

// The name of a file record: the bare name for one file, the path below the content folder
// for several.
std::string RecordName(const tBittorrentTransfer& transfer, const TBitTorrentFile& file) {
  if (transfer.ffiles.size() == 1) return ExtractFileName(file.ffilename);
  const std::string prefix = transfer.fname + "/";
  // With fname "/s/album", the file "/s/album/cd1/a.mp3" is recorded as "cd1/a.mp3", which loading
  // joins to the content folder again.
  if (file.ffilename.compare(0, prefix.size(), prefix) == 0) {
    return file.ffilename.substr(prefix.size());
  }
  return file.ffilename;
}

// Whether `path` lies strictly inside `folder`, by its words (no "..") and once every link
// in its existing part is resolved.
bool StaysInside(const std::string& path, const std::string& folder) {
  const stdfs::path candidate(path);
  for (const auto& part : candidate) {
    if (part == "..") return false;
  }
  std::error_code ec;
  const stdfs::path root = stdfs::weakly_canonical(folder, ec);
  if (ec) return false;
  const stdfs::path resolved = stdfs::weakly_canonical(candidate, ec);
  if (ec) return false;
  // The added slash stops a sibling from matching: "/s2/x" begins with "/s" but not with "/s/".
  // The size comparison below also rules out the folder itself.
  const std::string root_text = root.string() + "/";
  const std::string resolved_text = resolved.string();
  return resolved_text.size() > root_text.size() &&
         resolved_text.compare(0, root_text.size(), root_text) == 0;
}

bool SafeRelativeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  // Using <= lets the loop see the empty part after a trailing slash, so "a/" is rejected just as
  // "a//b" is.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Fills the transfer in place while reading, so a failure midway leaves fields already set; Fail
// undoes more of the work the higher the code is.
class Loader {
 public:
  explicit Loader(tBittorrentTransfer& transfer) : t_(transfer) {}

  int32_t Run();

 private:
  int32_t Fail(int32_t code) {
    t_.ferrorCode = code;
    if (code >= 3) t_._dbstream.Truncate(0);
    if (code >= 5) t_.FreeChunks();
    if (code >= 7) t_.freeFiles(false);
    // For these two codes the file itself is deleted, after the stream on it is closed.
    if (code == kResumeOtherHash || code == kResumeShortPieces) {
      t_._dbstream.Close();
      ::unlink(t_.ResumePath().c_str());
    }
    return code;
  }
  // A short read counts as failure, so callers never work on a partly filled buffer.
  bool Take(void* data, int64_t size) { return t_._dbstream.Read(data, size) == size; }
  bool TakeBytes(std::string& out, size_t size) {
    out.assign(size, '\0');
    return size == 0 || Take(out.data(), static_cast<int64_t>(size));
  }
  int32_t Pieces(int64_t size, uint32_t piece_length, uint32_t count);
  int32_t Files();
  int32_t Trailer();

  tBittorrentTransfer& t_;
};

int32_t Loader::Run() {
  const std::string path = t_.ResumePath();
  // The first two failures bypass Fail because no stream has been opened yet, so there is nothing
  // to truncate or release.
  if (::access(path.c_str(), F_OK) != 0) return t_.ferrorCode = kResumeMissing;
  if (!t_._dbstream.Open(path, FileStream::Mode::kReadWrite)) {
    return t_.ferrorCode = kResumeCannotOpen;
  }
  std::string header;
  if (!TakeBytes(header, kResumeHeaderSize)) return Fail(kResumeShortHeader);
  // Byte 0 is not examined. The hash fills bytes 1 to 20, the state is byte 21, and the numbers
  // follow from byte 22.
  if (header.substr(1, 20) != t_.fhashvalue) return Fail(kResumeOtherHash);
  t_.fstate = BytetoBittorrentState(static_cast<uint8_t>(header[21]));
  if (t_.fstate == TDownloadState::dlSeeding) t_.uploadtreeview = true;
  const auto size = static_cast<int64_t>(CharsToQword(header.substr(22, 8)));
  const uint32_t piece_length = CharsToDword(header.substr(30, 4));
  t_.fuploaded = static_cast<int64_t>(CharsToQword(header.substr(42, 8)));
  const uint32_t count = CharsToDword(header.substr(50, 4));
  // The downloaded total stored at bytes 34 to 41 is not read; Pieces adds it up again from the
  // pieces marked as checked.
  t_.fdownloaded = 0;
  // The piece count must equal the size divided by the piece length, rounded up: 100 bytes in
  // pieces of 32 need (100 + 31) / 32 = 4. Pieces relies on this to give every piece a positive
  // size.
  if (size < 0 || piece_length == 0 || piece_length > kMaxPieceLength ||
      static_cast<int64_t>(count) != (size + piece_length - 1) / piece_length) {
    return Fail(kResumeShortHeader);
  }
  t_.fsize = size;
  t_.fpieceLength = piece_length;
  if (int32_t code = Pieces(size, piece_length, count)) return code;
  if (int32_t code = Files()) return code;
  if (int32_t code = Trailer()) return code;
  t_.CalculateFilesProgress();
  return 0;
}

int32_t Loader::Pieces(int64_t size, uint32_t piece_length, uint32_t count) {
  // Compares the claimed count with the bytes left before any memory is reserved for it.
  if (static_cast<int64_t>(count) * 21 > t_._dbstream.Remaining()) return Fail(kResumeShortPieces);
  std::string records;
  if (!TakeBytes(records, static_cast<size_t>(count) * 21)) return Fail(kResumeShortPieces);
  t_.fpieces.clear();
  t_.fpieces.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t offset = static_cast<int64_t>(i) * piece_length;
    // The last piece takes what remains: with 100 bytes and a piece length of 32, piece 3 starts
    // at 96 and holds 4 bytes.
    const auto piece_size = static_cast<uint32_t>(std::min<int64_t>(piece_length, size - offset));
    auto piece = std::make_unique<TBitTorrentChunk>(&t_, i, piece_size, offset);
    const char* record = records.data() + static_cast<size_t>(i) * 21;
    std::copy(record, record + 20, piece->CheckSum.begin());
    // Progress is kept by whole pieces: a checked one gets all its blocks set, and any other value
    // here leaves the piece as newly constructed.
    if (record[20] == 1) {
      piece->checked = true;
      piece->fprogress = piece_size;
      t_.fdownloaded += piece_size;
      std::fill(piece->pieces.begin(), piece->pieces.end(), true);
    }
    t_.fpieces.push_back(std::move(piece));
  }
  t_.tempDownloaded = t_.fdownloaded;
  return 0;
}

int32_t Loader::Files() {
  std::string head;
  if (!TakeBytes(head, 6)) return Fail(kResumeBadName);
  const uint32_t count = CharsToDword(head.substr(0, 4));
  std::string name;
  if (!TakeBytes(name, CharsToWord(head.substr(4, 2)))) return Fail(kResumeBadName);
  const std::string& sync = t_.context().sync_folder;
  // A name without a slash is placed directly in the sync folder; any other is used as it stands
  // and has to pass the check below.
  if (name.find('/') == std::string::npos) name = sync + "/" + name;
  if (!StaysInside(name, sync)) return Fail(kResumeBadName);
  t_.fname = name;
  // Each file record takes at least 10 bytes, 8 for the size and 2 for the name length, which
  // bounds a believable count.
  if (static_cast<int64_t>(count) * 10 > t_._dbstream.Remaining()) return Fail(kResumeBadFiles);

  // For a single file fname is the file itself, so its parent is the base: "/s/a.bin" gives "/s".
  // For several, fname is the folder that holds them.
  const std::string folder = count == 1 ? t_.fname.substr(0, t_.fname.rfind('/')) : t_.fname;
  t_.ffiles.clear();
  int64_t offset = 0;
  uint32_t modify_time = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::string record;
    if (!TakeBytes(record, 10)) return Fail(kResumeBadFiles);
    const auto file_size = static_cast<int64_t>(CharsToQword(record.substr(0, 8)));
    uint16_t length = CharsToWord(record.substr(8, 2));
    // A zero length marks the longer record form, where a 4-byte modification time and the real
    // name length follow. A record without it reuses the time of the record before, or 0 at the
    // start.
    if (length == 0) {
      std::string more;
      if (!TakeBytes(more, 6)) return Fail(kResumeBadFiles);
      modify_time = CharsToDword(more.substr(0, 4));
      length = CharsToWord(more.substr(4, 2));
    }
    std::string file_name;
    if (!TakeBytes(file_name, length)) return t_.ferrorCode = kResumeBadFiles;
    // Comparing with the space left avoids overflow in offset + file_size, and keeps offset from
    // passing fsize. With fsize 100 and offset 60, a file may have at most 40 bytes.
    if (file_size < 0 || file_size > t_.fsize - offset || !SafeRelativeName(file_name) ||
        (count == 1 && file_name.find('/') != std::string::npos) ||
        !StaysInside(folder + "/" + file_name, sync)) {
      return Fail(kResumeBadFiles);
    }
    std::string error;
    auto file = TBitTorrentFile::create(folder, modify_time, false, &t_, file_size, offset,
                                        file_name, &error);
    if (!file) return t_.ferrorCode = kResumeCannotOpen;
    if (t_.ferrorCode != 0) return t_.ferrorCode;
    t_.ffiles.push_back(std::move(file));
    offset += file_size;
  }
  // The files must cover the content exactly, with no bytes left over.
  if (offset != t_.fsize) return Fail(kResumeBadFiles);
  return 0;
}

// Reads one block of at most 1024 bytes and walks its records. Types without a case, such as the
// comment written as type 3, are skipped by their length.
int32_t Loader::Trailer() {
  std::string trailer(1024, '\0');
  const int64_t got = t_._dbstream.Read(trailer.data(), 1024);
  if (got < 2) return Fail(kResumeShortTrailer);
  trailer.resize(static_cast<size_t>(got));
  size_t at = 0;
  while (trailer.size() - at > 2) {
    const auto type = static_cast<uint8_t>(trailer[at]);
    const uint16_t length = CharsToWord(trailer.substr(at + 1, 2));
    at += 3;
    const std::string value = trailer.substr(at, length);
    // The clamp matters because the loop condition subtracts unsigned values: a length running
    // past the end would otherwise wrap around and keep the loop going.
    at = std::min(trailer.size(), at + length);
    switch (type) {
      case 2:
      case 6: t_.addTracker(value); break;
      case 4: t_.fdate = CharsToDword(value); break;
      case 5: t_.start_date = CharsToDword(value); break;
      case 7: t_.m_elapsed = CharsToDword(value); break;
      default: break;
    }
  }
  return 0;
}

}  // namespace

// States other than seeding and paused are stored as 0, which BytetoBittorrentState turns into
// dlProcessing. The two functions must be changed together.
uint8_t bittorrentStatetoByte(TDownloadState state) {
  switch (state) {
    case TDownloadState::dlSeeding: return 2;
    case TDownloadState::dlPaused: return 1;
    default: return 0;
  }
}

TDownloadState BytetoBittorrentState(uint8_t value) {
  switch (value) {
    case 2: return TDownloadState::dlSeeding;
    case 1: return TDownloadState::dlPaused;
    default: return TDownloadState::dlProcessing;
  }
}

void BitTorrentDb_updateDbOnDisk(tBittorrentTransfer& transfer) {
  if (transfer.fstate == TDownloadState::dlBittorrentMagnetDiscovery) return;
  const std::string path = transfer.ResumePath();
  // The file is created anew if it has vanished from disk even while the stream is open, since
  // writes would otherwise go to a file that no longer has a name.
  if (!transfer._dbstream.is_open() || ::access(path.c_str(), F_OK) != 0) {
    try {
      MakePrivateFolder(transfer.context().resume_folder);
    } catch (const std::exception&) {
      return;
    }
    if (!transfer._dbstream.Open(path, FileStream::Mode::kCreate)) return;
  }
  std::string out;
  out += '\x01';
  out += transfer.fhashvalue.substr(0, 20);
  // Pads a hash shorter than 20 bytes, so that the fields after it keep their fixed positions.
  out.resize(21, '\0');
  out += static_cast<char>(bittorrentStatetoByte(transfer.fstate));
  out += IntToQwordString(static_cast<uint64_t>(transfer.fsize));
  out += IntToDwordString(transfer.fpieceLength);
  out += IntToQwordString(static_cast<uint64_t>(transfer.fdownloaded));
  out += IntToQwordString(static_cast<uint64_t>(transfer.fuploaded));
  out += IntToDwordString(static_cast<uint32_t>(transfer.fpieces.size()));
  for (const auto& piece : transfer.fpieces) {
    out.append(reinterpret_cast<const char*>(piece->CheckSum.data()), 20);
    out += piece->checked ? '\x01' : '\x00';
  }
  out += IntToDwordString(static_cast<uint32_t>(transfer.ffiles.size()));
  PutName(out, transfer.fname);
  for (const auto& file : transfer.ffiles) {
    out += IntToQwordString(static_cast<uint64_t>(file->fsize));
    // This zero is the marker Loader::Files looks for to read the modification time and the name
    // length after it.
    out += IntToWordString(0);
    out += IntToDwordString(file->modify_date);
    PutName(out, RecordName(transfer, *file));
  }
  const uint8_t tracker_type = transfer.trackers.size() == 1 ? 2 : 6;
  for (const auto& tracker : transfer.trackers) PutRecord(out, tracker_type, tracker->URL);
  PutRecord(out, 3, transfer.fcomment);
  PutRecord(out, 4, IntToDwordString(transfer.fdate));
  PutRecord(out, 5, IntToDwordString(transfer.start_date));
  PutRecord(out, 7, IntToDwordString(transfer.m_elapsed));
  // The whole image is built in memory before the old content is dropped, and the seek makes the
  // new one start at byte 0 wherever earlier reads or writes left the position.
  transfer._dbstream.Truncate(0);
  transfer._dbstream.Seek(0);
  transfer._dbstream.Write(out);
}

int32_t BitTorrentDb_load(tBittorrentTransfer& transfer) {
  // Must be cleared before loading: Loader::Files tests ferrorCode after creating each file, and
  // an old value would end the load there.
  transfer.ferrorCode = 0;
  return Loader(transfer).Run();
}

// Removes a resume file that holds nothing, such as one emptied by Fail. The size also counts as 0
// when the stream was not open. The stream is closed in either case, so a later save has to open
// the file again.
void bitTorrentDb_CheckErase(tBittorrentTransfer& transfer) {
  int64_t size = 0;
  if (transfer._dbstream.is_open()) {
    size = transfer._dbstream.Size();
    transfer._dbstream.Close();
  }
  if (size == 0 && transfer.fhashvalue.size() == 20) ::unlink(transfer.ResumePath().c_str());
}

}  // namespace taliq::bittorrent
