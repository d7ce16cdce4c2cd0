// Where each entry's data begins inside a ZIP archive held in memory.
//
// libzip reads and checks an archive's directory but does not tell where an
// entry's bytes lie, which the unpacker needs to inflate entries straight
// from its mapping of the archive on several threads. This reader walks the
// central directory and each local header for that one offset; everything
// else about an entry (name checks, sizes, method, CRC) still comes from
// libzip. An offset is a claim about outside input, not a fact: the
// unpacker bounds it by the archive and checks every entry it inflates
// against the size and CRC libzip read.
//
// Thread safety: a function of its arguments (and of what `release` does);
// any thread.
#ifndef TALIQ_SETUP_ENGINE_ZIP_DATA_OFFSETS_H_
#define TALIQ_SETUP_ENGINE_ZIP_DATA_OFFSETS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::setup {

inline constexpr uint64_t kNoDataOffset = UINT64_MAX;

// For the central-directory record i (libzip's entry index i, whose raw name
// is `names[i]`), the offset in `archive` of the entry's first data byte, or
// kNoDataOffset when the record or its local header cannot be found, names
// another entry or runs past the archive. Every offset is kNoDataOffset when
// the end record is missing or counts other than `names.size()` entries.
//
// The walk touches every local header, which in a mapped archive of small
// entries is every page, and every central record. `release`, when given,
// is called every few hundred KiB of local headers or of central records
// with the bytes [from, to) the walk has gone past, so that the caller can
// let their pages go; the walk may read there again (local headers out of
// order), so letting go must leave them readable.
std::vector<uint64_t> FindEntryDataOffsets(
    std::span<const uint8_t> archive, std::span<const std::string_view> names,
    const std::function<void(uint64_t from, uint64_t to)>& release = nullptr);
std::vector<uint64_t> FindEntryDataOffsets(
    std::span<const uint8_t> archive, const std::vector<std::string>& names,
    const std::function<void(uint64_t from, uint64_t to)>& release = nullptr);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_ZIP_DATA_OFFSETS_H_
