// Temporary files that their writer holds while it writes them, so that a clean-up run by
// another program (the setup program's start-up recovery) can tell a file that is being
// written from one that a killed program left behind.
//
// The writer makes the file with mkstemps and keeps an exclusive flock on it until it has
// renamed or removed it; the clean-up removes a file only when it can take that lock itself.
// A clean-up that removed the file between its creation and the writer's lock is noticed by
// the writer, which then makes a new one.
//
// Thread safety: any thread; the lock belongs to the open descriptor, so it lasts until the
// descriptor is closed (also across the writer's rename of the file).
#ifndef TALIQ_PLATFORM_HELD_TEMP_FILE_H_
#define TALIQ_PLATFORM_HELD_TEMP_FILE_H_

#include <string>

#include "platform/unique_fd.h"

namespace taliq::platform {

// Makes a new file of mode 0600 from `pattern` (which ends in "XXXXXX" followed by
// `suffix_length` characters, as for mkstemps), locked exclusively for the caller. On success
// `pattern` holds the file's name; on failure the descriptor is -1 and errno tells why.
UniqueFd CreateHeldTempFile(std::string& pattern, int suffix_length);

// Removes the file at `path` unless a live process holds it (CreateHeldTempFile). True when
// the file is gone afterwards; a link or another non-regular entry is removed as it is.
bool RemoveUnlessHeld(const std::string& path);

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_HELD_TEMP_FILE_H_
