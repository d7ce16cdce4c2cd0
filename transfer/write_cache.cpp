#include "transfer/write_cache.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/sha1.h"
#include "platform/error_codes.h"

namespace taliq::transfer {

namespace {

using Buffer = std::unique_ptr<uint8_t[]>;

// Buffers handed to the writing thread and not written yet, at most: enough that the download
// thread goes on receiving while the writer waits for its turn on a busy machine.
constexpr size_t kBuffersOnTheirWay = 8;

// Writes `size` bytes at `offset`; 0, or the result code of the failure.
int32_t WriteOut(TFile* stream, int64_t offset, const uint8_t* data, size_t size) {
  if (stream == nullptr) return platform::ErrorFromErrno(EBADF);
  errno = 0;
  if (stream->WriteAt(offset, data, size)) return 0;
  return platform::ErrorFromErrno(errno != 0 ? errno : EIO);
}

}  // namespace

// The writing thread of a cache that writes behind, with the buffers on their way to it.
class TWriteCache::Behind {
 public:
  Behind(TFile* stream, bool hash) : stream_(stream), hash_(hash) {
    thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
  }
  ~Behind() {
    thread_.request_stop();
    changed_.notify_all();
  }

  // Takes `buffer` with its `size` bytes for `offset`; gives back an empty buffer (waiting
  // while kBuffersOnTheirWay are on their way).
  Buffer Hand(Buffer buffer, size_t size, int64_t offset) {
    std::unique_lock lock(mutex_);
    queue_.push_back({std::move(buffer), size, offset});
    changed_.notify_all();
    changed_.wait(lock, [this] { return queue_.size() + busy_ <= kBuffersOnTheirWay; });
    if (spare_.empty()) return Buffer(new uint8_t[kBufferSize]);
    Buffer spare = std::move(spare_.back());
    spare_.pop_back();
    return spare;
  }

  // Returns once every buffer handed over is written. The caller writes those still queued
  // itself, in turn with the thread: waking the thread for the last buffers of a range cost a
  // scheduling delay at every range on a busy machine.
  void Drain() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty() || busy_ != 0) {
      if (busy_ != 0) {
        changed_.wait(lock, [this] { return busy_ == 0; });
        continue;
      }
      RunOne(lock);
    }
  }

  bool failed() {
    std::lock_guard lock(mutex_);
    return error_ != 0;
  }

  int32_t error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // Starts over on `stream`, hashing with `hash`; call after Drain.
  void Reuse(TFile* stream, bool hash) {
    std::lock_guard lock(mutex_);
    stream_ = stream;
    hash_ = hash;
    sha_ = Sha1();
    error_ = 0;
  }

  // The SHA-1 of what was written; call after Drain.
  std::string Digest() {
    std::lock_guard lock(mutex_);
    if (!hash_ || error_ != 0) return {};
    sha_.Complete();
    return sha_.HashValue();
  }

 private:
  struct Job {
    Buffer buffer;
    size_t size;
    int64_t offset;
  };

  void Run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
      // The cache drains before it lets its thread go. One job at a time, whoever runs it,
      // so the hash takes the buffers in order.
      if (!changed_.wait(lock, stop, [this] { return !queue_.empty() && busy_ == 0; })) return;
      RunOne(lock);
    }
  }

  // Writes (and hashes) the first queued buffer; `lock` holds mutex_, and is released meanwhile.
  void RunOne(std::unique_lock<std::mutex>& lock) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    if (hash_) sha_.Transform(job.buffer.get(), job.size);
    const int32_t error = WriteOut(stream_, job.offset, job.buffer.get(), job.size);
    lock.lock();
    --busy_;
    if (error_ == 0) error_ = error;
    spare_.push_back(std::move(job.buffer));
    changed_.notify_all();
  }

  // Set while nothing is on its way (construction, Reuse); read by whoever runs a job.
  TFile* stream_;
  bool hash_;
  // The hash is the running job's (on this thread or in Drain), and the cache's after Drain.
  Sha1 sha_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Job> queue_;       // guarded by mutex_, like the fields to thread_
  std::vector<Buffer> spare_;
  size_t busy_ = 0;
  int32_t error_ = 0;  // the first failed write's
  std::jthread thread_;  // last: it starts after everything it uses
};

TWriteCache::TWriteCache(TFile* stream, int64_t disk_offset, bool behind, bool hash)
    : buffer_(new uint8_t[kBufferSize]),
      stream_(stream),
      disk_offset_(disk_offset),
      behind_(behind ? std::make_unique<Behind>(stream, hash) : nullptr) {}

TWriteCache::~TWriteCache() {
  if (held_ > 0 || behind_) flush();
}

bool TWriteCache::write(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  bool ok = true;
  while (len > 0) {
    const size_t part = std::min<size_t>(len, kBufferSize);
    if (held_ + static_cast<int64_t>(part) > kBufferSize) ok = Spill() && ok;
    std::memcpy(buffer_.get() + held_, p, part);
    held_ += static_cast<int64_t>(part);
    p += part;
    len -= part;
  }
  return ok;
}

bool TWriteCache::flush() {
  const bool ok = Spill();
  if (!behind_) return ok;
  behind_->Drain();
  return !behind_->failed();
}

bool TWriteCache::Spill() {
  if (behind_) {
    if (held_ > 0) {
      buffer_ = behind_->Hand(std::move(buffer_), static_cast<size_t>(held_), disk_offset_);
      disk_offset_ += held_;
      held_ = 0;
    }
    return !behind_->failed();
  }
  const int32_t error =
      held_ == 0 ? 0 : WriteOut(stream_, disk_offset_, buffer_.get(), static_cast<size_t>(held_));
  disk_offset_ += held_;
  held_ = 0;
  failed_ = failed_ || error != 0;
  if (error_ == 0) error_ = error;
  return error == 0;
}

void TWriteCache::Reuse(TFile* stream, int64_t disk_offset, bool hash) {
  stream_ = stream;
  disk_offset_ = disk_offset;
  held_ = 0;
  failed_ = false;
  error_ = 0;
  if (behind_) behind_->Reuse(stream, hash);
}

bool TWriteCache::ok() const { return !failed_ && !(behind_ && behind_->failed()); }

int32_t TWriteCache::error() const { return behind_ ? behind_->error() : error_; }

std::string TWriteCache::Digest() { return behind_ ? behind_->Digest() : std::string(); }

}  // namespace taliq::transfer
