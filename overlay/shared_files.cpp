/*
 * Turns a library record into the bytes that announce a shared file, and queues finished downloads
 * until they are taken. get_sharedfile_serializedstr starts with the block from get_keywordsstr,
 * then writes fixed-width numbers and the hash, then texts ended by a zero byte.
 * serialize_sharedfile frames that record or returns an empty string when it is too long.
 * FreshDownloads is separate from the builders and guards its list with its own mutex.
 */
#include "overlay/shared_files.h"

#include <functional>
#include <string_view>
#include <utility>

#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/keywords.h"
#include "foundation/nap_cmd_list.h"
#include "overlay/packet.h"
#include "overlay/commands.h"

namespace taliq::overlay {
namespace {

constexpr uint64_t kLargeFrom = uint64_t{1} << 31;

enum MediaType : uint8_t { kOther = 0, kAudio = 1, kArchive = 3, kVideo = 5, kImage = 7 };

// Keeps only the low 16 bits: 0x12345 is written as 45 23. PutU32 relies on this for its lower
// half.
void PutU16(std::string& out, uint32_t value) {
  out += static_cast<char>(value);
  out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, uint32_t value) {
  PutU16(out, value);
  PutU16(out, value >> 16);
}

// code, text, 0x00 when the text has 2 or more characters.
void PutTagged(std::string& out, uint8_t code, const std::string& text) {
  // A skipped text leaves out its code too, so an absent field takes no bytes.
  if (text.size() < 2) return;
  out += static_cast<char>(code);
  out += text;
  out += '\0';
}

class KeywordBlock {
 public:
  // Adds the keywords of `text` under `code`, or only its first keyword when `one`.
  void Add(uint8_t code, const std::string& text, bool one) {
    if (text.size() < 2 || count_ >= kMaxKeywordEntries) return;
    const std::string ascii = KeywordForm(std::string_view(text)) + " ";
    if (one) {
      if (const std::string keyword = FirstKeyword(ascii); !keyword.empty()) Put(code, keyword);
      return;
    }
    TNapCmdList list;
    // The splitter gets only the room left: with 38 entries stored it is asked for at most 2.
    SplitToKeywords(ascii, list, true, kMaxKeywordEntries - count_);
    for (int i = 0; i < list.Count() && count_ < kMaxKeywordEntries; ++i) Put(code, list.Str(i));
  }

  std::string Take() const {
    std::string block;
    // The prefix counts bytes, not entries, and excludes itself. A record without keywords still
    // yields two zero bytes.
    PutU16(block, static_cast<uint32_t>(entries_.size()));
    return block + entries_;
  }

 private:
  // The check before the length, as the shared-file block has it.
  void Put(uint8_t code, const std::string& keyword) {
    entries_ += static_cast<char>(code);
    PutU16(entries_, QrpHash(keyword));
    entries_ += static_cast<char>(keyword.size());
    entries_ += keyword;
    ++count_;
  }

  std::string entries_;
  int count_ = 0;
};

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string get_keywordsstr(const record_file_library& record) {
  KeywordBlock block;
  // All fields share the 40 entries, so the order of the calls is a priority: a long title can
  // leave no room for the artist or the year.
  block.Add(1, record.title, false);
  if (record.amime != kOther) {
    // By media type, audio and images use codes 1, 2, 3, 4 and 6, a video 1, 2, 4, 5 and 6, and an
    // archive all six.
    const bool audio_or_image = record.amime == kAudio || record.amime == kImage;
    block.Add(2, record.artist, false);
    if (audio_or_image || record.amime == kArchive) block.Add(3, record.album, false);
    block.Add(4, record.category, false);
    if (!audio_or_image) block.Add(5, record.language, true);
    block.Add(6, record.year, true);
  }
  return block.Take();
}

std::string get_sharedfile_serializedstr(const record_file_library& record) {
  const bool audio = record.amime == kAudio;
  const bool image = record.amime == kImage;
  const bool large = record.fsize >= kLargeFrom;
  std::string out = get_keywordsstr(record);
  PutU32(out, record.param1);
  PutU32(out, record.param2);
  PutU32(out, record.param3);
  out += static_cast<char>(record.amime);
  PutU32(out, large ? kLargeFileSize : static_cast<uint32_t>(record.fsize));
  // The hash has no length in front, so it must fill exactly 20 bytes: longer input is cut,
  // shorter input is padded with zeros.
  std::string sha1 = record.hash_sha1.substr(0, 20);
  sha1.resize(20, '\0');
  out += sha1;
  out += record.ext;
  out += '\0';
  out += '\x01';
  out += record.title;
  out += '\0';
  PutTagged(out, 2, record.artist);
  // Code 3 holds the album for audio and images, the category for the rest. The one not written
  // here follows after the 0x04 byte, under code 1 or 2.
  PutTagged(out, 3, audio || image ? record.album : record.category);
  // Codes are reused past this byte: 2 is the artist before it and the album after it, so the
  // order of the two groups must be kept.
  out += '\x04';
  // The numbers here vary by type: 6 bytes for audio, 8 for video and images, none otherwise.
  if (audio) {
    PutU16(out, record.param1);
    PutU32(out, record.param3);
  } else if (record.amime == kVideo || image) {
    PutU16(out, record.param1);
    PutU16(out, record.param2);
    PutU32(out, record.param3);
  }
  if (audio || image) {
    PutTagged(out, 1, record.category);
  } else {
    PutTagged(out, 2, record.album);
  }
  PutTagged(out, 4, record.language);
  PutTagged(out, 6, record.year);
  PutTagged(out, 3, record.comment);
  PutTagged(out, 5, record.url);
  if (audio) PutTagged(out, 0x0F, record.keywords_genre);
  out += '\x10';
  out += FileName(record.path);
  out += '\0';
  if (large) PutTagged(out, 0x12, std::to_string(record.fsize));
  // Tagged texts end at a zero byte, which a raw hash may contain; Base64 text never does.
  if (record.hash_of_phash.size() == 20) PutTagged(out, 0x13, EncodeBase64(record.hash_of_phash));
  return out;
}

std::string serialize_sharedfile(const record_file_library& record) {
  const std::string inner = get_sharedfile_serializedstr(record);
  // The limit is checked before framing: 499 bytes pass, 500 give the empty string.
  if (inner.size() >= kMaxSharedRecord) return {};
  return BuildFrame(CMD_SHARED_FILE_KEYWORDS, inner);
}

void FreshDownloads::addfile_tofresh_downloads(const record_file_library& record) {
  std::lock_guard lock(mutex_);
  items_.push_back({record, false});
}

std::vector<FreshDownload> FreshDownloads::TakeAll() {
  std::lock_guard lock(mutex_);
  // The swap under the lock leaves an empty list, so a record added while the caller works on the
  // result waits for the next call.
  return std::exchange(items_, {});
}

size_t FreshDownloads::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void FreshDownloads::Clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
}

}  // namespace taliq::overlay
