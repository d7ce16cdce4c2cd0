// The file access of the share exchange: writing a received chunk beneath the
// receiving folder, and reading a chunk of a shared file.
//
// Threads: any thread; each call opens and closes its own file.
#ifndef TALIQ_APP_FILEOPS_CORE_SHARE_FILES_H_
#define TALIQ_APP_FILEOPS_CORE_SHARE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::fileops {

// Writes `bytes` at `offset` into the file `relative` (a ConfinedEntry)
// beneath the existing folder `base`, making the file and its folders as
// needed. No symbolic link is followed on the way, so nothing outside `base`
// is reached. 0 on success, else the errno.
int WriteBeneath(const std::string& base, std::string_view relative, uint64_t offset,
                 std::string_view bytes);

// The size of the regular file `path` (links followed); -1 when there is
// none.
int64_t SharedFileSize(const std::string& path);

// Reads up to `length` bytes at `offset` of the regular file `path` into
// `out`. False when the file cannot be opened or read.
bool ReadShared(const std::string& path, uint64_t offset, uint32_t length, std::string& out);

// Whether a received file may be opened with its default application: not
// an executable file, a ".desktop" entry or a script (by its name or its
// "#!" start).
bool SafeToOpen(const std::string& path);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_SHARE_FILES_H_
