// Partial-download files: the "sync_" file with the content at its final offsets and the
// 4,096-byte trailer behind it that lets a download resume.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "foundation/checksums.h"
#include "fs/folders.h"
#include "fs/free_name_rename.h"
#include "fs/local_files.h"
#include "platform/error_codes.h"
#include "transfer/allocator.h"
#include "transfer/index.h"
#include "transfer/piece_size.h"

namespace taliq::transfer {
namespace {

// Starts both the trailer and the names of unfinished files; rename_file strips it from the name.
constexpr std::string_view kMagic = "sync_";
constexpr int kMaxFields = 26;
constexpr int kDeleteAttempts = 21;

// Typed-field numbers of the trailer.
enum FieldType : uint8_t {
  // These numbers are stored on disk, so changing one would make existing trailers read wrongly.
  // BuildTrailer writes all of them but 7, 11 and 12, which the reader still accepts.
  kKeywordGenre = 1, kTitle = 2, kArtist = 3, kAlbum = 4, kCategory = 5, kDate = 6,
  kOldSources = 7, kLanguage = 8, kUrl = 9, kComments = 10, kSkipped11 = 11, kSkipped12 = 12,
  kSources = 13, kHash = 15, kSubfolder = 19, kVerified = 20, kStartDate = 25,
};

// `text` cut to at most `max` bytes without splitting a UTF-8 sequence.
void CutUtf8(std::string& text, size_t max) {
  if (text.size() <= max) return;
  // `text[n]` is the first byte to drop. While it is a continuation byte the cut moves back to the
  // lead byte, which is dropped too: 61 C3 A9 with `max` 2 moves n to 1 and keeps only 61.
  size_t n = max;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// Type byte, two-byte little-endian length, value: title "abc" becomes 2, 3, 0, a, b, c.
void PutField(std::string& out, uint8_t type, std::string_view value) {
  out.push_back(static_cast<char>(type));
  PutLe(out, value.size(), 2);
  out += value;
}

}  // namespace

// Checks a relative path part by part: "a/../b" fails on its second part, while "a..b" passes
// because only whole parts are compared. Both the trailer reader and erase_download_file depend on
// it before the path is used under the sync folder.
bool IsSafeSubfolder(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  // An embedded NUL would end the path early in the C file calls.
  return path.find('\0') == std::string_view::npos;
}

// Lays out 53 fixed bytes (magic 5, size 8, progress 8, end block 16, flags and field length 16),
// then the typed fields. `progress` and `verified` are parameters, not read from `d`, so that a
// fresh trailer can carry zeros.
std::string tindex::BuildTrailer(tdownload& d, int64_t progress, bool paused,
                                 int64_t verified) {
  std::string sources = hooks_.serialized_altsources ? hooks_.serialized_altsources(d) : "";
  std::string keyword_genre = d.keyword_genre, title = d.title, artist = d.artist,
              album = d.album, category = d.category, date = d.date, language = d.language,
              url = d.url, comments = d.comments, subfolder = d.in_subfolder;
  const std::string hash = d.hash_sha1.substr(0, 20);
  auto total = [&] {
    // 54 is the fixed cost: twelve 3-byte field headers (36), the verified count (3 + 8) and the
    // start date (3 + 4). A new field must be added here as well, or the stored length falls
    // short.
    return 54 + keyword_genre.size() + title.size() + artist.size() + album.size() +
           category.size() + date.size() + language.size() + url.size() + comments.size() +
           sources.size() + hash.size() + subfolder.size();
  };
  // Within the bound the reader accepts: alternate sources can be found again, so they go
  // first; then the longest descriptive texts are cut.
  if (total() > static_cast<size_t>(kMaxTypedFields)) sources.clear();
  // Each text gives up the whole remaining excess or becomes empty. With 100 bytes too many and 60
  // bytes of comments, the comments vanish and the next text loses at least 40. The hash is never
  // cut.
  for (std::string* text : {&comments, &keyword_genre, &url, &album, &artist, &title, &category,
                            &date, &language, &subfolder}) {
    const size_t now = total();
    if (now <= static_cast<size_t>(kMaxTypedFields)) break;
    if (text == &subfolder) {
      subfolder.clear();  // a cut path would name another folder
    } else {
      CutUtf8(*text, text->size() - std::min(text->size(), now - kMaxTypedFields));
    }
  }
  const size_t fields_len = total();

  std::string t(kMagic);
  PutLe(t, static_cast<uint64_t>(d.size), 8);
  PutLe(t, static_cast<uint64_t>(progress), 8);
  // One all-zero 16-byte block ends the hole table at once: the reader skips blocks until the
  // second half of one is zero.
  t.append(16, '\0');
  t.push_back(static_cast<char>(d.tipo));
  t.push_back(paused ? 1 : 0);
  PutLe(t, static_cast<uint32_t>(d.param1), 4);
  PutLe(t, static_cast<uint32_t>(d.param2), 4);
  PutLe(t, static_cast<uint32_t>(d.param3), 4);
  PutLe(t, fields_len, 2);
  PutField(t, kKeywordGenre, keyword_genre);
  PutField(t, kTitle, title);
  PutField(t, kArtist, artist);
  PutField(t, kAlbum, album);
  PutField(t, kCategory, category);
  PutField(t, kDate, date);
  PutField(t, kLanguage, language);
  PutField(t, kUrl, url);
  PutField(t, kComments, comments);
  PutField(t, kSources, sources);
  PutField(t, kHash, hash);
  PutField(t, kSubfolder, subfolder);
  std::string verified_bytes, start_bytes;
  PutLe(verified_bytes, static_cast<uint64_t>(verified), 8);
  PutLe(start_bytes, d.startDate, 4);
  PutField(t, kVerified, verified_bytes);
  PutField(t, kStartDate, start_bytes);
  // The reader finds the trailer by counting back kTrailerSize from the end of the file, so its
  // length must be fixed.
  t.resize(kTrailerSize, '\0');
  return t;
}

void tindex::WriteTrailer(tdownload& d, const std::string& trailer) {
  // The trailer sits right behind the content, so `size` must be final before the first call.
  if (d.stream && d.size >= 0) d.stream->WriteAt(d.size, trailer);
}

// Writes a trailer for a download with nothing received; the verified count is zeroed in memory
// too, but `progress` is not.
void tindex::write_details_DB_download(tdownload& downloaD, bool paused) {
  downloaD.phash_verified_progr = 0;
  WriteTrailer(downloaD, BuildTrailer(downloaD, 0, paused, 0));
}

void tindex::update_hole_table(tdownload& d) {
  WriteTrailer(d, BuildTrailer(d, d.progress, d.state == TDownloadState::dlPaused,
                               d.phash_verified_progr));
}

// Dropping the stream is the failure signal: download_fileassign tests it after reading the
// trailer. The caller must return at once, since references to the stream end here.
void tindex::set_fileerror(tdownload& d, int32_t ercode) {
  d.stream.reset();
  d.ercode = ercode;
}

// Fills `d` in file order, so values read before a failure stay in it. Each failing step sets its
// own error code.
void tindex::read_details_DB_Download(tdownload& d) {
  try {
    if (!d.stream) return set_fileerror(d, kTrailerTooShort);
    const TFile& f = *d.stream;
    const int64_t length = f.Size();
    int64_t pos = length - kTrailerSize;
    std::string b;
    if (pos < 0 || !f.ReadExact(pos, b, kMagic.size())) return set_fileerror(d, kTrailerTooShort);
    if (b != kMagic) return set_fileerror(d, kTrailerNoMagic);
    pos += static_cast<int64_t>(kMagic.size());
    // A negative size is refused here, which keeps the clamps to [0, size] below valid.
    if (!f.ReadExact(pos, b, 8) || static_cast<int64_t>(GetLe(b, 0, 8)) < 0) {
      return set_fileerror(d, kTrailerNoSize);
    }
    d.size = static_cast<int64_t>(GetLe(b, 0, 8));
    pos += 8;
    if (!f.ReadExact(pos, b, 8)) return set_fileerror(d, kTrailerNoProgress);
    d.progress = std::clamp<int64_t>(static_cast<int64_t>(GetLe(b, 0, 8)), 0, d.size);
    pos += 8;
    // Blocks are only skipped, and the one with a zero second half is consumed as well.
    do {
      if (!f.ReadExact(pos, b, 16)) return set_fileerror(d, kTrailerHoleBlock);
      pos += 16;
    } while (GetLe(b, 8, 8) != 0);
    if (!f.ReadExact(pos, b, 16)) return set_fileerror(d, kTrailerHoleEnd);
    pos += 16;
    if (pos >= length - 1) return set_fileerror(d, kTrailerNothingAfter);
    d.tipo = static_cast<uint8_t>(b[0]);
    d.state = b[1] == 1 ? TDownloadState::dlPaused : TDownloadState::dlProcessing;
    d.param1 = static_cast<int32_t>(GetLe(b, 2, 4));
    d.param2 = static_cast<int32_t>(GetLe(b, 6, 4));
    d.param3 = static_cast<int32_t>(GetLe(b, 10, 4));
    // Bytes 14 and 15 close the block that also holds type, paused flag and three parameters.
    const int64_t len = static_cast<int64_t>(GetLe(b, 14, 2));
    if (len == 0) return set_fileerror(d, kTrailerEmptyFields);
    if (len > kMaxTypedFields) return set_fileerror(d, kTrailerFieldsTooLong);
    std::string fields;
    if (!f.ReadExact(pos, fields, static_cast<size_t>(len))) {
      return set_fileerror(d, kTrailerFieldsShort);
    }
    std::string_view rest(fields);
    for (int i = 0; i < kMaxFields && rest.size() >= 3; ++i) {
      const uint8_t type = static_cast<uint8_t>(rest[0]);
      // A length running past the block is cut to what is left, so the last field may come out
      // short but never reads outside.
      const size_t flen = std::min<size_t>(GetLe(rest, 1, 2), rest.size() - 3);
      const std::string_view v = rest.substr(3, flen);
      rest.remove_prefix(3 + flen);
      switch (type) {
        case kKeywordGenre: d.keyword_genre = v; break;
        case kTitle: d.title = v; break;
        case kArtist: d.artist = v; break;
        case kAlbum: d.album = v; break;
        case kCategory: d.category = v; break;
        case kDate: d.date = v; break;
        case kLanguage: d.language = v; break;
        case kUrl: d.url = v; break;
        case kComments: d.comments = v; break;
        case kOldSources:
        case kSources:
          // The flag tells the hook which of the two source field types it is given.
          if (hooks_.add_sources) hooks_.add_sources(d, v, type == kSources);
          break;
        case kHash:
          d.hash_sha1 = v;
          // The checksum is not stored, so it is derived again from the hash.
          d.crcsha1 = CrcString(d.hash_sha1);
          break;
        case kSubfolder:
          if (IsSafeSubfolder(v)) d.in_subfolder = v;
          break;
        case kVerified:
          if (v.size() >= 8) {
            d.phash_verified_progr =
                std::clamp<int64_t>(static_cast<int64_t>(GetLe(v, 0, 8)), 0, d.size);
          }
          break;
        case kStartDate:
          if (v.size() >= 4) d.startDate = static_cast<uint32_t>(GetLe(v, 0, 4));
          break;
        case kSkipped11:
        case kSkipped12:
          break;
        default:
          // An unknown type ends the reading without an error; the fields before it are kept.
          return;
      }
    }
  } catch (...) {
    set_fileerror(d, kTrailerException);
  }
}

// Creates the file, or opens it and resumes from its trailer. False means the download has no
// usable file; true may also mean that allocation is still under way, shown by dlAllocating.
bool tindex::download_fileassign(tdownload& d) {
  try {
    if (!FileExists(d.filename)) {
      d.stream = TFile::Open(d.filename, TFile::Mode::kCreate);
      if (!d.stream) {
        d.state = TDownloadState::dlFileError;
        d.ercode = platform::LastError();
        return false;
      }
      // Set before the trailer is written, because the trailer stores it.
      d.startDate = static_cast<uint32_t>(std::time(nullptr));
      d.FPieceSize = ICH_calc_chunk_size(d.size);
      if (d.size > kPreallocateAbove) {
        d.state = TDownloadState::dlAllocating;
        d.allocator = std::make_unique<tallocator>(*this, d);
        d.allocator->Resume();
      } else {
        d.stream->SetSize(d.size + kTrailerSize);
        write_details_DB_download(d, false);
      }
      return true;
    }
    d.stream = TFile::Open(d.filename, TFile::Mode::kReadWrite);
    if (!d.stream) {
      d.state = TDownloadState::dlFileError;
      d.ercode = platform::LastError();
      return false;
    }
    read_details_DB_Download(d);
    if (!d.stream) return false;
    // The trailer was found from the end of the file, but later writes put it at `d.size`; the
    // length is brought into line with that.
    if (d.stream->Size() != d.size + kTrailerSize) d.stream->SetSize(d.size + kTrailerSize);
    d.FPieceSize = ICH_calc_chunk_size(d.size);
    if (d.FPieceSize != 0) {
      ICH_loadPieces(d);
      // Without piece records only the verified bytes count: progress 900 with 600 verified
      // resumes at 600.
      if (d.FPieces.empty()) d.progress = d.phash_verified_progr;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// If the stored folder is gone, or the name has none, the file is looked for under its base name
// in the sync folder. The result of the assignment is not passed on; callers see it in `d`.
void tindex::resume_db(tdownload& d) {
  try {
    const size_t slash = d.filename.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : d.filename.substr(0, slash + 1);
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      d.filename = folders::GetSyncFolder() +
                   (slash == std::string::npos ? d.filename : d.filename.substr(slash + 1));
    }
    d.progress = 0;
    download_fileassign(d);
  } catch (...) {
  }
}

void tindex::write_download(tdownload& /*download*/, trisorsa_download& risorsa,
                            TWriteCache& writecache, const void* data, size_t len,
                            int64_t /*punto*/) {
  writecache.write(data, len);
  // Counts bytes when they are handed to the cache. A source without a piece has nothing to
  // advance.
  if (risorsa.piece != nullptr) risorsa.piece->FProgress += static_cast<int64_t>(len);
}

// Cuts the trailer off, leaving the bare content. After this the file can no longer be resumed, so
// it belongs at the end of a download, before rename_file.
void tindex::erase_holedb(tdownload& d) {
  if (!d.stream) return;
  d.stream->SetSize(d.size);
  d.stream.reset();
}

void tindex::rename_file(tdownload& d) {
  d.stream.reset();
  const size_t slash = d.filename.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : d.filename.substr(0, slash + 1);
  std::string name = d.filename.substr(folder.size());
  const size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension. "sync_song.mp3" gives ".mp3" and,
  // once the prefix is gone, "song".
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  name.resize(name.size() - ext.size());
  if (name.compare(0, kMagic.size(), kMagic) == 0) name.erase(0, kMagic.size());
  // A file the user already has under the final name stays: the download takes the next free
  // " (N)" name, in a rename that cannot replace anything.
  if (auto final_name = RenameToFreeName(d.filename, folder + name, ext)) d.filename = *final_name;
}

void tindex::erase_download_file(tdownload& d) {
  if (d.stream) {
    d.stream->SetSize(0);
    d.stream.reset();
  }
  // Up to 21 attempts with 100 ms between them, about two seconds in all. On reaching the last one
  // the function returns without touching the hash records or the folder.
  for (int attempt = 1; FileExists(d.filename); ++attempt) {
    ::unlink(d.filename.c_str());
    if (attempt == kDeleteAttempts) return;
    if (FileExists(d.filename)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ICH_eraseDLHash(d.hash_sha1);
  if (!IsSafeSubfolder(d.in_subfolder)) return;
  try {
    // Only the first part of the path is taken: "a/b/c" gives "a" under the sync folder.
    const std::string top = folders::GetSyncFolder() +
                            d.in_subfolder.substr(0, d.in_subfolder.find('/'));
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place is left alone.
    if (::lstat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) EraseEmptyDir(top);
  } catch (const folders::FolderError&) {
  }
}

}  // namespace taliq::transfer
