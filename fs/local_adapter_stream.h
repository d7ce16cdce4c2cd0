// tfs_local_file_stream: an open local file, the handle type of the local
// disk adapter and the file stream that the local file routines take.
//
// The descriptor is opened close-on-exec and closed by the destructor (its
// lock, if any, goes with it). Failures raise std::system_error, as a stream
// does; the adapter turns them into result codes and its last error.
//
// Threads: one thread at a time.
#ifndef TALIQ_FS_LOCAL_ADAPTER_STREAM_H_
#define TALIQ_FS_LOCAL_ADAPTER_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fs/adapter_file.h"
#include "fs/adapter_types.h"

namespace taliq {

class tfs_local_file_stream : public tfs_adapter_file {
 public:
  // Takes ownership of the open descriptor `fd`.
  explicit tfs_local_file_stream(int fd) : fd_(fd) {}
  ~tfs_local_file_stream() override;

  // Opens `path` with the open(2) `flags` (O_CLOEXEC is added) and, for
  // new files, `mode`; then takes the flock(2) lock that `share_mode` asks
  // for without waiting: an exclusive lock for ssmExclusive, a shared one
  // for ssmDenyWrite, none otherwise. A lock held elsewhere raises EWOULDBLOCK.
  static std::unique_ptr<tfs_local_file_stream> Open(const std::string& path, int flags,
                                                     TSBFileShareMode share_mode,
                                                     unsigned mode = 0666);

  int fd() const { return fd_; }

  // Reads up to `size` bytes at the position; fewer only at the end of the file.
  size_t Read(void* buffer, size_t size);
  // Writes `size` bytes at the position. Returns fewer when the file cannot
  // take more after a partial write (for example at a file size limit).
  size_t Write(const void* buffer, size_t size);
  // The new position; `origin` is SEEK_SET, SEEK_CUR or SEEK_END.
  int64_t Seek(int64_t offset, int origin);
  int64_t Position() const;
  int64_t Size() const;
  void SetSize(int64_t size);
  // Flushes the file's data to the disk.
  void Flush();

 private:
  int fd_;
};

}  // namespace taliq

#endif  // TALIQ_FS_LOCAL_ADAPTER_STREAM_H_
