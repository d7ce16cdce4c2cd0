/*
 * Writes decrypted bytes to files inside one per-user folder and empties that folder again. A save
 * cuts the name down to its last element, gets a checked descriptor from OpenFolder, and then
 * removes, creates and cleans up relative to that descriptor, so the folder that passed the checks
 * is the one written to. Clearing opens the folder on its own and does not create it when it is
 * missing. A failed save gives an empty path and sets the error text, while clearing reports
 * nothing.
 */
#include "app/windows/private_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/fileops/core/download_cache.h"
#include "fs/folders.h"
#include "platform/unique_fd.h"

namespace taliq::windows {
namespace {

constexpr char kFolderName[] = "taliq-decrypted";

// Opens the folder, making it first when missing; -1 unless it is a real
// folder (no link) of this user that only this user can reach.
platform::UniqueFd OpenFolder(std::string& error) {
  const std::string path = PrivateCopiesFolder();
  // EEXIST is accepted because the folder outlives a single save. Whatever already stands at the
  // path is judged by the open and fstat steps below.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "Cannot create " + path + ": " + std::strerror(errno);
    return platform::UniqueFd();
  }
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    error = "Cannot open " + path + ": " + std::strerror(errno);
    return platform::UniqueFd();
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    error = path + " is not a private folder of this user";
    return platform::UniqueFd();
  }
  // A folder that is too open is narrowed, not refused: mode 0755 & 0077 leaves 0055, so it is set
  // to 0700, while 0700 leaves 0 and needs no change.
  if ((info.st_mode & 0077) != 0 && fchmod(fd.get(), 0700) != 0) {
    error = "Cannot restrict " + path + ": " + std::strerror(errno);
    return platform::UniqueFd();
  }
  return fd;
}

}  // namespace

std::string PrivateCopiesFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR counts as unset. Trailing slashes are cut so that "/run/user/1000/"
  // gives "/run/user/1000/taliq-decrypted".
  std::string base = runtime != nullptr && runtime[0] == '/' ? std::string(runtime)
                                                             : folders::GetApplicationCacheFolder();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + kFolderName;
}

std::string SavePrivateCopy(std::string_view file_name, std::string_view bytes,
                            std::string& error) {
  // Only the last element is kept, so "a/b/report.pdf" becomes "report.pdf" and cannot lead out of
  // the folder. A name that ends in "/" becomes empty and is refused below.
  const size_t slash = file_name.find_last_of('/');
  const std::string name(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") {
    error = "The decrypted item has no usable name";
    return std::string();
  }
  platform::UniqueFd folder = OpenFolder(error);
  if (folder.get() < 0) return std::string();
  // An earlier copy of the same item is ours to replace.
  if (unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    error = "Cannot replace " + name + ": " + std::strerror(errno);
    return std::string();
  }
  // With O_EXCL the call fails if something takes the name again after the unlink above, instead
  // of writing into it.
  platform::UniqueFd file(openat(folder.get(), name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    error = "Cannot create " + name + ": " + std::strerror(errno);
    return std::string();
  }
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so each pass continues after those already stored.
    const ssize_t n = write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "Cannot write " + name + ": " + std::strerror(errno);
      unlinkat(folder.get(), name.c_str(), 0);
      return std::string();
    }
    written += static_cast<size_t>(n);
  }
  // EINVAL means that the file does not support syncing and is tolerated. Any other failure
  // removes the copy, so no half-stored file stays behind.
  if (fsync(file.get()) != 0 && errno != EINVAL) {
    error = "Cannot write " + name + ": " + std::strerror(errno);
    unlinkat(folder.get(), name.c_str(), 0);
    return std::string();
  }
  return PrivateCopiesFolder() + "/" + name;
}

void ClearPrivateCopies() {
  // The decrypted copies of downloaded items are as private as these.
  fileops::ClearDecryptedDownloads();
  const std::string path = PrivateCopiesFolder();
  platform::UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return;
  // closedir also closes the descriptor that the listing was opened on. The listing gets a
  // duplicate, and `folder` stays valid for the unlinkat calls.
  const int listing = dup(folder.get());
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unlinkat(folder.get(), name.c_str(), 0);
  }
  closedir(dir);
}

}  // namespace taliq::windows
