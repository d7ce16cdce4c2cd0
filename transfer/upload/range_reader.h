// RangeReader: the bytes of one granted range of a shared file, read and enciphered ahead of
// the upload thread on a thread of its own.
//
// The reply stream's running key is serial: enciphered on the upload thread, every upload's
// sending waited behind it. The reader runs the key on from where the reply header left it, in
// blocks of 64 KiB (the first of 32 KiB, to start soon), at most eight blocks ahead of the
// sending; the upload thread takes the blocks in order and only sends them. The first block is
// made by the constructor, on the upload thread, so sending starts at once. The bytes are
// exactly those the upload thread read and enciphered itself before.
//
// A read that gives nothing (a file cut shorter than it was when it was shared) is tried again
// every 10 ms until the reader goes, as the upload thread tried it again every pass.
//
// Threads: the upload thread makes and destroys the reader and calls Take and wake_fd; the
// reader's own thread reads `file`, which must outlive the reader and be read by no one else
// meanwhile.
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
  // Reads the bytes `first` to `last` (inclusive) of `file`, enciphered from `key` when
  // `encipher`.
  RangeReader(const TFile& file, int64_t first, int64_t last, bool encipher, uint16_t key);
  ~RangeReader();
  RangeReader(const RangeReader&) = delete;
  RangeReader& operator=(const RangeReader&) = delete;

  // Moves the next block into `block`; false when none is ready. With `wait`, waits for the
  // block unless the file gave nothing at the last try (the reader is then behind the file's
  // end until it grows).
  bool Take(std::vector<uint8_t>& block, bool wait);

  // Readable (for poll) while a block is ready.
  int wake_fd() const { return wake_.get(); }

 private:
  // Reads and enciphers the first block into ready_, before the thread starts.
  void MakeFirstBlock();
  void Run(const std::stop_token& stop);

  const TFile& file_;
  const int64_t last_;
  const bool encipher_;
  platform::UniqueFd wake_;  // an eventfd counting the ready blocks
  std::mutex mutex_;
  std::condition_variable_any room_;  // a block was taken, or the reader must stop
  std::condition_variable ready_or_starved_;
  std::deque<std::vector<uint8_t>> ready_;  // guarded by mutex_
  std::vector<std::vector<uint8_t>> spare_;  // taken blocks' memory, guarded by mutex_
  bool starved_ = false;  // the last read gave nothing; guarded by mutex_
  int64_t next_;
  uint16_t key_;
  std::jthread thread_;  // last, and started by the constructor's body after the first block
};

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_RANGE_READER_H_
