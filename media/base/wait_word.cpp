#include "media/base/wait_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace taliq::media::internal {
namespace {

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
                  std::atomic<int32_t>::is_always_lock_free,
              "futex words must be plain 32-bit atomics");

constexpr uintptr_t kBuckets = 64;

struct alignas(64) Sleepers {
  std::atomic<int32_t> count{0};
};

Sleepers g_sleepers[kBuckets];

Sleepers& BucketOf(const std::atomic<int32_t>& word) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(&word);
  return g_sleepers[(address >> 2) % kBuckets];
}

int32_t* FutexAddress(const std::atomic<int32_t>& word) {
  return const_cast<int32_t*>(reinterpret_cast<const int32_t*>(&word));
}

}  // namespace

void WaitWord(const std::atomic<int32_t>& word, int32_t seen, uint32_t milliseconds) {
  if (milliseconds == 0) return;
  Sleepers& bucket = BucketOf(word);
  // Counted before the word is read again: a waker that changed the word after this read
  // sees the count and wakes us.
  bucket.count.fetch_add(1);
  if (word.load() == seen) {
    timespec limit;
    limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
    limit.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
  }
  bucket.count.fetch_sub(1);
}

void WakeWord(const std::atomic<int32_t>& word) {
  if (BucketOf(word).count.load() == 0) return;
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace taliq::media::internal
