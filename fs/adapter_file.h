// tfs_adapter_file: an open file of a storage adapter, the handle that
// FileOpen hands out and FileRead, FileWrite and the other handle operations
// take back.
//
// Ownership: the adapter that opened a file owns it in its open-file list
// until FileClose (or the adapter's destruction); callers hold only the
// pointer. Each adapter kind derives its own file type.
//
// Threads: one thread uses an open file at a time.
#ifndef TALIQ_FS_ADAPTER_FILE_H_
#define TALIQ_FS_ADAPTER_FILE_H_

namespace taliq {

class tfs_adapter_file {
 public:
  tfs_adapter_file() = default;
  virtual ~tfs_adapter_file() = default;
  tfs_adapter_file(const tfs_adapter_file&) = delete;
  tfs_adapter_file& operator=(const tfs_adapter_file&) = delete;
};

}  // namespace taliq

#endif  // TALIQ_FS_ADAPTER_FILE_H_
