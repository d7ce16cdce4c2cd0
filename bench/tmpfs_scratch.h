// Scratch folders on a tmpfs and files of random bytes in them, for the
// benchmarks that measure file work without a disk in the way.
//
// TALIQ_BENCH_TMPFS names the tmpfs folder (default /dev/shm).
//
// Thread safety: plain functions and a folder owned by its object.
#ifndef TALIQ_BENCH_TMPFS_SCRATCH_H_
#define TALIQ_BENCH_TMPFS_SCRATCH_H_

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "foundation/random.h"

namespace taliq::bench {

// A new folder on the tmpfs, removed with everything in it.
class TmpfsScratch {
 public:
  TmpfsScratch() {
    const char* base = std::getenv("TALIQ_BENCH_TMPFS");
    std::string pattern = std::string(base != nullptr ? base : "/dev/shm") + "/taliq-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TmpfsScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TmpfsScratch(const TmpfsScratch&) = delete;
  TmpfsScratch& operator=(const TmpfsScratch&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `size` random bytes (which nothing can compress) to `path`.
inline void WriteRandomFile(const std::filesystem::path& path, int64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  constexpr int64_t kChunk = 1 << 20;
  for (int64_t done = 0; done < size; done += kChunk) {
    const std::string bytes = SecureRandomBytes(static_cast<size_t>(std::min(kChunk, size - done)));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// Empties `folder`, or makes it.
inline void ResetFolder(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
}

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_TMPFS_SCRATCH_H_
