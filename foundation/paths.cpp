/*
 * Splits path texts, cleans names, and makes or empties folder trees. The splitting calls return
 * new strings and share one rule for a trailing separator, so file name, folder and extension
 * agree on what the last element is. Removal settles what stands at the top path, then hands an
 * open descriptor to a recursive helper that works relative to it, and a final rmdir decides the
 * result.
 */
#include "foundation/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "foundation/text_clean.h"
#include "foundation/text_utf8.h"

namespace taliq {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// `path` with one trailing separator dropped, unless it is that separator alone.
std::string_view DropTrailingSeparator(std::string_view path) {
  // Only one separator goes, so "a//" becomes "a/" and its last element is empty.
  if (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

// Offset just past the last separator of `path` (0 when there is none).
size_t ElementStart(std::string_view path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? 0 : pos + 1;
}

// Empties the folder open at `dir_fd` under the rules of RemoveDirectoryCompletely. Takes
// ownership of `dir_fd`.
void ClearFolder(int dir_fd) {
  DIR* dir = fdopendir(dir_fd);
  // When fdopendir fails the descriptor still belongs to this function; once it succeeds, closedir
  // closes it.
  if (dir == nullptr) {
    close(dir_fd);
    return;
  }
  // All names are read before anything is deleted, because removing entries while readdir runs may
  // change what it still returns.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const std::string& name : names) {
    struct stat info {};
    if (fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) {
      unlinkat(dir_fd, name.c_str(), 0);
      continue;
    }
    if (name.starts_with('.')) continue;
    // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the fstatat.
    const int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    ClearFolder(sub);
    unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);  // fails, as it should, when not empty
  }
  closedir(dir);
}

}  // namespace

std::string ExtractFileName(std::string_view path) {
  path = DropTrailingSeparator(path);
  return std::string(path.substr(ElementStart(path)));
}

std::string ExtractFilePath(std::string_view path) {
  path = DropTrailingSeparator(path);
  return std::string(path.substr(0, ElementStart(path)));
}

std::string ExtractFileExt(std::string_view path) {
  const std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  // A name such as ".profile" is all extension, since its only dot is at 0.
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string StripIllegalFileChars(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

bool IsVirtualLocation(std::string_view text) {
  if (CodePointCount(text) < 3) return false;
  if (text[0] == '/') return true;
  const size_t second = CodePointOffset(text, 1);  // three code points: second + 1 < size
  if (text[second] == ':' && text[second + 1] == '\\') return true;
  const size_t pos = text.find("://");
  return pos != std::string_view::npos && CodePointCount(text.substr(0, pos)) < 15;
}

std::string StripIncomplete(std::string_view name) {
  // Lowering comes first, so "Sync_Song.MP3" also loses its prefix and gives "song.mp3".
  std::string lower = AsciiLower(name);
  if (lower.starts_with("sync_")) lower.erase(0, 5);
  return lower;
}

bool RemoveDirectoryCompletely(std::string_view folder) {
  // An empty text would become "/" once a separator is appended: never clear the root that way.
  if (folder.empty()) return false;
  // Trailing slashes must go before lstat, which would otherwise follow a link named "link/" to
  // its target.
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return true;
  if (S_ISLNK(info.st_mode)) return unlink(path.c_str()) == 0;
  if (!S_ISDIR(info.st_mode)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  ClearFolder(fd);
  return rmdir(path.c_str()) == 0;
}

void MakePrivateFolder(std::string_view folder) {
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Starting at 1 skips a leading "/": for "/a/b" the parts made are "/a" at 2 and "/a/b" at 4.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    // Saved because the stat below may overwrite errno.
    const int error = errno;
    struct stat info {};
    if (stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    throw std::system_error(error, std::generic_category(), "Cannot make the folder " + part);
  }
  // mkdir reports EEXIST for a file too.
  struct stat info {};
  // An empty path skips both the loop and this check, so nothing is made or thrown.
  if (!path.empty() && (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    throw std::system_error(ENOTDIR, std::generic_category(), "Cannot make the folder " + path);
  }
}

}  // namespace taliq
