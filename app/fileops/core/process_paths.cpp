/*
 * Works out paths as plain strings and, in MakeFolderBeneath, makes folders from them. The string
 * functions touch no disk and share the rule that a prefix must end at a separator. ConfinedEntry
 * turns a contact's path into "/"-separated elements, the form MakeFolderBeneath then walks one
 * open folder at a time.
 */
#include "app/fileops/core/process_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/paths.h"

namespace taliq::fileops {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Opens the folder `name` inside the folder `dir` without following a link
// and without leaving `dir`; -1 with errno on failure.
int OpenFolderBeneath(int dir, const std::string& name) {
  // Zeroed because openat2 refuses fields that are set without a meaning for the call.
  open_how how{};
  // O_PATH gives a handle that serves only as a starting point for mkdirat and the next open, so
  // the folder need not be readable.
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof(how)));
}

}  // namespace

bool IsPathPrefix(std::string_view path, std::string_view prefix) {
  if (prefix.empty() || path.size() < prefix.size()) return false;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  // The order matters: equal lengths are settled first, so the index below is in range. "a/b"
  // against "a/bc" looks at "c" and fails; "a/" against "a/bc" passes on its own separator.
  return path.size() == prefix.size() || IsSeparator(prefix.back()) ||
         IsSeparator(path[prefix.size()]);
}

std::optional<std::string> ReplacePathPrefix(std::string_view path, std::string_view old_prefix,
                                             std::string_view new_prefix) {
  if (!IsPathPrefix(path, old_prefix)) return std::nullopt;
  std::string result(new_prefix);
  // The rest is appended as it stands, so both prefixes should end alike: "a/b/c" with "a/b" and
  // "x" gives "x/c", but with "a/b/" and "x" it gives "xc".
  result.append(path.substr(old_prefix.size()));
  return result;
}

// Example: source "/src/", item "/src/docs/a.txt" and destination "/dst/" give "/dst/docs/a.txt";
// a link changed from "/dst/docs" to "/dst/docs (1)" makes it "/dst/docs (1)/a.txt".
std::string CombineSourceToDestination(std::string_view original_source,
                                       std::string_view current_source,
                                       std::string_view original_destination,
                                       const std::vector<std::string>& original_links,
                                       const std::vector<std::string>& changed_links) {
  std::string result(original_destination);
  // Only lengths are compared, and the test keeps substr from throwing on a shorter item.
  if (current_source.size() >= original_source.size()) {
    result.append(current_source.substr(original_source.size()));
  }
  for (size_t i = 0; i < original_links.size() && i < changed_links.size(); ++i) {
    if (std::optional<std::string> changed =
            ReplacePathPrefix(result, original_links[i], changed_links[i])) {
      return *changed;
    }
  }
  return result;
}

std::string ExtractFilePathDropDelim(std::string_view full_path) {
  std::string folder = ExtractFilePath(full_path);
  if (!folder.empty()) folder.pop_back();
  return folder;
}

std::string NumberedName(std::string_view path, int64_t n) {
  const std::string ext = ExtractFileExt(path);
  std::string result(path.substr(0, path.size() - ext.size()));
  result += " (" + std::to_string(n) + ")";
  result += ext;
  return result;
}

std::optional<std::string> ConfinedEntry(std::string_view entry) {
  if (entry.empty() || IsSeparator(entry.front())) return std::nullopt;
  std::string result;
  size_t start = 0;
  // "<=" gives a trailing separator its empty last element: "docs\a\" yields "docs", "a", then the
  // end, and returns "docs/a". In "a//b" the empty element is not at the end and is refused.
  while (start <= entry.size()) {
    size_t end = start;
    while (end < entry.size() && !IsSeparator(entry[end])) ++end;
    const std::string_view element = entry.substr(start, end - start);
    // A trailing separator ends the path; any other empty element is refused.
    if (element.empty() && end == entry.size() && !result.empty()) break;
    if (element.empty() || element == "." || element == "..") return std::nullopt;
    // A C string would end at the NUL, so the path used would differ from the one checked.
    if (element.find('\0') != std::string_view::npos) return std::nullopt;
    if (!result.empty()) result += '/';
    result.append(element);
    start = end + 1;
  }
  return result;
}

int MakeFolderBeneath(const std::string& base, std::string_view relative) {
  int dir = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  size_t start = 0;
  int error = 0;
  while (start < relative.size() && error == 0) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string name(relative.substr(start, end - start));
    // An existing name is accepted here whatever it is; a file or a link is then refused by the
    // open below.
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
      error = errno;
      break;
    }
    const int next = OpenFolderBeneath(dir, name);
    if (next < 0) {
      error = errno;
      break;
    }
    ::close(dir);
    // `dir` holds exactly one open handle at the end of each round, which the close after the loop
    // relies on.
    dir = next;
    start = end + 1;
  }
  ::close(dir);
  return error;
}

}  // namespace taliq::fileops
