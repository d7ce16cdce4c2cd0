// Unpacks one downloaded ZIP package into the product folder, refusing
// anything that could write outside it or damage the user's data.
//
// Every entry is checked before a byte is written: absolute names, ".." or
// "." or empty components, backslashes, symbolic links and other special
// entries are refused, and so are top-level names that belong to the
// runtime ("cache", "sync", "transactions", "version.ini", "resources.bin")
// or begin with ".". The declared and the written sizes must stay within
// `max_total`. Entries are extracted into a fresh staging folder inside the
// product folder, created there without following links and with modes 0644
// or 0755 only; a CRC error fails the package. Only when every entry is out
// does each top-level entry replace what the product folder had under its
// name, each in one step (placement.h). A failed package leaves the product
// folder as it was.
//
// The entries' data is read through one mapping, whose pages are let go
// behind the reading. The calling thread makes every folder in archive
// order, each folder opened once; worker threads of the call's own make the
// files of entries up to a few MiB, inflate them whole within a memory
// budget and fill them (entry_writers.h), the calling thread makes and
// fills the larger ones, and every thread is joined before the call
// returns.
//
// Thread safety: any thread; one package per product folder at a time.
#ifndef TALIQ_SETUP_ENGINE_PACKAGE_UNPACK_H_
#define TALIQ_SETUP_ENGINE_PACKAGE_UNPACK_H_

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::setup {

struct UnpackResult {
  bool ok = false;
  std::string error;
  std::vector<std::string> top_level;  // names placed in the product folder, in archive order
  uint64_t bytes = 0;                  // bytes written
  // ExtractPackage: the staging folder (inside the product folder) that
  // holds the top-level entries; the caller places them and removes it.
  std::string staging;
};

// Called with the bytes written so far and the declared total.
using UnpackProgress = std::function<void(uint64_t done, uint64_t total)>;

// Whether `name` (an archive entry name, "/"-separated, folders ending in
// "/") may be unpacked.
bool IsSafeEntryName(std::string_view name);

// The unpacked-size cap for a package whose catalogue declares `declared`.
uint64_t UnpackCap(int64_t declared);

// Checks and extracts the package into a fresh staging folder in the
// product folder and stops there; on failure nothing is left.
UnpackResult ExtractPackage(const std::string& zip_path, const std::string& product_folder,
                            uint64_t max_total, const UnpackProgress& progress,
                            std::stop_token stop);

// ExtractPackage, then each top-level entry placed in the product folder
// under its own name.
UnpackResult UnpackPackage(const std::string& zip_path, const std::string& product_folder,
                           uint64_t max_total, const UnpackProgress& progress,
                           std::stop_token stop);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_PACKAGE_UNPACK_H_
