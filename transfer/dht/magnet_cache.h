// The magnet cache "TorrentH.dat": torrents and magnet links this node publishes in the DHT as
// magnet pseudo-files, kept across restarts. A 14-byte magic, then records of a 39-byte header
// (last seen, media type, size, param2, info hash, data length) and tagged data (1 title,
// 2 comment, 3 info hash), each part scrambled with E67 under its own fixed key.
//
// Ownership: the caller owns what it reads and what it writes from.
// Threads: any thread; nothing shared.
#ifndef TALIQ_TRANSFER_DHT_MAGNET_CACHE_H_
#define TALIQ_TRANSFER_DHT_MAGNET_CACHE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/library_record.h"

namespace taliq::transfer::dht {

inline constexpr char kMagnetCacheName[] = "TorrentH.dat";

using MagnetFiles = std::vector<std::unique_ptr<overlay::record_file_library>>;

struct MagnetCacheLoad {
  MagnetFiles files;
  // False when a file is there whose magic is wrong or cut short: it is neither read nor
  // ever written over.
  bool writable = true;
  // A record was dropped or replaced, so the file no longer says what `files` holds.
  bool rewrite = false;
};

// The magnet pseudo-file of one torrent: path "c:\dadiruvo.magnet", the info hash as its
// SHA-1, `last_seen` as its file date, and a url derived from the hash, size and path.
std::unique_ptr<overlay::record_file_library> MakeMagnetFile(std::string_view info_hash,
                                                            std::string title,
                                                            std::string comment, uint64_t size,
                                                            uint32_t param2, uint8_t amime,
                                                            uint32_t last_seen);

// Appends `file`, or replaces the record with the same check and hash; true when it replaced.
bool AddMagnetFile(MagnetFiles& files, std::unique_ptr<overlay::record_file_library> file);

// Parses a whole cache as read from disk. Records last seen more than 120 days before `now`
// or without a matching hash tag are dropped (and ask for a rewrite); records of a media type
// above 7 are dropped. A record cut short ends the reading.
MagnetCacheLoad ParseMagnetCache(std::string_view bytes, uint32_t now);

// Reads the cache at `path`; a missing file gives an empty, writable load.
MagnetCacheLoad getMagnetFiles(const std::string& path, uint32_t now);

// The cache's bytes for `files`, in order. A title or comment is cut at a UTF-8 boundary
// where a record's data would pass its 16-bit length.
std::string SerializeMagnetCache(const MagnetFiles& files);

// Writes the cache through a temporary file in the same folder, so a failed write leaves the
// old file; false when it could not be written.
bool WriteMagnetCache(const std::string& path, const MagnetFiles& files);

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_MAGNET_CACHE_H_
