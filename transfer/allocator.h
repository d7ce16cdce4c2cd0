// tallocator: the preallocation thread of a large new download file. It grows the file to the
// download's size plus the 4,096-byte trailer, writes the trailer (not paused) and then reports
// success through Succeeded(); the download thread, which alone writes the download's state,
// moves the download on from dlAllocating once the thread has finished.
//
// Ownership: the download holds the thread in its `allocator` and frees it; the thread uses
// the download and its stream until it has finished. Threads: while the thread runs
// (Finished() false) it owns the download's file; the download thread leaves a dlAllocating
// download alone until Finished() reads true, which also makes the trailer written by the
// thread visible to it.
#ifndef TALIQ_TRANSFER_ALLOCATOR_H_
#define TALIQ_TRANSFER_ALLOCATOR_H_

#include <atomic>

#include "foundation/thread.h"

namespace taliq::transfer {

struct tdownload;
class tindex;

class tallocator : public TThread {
 public:
  tallocator(tindex& index, tdownload& download) : index_(index), download_(download) {}
  ~tallocator() override;

  // Whether the file was grown and its trailer written; meaningful once Finished().
  bool Succeeded() const { return succeeded_.load(); }

 protected:
  void Execute() override;

 private:
  tindex& index_;
  tdownload& download_;
  std::atomic<bool> succeeded_{false};
};

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_ALLOCATOR_H_
