// Whole-file reads and crash-safe whole-file writes for small files (the
// updater's "version.ini" and "update.xml", INI files), and a crash-safe copy
// and a comparison in steps for large ones (the setup program's own copy).
//
// A write goes to a temporary file made with mkstemps next to the target, is
// flushed to disk, and replaces the target by rename, so a reader sees either
// the old or the new content, never a mix.
//
// Thread safety: any thread; concurrent writers of one path leave one of
// their contents.
#ifndef TALIQ_FOUNDATION_ATOMIC_FILE_H_
#define TALIQ_FOUNDATION_ATOMIC_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taliq {

// Replaces the file at `path` by `bytes` (mode 0600). Returns false, leaving
// the old file as it was, when any step fails.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Replaces the file at `to` by a copy of the regular file `from` (mode
// 0600), which the kernel copies without it passing through this program's
// memory. Returns false, leaving the old file as it was, when any step fails.
bool CopyFileAtomically(const std::string& from, const std::string& to);

// Whether the regular files at `a` and `b` hold the same bytes, compared in
// steps; false when either cannot be read.
bool SameFileContent(const std::string& a, const std::string& b);

// The content of the regular file at `path`; nothing when it cannot be read
// or holds more than `limit` bytes.
std::optional<std::string> ReadWholeFile(const std::string& path, uint64_t limit);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_ATOMIC_FILE_H_
