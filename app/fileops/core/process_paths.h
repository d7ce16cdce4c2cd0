// The path arithmetic of the file operations: where an item lands, how a
// renamed folder's contents are found again, the numbered names of copies
// into their own folder, and the confinement of the paths a contact sends.
//
// Paths are compared exactly (case-sensitive) and a prefix counts only when
// it ends at a path separator ("a/b" is a prefix of "a/b/c", never of
// "a/bc").
//
// Threads: pure functions, except MakeFolderBeneath, which writes the file
// system; any thread.
#ifndef TALIQ_APP_FILEOPS_CORE_PROCESS_PATHS_H_
#define TALIQ_APP_FILEOPS_CORE_PROCESS_PATHS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::fileops {

// Whether `prefix` begins `path` and ends there or at a separator of
// `path` ("/" or "\"). An empty prefix begins nothing.
bool IsPathPrefix(std::string_view path, std::string_view prefix);

// `path` with its leading `old_prefix` (see IsPathPrefix) replaced by
// `new_prefix`; nothing when `old_prefix` does not begin it. Later
// occurrences are left alone.
std::optional<std::string> ReplacePathPrefix(std::string_view path, std::string_view old_prefix,
                                             std::string_view new_prefix);

// Where an item lands: `original_destination` followed by `current_source`
// without its first `original_source`.size() characters (all of it when it
// is shorter); then the first entry of `original_links`, by position, that
// begins the result is replaced there by the entry of `changed_links` at the
// same position. Later entries are not tried.
std::string CombineSourceToDestination(std::string_view original_source,
                                       std::string_view current_source,
                                       std::string_view original_destination,
                                       const std::vector<std::string>& original_links,
                                       const std::vector<std::string>& changed_links);

// The folder part of `full_path` without its trailing separator; empty for a
// path without a folder.
std::string ExtractFilePathDropDelim(std::string_view full_path);

// `path` with " (n)" between its name and its extension (foundation's
// ExtractFileExt): "a/notes.md" and 2 give "a/notes (2).md", "a/Music" and 1
// give "a/Music (1)".
std::string NumberedName(std::string_view path, int64_t n);

// The entry path `entry` that a contact announced, checked for use beneath
// the receiving folder: relative, no empty, "." or ".." element with either
// separator, no NUL; "\" separators become "/". Nothing when it fails.
std::optional<std::string> ConfinedEntry(std::string_view entry);

// Makes the folders of `relative` (a ConfinedEntry) beneath the existing
// folder `base`, one element at a time, never following a symbolic link and
// never leaving `base`. 0 on success (also when they exist), else the errno.
int MakeFolderBeneath(const std::string& base, std::string_view relative);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_PROCESS_PATHS_H_
