// Filling the file of one large package entry (above the workers' whole-in-
// memory limit) from its raw bytes in the archive's mapping, checking its
// size and CRC as the bytes come.
//
// A deflated entry is inflated whole by libdeflate into a shared mapping of
// its file (the file's blocks are reserved first, so a full disk fails the
// entry instead of the program) when the program's resident memory stays
// under kResidentCeiling with what the entry holds: a thread of its own
// follows the inflater through the pages it has mapped
// (/proc/self/pagemap), checks the CRC of the bytes it has passed and lets
// go of their pages and of the archive's, so that an entry of any size
// holds a few MiB; where the page map cannot be read, the entry holds all
// its pages, which that thread faults in ahead of the inflater instead.
// Otherwise zlib inflates it in steps into a few blocks that a thread of
// its own writes, with their CRC, while the next ones are inflated, so the
// memory it takes stays at those blocks. A stored entry is copied in steps.
// The archive's pages are let go behind the reading either way. The file
// must be open for reading and writing.
//
// A damaged entry may leave part of its bytes in the file; the failed
// package's staging folder goes with them.
//
// Thread safety: plain functions; the threads they start end before they
// return.
#ifndef TALIQ_SETUP_ENGINE_LARGE_ENTRY_H_
#define TALIQ_SETUP_ENGINE_LARGE_ENTRY_H_

#include <cstdint>
#include <functional>

#include "setup/engine/entry_writers.h"

namespace taliq::setup {

// The resident memory under which a large entry may be inflated whole: the
// setup program's peak stays under 60 MiB with it.
inline constexpr uint64_t kResidentCeiling = uint64_t{48} << 20;

enum class LargeOutcome { kDone, kDamaged, kUnwritable, kNoMemory, kRefused };

// Told of the bytes of the entry as they are produced (before they are
// written); false stops the entry (kRefused).
using StepWritten = std::function<bool(uint64_t bytes)>;

// Fills `fd` (a new, empty file) with `entry`, which lies in a mapping of a
// file whose pages may be let go; `resident_ceiling` replaces
// kResidentCeiling.
LargeOutcome FillLargeEntry(int fd, const PackedEntry& entry, const StepWritten& written,
                            uint64_t resident_ceiling = kResidentCeiling);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_LARGE_ENTRY_H_
