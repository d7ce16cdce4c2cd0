// Path and file-name helpers: splitting paths with "\" or "/" separators, cleaning file
// names, telling location texts apart, and removing a folder tree.
//
// Paths are UTF-8; separators and dots are ASCII, so splitting works on bytes and never
// cuts a code point.
//
// Thread safety: pure functions, apart from RemoveDirectoryCompletely, which touches the
// file system; callable from any thread.
#ifndef TALIQ_FOUNDATION_PATHS_H_
#define TALIQ_FOUNDATION_PATHS_H_

#include <string>
#include <string_view>

namespace taliq {

// The last element of `path` ("\" and "/" both separate). One trailing separator is
// ignored, unless the whole path is that one separator, which gives an empty text.
// "a/b/" gives "b", "/" gives "".
std::string ExtractFileName(std::string_view path);

// `path` without its last element (one trailing separator ignored first, as above),
// keeping the separator before that element. "a/b/" gives "a/", "b" gives "".
std::string ExtractFilePath(std::string_view path);

// The extension of the last element, from its last "." on; empty when it has no ".".
// "x.tar.gz" gives ".gz".
std::string ExtractFileExt(std::string_view path);

// Each of \ / : * ? " < > | replaced by "_".
std::string StripIllegalFileChars(std::string_view name);

// False for texts of fewer than 3 code points; true when `text` begins with "/", has ":" and
// "\" as its 2nd and 3rd characters (a drive), or holds "://" beginning within its first 15
// code points.
bool IsVirtualLocation(std::string_view text);

// `name` with ASCII capitals lowered and the partial-download prefix "sync_" removed.
std::string StripIncomplete(std::string_view name);

// Makes `folder` and its missing parents from the top down, each new one with mode 0700
// (the per-user folders are private); an existing folder is left as it is. Throws
// std::system_error ("Cannot make the folder <part>: <reason>") for the first part that
// can be neither made nor found as a folder, a file standing in the way included.
void MakePrivateFolder(std::string_view folder);

// Deletes `folder` with its content: every file (names beginning with "." included) and,
// recursively, every sub-folder whose name does not begin with "."; sub-folders whose name
// begins with "." stay, and the folder itself is removed only when it has become empty.
// Symbolic links are never followed: a link inside the tree is removed as a link, and a
// `folder` that is itself a link is removed as a link, leaving its target alone. Nothing
// happens when `folder` is empty or does not exist. Returns true when nothing is left at
// `folder` afterwards.
bool RemoveDirectoryCompletely(std::string_view folder);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_PATHS_H_
