/*
 * Works out the per-user folders from the environment on each call, falling back step by step to
 * the home folder. BaseDir serves the XDG base folders and UserDir the user's own ones; both end
 * in HomeDir when nothing better is set. The one piece of shared state is the media libraries
 * folder, kept behind a mutex.
 */
#include "fs/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "foundation/paths.h"

namespace taliq::folders {
namespace {

std::string WithSlash(std::string folder) {
  // An empty text becomes "/", so the result is never empty.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// $HOME, else the account's home folder; no trailing "/".
std::string HomeDir() {
  std::string home = Env("HOME");
  if (home.empty()) {
    errno = 0;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
      // getpwuid_r returns 0 with a null `found` when the account has no entry; ENOENT then
      // supplies the text.
      throw FolderError(std::string("Cannot find the home folder: ") +
                        std::strerror(rc != 0 ? rc : ENOENT));
    }
    // pw_dir points into `buffer`, so the text is copied before the buffer goes away.
    home = found->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default under the home folder.
std::string BaseDir(const char* variable, const char* default_below_home) {
  std::string value = Env(variable);
  // A relative value is treated as if the variable were not set.
  if (!value.empty() && value.front() == '/') return value;
  return HomeDir() + "/" + default_below_home;
}

// The value of `key` in user-dirs.dirs (lines KEY="$HOME/Folder" or
// KEY="/abs/path"); empty when absent.
std::string UserDirsEntry(const std::string& key) {
  // When the file cannot be opened, the loop below reads nothing and the answer is empty, which
  // sends UserDir to its default.
  std::ifstream in(BaseDir("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // The "=" is part of the comparison, so a longer key that begins with `key` does not match.
    if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(start + key.size() + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      std::string rest = value.substr(5);
      // "$HOMEWORK/x" leaves "WORK/x", which does not start at the home folder, so the line is
      // skipped.
      if (!rest.empty() && rest.front() != '/') continue;
      // With the home /home/u, "$HOME/Music" gives "/home/u/Music". The loop goes on, so the last
      // usable line for a key wins.
      found = HomeDir() + rest;
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
  }
  return found;
}

std::string UserDir(const char* key, const char* default_name) {
  std::string value = Env(key);
  if (value.empty() || value.front() != '/') value = UserDirsEntry(key);
  if (value.empty()) value = HomeDir() + "/" + default_name;
  return WithSlash(value);
}

// `name` brings its own trailing "/", which is how these folders keep the rule that answers end in
// one.
std::string MadeBelowApplication(const char* name) {
  std::string folder = GetApplicationFolder() + name;
  MakeFolder(folder);
  return folder;
}

// A local static is set up on first use, even when threads race for it, so no start-up order
// matters.
std::mutex& MediaFolderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& MediaFolderValue() {
  static std::string value;
  return value;
}

}  // namespace

std::string GetHomeFolder() { return WithSlash(HomeDir()); }

std::string GetApplicationFolder() {
  // XDG_DATA_HOME may come with or without a final "/"; both "/data" and "/data/" give
  // "/data/Taliq/".
  return WithSlash(BaseDir("XDG_DATA_HOME", ".local/share")) + "Taliq/";
}

std::string GetApplicationCacheFolder() { return MadeBelowApplication("cache/"); }
std::string GetSyncFolder() { return MadeBelowApplication("sync/"); }
std::string GetTransactionsFolder() { return MadeBelowApplication("transactions/"); }
std::string GetRuntimeFolder() { return GetApplicationFolder() + "libraries/"; }
std::string GetProductFolder() { return GetApplicationFolder(); }

std::string GetDocumentsFolder() { return UserDir("XDG_DOCUMENTS_DIR", "Documents"); }
std::string GetDesktopFolder() { return UserDir("XDG_DESKTOP_DIR", "Desktop"); }
std::string GetImagesFolder() { return UserDir("XDG_PICTURES_DIR", "Pictures"); }
std::string GetAudioFolder() { return UserDir("XDG_MUSIC_DIR", "Music"); }
std::string GetVideoFolder() { return UserDir("XDG_VIDEOS_DIR", "Videos"); }
std::string GetDownloadFolder() { return UserDir("XDG_DOWNLOAD_DIR", "Downloads"); }
std::string GetCommonDataFolder() { return std::string(); }

void MakeFolder(std::string_view folder) {
  try {
    MakePrivateFolder(folder);
  } catch (const std::system_error& error) {
    // Callers then need to catch only FolderError, whether naming or making a folder failed.
    throw FolderError(error.what());
  }
}

std::string MediaLibrariesFolder() {
  std::lock_guard lock(MediaFolderMutex());
  // The returned copy is made while the lock is still held, so a concurrent
  // SetMediaLibrariesFolder cannot change it midway.
  return MediaFolderValue();
}

void SetMediaLibrariesFolder(std::string folder) {
  std::lock_guard lock(MediaFolderMutex());
  MediaFolderValue() = std::move(folder);
}

}  // namespace taliq::folders
