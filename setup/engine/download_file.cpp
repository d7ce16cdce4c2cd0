#include "setup/engine/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace taliq::setup {

DownloadFile::DownloadFile(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)) {}

bool DownloadFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  while (size_ - started_ >= kFlushStep) {
    // Start the new step, then wait for the one before it, which has had a
    // whole step's time to get written. Failures here only cost speed:
    // Finish's fdatasync reports what did not reach the disk.
    ::sync_file_range(fd_.get(), static_cast<off_t>(started_), kFlushStep, SYNC_FILE_RANGE_WRITE);
    if (started_ >= kFlushStep) {
      ::sync_file_range(
          fd_.get(), static_cast<off_t>(started_ - kFlushStep), kFlushStep,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    started_ += kFlushStep;
  }
  return true;
}

bool DownloadFile::Finish() {
  const bool synced = ::fdatasync(fd_.get()) == 0;
  return ::close(fd_.release()) == 0 && synced;
}

}  // namespace taliq::setup
