// Where decrypted copies of downloaded encrypted items are kept.
//
// Each copy lies in a folder of its own, named after the full source path of
// the item it was decrypted from (the identity store's cache name of that
// path), under its name before encryption: two items of the same plain name
// keep two copies, and the program that opens a copy sees its real name.
// The copies are plain text of the user's private files, so they go with
// the session (sign-out, exit) and whatever a start finds.
//
// Threads: any thread; the folder is only read or removed.
#ifndef TALIQ_APP_FILEOPS_CORE_DOWNLOAD_CACHE_H_
#define TALIQ_APP_FILEOPS_CORE_DOWNLOAD_CACHE_H_

#include <string>

namespace taliq::fileops {

// The application cache folder + "decrypted/"; not made.
std::string DecryptedDownloadsFolder();

// The path of the decrypted copy of the item whose source path has the
// cache name `source_key`, for its name before encryption `plain_name` (a
// last path element; "", "." and ".." become "plain"). Not made.
std::string DecryptedDownloadPath(const std::string& source_key, const std::string& plain_name);

// Removes every decrypted copy. Links are removed, never followed.
void ClearDecryptedDownloads();

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_DOWNLOAD_CACHE_H_
