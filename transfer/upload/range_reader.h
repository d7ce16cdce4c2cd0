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
// A download that asks for its next range before the current one has come has the reader's
// thread idle from the current range's last block until the next range's reply is made, at
// every range. The upload thread can name the range it expects next (Next): the reader goes on
// with it at once, holding its blocks apart, and the upload thread either makes it the range
// (BeginNext) once its reply is known to be the expected one, or drops it.
//
// A read that gives nothing (a file cut shorter than it was when it was shared) is tried again
// every 10 ms until the range is stopped, as the upload thread tried it again every pass.
//
// Threads: the upload thread makes and destroys the reader and calls every function; the
// reader's own thread reads the range's file, which must outlive the range (until Stop, EndRange
// or the destruction) and be read by no one else meanwhile. The next range's file is the
// reader's own.
#ifndef TALIQ_TRANSFER_UPLOAD_RANGE_READER_H_
#define TALIQ_TRANSFER_UPLOAD_RANGE_READER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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
  // `encipher`. The reader must have no range (new, or stopped); a next range is dropped.
  void Start(const TFile& file, int64_t first, int64_t last, bool encipher, uint16_t key);
  // Ends the range and drops the next one: the blocks not taken are dropped, and neither file is
  // read once this returns.
  void Stop();
  // Ends the range as Stop, but goes on reading the next range.
  void EndRange();

  // The range to read once the range's last block is made (or the range ended), as Start would
  // read it from `file`; its blocks are held apart until BeginNext. Replaces a next range.
  void Next(std::unique_ptr<TFile> file, int64_t first, int64_t last, bool encipher,
            uint16_t key);
  // Makes the next range the range, with the blocks already made of it; false when there is
  // none. The reader must have no range (EndRange first).
  bool BeginNext();

  // Moves the next block into `block`; false when none is ready. With `wait`, waits for the
  // block unless the file gave nothing at the last try (the reader is then behind the file's
  // end until it grows).
  bool Take(std::vector<uint8_t>& block, bool wait);

  // Readable (for poll) while a block is ready.
  int wake_fd() const { return wake_.get(); }

 private:
  // One range's reading: where it is, its key, and its blocks made and not taken.
  struct Range {
    const TFile* file = nullptr;  // null while there is no range
    std::unique_ptr<TFile> owned;  // the next range's file
    uint64_t id = 0;  // tells the range apart from those before it
    int64_t next = 0;
    int64_t last = -1;
    bool encipher = false;
    uint16_t key = 0;
    std::deque<std::vector<uint8_t>> ready;
    bool starved = false;  // the last read gave nothing
    bool Wants() const;
  };

  void Run(const std::stop_token& stop);
  // The range the thread should read a block of now; null when none. Under mutex_.
  Range* Due();
  // Drops `range` once the thread no longer reads it, keeping its blocks' memory. Under mutex_,
  // held by `lock`.
  void Drop(Range& range, std::unique_lock<std::mutex>& lock);
  // Adds a block to range_'s ready blocks, making the eventfd readable when it was not. Under
  // mutex_.
  void Ready(std::vector<uint8_t> block);
  // Makes the eventfd unreadable once range_ has no ready block. Under mutex_.
  void Quiet();

  // An eventfd, readable while range_ holds a ready block; changed under mutex_.
  platform::UniqueFd wake_;
  std::mutex mutex_;
  // A block was made or taken, the file gave nothing, a range started or stopped, or a read
  // ended: both threads wait on it.
  std::condition_variable_any changed_;
  // The range, set by Start or BeginNext while the thread waits, then the thread's until it
  // ends, and the next range. Guarded by mutex_, like everything below.
  Range range_;
  Range next_range_;
  uint64_t last_id_ = 0;
  uint64_t reading_ = 0;  // the id of the range the thread reads outside the lock; 0 for none
  std::vector<std::vector<uint8_t>> spare_;  // taken blocks' memory
  std::jthread thread_;  // last: it starts after everything it uses
};

}  // namespace taliq::transfer::upload

#endif  // TALIQ_TRANSFER_UPLOAD_RANGE_READER_H_
