/*
 * Stores the metadata of library files on disk in two files, a cached one with path, size and
 * parameters and a trusted one with the texts and the shared flag. Each file is a plain header
 * followed by records, and a record is a fixed part ending in the length of the typed part, then
 * the typed fields, each part scrambled with its own key. The get functions walk the records into
 * the index; the set functions build the whole content in memory and replace the file under one
 * mutex. A hash may occur twice in a file, and the later record wins on loading.
 */
#include "library/metadata_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/paths.h"
#include "foundation/scramblers.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "identity/account_keys.h"

namespace taliq::library {
namespace {

using transfer::record_file_library;
using transfer::record_file_trusted;

// 20 bytes of hash, 1 of media type, 4 zero bytes, 8 of file size, three parameters of 4 and 2 of
// typed length: 20 + 1 + 4 + 8 + 12 + 2 = 47.
constexpr size_t kCachedFixed = 47;
// 20 bytes of hash, 1 shared byte and 2 of typed length.
constexpr size_t kTrustedFixed = 23;
// Must not fall below what the encoder writes, at present up to 12 fields here and up to 10 in a
// trusted record, or the last ones would be lost on loading.
constexpr int kCachedMaxFields = 15;
constexpr int kTrustedMaxFields = 12;
constexpr size_t kMaxField = 0xFFFF;

// Serialises the rewrites of the library thread and the appends of the main thread.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// Lowest byte first, whatever the machine's own order: 0x1234 in two bytes is written as 34 12.
void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller must make sure that pos + bytes lies within the text. The cast to uint8_t stops a
// byte of 0x80 or more from being sign-extended over the higher bits.
uint64_t GetLe(std::string_view in, size_t pos, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= uint64_t{static_cast<uint8_t>(in[pos + i])} << (8 * i);
  }
  return value;
}

// One type byte, a two-byte length, then the text: type 2 with "Abc" gives 02 03 00 41 62 63. An
// empty text still takes its three bytes.
void PutField(std::string& typed, uint8_t type, std::string_view text) {
  if (text.size() > kMaxField) text = text.substr(0, kMaxField);
  typed.push_back(static_cast<char>(type));
  PutLe(typed, text.size(), 2);
  typed.append(text);
}

// Calls `field(type, bytes)` for at most `max_fields` fields while 3 bytes remain; a length
// past the end takes what is left.
template <typename Field>
void ReadFields(std::string_view typed, int max_fields, Field field) {
  size_t pos = 0;
  // The subtraction cannot wrap, because take is clamped below and pos thus stays within the text.
  for (int n = 0; n < max_fields && typed.size() - pos >= 3; ++n) {
    const uint8_t type = static_cast<uint8_t>(typed[pos]);
    const size_t len = GetLe(typed, pos + 1, 2);
    pos += 3;
    const size_t take = std::min(len, typed.size() - pos);
    field(type, typed.substr(pos, take));
    pos += take;
  }
}

// Gives nullopt for a file that cannot be opened and an empty string for an empty one.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `content` to a temporary file beside `path`, forces it to disk and renames it over
// `path`.
bool ReplaceFile(const std::string& path, std::string_view content) {
  // The temporary file lies in the same folder so that the rename stays on one file system, where
  // it swaps the files in a single step.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // A write may take only part of the data; the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // The close call stands first in the expression so that the descriptor is released even after an
  // earlier failure.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  // On failure the previous file at the path is left as it was, and only the temporary one is
  // removed.
  if (!ok) std::remove(temp.c_str());
  return ok;
}

void Cut(std::string& text, size_t max) {
  if (text.size() > max) text.resize(max);
}

template <typename Record>
void CutTexts(Record& r) {
  // The same byte limits as in FinishLibraryTexts, with language added.
  Cut(r.title, 64);
  Cut(r.artist, 64);
  Cut(r.album, 64);
  Cut(r.category, 64);
  Cut(r.language, 64);
  Cut(r.year, 64);
  Cut(r.comment, 255);
  Cut(r.url, 100);
}

std::string TrimBlanksAndControls(std::string_view text) {
  // Without the cast, bytes of 0x80 and above would be negative where char is signed and would
  // count as blanks, which would eat into UTF-8 characters.
  const auto is_blank = [](char c) { return static_cast<uint8_t>(c) <= 0x20; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

template <typename Record>
void ClearUnknown(Record& r) {
  // The title is not in this list and keeps the word "unknown".
  for (std::string* text : {&r.artist, &r.category, &r.album}) {
    if (AsciiLower(*text) == "unknown") text->clear();
  }
}

// The framed record, or empty when the typed part cannot be framed in 16 bits.
std::string Frame(std::string fixed, std::string_view typed) {
  // The typed length has only two bytes. Two texts of 40000 bytes already exceed it, and the empty
  // result then adds nothing to the file, so the record is dropped instead of cut.
  if (typed.size() > kMaxField) return {};
  // The length goes in before scrambling, so a reader has to unscramble the fixed part to find the
  // end of the record. The readers also count on E67 keeping the length of its input.
  PutLe(fixed, typed.size(), 2);
  return scramble::E67(fixed, kMetadataFixedKey) + scramble::E67(typed, kMetadataTypedKey);
}

template <typename Record>
std::string TrustedTyped(const Record& r) {
  std::string typed;
  PutField(typed, 2, r.title);
  PutField(typed, 3, r.artist);
  PutField(typed, 4, r.album);
  PutField(typed, 5, r.category);
  PutField(typed, 6, r.year);
  PutField(typed, 8, r.language);
  PutField(typed, 9, r.url);
  PutField(typed, 10, r.comment);
  // A zero date is not written; the loader starts from a blank record, so the field is simply
  // absent.
  if (r.filedate != 0) {
    std::string date;
    PutLe(date, r.filedate, 4);
    PutField(typed, 11, date);
  }
  // The presence of type 17 is the flag itself; the loaders do not look at its bytes.
  if (r.corrupt) PutField(typed, 17, r.hash_sha1);
  return typed;
}

template <typename Record>
std::string EncodeTrusted(const Record& r) {
  // The hash must have exactly 20 bytes, since the loaders find everything after it by fixed
  // offsets. The set functions skip records whose hash has another size.
  std::string fixed = r.hash_sha1.substr(0, 20);
  fixed.push_back(r.shared ? 1 : 0);
  return Frame(std::move(fixed), TrustedTyped(r));
}

// A file to append to: its bytes, or the header alone (and `fresh`) when it is missing or empty.
struct AppendTarget {
  std::string content;
  bool fresh = false;
};

AppendTarget OpenForAppend(const std::string& path, std::string_view header) {
  std::optional<std::string> data = ReadWholeFile(path);
  if (!data || data->empty()) return {std::string(header), true};
  return {*std::move(data), false};
}

}  // namespace

MetadataPaths MetadataFilePaths(std::string_view device_id) {
  const std::string cache = folders::GetApplicationCacheFolder();
  return MetadataPaths{cache + identity::LocalToPGP("sharel", device_id) + ".pgp",
                       cache + identity::LocalToPGP("shareh", device_id) + ".pgp"};
}

std::string EncodeCachedRecord(const record_file_library& r) {
  std::string typed;
  PutField(typed, 1, r.path);
  PutField(typed, 2, r.title);
  PutField(typed, 3, r.artist);
  PutField(typed, 4, r.album);
  PutField(typed, 5, r.category);
  PutField(typed, 6, r.year);
  PutField(typed, 7, r.vidinfo);
  PutField(typed, 8, r.language);
  PutField(typed, 9, r.url);
  PutField(typed, 10, r.comment);
  PutField(typed, 18, r.hash_of_phash);
  if (r.corrupt) PutField(typed, 17, r.hash_sha1);
  std::string fixed = r.hash_sha1.substr(0, 20);
  fixed.push_back(static_cast<char>(r.amime));
  // Four zero bytes at offset 21, which the loader passes over; the file size therefore starts at
  // 25 and the parameters at 33, 37 and 41.
  PutLe(fixed, 0, 4);
  PutLe(fixed, r.fsize, 8);
  PutLe(fixed, r.param1, 4);
  PutLe(fixed, r.param2, 4);
  PutLe(fixed, r.param3, 4);
  return Frame(std::move(fixed), typed);
}

std::string EncodeTrustedRecord(const record_file_library& r) { return EncodeTrusted(r); }
std::string EncodeTrustedRecord(const record_file_trusted& r) { return EncodeTrusted(r); }

void get_cached_metas(transfer::tindex& index, const std::string& path) {
  const std::optional<std::string> file = ReadWholeFile(path);
  if (!file) return;
  const std::string_view data(*file);
  // A file with another header is ignored as a whole, and the index stays as it was.
  if (data.size() < kCachedHeader.size() || data.substr(0, kCachedHeader.size()) != kCachedHeader) {
    return;
  }
  size_t pos = kCachedHeader.size();
  while (pos < data.size()) {
    if (data.size() - pos < kCachedFixed) break;
    const std::string fixed = scramble::D67(data.substr(pos, kCachedFixed), kMetadataFixedKey);
    pos += kCachedFixed;
    if (pos >= data.size()) break;
    const size_t typed_len = GetLe(fixed, 45, 2);
    if (typed_len == 0) continue;
    // A record cut off at the end of the file stops the walk; those before it stay loaded.
    if (data.size() - pos < typed_len) break;
    const std::string_view typed_raw = data.substr(pos, typed_len);
    pos += typed_len;
    // A typed part above the limit is passed over whole, so the records after it still load.
    if (typed_len > kMaxCachedTyped) continue;

    const std::string hash = fixed.substr(0, 20);
    const uint16_t crc = CrcString(hash);
    const uint64_t fsize = GetLe(fixed, 25, 8);
    // A file above 1024 bytes is loaded only if the index already has a phash entry for its hash,
    // so those entries must be in place before this call. A file of exactly 1024 bytes needs none.
    if (fsize > 1024 && index.ICH_find_phash_index(hash, crc) == nullptr) continue;

    record_file_library* r = index.find_cached_file(hash, crc);
    if (r == nullptr) {
      auto fresh = std::make_unique<record_file_library>();
      fresh->hash_sha1 = hash;
      // The raw pointer is taken before the move, since fresh is empty once the index has taken
      // the record.
      r = fresh.get();
      index.add_cached(std::move(fresh));
    }
    const record_file_library blank;
    // Resets only the base part, so members that the derived record adds keep their values. It
    // must come before the assignments below, and it stops texts of an earlier record with the
    // same hash from showing through.
    static_cast<overlay::record_file_library&>(*r) = blank;
    r->hash_sha1 = hash;
    r->crcsha1 = crc;
    r->filedate = 0;
    r->amime = static_cast<uint8_t>(fixed[20]);
    r->fsize = fsize;
    r->shared = true;
    r->param1 = static_cast<uint32_t>(GetLe(fixed, 33, 4));
    r->param2 = static_cast<uint32_t>(GetLe(fixed, 37, 4));
    r->param3 = static_cast<uint32_t>(GetLe(fixed, 41, 4));
    r->mediatype = MediaTypeToStr(r->amime);
    r->corrupt = false;
    const std::string typed = scramble::D67(typed_raw, kMetadataTypedKey);
    ReadFields(typed, kCachedMaxFields, [r](uint8_t type, std::string_view bytes) {
      switch (type) {
        case 1: r->path = bytes; break;
        case 2: r->title = bytes; break;
        case 3: r->artist = bytes; break;
        case 4: r->album = bytes; break;
        case 5: r->category = bytes; break;
        case 6: r->year = bytes; break;
        case 7: r->vidinfo = bytes; break;
        case 8: r->language = bytes; break;
        case 9: r->url = bytes; break;
        case 10: r->comment = bytes; break;
        case 17: r->corrupt = true; break;
        case 18: r->hash_of_phash = bytes; break;
        default: break;
      }
    });
    // Comes after the fields, because the extension is derived from the path just read.
    r->ext = AsciiLower(ExtractFileExt(r->path));
    CutTexts(*r);
    if (r->amime == 3) {
      r->title = TrimBlanksAndControls(r->title);
      r->artist = TrimBlanksAndControls(r->artist);
      r->album = TrimBlanksAndControls(r->album);
    }
  }
}

void get_trusted_metas(transfer::tindex& index, const std::string& path) {
  // Emptied before the file is read, so a missing file or a wrong header leaves the trusted list
  // empty.
  index.DBTrustedFiles_free();
  const std::optional<std::string> file = ReadWholeFile(path);
  if (!file) return;
  const std::string_view data(*file);
  if (data.size() < kTrustedHeader.size() ||
      data.substr(0, kTrustedHeader.size()) != kTrustedHeader) {
    return;
  }
  size_t pos = kTrustedHeader.size();
  while (pos < data.size()) {
    // Asks for two bytes beyond the fixed part. This turns away no record with a field in it, as
    // even an empty field takes three.
    if (data.size() - pos < kTrustedFixed + 2) break;
    const std::string fixed = scramble::D67(data.substr(pos, kTrustedFixed), kMetadataFixedKey);
    pos += kTrustedFixed;
    const size_t typed_len = GetLe(fixed, 21, 2);
    if (typed_len == 0) continue;
    if (data.size() - pos < typed_len) break;
    const std::string_view typed_raw = data.substr(pos, typed_len);
    pos += typed_len;
    if (typed_len > kMaxTrustedTyped) continue;

    const std::string hash = fixed.substr(0, 20);
    const uint16_t crc = CrcString(hash);
    // A hash met before reuses its record and overwrites it, which is what lets
    // set_NEWtrusted_metas append a newer version without removing the older one.
    record_file_trusted* r = index.find_trusted_file(hash, crc);
    if (r == nullptr) {
      auto fresh = std::make_unique<record_file_trusted>();
      fresh->hash_sha1 = hash;
      r = fresh.get();
      index.add_trusted(std::move(fresh));
    }
    *r = record_file_trusted{};
    r->hash_sha1 = hash;
    r->crcsha1 = crc;
    r->shared = fixed[20] == 1;
    const std::string typed = scramble::D67(typed_raw, kMetadataTypedKey);
    ReadFields(typed, kTrustedMaxFields, [r](uint8_t type, std::string_view bytes) {
      switch (type) {
        case 2: r->title = bytes; break;
        case 3: r->artist = bytes; break;
        case 4: r->album = bytes; break;
        case 5: r->category = bytes; break;
        case 6: r->year = bytes; break;
        case 8: r->language = bytes; break;
        case 9: r->url = bytes; break;
        case 10: r->comment = bytes; break;
        case 11:
          // A shorter field is passed over and the date stays as the blank record had it.
          if (bytes.size() >= 4) r->filedate = static_cast<uint32_t>(GetLe(bytes, 0, 4));
          break;
        case 17: r->corrupt = true; break;
        default: break;
      }
    });
    CutTexts(*r);
  }
}

bool set_cached_metas(const transfer::tindex& index, const std::string& path) {
  std::string content(kCachedHeader);
  for (const auto& bucket : index.DB_TOWRITE) {
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      if ((*it)->hash_sha1.size() != 20) continue;
      content += EncodeCachedRecord(**it);
    }
  }
  // Guards the file, not the index: the content above is gathered before the lock is taken.
  std::lock_guard lock(WriteMutex());
  return ReplaceFile(path, content);
}

bool set_trusted_metas(transfer::tindex& index, const std::string& path) {
  std::string content(kTrustedHeader);
  for (auto& bucket : index.DB_TRUSTED) {
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      record_file_trusted& r = **it;
      if (r.hash_sha1.size() != 20) continue;
      // Changes the record in the index too, not just the copy on disk, which is why this function
      // takes the index as non-const.
      ClearUnknown(r);
      content += EncodeTrusted(r);
    }
  }
  std::lock_guard lock(WriteMutex());
  return ReplaceFile(path, content);
}

