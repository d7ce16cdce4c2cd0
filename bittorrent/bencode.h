// The bencode decoder: `bdecodeStream` reads one item at a stream's position into a tree of
// `TIntString`, `BList` and `TObjectHash` (bencode_value.h, hash_table.h).
//
// The decoder is lenient where old writers were: the byte after a string's length is skipped
// whatever it is ("4xspam"), a byte inside a list that starts no item is skipped, a "-"
// anywhere in an integer makes it negative ("i4-2e" is -42). It is strict where input could
// do harm: a string is read only when its declared length fits in what the stream has left,
// a length beyond 31 bits or an integer beyond 64 bits fails its item, and containers nest at
// most kMaxDepth deep. A failed item yields nothing and is left out of its container; a
// dictionary whose key fails yields nothing.
//
// Whenever a dictionary holds the key "info", the decoder adds "_info_start" (stream position
// of the value's first byte) and "_info_length" (bytes of the value) to that dictionary, so
// the info hash can be taken over exactly those bytes.
//
// Pure functions of the stream; one thread per stream.
#ifndef TALIQ_BITTORRENT_BENCODE_H_
#define TALIQ_BITTORRENT_BENCODE_H_

#include <memory>

#include "bittorrent/bencode_value.h"
#include "bittorrent/byte_stream.h"
#include "bittorrent/hash_table.h"

namespace taliq::bittorrent {

inline constexpr int kMaxDepth = 64;

// The item at the position, or nullptr when the first byte is not a digit, "d", "i" or "l",
// the stream is at its end or the item fails. The stream is left after the item. `depth` is
// the number of containers around the item.
std::unique_ptr<BObject> bdecodeStream(ByteStream& stream, int depth = 0);

// The four item readers, each called after its lead byte has been consumed.
std::unique_ptr<TObjectHash> bdecodeHash(ByteStream& stream, int depth = 0);
std::unique_ptr<BList> bdecodeList(ByteStream& stream, int depth = 0);
std::unique_ptr<TIntString> bdecodeInt64(ByteStream& stream);
// `first_digit` is the value of the length's first digit, already consumed.
std::unique_ptr<TIntString> bdecodeString(ByteStream& stream, int first_digit);

// Typed views of a decoded value: nullptr when `object` is absent or of another kind.
const TIntString* AsIntString(const BObject* object);
const BList* AsList(const BObject* object);
const TObjectHash* AsHash(const BObject* object);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_BENCODE_H_
