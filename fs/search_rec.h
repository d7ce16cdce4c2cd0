// TAdvancedSearchRec: one entry of a folder listing, as the file windows and
// the folder listing thread receive it from an adapter.
//
// Thread safety: a plain value; callable from any thread.
#ifndef TALIQ_FS_SEARCH_REC_H_
#define TALIQ_FS_SEARCH_REC_H_

#include <cstdint>
#include <string>

namespace taliq {

struct TAdvancedSearchRec {
  bool isDirectory = false;
  // The folder may be opened further; each adapter says what it sets.
  bool hasSubfolders = false;
  // The entry's path or name (UTF-8); each adapter says which.
  std::string Path;
  // Attribute bits; 0 where an adapter has none.
  int32_t Attr = 0;
  // Size in bytes; 0 for folders.
  int64_t Size = 0;
  // Time of the entry; 0 where an adapter has none.
  uint32_t Time = 0;

  bool operator==(const TAdvancedSearchRec&) const = default;
};

}  // namespace taliq

#endif  // TALIQ_FS_SEARCH_REC_H_
