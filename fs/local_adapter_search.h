// Directory search over local folders: the entries of a folder whose names
// match a file mask, with the attribute bits of adapter_types.h, filtered by
// an attribute set the way the runtime's searches have always filtered.
//
// Names are matched by NameMatchesFileMask ignoring ASCII case; a last path
// element without "*" or "?" names one entry exactly. "." and ".." are never
// returned. Symbolic links are reported with kAttrSymLink; their folder bit,
// size and time are those of their target (a dangling link is a plain entry
// of size 0).
//
// Thread safety: reads the file system only; callable from any thread.
#ifndef TALIQ_FS_LOCAL_ADAPTER_SEARCH_H_
#define TALIQ_FS_LOCAL_ADAPTER_SEARCH_H_

#include <cstdint>
#include <string>
#include <vector>

namespace taliq {

struct LocalSearchEntry {
  std::string name;
  int32_t attr = 0;
  int64_t size = 0;
  int64_t modified = 0;  // Unix seconds
  int64_t accessed = 0;  // Unix seconds
  int64_t changed = 0;   // Unix seconds of the last status change

  bool is_directory() const;
  bool is_symlink() const;
};

// Every attribute bit: no entry is filtered out.
inline constexpr int32_t kSearchAnyFile = 0x3F | 0x400;

struct LocalSearchResult {
  std::vector<LocalSearchEntry> entries;
  // 0 when the folder could be searched; else the errno of the failure
  // (ENOENT also when a name without wildcards names nothing).
  int error = 0;
};

// Searches `pattern`, a folder path followed by "/" and a mask. An entry
// that carries the hidden, volume-label or folder bit is returned only when
// `attr_filter` holds that bit too; other entries always are.
LocalSearchResult LocalSearch(const std::string& pattern, int32_t attr_filter);

// The one entry at `path` itself (no mask), whatever its attributes; error
// ENOENT or ENOTDIR when there is none.
LocalSearchResult LocalLookup(const std::string& path);

}  // namespace taliq

#endif  // TALIQ_FS_LOCAL_ADAPTER_SEARCH_H_
