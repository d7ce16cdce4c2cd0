// The library's two metadata files: the cached-metadata file ("IDMD": per file its SHA-1, size,
// media type, parameters, path, texts and hash of piece hashes) and the trusted-metadata file
// ("IDTM": per file the texts, date, corrupt mark and shared flag that override the file's own
// metadata). Both start with a 13-byte header; each record is a fixed part and a typed part
// (type byte, 16-bit length, bytes), each part scrambled on its own with E67 under a fixed key.
//
// Writing: the rewriters build the whole file in a temporary file beside it, force it to disk
// and rename it into place, so a crash leaves either the old or the new file. The library
// thread's rewriters and the cataloguers' append (set_NEWtrusted_metas, main thread) take one
// process-wide lock, so neither loses the other's records.
//
// Threads: the loaders and rewriters run on the library thread (they use the index's tables);
// set_NEWtrusted_metas on the main thread (it walks the node's shared list).
#ifndef TALIQ_LIBRARY_METADATA_FILES_H_
#define TALIQ_LIBRARY_METADATA_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/lists.h"
#include "transfer/index.h"
#include "transfer/records.h"

namespace taliq::library {

// The scrambler keys of the fixed and the typed parts; part of the file format.
inline constexpr uint16_t kMetadataFixedKey = 0x5C31;
inline constexpr uint16_t kMetadataTypedKey = 0xA7E2;

// Typed parts longer than these are not loaded (the record is passed over).
inline constexpr size_t kMaxCachedTyped = 2048;
inline constexpr size_t kMaxTrustedTyped = 1024;

struct MetadataPaths {
  std::string cached;   // LocalToPGP("sharel") + ".pgp" in the application cache folder
  std::string trusted;  // LocalToPGP("shareh") + ".pgp"
};

// The two paths for the device `device_id`.
MetadataPaths MetadataFilePaths(std::string_view device_id);

// Fills DB_CACHED from the cached file (heads dropped first, records of earlier loads stay
// owned by the table). A record of a file above 1,024 bytes is loaded only when the index's
// piece-hash directory has its hash, so load the directory first. A missing file, a wrong
// header or a cut record ends the loading quietly, keeping what was read before.
void get_cached_metas(transfer::tindex& index, const std::string& path);

// Replaces DB_TRUSTED by the records of the trusted file, as get_cached_metas.
void get_trusted_metas(transfer::tindex& index, const std::string& path);

// Rewrites the cached file from DB_TOWRITE (records with 20-byte hashes). False, with the old
// file untouched, when the new one cannot be written.
bool set_cached_metas(const transfer::tindex& index, const std::string& path);

// Rewrites the trusted file from DB_TRUSTED, first clearing each record's artist, category and
// album that read "unknown" in any case. False, with the old file untouched, on failure.
bool set_trusted_metas(transfer::tindex& index, const std::string& path);

// Appends every record of `lista_shared` (items are transfer::record_file_library*) that is
// marked write_to_disk and has a 20-byte hash to both files, clearing the mark and the
// "unknown" texts first; a file that does not exist yet is made with its header. True when at
// least one record was written.
bool set_NEWtrusted_metas(TMyList& lista_shared, const MetadataPaths& paths);

// The encoded records (fixed part and typed part, both scrambled), for the appenders and tests.
std::string EncodeCachedRecord(const transfer::record_file_library& r);
std::string EncodeTrustedRecord(const transfer::record_file_library& r);
std::string EncodeTrustedRecord(const transfer::record_file_trusted& r);

inline constexpr std::string_view kCachedHeader = "IDMD         ";
inline constexpr std::string_view kTrustedHeader = "IDTM         ";

}  // namespace taliq::library

#endif  // TALIQ_LIBRARY_METADATA_FILES_H_
