/*
 * Wraps one POSIX descriptor, with transfers that continue through interruptions and short counts,
 * and errors raised as exceptions. Open hands out a stream only once any requested lock is held.
 * Reads, writes and seeks share the descriptor's single file position, so their order matters.
 */
#include "fs/local_adapter_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace taliq {
namespace {

// Call it directly after the failing call, before anything else can overwrite errno.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

tfs_local_file_stream::~tfs_local_file_stream() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<tfs_local_file_stream> tfs_local_file_stream::Open(const std::string& path,
                                                                   int flags,
                                                                   TSBFileShareMode share_mode,
                                                                   unsigned mode) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowErrno("open");
  // The stream owns the descriptor before the lock is tried, so a failed flock closes it as the
  // exception unwinds.
  auto stream = std::make_unique<tfs_local_file_stream>(fd);
  int lock = 0;
  if (share_mode == TSBFileShareMode::ssmExclusive) lock = LOCK_EX;
  if (share_mode == TSBFileShareMode::ssmDenyWrite) lock = LOCK_SH;
  if (lock != 0) {
    int rc;
    do {
      rc = flock(fd, lock | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) ThrowErrno("flock");
  }
  return stream;
}

size_t tfs_local_file_stream::Read(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // A request for 1000 bytes that first yields 600 asks again for the remaining 400; only a
    // count of 0 ends it early.
    ssize_t n = read(fd_, static_cast<char*>(buffer) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("read");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t tfs_local_file_stream::Write(const void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd_, static_cast<const char*>(buffer) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already written are reported instead of the error, so callers must compare the count
      // with the size they asked for. An error before the first byte is raised.
      if (done > 0) break;
      ThrowErrno("write");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t tfs_local_file_stream::Seek(int64_t offset, int origin) {
  off_t pos = lseek(fd_, static_cast<off_t>(offset), origin);
  if (pos < 0) ThrowErrno("lseek");
  return pos;
}

int64_t tfs_local_file_stream::Position() const {
  // A seek by 0 from the current position reports it without moving it.
  off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) ThrowErrno("lseek");
  return pos;
}

int64_t tfs_local_file_stream::Size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) ThrowErrno("fstat");
  return st.st_size;
}

void tfs_local_file_stream::SetSize(int64_t size) {
  int rc;
  do {
    // The file position stays where it was, even when the file becomes shorter than that.
    rc = ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) ThrowErrno("ftruncate");
}

void tfs_local_file_stream::Flush() {
  // fsync gives EINVAL for descriptors that cannot be synchronized, such as pipes; that counts as
  // nothing to flush.
  if (fsync(fd_) != 0 && errno != EINVAL) ThrowErrno("fsync");
}

}  // namespace taliq
