// Real files for package benchmarks: copies of the system's shared
// libraries and headers, which compress about 3:1 together, as the suite's
// own packages do.
//
// Thread safety: plain functions over the file system.
#ifndef TALIQ_BENCH_REAL_FILES_H_
#define TALIQ_BENCH_REAL_FILES_H_

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace taliq::bench {

struct RealFile {
  std::filesystem::path path;
  // Where it goes in a copy: the source folder's last name, then the path
  // below it ("x86_64-linux-gnu/libz.so.1", "include/zlib.h").
  std::filesystem::path relative;
  uint64_t size = 0;
};

// Up to `max_files` files of at most `largest` bytes each, in name order:
// shared libraries up to `library_bytes`, then headers up to `total_bytes`
// in all.
inline std::vector<RealFile> PickRealFiles(size_t max_files, uint64_t library_bytes,
                                           uint64_t total_bytes, uint64_t largest) {
  namespace fs = std::filesystem;
  std::vector<RealFile> picked;
  uint64_t bytes = 0;
  const std::pair<const char*, uint64_t> sources[] = {
      {"/usr/lib/x86_64-linux-gnu", library_bytes}, {"/usr/include", total_bytes}};
  for (const auto& [source, cap] : sources) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied)) {
      if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() <= largest) {
        found.push_back(entry.path());
      }
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
      const uint64_t size = fs::file_size(path);
      if (picked.size() == max_files || bytes + size > cap) break;
      picked.push_back({path, fs::path(source).filename() / fs::relative(path, source), size});
      bytes += size;
    }
  }
  return picked;
}

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_REAL_FILES_H_
