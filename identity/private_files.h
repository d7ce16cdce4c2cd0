// Whole-file reads and replacing writes of the profile's private files (mode 0600).
//
// Threads: no shared state; any thread.
#ifndef TALIQ_IDENTITY_PRIVATE_FILES_H_
#define TALIQ_IDENTITY_PRIVATE_FILES_H_

#include <optional>
#include <string>
#include <string_view>

namespace taliq::identity {

// The whole content of `path`; nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// The rest of the open file `fd` (which the caller keeps); nullopt on a read error.
std::optional<std::string> ReadRest(int fd);

// Puts `bytes` at `path` with mode 0600: written to a new file in the same folder, synced,
// renamed over `path`, and the folder synced, so a reader sees either the old or the whole new
// file. False (and `path` untouched) on any failure.
bool ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_PRIVATE_FILES_H_
