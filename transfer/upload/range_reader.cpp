#include "transfer/upload/range_reader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "transfer/peer/replies.h"

namespace taliq::transfer::upload {
namespace {

// Each block costs the reader a read and a hand-over, and the reader's thread is what a single
// upload's rate rests on: its blocks are large enough that these weigh little beside the
// enciphering.
constexpr int64_t kBlock = 131072;
// The first block is made on the caller's thread as the range starts, so the range's first
// bytes leave without waiting for the reader's thread to be scheduled (on a busy machine that
// wait, at every range, weighed more than the enciphering); it is small, so they leave soon.
constexpr int64_t kFirstBlock = 32768;
// Enough slack that the enciphering goes on while the upload thread waits for its turn on a
// busy machine; half a megabyte an upload.
constexpr size_t kBlocksAhead = 4;
constexpr auto kRetry = std::chrono::milliseconds(10);

}  // namespace

RangeReader::RangeReader()
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

RangeReader::RangeReader(const TFile& file, int64_t first, int64_t last, bool encipher,
                         uint16_t key)
    : RangeReader() {
  Start(file, first, last, encipher, key);
}

RangeReader::~RangeReader() {
  // The thread stops at its next wait; the jthread's destructor waits for it.
  thread_.request_stop();
}

void RangeReader::Start(const TFile& file, int64_t first, int64_t last, bool encipher,
                        uint16_t key) {
  // The thread has no range, so the first block is read here without the lock.
  std::vector<uint8_t> block;
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  size_t got = 0;
  if (first <= last) {
    block.resize(static_cast<size_t>(std::min(kFirstBlock, last - first + 1)));
    got = file.ReadAt(first, block.data(), block.size());
    // A file that gives nothing now is left to the thread, which tries again.
    if (got > 0 && encipher) peer::EncipherInPlace(block.data(), got, key);
  }
  std::lock_guard lock(mutex_);
  file_ = &file;
  next_ = first + static_cast<int64_t>(got);
  last_ = last;
  encipher_ = encipher;
  key_ = key;
  starved_ = false;
  if (got > 0) {
    block.resize(got);
    Ready(std::move(block));
  } else {
    spare_.push_back(std::move(block));
  }
  changed_.notify_all();
}

void RangeReader::Stop() {
  std::unique_lock lock(mutex_);
  file_ = nullptr;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !reading_; });
  if (!ready_.empty()) Quiet();
  for (auto& block : ready_) spare_.push_back(std::move(block));
  ready_.clear();
  starved_ = false;
}

bool RangeReader::Take(std::vector<uint8_t>& block, bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) changed_.wait(lock, [this] { return !ready_.empty() || starved_; });
  if (ready_.empty()) return false;
  spare_.push_back(std::move(block));
  block = std::move(ready_.front());
  ready_.pop_front();
  if (ready_.empty()) Quiet();
  lock.unlock();
  changed_.notify_all();
  return true;
}

void RangeReader::Run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    const bool work = changed_.wait(lock, stop, [this] {
      return file_ != nullptr && next_ <= last_ && ready_.size() < kBlocksAhead;
    });
    // The wait answers its condition once a stop is asked for, so the stop is looked at itself.
    if (!work || stop.stop_requested()) return;
    std::vector<uint8_t> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    const TFile& file = *file_;
    const int64_t at = next_;
    const int64_t size = std::min(kBlock, last_ - at + 1);
    uint16_t key = key_;
    const bool encipher = encipher_;
    reading_ = true;
    lock.unlock();
    block.resize(static_cast<size_t>(size));
    const size_t got = file.ReadAt(at, block.data(), block.size());
    if (got > 0 && encipher) peer::EncipherInPlace(block.data(), got, key);
    lock.lock();
    reading_ = false;
    changed_.notify_all();
    if (file_ == nullptr) {
      // Stopped meanwhile: the block belongs to no range.
      spare_.push_back(std::move(block));
      continue;
    }
    if (got == 0) {
      starved_ = true;
      spare_.push_back(std::move(block));
      changed_.wait_for(lock, stop, kRetry, [this] { return file_ == nullptr; });
      continue;
    }
    block.resize(got);
    next_ += static_cast<int64_t>(got);
    key_ = key;
    starved_ = false;
    Ready(std::move(block));
  }
}

void RangeReader::Ready(std::vector<uint8_t> block) {
  // The eventfd only says whether a block is ready, so it changes when the list turns
  // non-empty or empty, not at every block: a system call a block fewer on each thread.
  if (ready_.empty()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
  ready_.push_back(std::move(block));
}

void RangeReader::Quiet() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
}

}  // namespace taliq::transfer::upload
