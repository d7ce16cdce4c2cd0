#include "setup/engine/entry_writers.h"

#include <libdeflate.h>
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

}  // namespace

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

EntryWriters::EntryWriters(unsigned threads) {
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
    std::unique_ptr<uint8_t[]> buffer;
    uint64_t capacity = 0;
    if (std::string error = Fill(job, buffer, capacity); !error.empty()) {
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

std::string EntryWriters::Fill(const Job& job, std::unique_ptr<uint8_t[]>& buffer,
                               uint64_t& capacity) {
  const PackedEntry& entry = *job.entry;
  const uint8_t* bytes = entry.packed.data();
  if (entry.deflated) {
    if (capacity < entry.size) {
      buffer = std::make_unique_for_overwrite<uint8_t[]>(entry.size);
      capacity = entry.size;
    }
    if (!InflateEntry(entry, buffer.get())) {
      return "damaged entry (CRC or data error): " + *job.name;
    }
    bytes = buffer.get();
  } else if (Crc32Update(0, bytes, entry.size) != entry.crc) {
    return "damaged entry (CRC or data error): " + *job.name;
  }
  if (!WriteAll(job.file.get(), bytes, entry.size)) return "cannot write " + *job.name;
  written_.fetch_add(entry.size, std::memory_order_relaxed);
  return {};
}

void EntryWriters::Work() {
  // Reused from file to file, so that most files need no allocation.
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t capacity = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    const Job job = std::move(queue_.front());
    queue_.pop_front();
    const bool room = queue_.size() == kQueueLimit - 1;
    const bool skip = abandoned_ || failed_;
    lock.unlock();
    if (room) room_.notify_one();
    std::string error;
    if (!skip) error = Fill(job, buffer, capacity);
    lock.lock();
    if (!error.empty() && job.order < error_order_) {
      error_order_ = job.order;
      error_ = std::move(error);
      failed_ = true;
    }
  }
}

}  // namespace taliq::setup
