#include "setup/engine/entry_writers.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "foundation/checksums.h"

namespace taliq::setup {

namespace {

// Files that may wait for a worker: enough to keep every worker busy, few
// beside the process's handle limit.
constexpr size_t kQueueLimit = 256;
// Idle workers are woken when this many files wait, so that they wake in
// batches rather than once per file.
constexpr size_t kWakeBatch = 16;
// The page cache sizes its pages by the write: whole large files in one call
// ask for high-order pages, which a busy machine must compact memory for.
constexpr uint64_t kWriteChunk = uint64_t{64} << 10;
// Blocks of the region begin on cache lines, so that workers filling
// neighbouring blocks do not share one.
constexpr uint64_t kBlockAlign = 64;

uint64_t RoundUp(uint64_t size) { return (size + kBlockAlign - 1) / kBlockAlign * kBlockAlign; }

// `size` bytes of fresh memory, or null.
uint8_t* MapPages(uint64_t size) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : static_cast<uint8_t*>(data);
}

// Memory taken from and given back to the kernel directly, so that letting
// it go lowers the program's resident size at once.
class PageBuffer {
 public:
  // `size` bytes (size > 0); data() is null when memory ran out.
  explicit PageBuffer(uint64_t size) : data_(MapPages(size)), size_(size) {}
  ~PageBuffer() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  uint8_t* data() const { return data_; }

 private:
  uint8_t* const data_;
  const uint64_t size_;
};

}  // namespace

