#include "setup/engine/entry_writers.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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
// A worker's buffer up to this size is kept for the next entry (most files
// are smaller); a larger one goes back at once.
constexpr uint64_t kKeptBuffer = uint64_t{512} << 10;

}  // namespace

class InflateBuffer {
 public:
  InflateBuffer() = default;
  ~InflateBuffer() { Free(); }
  InflateBuffer(const InflateBuffer&) = delete;
  InflateBuffer& operator=(const InflateBuffer&) = delete;

  // At least `size` bytes (size > 0), or null when memory ran out.
  uint8_t* Get(uint64_t size) {
    if (capacity_ >= size) return data_;
    Free();
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return nullptr;
    data_ = static_cast<uint8_t*>(data);
    capacity_ = size;
    return data_;
  }
  // Gives the memory back when it is larger than `keep` bytes.
  void Shrink(uint64_t keep) {
    if (capacity_ > keep) Free();
  }

 private:
  void Free() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }

  uint8_t* data_ = nullptr;
  uint64_t capacity_ = 0;
};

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

bool InflateEntry(const PackedEntry& entry, uint8_t* out) {
  const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>
      decompressor(libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  // Without an actual-size out-parameter libdeflate fails unless the stream
  // fills the buffer exactly, which is the size check.
  return decompressor &&
         libdeflate_deflate_decompress(decompressor.get(), entry.packed.data(), entry.packed.size(),
                                       out, entry.size, nullptr) == LIBDEFLATE_SUCCESS &&
         Crc32Update(0, out, entry.size) == entry.crc;
}

EntryWriters::EntryWriters(unsigned threads, uint64_t budget, bool release_packed)
    : budget_limit_(budget), release_packed_(release_packed) {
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
}

void EntryWriters::Write(platform::UniqueFd file, const PackedEntry& entry, size_t order,
                         const std::string& name) {
  Job job{std::move(file), &entry, order, &name};
  if (workers_.empty()) {
    InflateBuffer buffer;
    if (std::string error = Fill(job, buffer); !error.empty()) {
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

std::string EntryWriters::Fill(const Job& job, InflateBuffer& buffer) {
  const PackedEntry& entry = *job.entry;
  const uint8_t* bytes = entry.packed.data();
  if (entry.deflated) {
    // An empty entry's stream is checked all the same, into no bytes.
    uint8_t none = 0;
    uint8_t* out = entry.size > 0 ? buffer.Get(entry.size) : &none;
    if (out == nullptr) return "out of memory for " + *job.name;
    if (!InflateEntry(entry, out)) {
      return "damaged entry (CRC or data error): " + *job.name;
    }
    bytes = out;
  } else if (Crc32Update(0, bytes, entry.size) != entry.crc) {
    return "damaged entry (CRC or data error): " + *job.name;
  }
  if (!WriteAll(job.file.get(), bytes, entry.size)) return "cannot write " + *job.name;
  written_.fetch_add(entry.size, std::memory_order_relaxed);
  return {};
}

void EntryWriters::Reserve(std::unique_lock<std::mutex>& lock, uint64_t need) {
  budget_.wait(lock, [this] { return !reserving_; });
  reserving_ = true;
  budget_.wait(lock, [&] {
    return in_flight_ == 0 || (in_flight_ <= budget_limit_ && need <= budget_limit_ - in_flight_);
  });
  reserving_ = false;
  in_flight_ += need;
  budget_.notify_all();
}

void EntryWriters::Work() {
  // Reused from file to file while small, so that most files need no
  // allocation.
  InflateBuffer buffer;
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
    if (need > 0) Reserve(lock, need);
    const bool skip = abandoned_ || failed_;
    lock.unlock();
    std::string error;
    if (!skip) error = Fill(job, buffer);
    // The entries are handed out well ahead of the workers, so the caller
    // cannot let go of what they read behind them.
    if (release_packed_) ReleasePages(job.entry->packed.data(), job.entry->packed.size());
    buffer.Shrink(kKeptBuffer);
    lock.lock();
    std::erase(filling_, job.order);
    if (need > 0) {
      in_flight_ -= need;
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
