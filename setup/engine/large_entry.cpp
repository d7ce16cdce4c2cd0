#include "setup/engine/large_entry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "foundation/checksums.h"
#include "platform/unique_fd.h"

namespace taliq::setup {

namespace {

// The steps in which a large entry's archive bytes are read (and then let
// go), and the blocks its zlib inflater fills while the writer thread
// writes the ones before: they bound what the entry holds in memory.
constexpr uint64_t kCopyStep = uint64_t{512} << 10;
constexpr size_t kInflateBlock = size_t{256} << 10;
constexpr size_t kInflateBlocks = 4;
// The populating thread runs this far at a time ahead of the inflater.
constexpr uint64_t kPopulateStep = uint64_t{2} << 20;
// The trailing thread (Trail) looks this often where the inflater is, and
// checks and lets go of the file's pages more than kTrailLag behind it, in
// steps of at least kTrailStep, and of the archive's pages more than
// kTrailInputLag behind its reading. Where the inflater writes is told by
// the pages mapped so far, which may run ahead of it by up to a huge page
// (2 MiB) on a tmpfs: the lag keeps every byte checked final, and the 32 KiB
// behind the inflater that it reads back mapped.
constexpr auto kTrailPeriod = std::chrono::milliseconds(1);
constexpr uint64_t kTrailLag = uint64_t{4} << 20;
constexpr uint64_t kTrailStep = uint64_t{1} << 20;
constexpr uint64_t kTrailInputLag = uint64_t{1} << 20;
// What an entry inflated whole holds in memory with its trailing thread:
// both lags, a step, and what the inflater covers between two looks.
constexpr uint64_t kTrailHold = uint64_t{12} << 20;

uint64_t PageSize() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

// The program's resident memory now, or UINT64_MAX when it cannot be told.
uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  if (!(statm >> size >> resident)) return UINT64_MAX;
  return resident * PageSize();
}

// Writes, on a thread of its own, the blocks that the caller fills in turn,
// in order, and keeps their running CRC.
class BlockWriter {
 public:
  explicit BlockWriter(int fd)
      : fd_(fd), memory_(kInflateBlocks * kInflateBlock), sizes_(kInflateBlocks) {
    thread_ = std::jthread([this] { Run(); });
  }
  ~BlockWriter() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // A free block of kInflateBlock bytes (waiting for one), or null once a
  // write failed.
  uint8_t* Next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || filled_ < kInflateBlocks; });
    if (failed_) return nullptr;
    return memory_.data() + (first_ + filled_) % kInflateBlocks * kInflateBlock;
  }

  // Hands over the block Next() gave, with its first `n` bytes.
  void Filled(size_t n) {
    {
      std::lock_guard lock(mutex_);
      sizes_[(first_ + filled_) % kInflateBlocks] = n;
      ++filled_;
    }
    changed_.notify_all();
  }

  // Waits until every block handed over is written; whether all were, and
  // their CRC.
  bool Finish(uint32_t& crc) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || filled_ == 0; });
    crc = crc_;
    return !failed_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return ending_ || filled_ > 0; });
      if (filled_ == 0) return;  // ending, and nothing left
      const uint8_t* block = memory_.data() + first_ * kInflateBlock;
      const size_t n = sizes_[first_];
      lock.unlock();
      // The block is the writer's alone until it is given back.
      const uint32_t crc = Crc32Update(crc_, block, n);
      const bool written = WriteAll(fd_, block, n);
      lock.lock();
      crc_ = crc;
      first_ = (first_ + 1) % kInflateBlocks;
      --filled_;
      if (!written) failed_ = true;
      changed_.notify_all();
      if (failed_) return;
    }
  }

  const int fd_;
  std::vector<uint8_t> memory_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the ring of blocks, from first_ on filled_ of them.
  std::vector<size_t> sizes_;
  size_t first_ = 0;
  size_t filled_ = 0;
  uint32_t crc_ = 0;
  bool failed_ = false;
  bool ending_ = false;
  std::jthread thread_;  // last: it starts after everything it uses
};

