/*
 * Builds the volume table from the environment, the password database and the file system, and
 * maps relative paths through it. The table comes from volumes(), which keeps nothing between
 * calls; ResolveVolumePath first reduces its input to clean elements, then looks the first one up
 * in a fresh table. Folders that cannot be read simply add no entries.
 */
#include "platform/volumes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace taliq::platform {
namespace {

// A lone "/" stays as it is, while "/home/a//" becomes "/home/a".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An unset or empty HOME falls back to the password database; an empty result makes volumes()
// leave out "Home".
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return WithoutTrailingSlash(home);
  }
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return WithoutTrailingSlash(pw->pw_dir);
  }
  return {};
}

std::string UserName() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return {};
}

// The sub-folders of `folder` in name order; with `mounts_only`, only those
// on another device than `folder` itself, which is what a mount point is.
std::vector<Volume> SubFolders(const std::string& folder, bool mounts_only) {
  std::vector<Volume> found;
  struct stat parent;
  if (stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) return found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    struct stat st;
    const std::string path = entry.path().string();
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A plain folder shares its parent's device number; a mounted file system has its own.
    if (mounts_only && st.st_dev == parent.st_dev) continue;
    found.push_back({entry.path().filename().string(), path});
  }
  std::sort(found.begin(), found.end(),
            [](const Volume& a, const Volume& b) { return a.name < b.name; });
  return found;
}

}  // namespace

std::vector<Volume> volumes() {
  if (const char* root = std::getenv("TALIQ_VOLUMES_ROOT"); root != nullptr && *root != '\0') {
    return SubFolders(WithoutTrailingSlash(root), false);
  }
  std::vector<Volume> table;
  if (std::string home = HomeFolder(); !home.empty()) table.push_back({"Home", home});
  const std::string user = UserName();
  // The name becomes one path element below the base folders, so a "/" or ".." in it would list
  // some other folder.
  if (user.empty() || user.find('/') != std::string::npos || user == "." || user == "..") {
    return table;
  }
  for (const std::string base : {"/media/", "/run/media/"}) {
    for (Volume& volume : SubFolders(base + user, true)) {
      // The first entry keeps the name: a mount called "Home" is dropped in favour of the home
      // folder.
      const bool known = std::any_of(table.begin(), table.end(),
                                     [&](const Volume& v) { return v.name == volume.name; });
      if (!known) table.push_back(std::move(volume));
    }
  }
  return table;
}

std::optional<std::string> ResolveVolumePath(std::string_view relative) {
  std::vector<std::string_view> elements;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    std::string_view element = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    // "Home/a/../b" becomes "Home/b", but "Home/.." is refused because the volume name must stay
    // as first element.
    if (element == "..") {
      // Going above the volume's own folder is refused, not clamped.
      if (elements.size() <= 1) return std::nullopt;
      elements.pop_back();
      continue;
    }
    elements.push_back(element);
  }
  if (elements.empty()) return std::nullopt;
  for (const Volume& volume : volumes()) {
    if (volume.name != elements.front()) continue;
    std::string path = volume.path;
    // Starts at 1 because the volume's path replaces element 0. The result is built from text
    // alone and need not exist.
    for (size_t i = 1; i < elements.size(); ++i) {
      path += '/';
      path += elements[i];
    }
    return path;
  }
  return std::nullopt;
}

}  // namespace taliq::platform
