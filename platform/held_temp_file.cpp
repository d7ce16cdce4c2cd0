#include "platform/held_temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace taliq::platform {
namespace {

// A clean-up can remove a new file only in the moment before its writer locks it; a few new
// tries are plenty.
constexpr int kCreateTries = 16;

int LockExclusive(int fd, int flags) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | flags);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

UniqueFd CreateHeldTempFile(std::string& pattern, int suffix_length) {
  const std::string form = pattern;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    std::string name = form;
    UniqueFd fd(::mkstemps(name.data(), suffix_length));
    if (fd.get() < 0) return fd;
    struct stat held {};
    struct stat named {};
    if (LockExclusive(fd.get(), 0) != 0 || ::fstat(fd.get(), &held) != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      errno = error;
      return UniqueFd();
    }
    // Locked, and still the file of that name: no clean-up can take it any more.
    if (::lstat(name.c_str(), &named) == 0 && SameFile(held, named)) {
      pattern = std::move(name);
      return fd;
    }
  }
  errno = EAGAIN;
  return UniqueFd();
}

bool RemoveUnlessHeld(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat held {};
  if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
    if (fd.get() < 0 && errno == ENOENT) return true;
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
  }
  if (LockExclusive(fd.get(), LOCK_NB) != 0) return false;
  // The lock is ours: the file's writer has ended. Only that very file goes.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT;
  if (!SameFile(held, named)) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace taliq::platform