// Inflates a large deflated entry into its file in steps through zlib, the
// writing on a thread beside, checking its size and CRC and letting the
// archive's pages go behind it.
LargeOutcome InflateInSteps(int fd, const PackedEntry& entry, const StepWritten& written) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return LargeOutcome::kNoMemory;
  const struct InflateEnd {
    z_stream* z;
    ~InflateEnd() { inflateEnd(z); }
  } end{&z};
  BlockWriter writer(fd);
  uint8_t* block = nullptr;
  uint64_t fed = 0;
  uint64_t released = 0;
  uint64_t produced = 0;
  for (int status = Z_OK; status != Z_STREAM_END;) {
    if (z.avail_in == 0 && fed < entry.packed.size()) {
      // What zlib has read so far is not read again.
      ReleasePages(entry.packed.data() + released, fed - released);
      released = fed;
      const uint64_t n = std::min(kCopyStep, entry.packed.size() - fed);
      z.next_in = const_cast<Bytef*>(entry.packed.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (block == nullptr) {
      block = writer.Next();
      if (block == nullptr) return LargeOutcome::kUnwritable;
      z.next_out = block;
      z.avail_out = static_cast<uInt>(kInflateBlock);
    }
    // Z_BUF_ERROR: the data ended before the stream did.
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return LargeOutcome::kDamaged;
    if (z.avail_out != 0 && status != Z_STREAM_END) continue;
    const uint64_t n = kInflateBlock - z.avail_out;
    if (n > entry.size - produced) return LargeOutcome::kDamaged;
    if (!written(n)) return LargeOutcome::kRefused;
    writer.Filled(n);
    block = nullptr;
    produced += n;
  }
  uint32_t crc = 0;
  if (!writer.Finish(crc)) return LargeOutcome::kUnwritable;
  ReleasePages(entry.packed.data(), entry.packed.size());
  return produced == entry.size && crc == entry.crc ? LargeOutcome::kDone : LargeOutcome::kDamaged;
}

// Which of this process's pages are mapped, as /proc/self/pagemap tells
// (whose "present" bit any process may read of itself).
class PageMap {
 public:
  PageMap() : fd_(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC)) {}

  bool ok() const { return fd_.get() >= 0; }

  // Among the `size` bytes at `at`, the end of the last page mapped at or
  // after byte `from`, looking on while whole runs of pages are mapped;
  // `from` when none is (or the map cannot be read).
  uint64_t MappedEnd(const uint8_t* at, uint64_t size, uint64_t from) const {
    static const uint64_t page = PageSize();
    constexpr size_t kRun = 4096;  // pages read at once
    constexpr uint64_t kPresent = uint64_t{1} << 63;
    const auto base = reinterpret_cast<uintptr_t>(at);
    const uint64_t end_page = (base + size + page - 1) / page;
    uint64_t end = from;
    uint64_t entries[kRun];
    for (uint64_t first = (base + from) / page; first < end_page; first += kRun) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(kRun, end_page - first));
      const ssize_t got = ::pread(fd_.get(), entries, count * sizeof entries[0],
                                  static_cast<off_t>(first * sizeof entries[0]));
      if (got != static_cast<ssize_t>(count * sizeof entries[0])) break;
      size_t last = count;
      while (last > 0 && (entries[last - 1] & kPresent) == 0) --last;
      if (last == 0) break;
      end = std::max(end, std::min(size, (first + last) * page - base));
      if (last < count) break;
    }
    return end;
  }

 private:
  const platform::UniqueFd fd_;
};

// Follows, on a thread of its own, an inflater writing `size` bytes into a
// shared mapping of a file at `out` from the raw bytes `in`: checks the CRC
// of the bytes it has passed and lets go of their pages and of the raw bytes
// read, so that an entry of any size takes a few MiB of the program's
// memory. Its pages only are let go, never the file's data: the mapping is
// shared and the archive's is a file's.
class Trail {
 public:
  Trail(const PageMap& map, std::span<const uint8_t> in, int out_fd, const uint8_t* out,
        uint64_t size)
      : map_(map), in_(in), out_fd_(out_fd), out_(out), size_(size) {
    thread_ = std::jthread([this] { Run(); });
  }
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;

  // Ends the thread, once the inflater has returned; the CRC of the first
  // `checked` bytes of the output, which it checked.
  uint32_t Stop(uint64_t& checked) {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
    checked = checked_;
    return crc_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!ended_.wait_for(lock, kTrailPeriod, [this] { return done_; })) {
      lock.unlock();
      Follow();
      lock.lock();
    }
  }

  void Follow() {
    static const uint64_t page = PageSize();
    out_mapped_ = map_.MappedEnd(out_, size_, out_mapped_);
    const uint64_t to = (out_mapped_ - std::min(out_mapped_, kTrailLag)) / page * page;
    if (to >= checked_ + kTrailStep) {
      // The bytes are read through the file, not the mapping: nothing orders the inflater's
      // writes before this thread's reads but the distance between them, and the kernel's
      // copy from the page cache is not a read of memory the inflater writes.
      chunk_.resize(kTrailStep);
      uint64_t at = checked_;
      while (at < to) {
        const ssize_t got = ::pread(out_fd_, chunk_.data(), std::min<uint64_t>(chunk_.size(), to - at),
                                    static_cast<off_t>(at));
        if (got <= 0) break;
        crc_ = Crc32Update(crc_, chunk_.data(), static_cast<size_t>(got));
        at += static_cast<uint64_t>(got);
      }
      ReleasePages(out_ + checked_, at - checked_);
      checked_ = at;
    }
    in_mapped_ = map_.MappedEnd(in_.data(), in_.size(), in_mapped_);
    const uint64_t read = in_mapped_ - std::min(in_mapped_, kTrailInputLag);
    if (read >= in_released_ + kTrailStep) {
      ReleasePages(in_.data() + in_released_, read - in_released_);
      in_released_ = read;
    }
  }

  const PageMap& map_;
  const std::span<const uint8_t> in_;
  const int out_fd_;
  const uint8_t* const out_;
  const uint64_t size_;
  // The thread's own until Stop joins it.
  uint64_t out_mapped_ = 0;
  uint64_t checked_ = 0;
  uint32_t crc_ = 0;
  uint64_t in_mapped_ = 0;
  uint64_t in_released_ = 0;
  std::vector<uint8_t> chunk_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;    // guarded by mutex_
  std::jthread thread_;  // last: it starts after everything it uses
};

