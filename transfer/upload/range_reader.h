// RangeReader: the bytes of one granted range of a shared file, read and enciphered ahead of
// the upload thread on a thread of its own.
//
// The reply stream's running key is serial: enciphered on the upload thread, every upload's
// sending waited behind it. The reader runs the key on from where the reply header left it, in
// blocks of 128 KiB (the first of 32 KiB, to start soon), at most four blocks ahead of the
// sending; the upload thread takes the blocks in order and only sends them. The first block is
// made by Start, on the upload thread, so sending starts at once. The bytes are exactly those
// the upload thread read and enciphered itself before.
//
// A download asks for each piece anew, so a range lasts a few milliseconds on a fast link: a
// reader outlives its range (Stop, then Start the next), and its thread waits for the next one
// instead of a new thread being made and scheduled at every piece.
//
// A read that gives nothing (a file cut shorter than it was when it was shared) is tried again
// every 10 ms until the range is stopped, as the upload thread tried it again every pass.
//
// Threads: the upload thread makes and destroys the reader and calls Start, Stop, Take and
// wake_fd; the reader's own thread reads the range's file, which must outlive the range (until
// Stop or the destruction) and be read by no one else meanwhile.
#ifndef TALIQ_TRANSFER_UPLOAD_RANGE_READER_H_
#define TALIQ_TRANSFER_UPLOAD_RANGE_READER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "transfer/file.h"

namespace taliq::transfer::upload {

class RangeReader {
 public:
  // A reader without a range; its thread waits for Start.
  RangeReader();
  // A reader started on a range, as Start.
  RangeReader(const TFile& file, int64_t first, int64_t last, bool encipher, uint16_t key);
  ~RangeReader();
  RangeReader(const RangeReader&) = delete;
  RangeReader& operator=(const RangeReader&) = delete;

  // Reads the bytes `first` to `last` (inclusive) of `file`, enciphered from `key` when
  // `encipher`. The reader must have no range (new, or stopped).
  void Start(const TFile& file, int64_t first, int64_t last, bool encipher, uint16_t key);
  // Ends the range: the blocks not taken are dropped, and the file is no longer read once this
  // returns.
  void Stop();

  // Moves the next block into `block`; false when none is ready. With `wait`, waits for the
  // block unless the file gave nothing at the last try (the reader is then behind the file's
  // end until it grows).
  bool Take(std::vector<uint8_t>& block, bool wait);

  // Readable (for poll) while a block is ready.
  int wake_fd() const { return wake_.get(); }

 private:
  void Run(const std::stop_token& stop);
  // Adds a block to ready_, making the eventfd readable when it was not. Under mutex_.
  void Ready(std::vector<uint8_t> block);
  // Makes the eventfd unreadable once ready_ is empty. Under mutex_.
  void Quiet();

  // An eventfd, readable while ready_ holds a block; changed under mutex_.
  platform::UniqueFd wake_;
  std::mutex mutex_;
  // A block was made or taken, the file gave nothing, a range started or stopped, or a read
  // ended: both threads wait on it.
  std::condition_variable_any changed_;
  // The range; set by Start while the thread waits, then the thread's until Stop. Guarded by
  // mutex_, like everything below.
  const TFile* file_ = nullptr;  // null while there is no range
  int64_t next_ = 0;
  int64_t last_ = -1;
  bool encipher_ = false;
  uint16_t key_ = 0;
  bool reading_ = false;  // the thread is reading a block of file_ outside the lock
  std::deque<std::vector<uint8_t>> ready_;
  std::vector<std::vector<uint8_t>> spare_;  // taken blocks' memory
  bool starved_ = false;  // the last read gave nothing
  std::jthread thread_;  // last: it starts after everything it uses
};

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_RANGE_READER_H_
