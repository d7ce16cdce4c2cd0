/*
 * Serves reads from a file by absolute offset with pread, keeping its own position. Small reads go
 * through the window, larger ones straight to the file; both then advance the position by what was
 * actually delivered.
 */
#include "library/media/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace taliq {

bool MediaFile::Open(const std::string& path) {
  Close();
  // O_NONBLOCK keeps the open itself from waiting on a pipe without a writer; the fstat check then
  // turns such a file away.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  fd_ = std::move(fd);
  size_ = st.st_size;
  position_ = 0;
  failed_ = false;
  window_size_ = 0;
  return true;
}

void MediaFile::Close() {
  fd_ = platform::UniqueFd();
  size_ = 0;
  position_ = 0;
  window_size_ = 0;
}

void MediaFile::Seek(int64_t position) {
  if (position < 0) {
    failed_ = true;
    position = 0;
  }
  position_ = position;
}

size_t MediaFile::ReadAt(char* out, size_t count, int64_t at) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_.get(), out + done, count - done, at + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      break;
    }
    // End of file: the short count is returned without marking the stream failed.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t MediaFile::Read(void* buffer, size_t count) {
  if (!IsOpen() || count == 0) return 0;
  auto* out = static_cast<char*>(buffer);
  size_t done;
  // From 4096 bytes on the window would save little, so it is bypassed and keeps its contents.
  if (count >= window_.size() / 2) {
    done = ReadAt(out, count, position_);
  } else {
    const bool inside = position_ >= window_start_ &&
                        position_ + static_cast<int64_t>(count) <= window_start_ + static_cast<int64_t>(window_size_);
    if (!inside) {
      window_start_ = position_;
      window_size_ = ReadAt(window_.data(), window_.size(), position_);
    }
    const int64_t offset = position_ - window_start_;
    const int64_t held = static_cast<int64_t>(window_size_) - offset;
    // Near the end of the file the refilled window is short, so the copy is limited to what it
    // holds, possibly nothing.
    done = held <= 0 ? 0 : std::min(count, static_cast<size_t>(held));
    if (done) std::memcpy(out, window_.data() + offset, done);
  }
  position_ += static_cast<int64_t>(done);
  return done;
}

std::string MediaFile::ReadPadded(size_t count) {
  std::string data(count, '\0');
  Read(data.data(), count);
  return data;
}

}  // namespace taliq
