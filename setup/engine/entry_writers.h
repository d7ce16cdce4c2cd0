// The workers that fill the unpacker's files. The unpacker's one creating
// thread makes each file in archive order and hands it over here with the
// entry's raw bytes in the archive's mapping; a worker inflates the bytes
// whole (or takes stored ones as they are), checks them, writes them and
// closes the file.
//
// An entry is good only when its deflate stream yields exactly its declared
// size and the bytes match its declared CRC-32; nothing of a bad entry is
// written by the workers (it fails the package, whose files are all in a
// staging folder the unpacker removes).
//
// Memory: the entries being filled hold at most `budget` bytes between them
// (inflated ones in buffers, stored ones in the caller's mapping); an entry
// larger than that waits until it is the only one. A worker keeps its
// buffer from entry to entry only while it is small.
//
// Thread safety: InflateEntry is a pure function; any thread. An
// EntryWriters is driven by one thread (Write, failed, written, Finish); it
// owns its workers, and its destructor drops the files not yet started and
// joins them.
#ifndef TALIQ_SETUP_ENGINE_ENTRY_WRITERS_H_
#define TALIQ_SETUP_ENGINE_ENTRY_WRITERS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace taliq::setup {

struct PackedEntry {
  std::span<const uint8_t> packed;  // the entry's raw bytes, in the caller's mapping
  bool deflated = false;            // a raw deflate stream; else stored as they are
  uint64_t size = 0;                // the declared size
  uint32_t crc = 0;                 // the declared CRC-32
};

// Inflates the deflated `entry` into `out` (entry.size bytes); whether it
// was good.
bool InflateEntry(const PackedEntry& entry, uint8_t* out);

// Writes all `size` bytes at `data` to `fd`, across short writes and
// interruptions; whether they all went.
bool WriteAll(int fd, const uint8_t* data, uint64_t size);

// Lets go of the whole pages among the `size` bytes at `at`. Only for
// memory whose pages come back as they were when read again: a private
// mapping of a file never written, or a shared mapping of a file.
void ReleasePages(const uint8_t* at, uint64_t size);

// Memory for inflated entries, taken from and given back to the kernel
// directly, so that letting it go lowers the program's resident size.
class InflateBuffer;

class EntryWriters {
 public:
  static constexpr uint64_t kDefaultBudget = uint64_t{3} << 20;

  // With `release_packed`, each entry's packed bytes are let go
  // (ReleasePages) once it is filled: they must then lie in a mapping of a
  // file, so that the pages of neighbouring entries come back when read.
  explicit EntryWriters(unsigned threads, uint64_t budget = kDefaultBudget,
                        bool release_packed = false);
  ~EntryWriters();
  EntryWriters(const EntryWriters&) = delete;
  EntryWriters& operator=(const EntryWriters&) = delete;

  // Hands over `file`, just made for the entry number `order` called `name`,
  // to be filled with `entry`. `entry`'s bytes and `name` must outlive this
  // object. Blocks while many files wait.
  void Write(platform::UniqueFd file, const PackedEntry& entry, size_t order,
             const std::string& name);
  // Wakes the workers for whatever waits, before the caller spends a while
  // on other work.
  void Flush();
  // The smallest `order` among the files handed over and not yet filled,
  // or SIZE_MAX: the caller's bytes of earlier entries are no longer read.
  size_t OldestPending();
  // Whether an entry failed so far.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // The bytes written so far.
  uint64_t written() const { return written_.load(std::memory_order_relaxed); }
  // Waits until every file handed over is written; the error of the first
  // failed entry in archive order, or empty.
  std::string Finish();

 private:
  struct Job {
    platform::UniqueFd file;
    const PackedEntry* entry;
    size_t order;
    const std::string* name;
  };

  void Work();
  // Fills one file; the error text, or empty.
  std::string Fill(const Job& job, InflateBuffer& buffer);
  // Waits until `need` bytes fit in the budget, in turn with the other
  // workers, and takes them. `lock` holds mutex_.
  void Reserve(std::unique_lock<std::mutex>& lock, uint64_t need);

  std::mutex mutex_;
  std::condition_variable work_;    // jobs wait, or the end came
  std::condition_variable room_;    // the queue has room again
  std::condition_variable budget_;  // bytes of the budget came back, or a turn ended
  const uint64_t budget_limit_;
  const bool release_packed_;
  std::deque<Job> queue_;        // guarded by mutex_, like the fields up to workers_
  size_t idle_ = 0;              // workers waiting on work_
  std::vector<size_t> filling_;  // the orders the workers are filling
  bool finishing_ = false;       // no more jobs: drain the queue, then end
  bool abandoned_ = false;       // drop the jobs left
  uint64_t in_flight_ = 0;       // bytes of the budget taken
  bool reserving_ = false;       // a worker waits for the budget; the others wait their turn
  size_t error_order_ = SIZE_MAX;
  std::string error_;
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> written_{0};
  std::vector<std::jthread> workers_;  // last, so they start after everything they use
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_ENTRY_WRITERS_H_
