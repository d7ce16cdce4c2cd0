// The private folder that holds the decrypted copies of encrypted items the
// user opens from a file window.
//
// The folder is "taliq-decrypted" under $XDG_RUNTIME_DIR, else under the
// application cache folder; it is made with mode 0700 and opened without
// following a link, and is refused unless it is a folder of this user with
// no access for others. Each copy is made inside it as a new 0600 file
// (O_EXCL, no link followed); a copy of the same name from an earlier choice
// is replaced. The shared temporary folder is never used.
//
// Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_PRIVATE_COPIES_H_
#define TALIQ_APP_WINDOWS_PRIVATE_COPIES_H_

#include <string>
#include <string_view>

namespace taliq::windows {

// The folder's path (without a trailing "/"); it may not exist yet.
std::string PrivateCopiesFolder();

// Writes `bytes` as the copy named `file_name` (its last path element) and
// returns its full path; on failure returns "" and sets `error`.
std::string SavePrivateCopy(std::string_view file_name, std::string_view bytes,
                            std::string& error);

// Removes every copy, and the decrypted copies of downloaded items
// (fileops::ClearDecryptedDownloads) (sign-out, exit, and the leftovers at
// start).
void ClearPrivateCopies();

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_PRIVATE_COPIES_H_
