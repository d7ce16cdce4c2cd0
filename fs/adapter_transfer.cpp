/*
 * Keeps one process-wide lookup hook behind a mutex and turns operation ids into shared links
 * through it. A TransferReporter resolves its id once, on construction, and holds that link until
 * it is destroyed. Start and Chunk share one flag that keeps the opening report single.
 */
#include "fs/adapter_transfer.h"

#include <mutex>
#include <utility>

namespace taliq {
namespace {

std::mutex& LookupMutex() {
  static std::mutex mutex;
  return mutex;
}

FileOperationLookup& Lookup() {
  static FileOperationLookup lookup;
  return lookup;
}

}  // namespace

void SetFileOperationLookup(FileOperationLookup lookup) {
  std::lock_guard lock(LookupMutex());
  Lookup() = std::move(lookup);
}

std::shared_ptr<FileOperationLink> FindFileOperation(FileOperationId id) {
  FileOperationLookup lookup;
  {
    std::lock_guard lock(LookupMutex());
    lookup = Lookup();
  }
  // Called outside the lock: the lookup may take the window's own locks.
  return lookup ? lookup(id) : nullptr;
}

TransferReporter::TransferReporter(FileOperationId operation)
    : link_(FindFileOperation(operation)) {}

void TransferReporter::Start(int64_t size) {
  if (started_) return;
  started_ = true;
  if (link_) link_->ReportTransfer(0, size);
}

bool TransferReporter::Chunk(int64_t position, int64_t size) {
  // A first call of Chunk(4096, 10000) thus reports 0 and then 4096, both of 10000.
  Start(size);
  if (!link_) return true;
  link_->ReportTransfer(position, size);
  return !link_->Terminating();
}

bool TransferReporter::Cancelled() const { return link_ && link_->Terminating(); }

}  // namespace taliq
