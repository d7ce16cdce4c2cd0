// UniqueFd: sole owner of a file descriptor, closed when the owner goes.
//
// Thread safety: like any value type; one owner per descriptor.
#ifndef TALIQ_PLATFORM_UNIQUE_FD_H_
#define TALIQ_PLATFORM_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace taliq::platform {

class UniqueFd {
 public:
  // Takes ownership of `fd`; -1 holds nothing.
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Gives up ownership without closing; the caller closes the result.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and returns close()'s result, so that a failed write-back
  // that close reports is not lost. Holds nothing afterwards.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_UNIQUE_FD_H_
