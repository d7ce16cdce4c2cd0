/*
 * Passes file ranges from Add through a bounded queue to one worker thread, which starts the disk
 * write of each and at intervals forces a file out. The mutex guards the queue, the stop flag and
 * the counts; the worker releases it during the disk calls, so Add does not wait for the disk.
 */
#include "transfer/piece_write_back.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace taliq::transfer {

PieceWriteBack::~PieceWriteBack() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the worker cannot miss the wake between testing the flag and going
    // to sleep.
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PieceWriteBack::Add(int fd, int64_t offset, int64_t size) {
  if (offset < 0 || size <= 0) return;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxQueued) return;
    platform::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) return;
    queue_.push_back({std::move(copy), offset, size});
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

PieceWriteBack::Counts PieceWriteBack::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void PieceWriteBack::Run() {
  int64_t since_durable = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Range range = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();

    ::sync_file_range(range.fd.get(), range.offset, range.size, SYNC_FILE_RANGE_WRITE);
    // With 4 MiB pieces every fourth one reaches the 16 MiB limit and is forced.
    since_durable += range.size;
    // Forcing one file also has the disk write out its cache, which holds what the other
    // downloads' started write-backs have put there.
    const bool durable = since_durable >= kDurableEvery;
    if (durable) {
      ::fdatasync(range.fd.get());
      since_durable = 0;
    }
    range.fd.Close();

    lock.lock();
    ++counts_.handled;
    if (durable) ++counts_.durable;
  }
}

}  // namespace taliq::transfer
