// PieceWriteBack: the disk writes of downloads' checked pieces, on a thread of its own.
//
// A checked piece is final, so its write-back can start at once rather than at the download's
// completion, whose forced write would otherwise wait for the whole file: on a large download
// that wait held up the download thread, and so every other download, for a quarter of a
// second and more per 512 MiB. Here each piece's write-back is started, and after every
// `kDurableEvery` bytes of pieces the file of the piece at hand is forced to the disk, which
// also has the disk write out its own cache; the completion then finds only the last pieces
// left. Neither is needed for correctness (the completion's forced write still decides what is
// on the disk), so failures are ignored and ranges still queued at the destruction are dropped.
//
// Ownership: the object owns its thread and a duplicate of each queued range's file
// descriptor, closed once the range is handled (the caller may close its own at once).
// Threads: Add may be called from any one thread at a time; the destructor waits for the write
// in hand.
#ifndef TALIQ_TRANSFER_PIECE_WRITE_BACK_H_
#define TALIQ_TRANSFER_PIECE_WRITE_BACK_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"

namespace taliq::transfer {

class PieceWriteBack {
 public:
  static constexpr int64_t kDurableEvery = int64_t{16} << 20;
  // Ranges waiting at most; a range past them is dropped, so a disk far slower than the network
  // costs neither memory nor file descriptors without bound.
  static constexpr size_t kMaxQueued = 64;

  PieceWriteBack() = default;
  ~PieceWriteBack();
  PieceWriteBack(const PieceWriteBack&) = delete;
  PieceWriteBack& operator=(const PieceWriteBack&) = delete;

  // Queues the write-back of `size` bytes at `offset` of the file open on `fd`; the thread
  // starts with the first call. Does nothing for an empty range, a descriptor that cannot be
  // duplicated, or while `kMaxQueued` ranges wait.
  void Add(int fd, int64_t offset, int64_t size);

  // What the thread has done so far: ranges handled (queued ones dropped at the destruction
  // never are) and forced writes made among them.
  struct Counts {
    int64_t handled = 0;
    int64_t durable = 0;
  };
  Counts counts() const;

 private:
  struct Range {
    platform::UniqueFd fd;
    int64_t offset = 0;
    int64_t size = 0;
  };

  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Range> queue_;
  bool stop_ = false;
  Counts counts_;
  std::thread thread_;  // last: it goes before the queue it reads
};

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_PIECE_WRITE_BACK_H_
