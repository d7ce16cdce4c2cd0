/*
 * Decodes bencoded text by recursive descent: the lead byte picks a reader, and the list and
 * dictionary readers come back to `bdecodeStream` for what they hold, one level deeper each time.
 * The stream's position is the only state the readers share, so each leaves it where the next is
 * to go on. Failure is a null pointer, and the caller decides whether to continue.
 */
#include "bittorrent/bencode.h"

#include <cstdint>
#include <limits>
#include <string>

namespace taliq::bittorrent {
namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

std::unique_ptr<TIntString> Mark(int64_t value) {
  auto mark = std::make_unique<TIntString>();
  mark->IntPart = value;
  return mark;
}

}  // namespace

std::unique_ptr<BObject> bdecodeStream(ByteStream& stream, int depth) {
  const int c = stream.ReadByte();
  if (c < 0) return nullptr;
  if (IsDigit(c)) return bdecodeString(stream, c - '0');
  switch (c) {
    case 'i':
      return bdecodeInt64(stream);
    case 'l':
      if (depth >= kMaxDepth) return nullptr;
      return bdecodeList(stream, depth);
    case 'd':
      if (depth >= kMaxDepth) return nullptr;
      return bdecodeHash(stream, depth);
    default:
      return nullptr;
  }
}

std::unique_ptr<TIntString> bdecodeString(ByteStream& stream, int first_digit) {
  int64_t length = first_digit;
  bool overflow = false;
  for (;;) {
    const int c = stream.ReadByte();
    if (!IsDigit(c)) break;  // the separator (or the end) is consumed unseen
    // After an overflow the remaining digits are still read, so the stream ends up behind the
    // whole number and its separator.
    if (!overflow) {
      length = length * 10 + (c - '0');
      if (length > std::numeric_limits<int32_t>::max()) overflow = true;
    }
  }
  // Checked before the resize, so a declared length cannot reserve more memory than the stream has
  // bytes left. The payload of a refused string is not skipped.
  if (overflow || length > stream.Remaining()) return nullptr;
  auto item = std::make_unique<TIntString>();
  item->ISType = TISType::tisString;
  item->StringPart.resize(static_cast<size_t>(length));
  if (length > 0 && stream.Read(item->StringPart.data(), length) != length) return nullptr;
  return item;
}

std::unique_ptr<TIntString> bdecodeInt64(ByteStream& stream) {
  constexpr uint64_t kNegativeLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  for (;;) {
    const int c = stream.ReadByte();
    if (c == '-') {
      negative = true;
    } else if (IsDigit(c)) {
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (!overflow) {
        // The division tells whether the next step would pass 2^63 without taking it. At
        // 922337203685477580 a digit 8 gives exactly 2^63 and is let through; a digit 9 lowers the
        // bound to 922337203685477579 and sets the overflow.
        if (magnitude > (kNegativeLimit - digit) / 10) {
          overflow = true;
        } else {
          magnitude = magnitude * 10 + digit;
        }
      }
    } else {
      break;  // the terminator (normally "e") or the end
    }
  }
  if (overflow || (!negative && magnitude == kNegativeLimit)) return nullptr;
  auto item = std::make_unique<TIntString>();
  item->ISType = TISType::tisInt;
  // Negating in unsigned arithmetic reaches the smallest int64_t without signed overflow.
  item->IntPart = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return item;
}

std::unique_ptr<BList> bdecodeList(ByteStream& stream, int depth) {
  auto list = std::make_unique<BList>();
  for (;;) {
    const int c = stream.ReadByte();
    if (c < 0 || c == 'e') break;
    // `bdecodeStream` wants the lead byte itself, so it is given back. It consumes at least that
    // byte even when the item fails, which keeps this loop moving.
    stream.Seek(stream.Position() - 1);
    auto item = bdecodeStream(stream, depth + 1);
    if (item) list->items.push_back(std::move(item));
  }
  return list;
}

std::unique_ptr<TObjectHash> bdecodeHash(ByteStream& stream, int depth) {
  auto table = std::make_unique<TObjectHash>();
  for (;;) {
    const int c = stream.ReadByte();
    if (c < 0 || c == 'e') return table;
    if (!IsDigit(c)) return nullptr;
    auto key = bdecodeString(stream, c - '0');
    if (!key) return nullptr;
    const int64_t start = stream.Position();
    auto value = bdecodeStream(stream, depth + 1);
    // A value under an empty key is read, to keep the position right, but not stored.
    if (value && !key->StringPart.empty()) table->SetItem(key->StringPart, std::move(value));
    // In "d4:infoi5ee" read from position 0 the value starts at 7 and the stream stands at 10
    // after it, so the marks are 7 and 3.
    if (key->StringPart == "info") {
      table->SetItem("_info_start", Mark(start));
      table->SetItem("_info_length", Mark(stream.Position() - start));
    }
  }
}

const TIntString* AsIntString(const BObject* object) {
  return object && object->kind() == BObject::Kind::kIntString
             ? static_cast<const TIntString*>(object)
             : nullptr;
}

const BList* AsList(const BObject* object) {
  return object && object->kind() == BObject::Kind::kList ? static_cast<const BList*>(object)
                                                         : nullptr;
}

const TObjectHash* AsHash(const BObject* object) {
  return object && object->kind() == BObject::Kind::kDictionary
             ? static_cast<const TObjectHash*>(object)
             : nullptr;
}

}  // namespace taliq::bittorrent
