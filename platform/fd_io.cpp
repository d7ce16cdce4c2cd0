/*
 * Loops over write calls until the view is empty, so empty data succeeds without a system call.
 */
#include "platform/fd_io.h"

#include <errno.h>
#include <unistd.h>

namespace taliq::platform {

bool PwriteAll(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 also fails, since retrying might never progress.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    // After 4 of 10 bytes at offset 100, 6 remain for 104.
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace taliq::platform
