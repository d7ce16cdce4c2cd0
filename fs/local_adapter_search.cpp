/*
 * Turns a path or a folder pattern into a list of described entries plus an errno. Both public
 * searches fill in an entry's name first and then have it described from lstat and stat, since the
 * hidden bit is derived from the name. LocalSearch goes on to drop entries by attribute and sort
 * the rest, while LocalLookup returns its single entry unfiltered. No state is kept between calls.
 */
#include "fs/local_adapter_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "fs/adapter_paths.h"
#include "fs/adapter_types.h"

namespace taliq {
namespace {

// The read-only and link bits are left out of this set, so they can never keep an entry out of a
// result.
constexpr int32_t kFilteredBits = kAttrHidden | kAttrVolumeLabel | kAttrDirectory;

// Fills `entry` from the entry at `path`; false when it has vanished.
bool Describe(const std::string& path, LocalSearchEntry& entry) {
  // lstat sees the link itself; a stat here would report only the target, and links could no
  // longer be told apart.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  int32_t attr = 0;
  if (S_ISLNK(st.st_mode)) {
    attr |= kAttrSymLink;
    struct stat target;
    if (stat(path.c_str(), &target) == 0) {
      st = target;
    } else {
      // A dangling link keeps the times of the link itself, but its lstat size is the length of
      // the stored target path, so it is zeroed.
      st.st_size = 0;
    }
  }
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if (!entry.name.empty() && entry.name.front() == '.') attr |= kAttrHidden;
  // Looks at the owner's write bit alone, not at whether this process may write.
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  entry.attr = attr;
  entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  entry.modified = st.st_mtim.tv_sec;
  entry.accessed = st.st_atim.tv_sec;
  entry.changed = st.st_ctim.tv_sec;
  return true;
}

bool Admitted(const LocalSearchEntry& entry, int32_t attr_filter) {
  // For example, a hidden folder searched with only kAttrDirectory leaves kAttrHidden over, so the
  // result is nonzero and the entry is rejected.
  return (entry.attr & kFilteredBits & ~attr_filter) == 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

LocalSearchResult LocalLookup(const std::string& path) {
  LocalSearchResult result;
  LocalSearchEntry entry;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // "/a/b//" has become "/a/b" here and gives the name "b". For "/" the name is empty, which
  // Describe allows for.
  size_t slash = trimmed.rfind('/');
  entry.name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (trimmed.empty() || !Describe(trimmed, entry)) {
    result.error = trimmed.empty() ? ENOENT : errno;
    return result;
  }
  result.entries.push_back(std::move(entry));
  return result;
}

bool LocalSearchEntry::is_directory() const { return (attr & kAttrDirectory) != 0; }

bool LocalSearchEntry::is_symlink() const { return (attr & kAttrSymLink) != 0; }

LocalSearchResult LocalSearch(const std::string& pattern, int32_t attr_filter) {
  LocalSearchResult result;
  size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : pattern.substr(0, slash);
  const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  const std::string prefix = folder == "/" ? "/" : folder + "/";

  if (mask.find_first_of("*?") == std::string::npos) {
    LocalSearchEntry entry;
    entry.name = mask;
    if (mask.empty() || mask == "." || mask == ".." || !Describe(prefix + mask, entry)) {
      // errno still belongs to the lstat in Describe, because the name tests before it make no
      // system call.
      result.error = mask.empty() || mask == "." || mask == ".." ? ENOENT : errno;
      return result;
    }
    // An entry that exists but is filtered out gives an empty list with error 0, unlike a missing
    // one.
    if (Admitted(entry, attr_filter)) result.entries.push_back(std::move(entry));
    return result;
  }

  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) {
    result.error = errno;
    return result;
  }
  while (dirent* d = readdir(dir.get())) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (!NameMatchesFileMask(name, mask, false)) continue;
    LocalSearchEntry entry;
    entry.name = std::move(name);
    // An entry deleted between readdir and lstat is skipped and does not fail the search.
    if (!Describe(prefix + entry.name, entry)) continue;
    if (Admitted(entry, attr_filter)) result.entries.push_back(std::move(entry));
  }
  // Directory order is arbitrary; name order keeps listings and the "first"
  // entry of a search the same from run to run.
  std::sort(result.entries.begin(), result.entries.end(),
            [](const LocalSearchEntry& a, const LocalSearchEntry& b) { return a.name < b.name; });
  return result;
}

}  // namespace taliq
