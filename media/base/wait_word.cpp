/*
 * Puts threads to sleep on a 32-bit word with the Linux futex call and wakes them. WaitScope
 * counts its thread in a shared table while it lives, and WakeWord and BumpWord skip the system
 * call when that count is 0.
 */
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

std::atomic<int32_t>& SleepersOf(const std::atomic<int32_t>& word) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(&word);
  // The shift drops the two bits that alignment keeps at zero. Words 256 bytes apart share a
  // count, which costs at most a needless wake.
  return g_sleepers[(address >> 2) % kBuckets].count;
}

int32_t* FutexAddress(const std::atomic<int32_t>& word) {
  return const_cast<int32_t*>(reinterpret_cast<const int32_t*>(&word));
}

void Wake(const std::atomic<int32_t>& word) {
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

WaitScope::WaitScope(const std::atomic<int32_t>& word) : word_(word), sleepers_(SleepersOf(word)) {
  sleepers_.fetch_add(1);
}

WaitScope::~WaitScope() { sleepers_.fetch_sub(1); }

void WaitScope::wait(int32_t seen, uint32_t milliseconds) {
  if (milliseconds == 0 || word_.load() != seen) return;
  timespec limit;
  limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
  limit.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // The kernel compares the word with seen again before sleeping, so a change after the test above
  // returns at once.
  syscall(SYS_futex, FutexAddress(word_), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
}

void WakeWord(const std::atomic<int32_t>& word) {
  if (SleepersOf(word).load() != 0) Wake(word);
}

void BumpWord(std::atomic<int32_t>& word) {
  // The condition waited for must already be changed: with nobody registered the word stays as it
  // is.
  if (SleepersOf(word).load() == 0) return;
  word.fetch_add(1);
  Wake(word);
}

}  // namespace taliq::media::internal
