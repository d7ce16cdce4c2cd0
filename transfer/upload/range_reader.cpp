#include "transfer/upload/range_reader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "transfer/peer/replies.h"

namespace taliq::transfer::upload {
namespace {

constexpr int64_t kBlock = 65536;
// The first block is made on the caller's thread as the reader is made, so the range's first
// bytes leave without waiting for the reader's thread to be scheduled (on a busy machine that
// wait, at every range, weighed more than the enciphering); it is small, so they leave soon.
constexpr int64_t kFirstBlock = 32768;
// Enough slack that the enciphering goes on while the upload thread waits for its turn on a
// busy machine; half a megabyte an upload.
constexpr size_t kBlocksAhead = 8;
constexpr auto kRetry = std::chrono::milliseconds(10);

}  // namespace

RangeReader::RangeReader(const TFile& file, int64_t first, int64_t last, bool encipher,
                         uint16_t key)
    : file_(file),
      last_(last),
      encipher_(encipher),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)),
      next_(first),
      key_(key) {
  MakeFirstBlock();
  thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
}

void RangeReader::MakeFirstBlock() {
  if (next_ > last_) return;
  std::vector<uint8_t> block(static_cast<size_t>(std::min(kFirstBlock, last_ - next_ + 1)));
  const size_t got = file_.ReadAt(next_, block.data(), block.size());
  // A file that gives nothing now is left to the thread, which tries again.
  if (got == 0) return;
  block.resize(got);
  if (encipher_) peer::EncipherInPlace(block.data(), got, key_);
  next_ += static_cast<int64_t>(got);
  ready_.push_back(std::move(block));
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

RangeReader::~RangeReader() {
  thread_.request_stop();
  room_.notify_all();
}

bool RangeReader::Take(std::vector<uint8_t>& block, bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) ready_or_starved_.wait(lock, [this] { return !ready_.empty() || starved_; });
  if (ready_.empty()) return false;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
  spare_.push_back(std::move(block));
  block = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  room_.notify_one();
  return true;
}

void RangeReader::Run(const std::stop_token& stop) {
  while (next_ <= last_) {
    std::vector<uint8_t> block;
    {
      std::unique_lock lock(mutex_);
      if (!room_.wait(lock, stop, [this] { return ready_.size() < kBlocksAhead; })) return;
      if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    block.resize(static_cast<size_t>(std::min(kBlock, last_ - next_ + 1)));
    const size_t got = file_.ReadAt(next_, block.data(), block.size());
    if (got == 0) {
      std::unique_lock lock(mutex_);
      starved_ = true;
      ready_or_starved_.notify_all();
      room_.wait_for(lock, stop, kRetry, [] { return false; });
      if (stop.stop_requested()) return;
      continue;
    }
    block.resize(got);
    if (encipher_) peer::EncipherInPlace(block.data(), got, key_);
    next_ += static_cast<int64_t>(got);
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(block));
      starved_ = false;
    }
    ready_or_starved_.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
}

}  // namespace taliq::transfer::upload
