/*
 * Reads and writes bytes at a position that each stream keeps for itself, over memory or a regular
 * file. The file side passes that position to pread and pwrite, so the kernel's own file offset
 * plays no part and HoldsData may move it. An open descriptor has one owner: moving a stream
 * leaves the source closed at position 0.
 */
#include "bittorrent/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace taliq::bittorrent {

int ByteStream::ReadByte() {
  unsigned char byte = 0;
  return Read(&byte, 1) == 1 ? byte : -1;
}

int64_t MemoryStream::Read(void* data, int64_t size) {
  if (size <= 0) return 0;
  const int64_t count = std::min(size, Size() - position_);
  if (count <= 0) return 0;
  std::memcpy(data, bytes_.data() + position_, static_cast<size_t>(count));
  position_ += count;
  return count;
}

bool MemoryStream::Seek(int64_t position) {
  if (position < 0 || position > Size()) return false;
  position_ = position;
  return true;
}

FileStream::FileStream(FileStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), position_(std::exchange(other.position_, 0)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held so far, which would leak once fd_ is overwritten. The check
    // above keeps a self-move from closing its own file.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    position_ = std::exchange(other.position_, 0);
  }
  return *this;
}

FileStream::~FileStream() { Close(); }

bool FileStream::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kReadWrite: flags |= O_RDWR; break;
    case Mode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the fstat error is put back for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  // A directory can be opened for reading, so the type is checked here; whatever is not a regular
  // file gets EISDIR.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  fd_ = fd;
  position_ = 0;
  return true;
}

void FileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  position_ = 0;
}

int64_t FileStream::Read(void* data, int64_t size) {
  if (fd_ < 0) return -1;
  int64_t done = 0;
  auto* out = static_cast<char*>(data);
  while (done < size) {
    const ssize_t got = ::pread(fd_, out + done, static_cast<size_t>(size - done), position_);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are reported first; a lasting error shows as -1 on the next call.
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += got;
    position_ += got;
  }
  return done;
}

bool FileStream::Seek(int64_t position) {
  if (fd_ < 0 || position < 0 || position > Size()) return false;
  position_ = position;
  return true;
}

int64_t FileStream::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

bool FileStream::Write(const void* data, int64_t size) {
  if (fd_ < 0) return false;
  const auto* in = static_cast<const char*>(data);
  int64_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(fd_, in + done, static_cast<size_t>(size - done), position_);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += put;
    position_ += put;
  }
  return true;
}

bool FileStream::Truncate(int64_t size) {
  return fd_ >= 0 && size >= 0 && ::ftruncate(fd_, size) == 0;
}

bool FileStream::HoldsData(int64_t offset, int64_t length) const {
  if (fd_ < 0) return false;
  const off_t data = ::lseek(fd_, offset, SEEK_DATA);
  // ENXIO means no data from offset to the end of the file. Any other error counts as data being
  // there.
  if (data < 0) return errno != ENXIO;
  return data < offset + length;
}

bool ReadWholeFile(const std::string& path, int64_t limit, std::string* out) {
  FileStream file;
  if (!file.Open(path, FileStream::Mode::kRead)) return false;
  const int64_t size = file.Size();
  if (size > limit) return false;
  out->assign(static_cast<size_t>(size), '\0');
  // A file that shrank after Size() gives a short read and so false; an empty file gives true.
  return file.Read(out->data(), size) == size;
}

}  // namespace taliq::bittorrent
