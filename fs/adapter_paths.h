// Path helpers of the storage adapters: splitting, absolute-path test, file
// name masks, the URI forms of adapter paths and the local path join.
//
// Texts are UTF-8; separators are single ASCII characters.
//
// Thread safety: pure functions, apart from LocalAdjustPath, which reads the
// process's current folder; callable from any thread.
#ifndef TALIQ_FS_ADAPTER_PATHS_H_
#define TALIQ_FS_ADAPTER_PATHS_H_

#include <string>
#include <string_view>

namespace taliq {

// Splits `path` at its last `separator` or `separator2`, which belongs to
// neither part. With no separator, or when the only one is the first
// character, `folder` is empty and `name` is the whole text.
void SplitAdapterPath(std::string_view path, char separator, char separator2, std::string& folder,
                      std::string& name);

// True when `path` is not empty and begins with either separator.
bool IsAbsoluteAdapterPath(std::string_view path, char separator, char separator2);

// Whether `name` matches the file-name mask: "*" stands for any run of
// characters, "?" for one character, everything else for itself (ASCII
// letters ignoring case unless `case_sensitive`). "*.*" and "*" match every
// name, also one without a dot.
bool NameMatchesFileMask(std::string_view name, std::string_view mask, bool case_sensitive);

// `text` with every "//" replaced by "/" and every doubled backslash by one
// backslash, in one pass from the left.
std::string CollapseDoubledSeparators(std::string_view text);

// The full URI of `path` on an adapter with scheme `scheme` and primary
// separator `separator`, when the facade's last listed URI is `last_uri`. A
// path that does not begin with the scheme is appended to `last_uri` as it
// is; otherwise the doubled separators collapse and a path below the last
// URI is joined to it with one separator.
std::string AdjustUriPath(std::string_view path, std::string_view scheme, char separator,
                          std::string_view last_uri);

// The path of `absolute_path` below the adapter's `address` (both with the
// scheme `scheme`); a path without the scheme comes back unchanged. A leading
// "/X:\" (a drive) is cut off.
std::string AdjustUriRelativePath(std::string_view absolute_path, std::string_view scheme,
                                  std::string_view address);

// Joins `base` and `path` at "/": "." segments go, ".." takes the segment
// before it along, and the result is "/" followed by the segments, without a
// trailing "/".
std::string JoinAdapterPath(std::string_view base, std::string_view path);

// The local adapter's path form: JoinAdapterPath of `base` and `path`; with
// an empty `base`, a `path` that does not begin with "/" is joined to the
// process's current folder.
std::string LocalAdjustPath(std::string_view base, std::string_view path);

}  // namespace taliq

#endif  // TALIQ_FS_ADAPTER_PATHS_H_
