/*
 * Works on adapter paths purely as text: splitting, mask matching, joining, and converting between
 * full URIs and paths below an address. The URI functions cut the scheme off before they collapse
 * doubled separators, since its own "//" would not survive that. Joining resolves "." and ".." by
 * segments and does not look at the disk; the one thing read from the system is the current
 * directory, for a relative local path without a base.
 */
#include "fs/adapter_paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/text_utf8.h"

namespace taliq {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Empty prefixes never match, as in the path code these rules come from.
bool BeginsWithNonEmpty(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && StartsWith(text, prefix);
}

// Makes a single pass and does not rescan its output, so replacing "//" by "/" turns "////" into
// "//". The search text must not be empty, as the position would then never advance.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool SameCharacter(std::string_view a, std::string_view b, bool case_sensitive) {
  if (a.size() != 1 || b.size() != 1 || case_sensitive) return a == b;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a[0]) == lower(b[0]);
}

// Appends to what an earlier call left, so a ".." in a path can remove a segment of its base; with
// nothing left to remove it is ignored. The segments are views, so the text must outlive them.
void AppendSegments(std::string_view text, std::vector<std::string_view>& segments) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view segment = text.substr(pos, end - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = end + 1;
  }
}

}  // namespace

// "/a/b" gives "/a" and "b", but a lone leading separator stays with the name: "/a" gives "" and
// "/a". The path must not be a view of either output, because folder is written before name is
// cut.
void SplitAdapterPath(std::string_view path, char separator, char separator2, std::string& folder,
                      std::string& name) {
  size_t pos = path.find_last_of(std::string{separator, separator2});
  if (pos == std::string_view::npos || pos == 0) {
    folder.clear();
    name = std::string(path);
    return;
  }
  folder = std::string(path.substr(0, pos));
  name = std::string(path.substr(pos + 1));
}

bool IsAbsoluteAdapterPath(std::string_view path, char separator, char separator2) {
  return !path.empty() && (path.front() == separator || path.front() == separator2);
}

bool NameMatchesFileMask(std::string_view name, std::string_view mask, bool case_sensitive) {
  // Needed apart from the general match, which would demand a dot for "*.*"; here that mask also
  // takes a name such as "README".
  if (mask == "*.*" || mask == "*") return true;
  const std::vector<std::string_view> n = CodePoints(name);
  const std::vector<std::string_view> m = CodePoints(mask);
  // Greedy match with one back-track point per "*": linear in practice and
  // never recursive, whatever the mask.
  size_t ni = 0, mi = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (ni < n.size()) {
    if (mi < m.size() && m[mi] == "*") {
      star = mi++;
      resume = ni;
    } else if (mi < m.size() && (m[mi] == "?" || SameCharacter(m[mi], n[ni], case_sensitive))) {
      ++mi;
      ++ni;
    } else if (star != std::string_view::npos) {
      // Lets the last "*" swallow one more character and retries. For "abcb" against "a*b", the
      // first "b" uses up the mask too early, so the star grows to "bc" and the final "b" matches.
      mi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == "*") ++mi;
  return mi == m.size();
}

std::string CollapseDoubledSeparators(std::string_view text) {
  return ReplaceAll(ReplaceAll(text, "//", "/"), "\\\\", "\\");
}

std::string AdjustUriPath(std::string_view path, std::string_view scheme, char separator,
                          std::string_view last_uri) {
  if (!BeginsWithNonEmpty(path, scheme)) return std::string(last_uri) + std::string(path);
  std::string rest = CollapseDoubledSeparators(path.substr(scheme.size()));
  std::string base(last_uri);
  if (BeginsWithNonEmpty(base, scheme)) base.erase(0, scheme.size());
  const std::string collapsed_base = CollapseDoubledSeparators(base);
  if (BeginsWithNonEmpty(rest, collapsed_base)) {
    // Cut what the path shares with the base in its collapsed form: cutting
    // the base's own length would eat characters of the path when the last
    // URI still holds doubled separators.
    std::string below = rest.substr(collapsed_base.size());
    if (!below.empty() && below.front() == separator) below.erase(0, 1);
    rest = base;
    if (rest.empty() || rest.back() != separator) rest.push_back(separator);
    rest += below;
  } else {
    rest = CollapseDoubledSeparators(rest);
  }
  const std::string single(1, separator);
  return std::string(scheme) + ReplaceAll(rest, single + single, single);
}

std::string AdjustUriRelativePath(std::string_view absolute_path, std::string_view scheme,
                                  std::string_view address) {
  if (!BeginsWithNonEmpty(absolute_path, scheme)) return std::string(absolute_path);
  std::string path(absolute_path.substr(scheme.size()));
  std::string_view a = address;
  if (BeginsWithNonEmpty(a, scheme)) a.remove_prefix(scheme.size());
  const std::string collapsed = CollapseDoubledSeparators(a);
  if (BeginsWithNonEmpty(path, collapsed)) path.erase(0, collapsed.size());
  // Drops a drive prefix of the form "/C:\", so "/C:\x\y" becomes "x\y".
  if (path.size() >= 4 && path[0] == '/' && path[2] == ':' && path[3] == '\\') path.erase(0, 4);
  return path;
}

// A leading "/" in path does not restart at the root: "/a/b" with "/../c" gives "/a/c". The result
// starts with "/" and has no trailing one unless it is the root itself.
std::string JoinAdapterPath(std::string_view base, std::string_view path) {
  std::vector<std::string_view> segments;
  AppendSegments(base, segments);
  AppendSegments(path, segments);
  std::string out;
  for (std::string_view s : segments) {
    out.push_back('/');
    out.append(s);
  }
  return out.empty() ? std::string("/") : out;
}

std::string LocalAdjustPath(std::string_view base, std::string_view path) {
  if (base.empty() && !StartsWith(path, "/")) {
    std::error_code ec;
    // On failure this overload returns an empty path instead of throwing, and the path is then
    // joined to the root.
    std::string cwd = std::filesystem::current_path(ec).string();
    return JoinAdapterPath(cwd, path);
  }
  return JoinAdapterPath(base, path);
}

}  // namespace taliq
