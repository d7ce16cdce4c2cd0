#include "identity/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace taliq::identity {

std::unique_ptr<ProfileLock> ProfileLock::Share(const std::string& path, std::stop_token stop) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return nullptr;
  // An exclusive holder is a sign-out that ends within its encryption; poll instead of
  // blocking so that a stop request is still heard.
  std::mutex mutex;
  std::condition_variable_any never;
  for (;;) {
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return nullptr;
    std::unique_lock lock(mutex);
    if (never.wait_for(lock, stop, std::chrono::milliseconds(20), [] { return false; }) ||
        stop.stop_requested()) {
      return nullptr;
    }
  }
  return std::unique_ptr<ProfileLock>(new ProfileLock(std::move(fd)));
}

bool ProfileLock::TryExclusive() {
  if (fd_.get() < 0) return false;
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
  fd_ = platform::UniqueFd();
  return false;
}

}  // namespace taliq::identity
