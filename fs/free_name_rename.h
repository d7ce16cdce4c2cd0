// Renaming a finished download to its final name without ever replacing a file that stands
// there: when the name is taken, the first free " (N)" variant (N from 1) before the extension
// is used instead. Shared by the overlay's downloads and the BitTorrent client.
//
// Thread safety: no state; callable from any thread. Paths are UTF-8.
#ifndef TALIQ_FS_FREE_NAME_RENAME_H_
#define TALIQ_FS_FREE_NAME_RENAME_H_

#include <optional>
#include <string>

namespace taliq {

// Moves the file `from` to `stem` + `ext` in one step that cannot replace anything
// (RENAME_NOREPLACE, or a hard link and an unlink where the file system lacks it). When a file
// or folder stands there, tries `stem` + " (1)" + `ext`, " (2)" and so on. Returns the path
// taken; nullopt when the move failed for another reason than a taken name (errno tells why),
// `from` then staying where it was.
std::optional<std::string> RenameToFreeName(const std::string& from, const std::string& stem,
                                            const std::string& ext);

// The same for a whole wanted path, its extension being the last element's part from its last
// "." (none for a name whose only "." comes first).
std::optional<std::string> RenameToFreeName(const std::string& from, const std::string& wanted);

}  // namespace taliq

#endif  // TALIQ_FS_FREE_NAME_RENAME_H_
