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

bool RangeReader::Range::Wants() const {
  return file != nullptr && next <= last && ready.size() < kBlocksAhead;
}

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
  // The thread has no range (and is kept from the next one), so the first block is read here
  // without the lock.
  std::vector<uint8_t> block;
  {
    std::unique_lock lock(mutex_);
    Drop(next_range_, lock);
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
  range_.file = &file;
  range_.id = ++last_id_;
  range_.next = first + static_cast<int64_t>(got);
  range_.last = last;
  range_.encipher = encipher;
  range_.key = key;
  range_.starved = false;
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
  Drop(range_, lock);
  Drop(next_range_, lock);
  changed_.notify_all();
}

void RangeReader::EndRange() {
  std::unique_lock lock(mutex_);
  Drop(range_, lock);
  changed_.notify_all();
}

void RangeReader::Next(std::unique_ptr<TFile> file, int64_t first, int64_t last, bool encipher,
                       uint16_t key) {
  std::unique_lock lock(mutex_);
  Drop(next_range_, lock);
  next_range_.owned = std::move(file);
  next_range_.file = next_range_.owned.get();
  next_range_.id = ++last_id_;
  next_range_.next = first;
  next_range_.last = last;
  next_range_.encipher = encipher;
  next_range_.key = key;
  changed_.notify_all();
}

bool RangeReader::BeginNext() {
  std::unique_lock lock(mutex_);
  if (next_range_.file == nullptr) return false;
  Drop(range_, lock);
  // range_ has no ready block, so the eventfd is unreadable until the first one.
  std::deque<std::vector<uint8_t>> made = std::move(next_range_.ready);
  range_ = std::move(next_range_);
  next_range_ = Range{};
  range_.ready.clear();
  range_.starved = false;
  for (auto& block : made) Ready(std::move(block));
  changed_.notify_all();
  return true;
}

void RangeReader::Drop(Range& range, std::unique_lock<std::mutex>& lock) {
  if (range.file == nullptr) return;
  const uint64_t id = range.id;
  range.file = nullptr;
  changed_.notify_all();
  changed_.wait(lock, [this, id] { return reading_ != id; });
  if (&range == &range_ && !range.ready.empty()) Quiet();
  for (auto& block : range.ready) spare_.push_back(std::move(block));
  range = Range{};
}

bool RangeReader::Take(std::vector<uint8_t>& block, bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) changed_.wait(lock, [this] { return !range_.ready.empty() || range_.starved; });
  if (range_.ready.empty()) return false;
  spare_.push_back(std::move(block));
  block = std::move(range_.ready.front());
  range_.ready.pop_front();
  if (range_.ready.empty()) Quiet();
  lock.unlock();
  changed_.notify_all();
  return true;
}

RangeReader::Range* RangeReader::Due() {
  if (range_.Wants()) return &range_;
  // The next range waits for the range's last block, not for its blocks to be taken; a next
  // range whose file gave nothing is tried again only once it is the range.
  const bool range_made = range_.file == nullptr || range_.next > range_.last;
  if (range_made && next_range_.Wants() && !next_range_.starved) return &next_range_;
  return nullptr;
}

void RangeReader::Run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    const bool work = changed_.wait(lock, stop, [this] { return Due() != nullptr; });
    // The wait answers its condition once a stop is asked for, so the stop is looked at itself.
    if (!work || stop.stop_requested()) return;
    const Range& due = *Due();
    std::vector<uint8_t> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    const TFile& file = *due.file;
    const uint64_t id = due.id;
    const int64_t at = due.next;
    const int64_t size = std::min(kBlock, due.last - at + 1);
    uint16_t key = due.key;
    const bool encipher = due.encipher;
    reading_ = id;
    lock.unlock();
    block.resize(static_cast<size_t>(size));
    const size_t got = file.ReadAt(at, block.data(), block.size());
    if (got > 0 && encipher) peer::EncipherInPlace(block.data(), got, key);
    lock.lock();
    reading_ = 0;
    changed_.notify_all();
    // The range may have ended meanwhile, or the next range become the range.
    Range* const range = range_.file != nullptr && range_.id == id             ? &range_
                         : next_range_.file != nullptr && next_range_.id == id ? &next_range_
                                                                               : nullptr;
    if (range == nullptr) {
      spare_.push_back(std::move(block));
      continue;
    }
    if (got == 0) {
      range->starved = true;
      spare_.push_back(std::move(block));
      if (range == &range_) {
        changed_.wait_for(lock, stop, kRetry, [this, id] {
          return range_.file == nullptr || range_.id != id;
        });
      }
      continue;
    }
    block.resize(got);
    range->next += static_cast<int64_t>(got);
    range->key = key;
    range->starved = false;
    if (range == &range_) {
      Ready(std::move(block));
    } else {
      range->ready.push_back(std::move(block));
    }
  }
}

void RangeReader::Ready(std::vector<uint8_t> block) {
  // The eventfd only says whether a block is ready, so it changes when the list turns
  // non-empty or empty, not at every block: a system call a block fewer on each thread.
  if (range_.ready.empty()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
  range_.ready.push_back(std::move(block));
}

void RangeReader::Quiet() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
}

}  // namespace taliq::transfer::upload
