/*
 * Turns a bencoded metainfo stream into flat fields and decides whether they could build a
 * transfer. Load decodes the tree and walks it through typed accessors whose WrongKind it catches
 * itself, so a wrong structure shows up as a false result. Missing fields go through Refuse, which
 * notes a line and lets the reading go on, so one pass can report several of them. The info hash
 * comes from the stream's raw bytes, not from the decoded tree. Judge runs last, because it needs
 * the total and the piece hashes.
 */
#include "bittorrent/torrent_parser.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "bittorrent/bencode.h"
#include "foundation/paths.h"
#include "foundation/sha1.h"
#include "foundation/time_convert.h"

namespace taliq::bittorrent {
namespace {

// A value of the wrong kind where the metainfo's structure fixes one.
class WrongKind : public std::runtime_error {
 public:
  WrongKind() : std::runtime_error("wrong kind of value") {}
};

const TIntString& Str(const BObject* object) {
  const TIntString* value = AsIntString(object);
  if (!value) throw WrongKind();
  return *value;
}

const BList& List(const BObject* object) {
  const BList* value = AsList(object);
  if (!value) throw WrongKind();
  return *value;
}

const TObjectHash& Dict(const BObject* object) {
  const TObjectHash* value = AsHash(object);
  if (!value) throw WrongKind();
  return *value;
}

constexpr std::string_view kTorrentSuffix = ".torrent";

// SHA-1 of `length` bytes from `start`, read at most 1024 at a time.
std::string HashRange(ByteStream& stream, int64_t start, int64_t length) {
  Sha1 sha;
  if (stream.Seek(start)) {
    char block[1024];
    while (length > 0) {
      // A read may bring less than asked, so the rest shrinks by what came; if the stream ends
      // early, the digest covers only the bytes read.
      const int64_t want = length < 1024 ? length : 1024;
      const int64_t got = stream.Read(block, want);
      if (got <= 0) break;
      sha.Transform(block, static_cast<size_t>(got));
      length -= got;
    }
  }
  sha.Complete();
  return sha.HashValue();
}

}  // namespace

std::string PrintableName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : name) {
    // Unsigned, so that bytes from 0x80 up, such as the parts of a UTF-8 letter, are not taken for
    // control bytes and pass through unchanged.
    const auto byte = static_cast<uint8_t>(c);
    // The backslash is escaped as well, so an escape in the output cannot be confused with the
    // same characters in the name.
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool CleanTorrentName(std::string_view name, std::string* cleaned) {
  *cleaned = StripIllegalFileChars(name);
  return !cleaned->empty() && *cleaned != "." && *cleaned != "..";
}

void TTorrentParser::Clear() {
  announce_.clear();
  name_.clear();
  size_ = 0;
  count_ = 0;
  files_.clear();
  errors_.clear();
  pieces_.clear();
  multifile_ = false;
  refused_ = false;
}

void TTorrentParser::Init(std::string announce, std::string name, std::string comment,
                          std::string hash_value, int64_t size, bool multifile) {
  announce_ = std::move(announce);
  name_ = std::move(name);
  comment_ = std::move(comment);
  hash_value_ = std::move(hash_value);
  size_ = size;
  multifile_ = multifile;
  date_ = LocalDateTimeNow();
}

// Only marks and records; Load reads on unless it returns itself. The mark stays until the next
// Clear.
void TTorrentParser::Refuse(std::string line) {
  refused_ = true;
  errors_.push_back(std::move(line));
}

bool TTorrentParser::Load(ByteStream& stream) {
  Clear();
  std::unique_ptr<BObject> root = bdecodeStream(stream);
  if (!root) {
    errors_.push_back("Error parsing file; does not appear to be valid bencoded metainfo");
    refused_ = true;
    return false;
  }
  try {
    const TObjectHash& top = Dict(root.get());
    // Ends as the top dictionary itself when that has neither "announce" nor "info", otherwise as
    // the "info" value; if it is still null after both tries, the torrent is refused.
    const TObjectHash* info = nullptr;
    if (const BObject* announce = top.Get("announce")) {
      announce_ = Str(announce).StringPart;
    } else if (!top.Get("info")) {
      // A metainfo with an "info" dictionary and no "announce" is a trackerless torrent, whose
      // peers come from the DHT; only a bare info dictionary stands for itself.
      errors_.push_back("Corrupt File: Missing \"announce\" segment");
      info = &top;
    }
    if (const BObject* tiers = top.Get("announce-list")) {
      for (const auto& tier : List(tiers).items) {
        const BList& urls = List(tier.get());
        // Keeps the first URL of each tier: [[a, b], [c]] yields a and c.
        if (!urls.items.empty()) announces_.push_back(Str(urls.items.front().get()).StringPart);
      }
    }
    if (const BObject* comment = top.Get("comment")) comment_ = Str(comment).StringPart;
    if (const BObject* date = top.Get("creation date")) {
      date_ = UnixTimeToDateTime(static_cast<uint32_t>(Str(date).IntPart));
    }
    if (const BObject* encoding = top.Get("encoding")) encoding_ = Str(encoding).StringPart;
    if (!info) {
      if (const BObject* value = top.Get("info")) info = &Dict(value);
    }
    if (!info) {
      Refuse("Corrupt File: Missing \"info\" segment");
      // True, because the structure did decode; the refusal carries the verdict.
      return true;
    }

    if (const BObject* name = info->Get("name")) {
      name_ = Str(name).StringPart;
      // The size test keeps the subtraction from wrapping on names shorter than the suffix.
      // "disc.torrent" becomes "disc".
      if (name_.size() >= kTorrentSuffix.size() &&
          name_.compare(name_.size() - kTorrentSuffix.size(), kTorrentSuffix.size(),
                        kTorrentSuffix) == 0) {
        name_.resize(name_.size() - kTorrentSuffix.size());
      }
    } else {
      Refuse("Corrupt File: Missing \"info.name\" segment");
    }
    int64_t raw_piece_length = 0;
    if (const BObject* length = info->Get("piece length")) {
      // Kept at 64 bits for Judge: 4294983680 would narrow to 16384 in piece_length_ and look like
      // an ordinary length.
      raw_piece_length = Str(length).IntPart;
      piece_length_ = static_cast<int32_t>(static_cast<uint32_t>(raw_piece_length));
    } else {
      Refuse("Corrupt File: Missing \"info.piece length\" segment");
    }
    if (const BObject* flag = info->Get("private")) {
      const TIntString& value = Str(flag);
      // Only the integer 1 counts; the string "1" leaves the flag false.
      is_private_ = value.ISType == TISType::tisInt && value.IntPart == 1;
    } else {
      is_private_ = false;
    }
    if (const BObject* pieces = info->Get("pieces")) {
      const std::string& hashes = Str(pieces).StringPart;
      // Whole hashes only: 45 bytes give two, and the 5 left over are not copied.
      pieces_.resize(hashes.size() / 20);
      for (size_t i = 0; i < pieces_.size(); ++i) {
        std::memcpy(pieces_[i].hashValue.data(), hashes.data() + i * 20, 20);
      }
    } else {
      Refuse("Corrupt File: Missing \"info.pieces\" segment");
    }

    int64_t total = 0;
    bool negative_length = false;
    bool total_overflow = false;
    std::string cleaned;
    if (const BObject* length = info->Get("length")) {
      total = Str(length).IntPart;
      negative_length = total < 0;
      files_.emplace_back(name_, 0, total, std::string());
      count_ = 1;
      if (!CleanTorrentName(name_, &cleaned)) {
        Refuse("Corrupt File: the file's name is empty, \".\" or \"..\"");
      }
    } else if (const BObject* files = info->Get("files")) {
      multifile_ = true;
      int index = 0;
      for (const auto& entry : List(files).items) {
        const TObjectHash& file = Dict(entry.get());
        const std::string prefix = "Corrupt File: files[" + std::to_string(index) + "]";
        int64_t file_length = 0;
        if (const BObject* value = file.Get("length")) {
          file_length = Str(value).IntPart;
        } else {
          Refuse(prefix + " is missing a \"length\" segment");
        }
        std::string folders;
        std::string name;
        if (const BObject* value = file.Get("path")) {
          const BList& parts = List(value);
          // The last element is the name, those before it are folders: ["a", "b", "c.txt"] gives
          // "a/b/" and "c.txt".
          for (size_t i = 0; i < parts.items.size(); ++i) {
            const std::string& part = Str(parts.items[i].get()).StringPart;
            if (i + 1 < parts.items.size()) {
              folders += part;
              folders += '/';
            } else {
              name = part;
            }
          }
        } else {
          Refuse(prefix + " is missing a \"path\" segment");
        }
        if (file_length < 0) negative_length = true;
        if (!CleanTorrentName(name, &cleaned)) {
          Refuse(prefix + " has a name that is empty, \".\" or \"..\"");
        }
        // The offset is the total before this file is added: lengths 10, 20 and 5 give offsets 0,
        // 10 and 30. The name is stored as the metainfo spells it.
        files_.emplace_back(name, total, file_length, folders);
        // The built-in reports overflow instead of running into undefined signed arithmetic; the
        // flag makes Judge refuse the sum.
        if (__builtin_add_overflow(total, file_length, &total)) total_overflow = true;
        ++index;
      }
      count_ = static_cast<int32_t>(files_.size());
    } else {
      Refuse(
          "Corrupt File: Missing both \"info.length\" and \"info.files\" segments (should have "
          "one or the other)");
    }

    // Both entries together give the byte range to hash; without them the whole stream is hashed,
    // which fits a bare info dictionary. They are optional, so they are looked up without the
    // throwing accessor.
    const TIntString* start = AsIntString(top.Get("_info_start"));
    const TIntString* span = AsIntString(top.Get("_info_length"));
    const int64_t remembered = stream.Position();
    if (start && span) {
      hash_value_ = HashRange(stream, start->IntPart, span->IntPart);
      stream.Seek(remembered);
    } else {
      hash_value_ = HashRange(stream, 0, stream.Size());
      stream.Seek(0);
    }
    size_ = total;
    Judge(raw_piece_length, negative_length, total_overflow);
    return true;
  } catch (const std::exception&) {
    errors_.push_back(
        "Something bad happened while trying to load the file, probably corrupt metainfo");
    refused_ = true;
    return false;
  }
}

// Stops at the first fault, and the order matters: the sign and overflow checks come before the
// total is used, and the piece length is checked before it divides.
void TTorrentParser::Judge(int64_t raw_piece_length, bool negative_length, bool total_overflow) {
  if (refused_) return;
  if (negative_length) return Refuse("Corrupt File: a file has a negative \"length\"");
  if (total_overflow) return Refuse("Corrupt File: the files' total length is too large");
  if (size_ == 0) return Refuse("Corrupt File: the torrent holds no bytes");
  if (raw_piece_length <= 0 || raw_piece_length > kMaxPieceLength) {
    return Refuse("Corrupt File: \"info.piece length\" " + std::to_string(raw_piece_length) +
                  " lies outside 1 byte to 256 MiB");
  }
  // Rounds up without adding to the size, which could overflow near the 64-bit limit: 1000000
  // bytes in pieces of 262144 are 3 whole pieces and a rest, so 4 hashes.
  const int64_t needed = size_ / raw_piece_length + (size_ % raw_piece_length != 0 ? 1 : 0);
  if (static_cast<int64_t>(pieces_.size()) != needed) {
    Refuse("Corrupt File: \"info.pieces\" holds " + std::to_string(pieces_.size()) +
           " hashes where the length needs " + std::to_string(needed));
  }
}

}  // namespace taliq::bittorrent