void ReleasePages(const uint8_t* at, uint64_t size) {
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(at);
  const uint64_t first = (start + page - 1) / page * page;
  const uint64_t last = (start + size) / page * page;
  if (first >= last) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

bool WriteAll(int fd, const uint8_t* data, uint64_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, std::min<uint64_t>(size, kWriteChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool InflateExactly(const PackedEntry& entry, uint8_t* out) {
  const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>
      decompressor(libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  // Without an actual-size out-parameter libdeflate fails unless the stream
  // fills the buffer exactly, which is the size check.
  return decompressor &&
         libdeflate_deflate_decompress(decompressor.get(), entry.packed.data(), entry.packed.size(),
                                       out, entry.size, nullptr) == LIBDEFLATE_SUCCESS;
}

bool InflateEntry(const PackedEntry& entry, uint8_t* out) {
  return InflateExactly(entry, out) && Crc32Update(0, out, entry.size) == entry.crc;
}

EntryWriters::EntryWriters(unsigned threads, uint64_t budget) {
  // Only the pages the entries use come in; an entry that finds no region
  // gets memory of its own.
  region_size_ = RoundUp(std::max<uint64_t>(budget, 1));
  region_ = MapPages(region_size_);
  if (region_ == nullptr) {
    region_size_ = 0;
  } else {
    // A huge page would bring in far more than the entries use.
    ::madvise(region_, region_size_, MADV_NOHUGEPAGE);
  }
  try {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
      workers_.emplace_back([this] { Work(); });
    }
  } catch (const std::system_error&) {
    // Write fills files on the caller's thread when no worker could start;
    // with some, they suffice.
  }
}

EntryWriters::~EntryWriters() {
  {
    const std::lock_guard lock(mutex_);
    finishing_ = true;
    abandoned_ = true;
    queue_.clear();
  }
  work_.notify_all();
  workers_.clear();
  if (region_ != nullptr) ::munmap(region_, region_size_);
}

void EntryWriters::Write(NewFile file, const PackedEntry& entry, size_t order,
                         std::string_view name) {
  Job job{std::move(file), &entry, order, name};
  if (workers_.empty()) {
    // The region is all this thread's.
    std::optional<PageBuffer> own;
    uint8_t* out = nullptr;
    if (entry.deflated && entry.size > 0) {
      out = entry.size <= region_size_ ? region_ : own.emplace(entry.size).data();
    }
    if (std::string error = Fill(job, out); !error.empty()) {
      const std::lock_guard lock(mutex_);
      error_order_ = order;
      error_ = std::move(error);
      failed_ = true;
    }
    return;
  }
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return queue_.size() < kQueueLimit; });
  queue_.push_back(std::move(job));
  const bool wake = idle_ > 0 && queue_.size() >= kWakeBatch;
  lock.unlock();
  if (wake) work_.notify_all();
}

void EntryWriters::Flush() { work_.notify_all(); }

size_t EntryWriters::OldestPending() {
  const std::lock_guard lock(mutex_);
  size_t oldest = queue_.empty() ? SIZE_MAX : queue_.front().order;
  for (const size_t order : filling_) oldest = std::min(oldest, order);
  return oldest;
}

std::string EntryWriters::Finish() {
  {
    const std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  work_.notify_all();
  workers_.clear();
  const std::lock_guard lock(mutex_);
  return error_;
}

std::string EntryWriters::Fill(const Job& job, uint8_t* out) {
  const platform::UniqueFd file(::openat(job.file.folder->get(), std::string(job.file.leaf).c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         job.file.mode));
  if (file.get() < 0) return "cannot create " + std::string(job.name);
  if (job.file.set_mode) ::fchmod(file.get(), job.file.mode);
  const PackedEntry& entry = *job.entry;
  const uint8_t* bytes = entry.packed.data();
  if (entry.deflated) {
    // An empty entry's stream is checked all the same, into no bytes.
    uint8_t none = 0;
    if (entry.size == 0) out = &none;
    if (out == nullptr) return "out of memory for " + std::string(job.name);
    if (!InflateEntry(entry, out)) {
      return "damaged entry (CRC or data error): " + std::string(job.name);
    }
    bytes = out;
  } else if (Crc32Update(0, bytes, entry.size) != entry.crc) {
    return "damaged entry (CRC or data error): " + std::string(job.name);
  }
  if (!WriteAll(file.get(), bytes, entry.size)) return "cannot write " + std::string(job.name);
  written_.fetch_add(entry.size, std::memory_order_relaxed);
  return {};
}

uint64_t EntryWriters::FindRoom(uint64_t need) const {
  uint64_t at = 0;
  for (const Block& block : blocks_) {
    if (block.offset - at >= need) return at;
    at = block.offset + block.size;
  }
  return region_size_ - at >= need ? at : UINT64_MAX;
}

EntryWriters::Block EntryWriters::Reserve(std::unique_lock<std::mutex>& lock, uint64_t need) {
  budget_.wait(lock, [this] { return !reserving_; });
  reserving_ = true;
  const uint64_t size = RoundUp(need);
  const bool alone = size > region_size_;
  uint64_t offset = UINT64_MAX;
  // With nothing in flight every entry fits, so the wait ends.
  budget_.wait(lock, [&] {
    if (alone_) return false;
    if (alone) return blocks_.empty();
    offset = FindRoom(size);
    return offset != UINT64_MAX;
  });
  reserving_ = false;
  Block block{offset, size};
  if (alone) {
    alone_ = true;
  } else {
    blocks_.insert(
        std::upper_bound(blocks_.begin(), blocks_.end(), block,
                         [](const Block& a, const Block& b) { return a.offset < b.offset; }),
        block);
  }
  budget_.notify_all();
  return block;
}

void EntryWriters::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    const Job job = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() == kQueueLimit - 1) room_.notify_one();
    filling_.push_back(job.order);
    const uint64_t need = job.entry->size;
    const std::optional<Block> block =
        need > 0 ? std::make_optional(Reserve(lock, need)) : std::nullopt;
    const bool skip = abandoned_ || failed_;
    lock.unlock();
    std::string error;
    if (!skip) {
      // Stored entries are written from the caller's mapping; their block
      // only bounds the pages they hold.
      std::optional<PageBuffer> own;
      uint8_t* out = nullptr;
      if (block && job.entry->deflated) {
        if (block->offset != UINT64_MAX) {
          out = region_ + block->offset;
        } else {
          out = own.emplace(need).data();
        }
      }
      error = Fill(job, out);
    }
    lock.lock();
    std::erase(filling_, job.order);
    if (block) {
      if (block->offset == UINT64_MAX) {
        alone_ = false;
      } else {
        std::erase_if(blocks_, [&](const Block& b) { return b.offset == block->offset; });
      }
      budget_.notify_all();
    }
    if (!error.empty() && job.order < error_order_) {
      error_order_ = job.order;
      error_ = std::move(error);
      failed_ = true;
    }
  }
}

}  // namespace taliq::setup
