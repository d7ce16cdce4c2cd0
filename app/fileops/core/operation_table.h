// The running file operations of the process, by their stable id.
//
// Every file operation gets a FileOperationId (fs/adapter_transfer.h) when it
// starts and keeps it until it ends; positions in the Actions window's list
// change as operations end, ids never do. The table is the file system's
// lookup: while installed, an adapter that transfers a file for operation N
// finds it here (FindFileOperation) and reports its progress to it.
//
// Ownership: the table holds a shared reference to each operation; a lookup
// that runs while the operation is removed keeps it alive until it is done
// with it. Installing makes the process's lookup point at this table until
// another lookup is installed; a table that is destroyed empties itself, so
// its lookup, still installed, then finds nothing.
// Threads: every member may be called from any thread (adapters look up on
// the operations' own threads); one mutex guards the table.
#ifndef TALIQ_APP_FILEOPS_CORE_OPERATION_TABLE_H_
#define TALIQ_APP_FILEOPS_CORE_OPERATION_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "fs/adapter_transfer.h"

namespace taliq::fileops {

class FileOperationTable {
 public:
  FileOperationTable();
  ~FileOperationTable();
  FileOperationTable(const FileOperationTable&) = delete;
  FileOperationTable& operator=(const FileOperationTable&) = delete;

  // Registers a running operation under a new id; ids start at 1 and are
  // never reused by this table. A null operation gets no id (value 0).
  FileOperationId Add(std::shared_ptr<FileOperationLink> operation);
  // Forgets the operation `id`; nothing when it is not registered.
  void Remove(FileOperationId id);
  // The operation `id`; null when it is not (or no longer) registered.
  std::shared_ptr<FileOperationLink> Find(FileOperationId id) const;
  size_t size() const;

  // Makes this table the file system's lookup (SetFileOperationLookup).
  void Install();

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<FileOperationLink>> operations;
    uint64_t next_id = 1;
  };
  // Shared with the installed lookup, which may outlive a call of the
  // destructor on another thread.
  std::shared_ptr<State> state_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_OPERATION_TABLE_H_
