// The local side of the FTP and SFTP adapters' whole-file transfers.
//
// A transfer holds the adapter's Transaction flag and its Stream (the local
// file) for as long as it runs, and clears both however it ends. Progress
// goes to the file operation through a TransferReporter: position 0 once,
// then after each chunk; a chunk answers false (or -1) once the operation is
// terminating, which makes the session stop the transfer.
//
// Threads: the thread that runs the transfer.
#ifndef TALIQ_FS_FTP_TRANSFER_H_
#define TALIQ_FS_FTP_TRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/adapter.h"
#include "fs/adapter_transfer.h"
#include "fs/local_adapter_stream.h"

namespace taliq {

// Sets Transaction and the operation indexes; clears Transaction and Stream
// when it goes.
class TransferScope {
 public:
  TransferScope(tfs_taliq_adapter& adapter, int32_t file_index, FileOperationId operation);
  ~TransferScope();
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  tfs_taliq_adapter& adapter_;
};

// Receives a download into the local file `path` (made or truncated), held
// as the adapter's Stream. Raises RemoteStorageError when it cannot be made.
class DownloadSink {
 public:
  DownloadSink(tfs_taliq_adapter& adapter, const std::string& path, FileOperationId operation);

  // Reports the start with the size the server announced.
  void Start(int64_t size);
  // Writes a chunk and reports it; false to stop (cancelled or not written).
  bool Write(std::string_view chunk);
  // Raises the local write failure, if there was one.
  void Finish() const;

 private:
  std::string path_;
  tfs_local_file_stream* file_;  // owned by the adapter's Stream
  TransferReporter reporter_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::string error_;
};

// Feeds an upload from the local file `path`, held as the adapter's Stream.
// Raises RemoteStorageError when it cannot be opened.
class UploadSource {
 public:
  UploadSource(tfs_taliq_adapter& adapter, const std::string& path, FileOperationId operation);

  int64_t size() const { return size_; }
  // Fills `buffer`: the bytes given, 0 at the end, -1 to stop (cancelled or
  // not read).
  int64_t Read(char* buffer, size_t capacity);
  // Raises the local read failure, if there was one.
  void Finish() const;

 private:
  std::string path_;
  tfs_local_file_stream* file_;  // owned by the adapter's Stream
  TransferReporter reporter_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::string error_;
};

}  // namespace taliq

#endif  // TALIQ_FS_FTP_TRANSFER_H_
