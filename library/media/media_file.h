// MediaFile: the read-only file stream that every media reader opens.
//
// A thin owner of a file descriptor with a stream position, read through pread(), so that
// the readers' "seek, then read N bytes" steps never touch anything outside the file: a
// read past the end returns fewer bytes (none at or after the end) and a seek to a negative
// position parks the stream at 0 with the stream marked failed. Only regular files open, so a
// name that points at a pipe or a device can never block a reader.
//
// Small reads are served from an 8 KiB read-ahead window of the file, so a reader walking many tiny
// records (boxes, frames, tags) costs one system call per window instead of one per record.
// The file is taken as unchanging while it is open.
//
// Thread safety: one object per reader call; not shared between threads.
#ifndef TALIQ_LIBRARY_MEDIA_MEDIA_FILE_H_
#define TALIQ_LIBRARY_MEDIA_MEDIA_FILE_H_

#include <cstddef>
#include <cstdint>
#include <array>
#include <string>

#include "platform/unique_fd.h"

namespace taliq {

class MediaFile {
 public:
  MediaFile() = default;
  // Opens `path` (UTF-8) for reading; IsOpen() tells whether it worked.
  explicit MediaFile(const std::string& path) { Open(path); }

  // Opens a regular file for reading, others may read and write it. False when it cannot be
  // opened or is not a regular file.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_.get() >= 0; }
  void Close();

  // The size found at opening.
  int64_t Size() const { return size_; }
  int64_t Position() const { return position_; }
  // Moves to `position`; a negative one moves to 0 and marks the stream failed.
  void Seek(int64_t position);
  // Reads up to `count` bytes at the position into `buffer` and moves past them. Returns the
  // number read: fewer than `count` at the end of the file or on a read error (which also
  // marks the stream failed), 0 when closed.
  size_t Read(void* buffer, size_t count);
  // Read() into a string of exactly `count` bytes, the part not read left zero.
  std::string ReadPadded(size_t count);
  // True when `count` bytes were read into `buffer`.
  bool ReadExact(void* buffer, size_t count) { return Read(buffer, count) == count; }

  // A read error or a negative seek happened since opening.
  bool Failed() const { return failed_; }

 private:
  platform::UniqueFd fd_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool failed_ = false;
  // The read-ahead window: window_size_ bytes of the file from window_start_. Held in the
  // object, as a reader opens many files and a heap block per file would only add churn.
  std::array<char, 8192> window_;
  int64_t window_start_ = 0;
  size_t window_size_ = 0;

  // pread() of up to `count` bytes at `at`, retried on EINTR; marks the stream failed on error.
  size_t ReadAt(char* out, size_t count, int64_t at);
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_MEDIA_FILE_H_
