#include "tests/support/build_paths.h"

#include <deque>
#include <mutex>
#include <string>

#include "tests/support/build_folders.h"

namespace taliq::test {
namespace {

// Joined paths are kept for the life of the process, so callers may hold
// them as plain C strings (argument vectors, library names).
const char* Keep(std::string_view folder, std::string_view relative) {
  static std::mutex mutex;
  static std::deque<std::string> kept;
  std::string path(folder);
  if (!relative.empty()) {
    path += '/';
    path += relative;
  }
  std::lock_guard lock(mutex);
  for (const std::string& known : kept) {
    if (known == path) return known.c_str();
  }
  return kept.emplace_back(std::move(path)).c_str();
}

}  // namespace

const char* BuildPath(std::string_view relative) { return Keep(kBuildFolder, relative); }

const char* SourcePath(std::string_view relative) { return Keep(kSourceFolder, relative); }

}  // namespace taliq::test
