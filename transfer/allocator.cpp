#include "transfer/allocator.h"

#include <fcntl.h>

#include "transfer/index.h"
#include "transfer/records.h"

namespace taliq::transfer {

tallocator::~tallocator() {
  Terminate();
  WaitFor();
}

void tallocator::Execute() {
  if (!download_.stream) return;
  // Reserves the blocks, so a full disk shows now and not halfway through the download; on
  // failure the download stays dlAllocating.
  if (::posix_fallocate(download_.stream->fd(), 0, download_.size + tindex::kTrailerSize) != 0) {
    return;
  }
  if (Terminated()) return;
  index_.write_details_DB_download(download_, false);
  succeeded_ = true;
}

}  // namespace taliq::transfer