// A shared, writable mapping of the first `size` bytes of a file.
class FileMapping {
 public:
  FileMapping(int fd, uint64_t size) : size_(size) {
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    data_ = data == MAP_FAILED ? nullptr : static_cast<uint8_t*>(data);
  }
  ~FileMapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
  const uint64_t size_;
};

// Inflates a deflated entry whole (libdeflate) into a shared mapping of its
// file, with its size and CRC checked; with `map`, a trailing thread checks
// and lets go of the pages behind the inflater. kNoMemory, before anything
// is written, when the file or the mapping cannot take it.
LargeOutcome InflateWhole(int fd, const PackedEntry& entry, const PageMap* map) {
  // Reserved blocks make the mapping's writes safe: a full disk fails here
  // instead of faulting the program later.
  if (::fallocate(fd, 0, 0, static_cast<off_t>(entry.size)) != 0) return LargeOutcome::kNoMemory;
  const FileMapping mapping(fd, entry.size);
  if (mapping.data() == nullptr) return LargeOutcome::kNoMemory;
  bool good = false;
  if (map != nullptr) {
    // The inflater takes the kernel's share (a fault for every 4 KiB
    // written) itself: pages mapped ahead would hide where it is.
    Trail trail(*map, entry.packed, fd, mapping.data(), entry.size);
    const bool inflated = InflateExactly(entry, mapping.data());
    uint64_t checked = 0;
    const uint32_t crc = trail.Stop(checked);
    good =
        inflated && Crc32Update(crc, mapping.data() + checked, entry.size - checked) == entry.crc;
  } else {
    // The kernel's share runs on a thread of its own ahead of the inflater,
    // which otherwise stops at every page.
    std::atomic<bool> inflated{false};
    std::jthread populate([&] {
      for (uint64_t at = 0; at < entry.size && !inflated.load(std::memory_order_relaxed);
           at += kPopulateStep) {
        if (::madvise(mapping.data() + at, std::min(kPopulateStep, entry.size - at),
                      MADV_POPULATE_WRITE) != 0) {
          return;
        }
      }
    });
    good = InflateEntry(entry, mapping.data());
    inflated = true;
  }
  ReleasePages(entry.packed.data(), entry.packed.size());
  return good ? LargeOutcome::kDone : LargeOutcome::kDamaged;
}

// Copies a large stored entry to its file in steps, checking its CRC and
// letting the archive's pages go behind it.
LargeOutcome CopyInSteps(int fd, const PackedEntry& entry, const StepWritten& written) {
  uint32_t crc = 0;
  for (uint64_t at = 0; at < entry.size; at += kCopyStep) {
    const uint64_t n = std::min(kCopyStep, entry.size - at);
    const uint8_t* bytes = entry.packed.data() + at;
    crc = Crc32Update(crc, bytes, n);
    if (!WriteAll(fd, bytes, n)) return LargeOutcome::kUnwritable;
    if (!written(n)) return LargeOutcome::kRefused;
    ReleasePages(bytes, n);
  }
  return crc == entry.crc ? LargeOutcome::kDone : LargeOutcome::kDamaged;
}

}  // namespace

LargeOutcome FillLargeEntry(int fd, const PackedEntry& entry, const StepWritten& written,
                            uint64_t resident_ceiling) {
  if (!entry.deflated) return CopyInSteps(fd, entry, written);
  const uint64_t resident = ResidentBytes();
  const PageMap map;
  const uint64_t holds = map.ok() ? std::min(kTrailHold, entry.size + entry.packed.size())
                                  : entry.size + entry.packed.size();
  if (resident <= resident_ceiling && holds <= resident_ceiling - resident) {
    const LargeOutcome whole = InflateWhole(fd, entry, map.ok() ? &map : nullptr);
    if (whole == LargeOutcome::kDone) {
      return written(entry.size) ? LargeOutcome::kDone : LargeOutcome::kRefused;
    }
    if (whole != LargeOutcome::kNoMemory) return whole;
    // The file may have grown to the entry's size; the steps start it again.
    if (::ftruncate(fd, 0) != 0) return LargeOutcome::kUnwritable;
  }
  return InflateInSteps(fd, entry, written);
}

}  // namespace taliq::setup
