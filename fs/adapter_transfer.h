// How adapters reach the file operation that a transfer reports to.
//
// A running file operation is named by a stable `FileOperationId`, never by
// its position in a list of running operations (positions shift when an
// earlier operation ends). The file-operations window fills the lookup hook
// at start-up; adapters find the operation through it for the duration of one
// transfer and report progress with a `TransferReporter`.
//
// Ownership: the lookup hands out shared ownership, so an operation that ends
// while an adapter still reports to it stays valid until the report is done.
//
// Threads: the hook may be set and used from any thread. A TransferReporter
// belongs to the thread that runs the transfer.
#ifndef TALIQ_FS_ADAPTER_TRANSFER_H_
#define TALIQ_FS_ADAPTER_TRANSFER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace taliq {

// A distinct type, so that an operation id and a file index cannot be swapped.
struct FileOperationId {
  uint64_t value = 0;
  bool operator==(const FileOperationId&) const = default;
};

// What an adapter reads of one item of a file operation.
struct TransferFileRecord {
  bool isDirectory = false;
  int64_t FileSize = 0;
};

// The part of a running file operation that adapters use.
class FileOperationLink {
 public:
  virtual ~FileOperationLink() = default;

  // The operation is being cancelled; a transfer stops at its next chunk.
  virtual bool Terminating() const = 0;

  // Stores the transfer's position and total (_TransferPosition,
  // _TransferSize) and runs the operation's SyncGUI, which returns once the
  // main thread has shown it. Called on the operation's own thread.
  virtual void ReportTransfer(int64_t position, int64_t size) = 0;

  // The operation's item number `file_index`; nothing when out of range.
  virtual std::optional<TransferFileRecord> FileRecord(int32_t file_index) const = 0;
};

using FileOperationLookup = std::function<std::shared_ptr<FileOperationLink>(FileOperationId)>;

// Installs the lookup (an empty function removes it).
void SetFileOperationLookup(FileOperationLookup lookup);

// The running operation `id`; null when there is no lookup or no such operation.
std::shared_ptr<FileOperationLink> FindFileOperation(FileOperationId id);

// The progress reports of one transfer: its start with position 0 exactly
// once, then one report after each chunk. A transfer whose operation is not
// found reports nothing and is never cancelled.
class TransferReporter {
 public:
  explicit TransferReporter(FileOperationId operation);

  // Reports position 0 of `size` bytes; only the first call reports.
  void Start(int64_t size);

  // Reports `position` of `size` after a chunk (the start first when it has
  // not been reported). Returns false when the operation is terminating, so
  // the transfer stops.
  bool Chunk(int64_t position, int64_t size);

  // The operation is being cancelled.
  bool Cancelled() const;

 private:
  std::shared_ptr<FileOperationLink> link_;
  bool started_ = false;
};

}  // namespace taliq

#endif  // TALIQ_FS_ADAPTER_TRANSFER_H_