bool set_NEWtrusted_metas(TMyList& lista_shared, const MetadataPaths& paths) {
  // Taken before the files are read, because appending here means read, extend and replace. A
  // rewrite by the other thread in between would otherwise be lost.
  std::lock_guard lock(WriteMutex());
  AppendTarget trusted = OpenForAppend(paths.trusted, kTrustedHeader);
  AppendTarget cached = OpenForAppend(paths.cached, kCachedHeader);
  bool written = false;
  for (int i = 0; i < lista_shared.Count(); ++i) {
    // The list must hold record_file_library pointers, as the cast does not check the type.
    auto* r = static_cast<record_file_library*>(lista_shared.Get(i));
    if (r == nullptr || !r->write_to_disk || r->hash_sha1.size() != 20) continue;
    written = true;
    // Cleared so that the next call does not append the same record again.
    r->write_to_disk = false;
    ClearUnknown(*r);
    trusted.content += EncodeTrusted(*r);
    cached.content += EncodeCachedRecord(*r);
  }
  // With nothing new, a file that has content is left alone, while a missing or empty one is
  // created with its header.
  if (written || trusted.fresh) ReplaceFile(paths.trusted, trusted.content);
  if (written || cached.fresh) ReplaceFile(paths.cached, cached.content);
  return written;
}

}  // namespace taliq::library
