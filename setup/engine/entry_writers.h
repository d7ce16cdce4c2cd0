// The workers that make and fill the unpacker's files. The unpacker's one
// walking thread makes each folder in archive order and hands each file
// over here with its folder and the entry's raw bytes in the archive's
// mapping; a worker makes the file, inflates the bytes whole (or takes
// stored ones as they are), checks them, writes them and closes the file.
//
// An entry is good only when its deflate stream yields exactly its declared
// size and the bytes match its declared CRC-32; nothing of a bad entry is
// written by the workers (it fails the package, whose files are all in a
// staging folder the unpacker removes).
//
// Memory: the entries being filled hold at most `budget` bytes between them
// (inflated ones in blocks of one region of that size, mapped once, stored
// ones in the caller's mapping); an entry larger than that waits until it is
// the only one and gets memory of its own. The region's pages come in as
// they are first used and stay until the EntryWriters goes, so the workers'
// memory never passes the budget and no entry pays for fresh memory.
//
// Thread safety: InflateEntry is a pure function; any thread. An
// EntryWriters is driven by one thread (Write, failed, written, Finish); it
// owns its workers, and its destructor drops the files not yet started and
// joins them.
#ifndef TALIQ_SETUP_ENGINE_ENTRY_WRITERS_H_
#define TALIQ_SETUP_ENGINE_ENTRY_WRITERS_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace taliq::setup {

// A file for a worker to make, new (never through a link or over another
// file): `leaf` in the open folder `folder`, whose handle is shared so
// that the folder stays open until the file is made, with `mode`.
struct NewFile {
  std::shared_ptr<const platform::UniqueFd> folder;
  std::string_view leaf;
  mode_t mode = 0644;
  bool set_mode = false;  // the umask takes bits of `mode`: set it after the creating call
};

struct PackedEntry {
  std::span<const uint8_t> packed;  // the entry's raw bytes, in the caller's mapping
  bool deflated = false;            // a raw deflate stream; else stored as they are
  uint64_t size = 0;                // the declared size
  uint32_t crc = 0;                 // the declared CRC-32
};

// Inflates the deflated `entry` into `out` (entry.size bytes); whether it
// was good.
bool InflateEntry(const PackedEntry& entry, uint8_t* out);

// InflateEntry without the CRC check, which is the caller's: whether the
// stream was whole and yielded exactly entry.size bytes.
bool InflateExactly(const PackedEntry& entry, uint8_t* out);

// Writes all `size` bytes at `data` to `fd`, across short writes and
// interruptions; whether they all went.
bool WriteAll(int fd, const uint8_t* data, uint64_t size);

// Lets go of the whole pages among the `size` bytes at `at`. Only for
// memory whose pages come back as they were when read again: a private
// mapping of a file never written, or a shared mapping of a file.
void ReleasePages(const uint8_t* at, uint64_t size);

class EntryWriters {
 public:
  // The region's pages stay for the whole fill, which is when the setup
  // program is at its largest: the budget adds to its peak one for one.
  static constexpr uint64_t kDefaultBudget = uint64_t{1} << 20;

  // The entries' packed bytes are only read: their pages are the caller's
  // to let go, below OldestPending.
  explicit EntryWriters(unsigned threads, uint64_t budget = kDefaultBudget);
  ~EntryWriters();
  EntryWriters(const EntryWriters&) = delete;
  EntryWriters& operator=(const EntryWriters&) = delete;

  // Hands over `file`, to be made for the entry number `order` called
  // `name` and filled with `entry`. `entry`'s bytes, `name` and `file.leaf`
  // must outlive this object. Blocks while many files wait.
  void Write(NewFile file, const PackedEntry& entry, size_t order, std::string_view name);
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
    NewFile file;
    const PackedEntry* entry;
    size_t order;
    std::string_view name;
  };

  // The budget's blocks, at 64-byte boundaries: where each block in use
  // begins and how long it is, sorted. Guarded by mutex_.
  struct Block {
    uint64_t offset;
    uint64_t size;
  };

  void Work();
  // Fills one file, inflating into `out` (job.entry->size bytes, or null
  // when the entry needs no memory of its own); the error text, or empty.
  std::string Fill(const Job& job, uint8_t* out);
  // Waits until `need` bytes fit in the budget, in turn with the other
  // workers, and takes them: a block of the region, or the whole budget
  // when `need` is larger than the region. `lock` holds mutex_.
  Block Reserve(std::unique_lock<std::mutex>& lock, uint64_t need);
  // The first free offset of the region where `need` bytes fit, or
  // UINT64_MAX. mutex_ held.
  uint64_t FindRoom(uint64_t need) const;

  std::mutex mutex_;
  std::condition_variable work_;    // jobs wait, or the end came
  std::condition_variable room_;    // the queue has room again
  std::condition_variable budget_;  // bytes of the budget came back, or a turn ended
  uint8_t* region_ = nullptr;       // the budget (rounded up), or null when it could not be mapped
  uint64_t region_size_ = 0;
  std::deque<Job> queue_;        // guarded by mutex_, like the fields up to workers_
  size_t idle_ = 0;              // workers waiting on work_
  std::vector<size_t> filling_;  // the orders the workers are filling
  bool finishing_ = false;       // no more jobs: drain the queue, then end
  bool abandoned_ = false;       // drop the jobs left
  std::vector<Block> blocks_;    // of the region, in use
  bool alone_ = false;           // an entry larger than the region runs
  bool reserving_ = false;       // a worker waits for the budget; the others wait their turn
  size_t error_order_ = SIZE_MAX;
  std::string error_;
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> written_{0};
  std::vector<std::jthread> workers_;  // last, so they start after everything they use
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_ENTRY_WRITERS_H_
