/*
 * Builds a lock with time-outs on one atomic counter. A taker adds 1 and owns the counter only if
 * it was 0 before; a loser takes its 1 back. acquire32 tries once, then loops through a short spin
 * and a timed park on the counter until it succeeds or its time runs out.
 */
#include "media/base/spin.h"

#include <immintrin.h>

#include <cstdlib>

#include "media/base/clock.h"
#include "media/base/wait_word.h"

namespace taliq::media {
namespace {

// Tries on a counter that reads free before parking: a holder usually lets go within a few
// hundred nanoseconds.
constexpr int kSpinTries = 100;

// The loser gives back through release32 because its decrement may be the one that reaches 0. If
// the holder leaves while the count is 2, it brings it to 1 and wakes nobody; the loser then
// brings it to 0 and must wake the waiters.
bool TryTake(std::atomic<int32_t>& counter) {
  if (counter.fetch_add(1) == 0) return true;
  release32(counter);
  return false;
}

bool SpinBriefly(std::atomic<int32_t>& counter) {
  for (int i = 0; i < kSpinTries; ++i) {
    // The plain load keeps spinning threads from raising a held counter.
    if (counter.load(std::memory_order_relaxed) == 0 && TryTake(counter)) return true;
    _mm_pause();
  }
  return false;
}

}  // namespace

int32_t InterlockedExchangeAdd(std::atomic<int32_t>& target, int32_t delta) {
  return target.fetch_add(delta);
}

int64_t InterlockedExchangeAdd(std::atomic<int64_t>& target, int64_t delta) {
  return target.fetch_add(delta);
}

int32_t InterlockedIncrement(std::atomic<int32_t>& target) { return target.fetch_add(1) + 1; }

int32_t InterlockedDecrement(std::atomic<int32_t>& target) { return target.fetch_sub(1) - 1; }

int32_t InterlockedCompareExchange(std::atomic<int32_t>& target, int32_t exchange,
                                   int32_t comparand) {
  // On failure this call writes the target's actual value into comparand; on success the two were
  // equal. Either way comparand ends as the previous value.
  target.compare_exchange_strong(comparand, exchange);
  return comparand;
}

bool _acquire32(std::atomic<int32_t>& counter) { return counter.fetch_add(1) == 0; }

bool acquire32NonExclusive(std::atomic<int32_t>& counter) { return _acquire32(counter); }

bool acquire32NE(std::atomic<int32_t>& counter) { return _acquire32(counter); }

bool acquire32(std::atomic<int32_t>& counter, int32_t timeout) {
  if (TryTake(counter)) return true;
  // INT32_MIN must leave here, as std::abs cannot represent its magnitude.
  if (timeout == 0 || timeout == INT32_MIN) return false;
  const bool unlimited = timeout == -1;
  const uint64_t limit = unlimited ? 0 : static_cast<uint64_t>(std::abs(timeout));
  const uint32_t rhythm = unlimited ? 30u : static_cast<uint32_t>(limit / 256 + 1);
  const uint64_t mark = timeMarkU();
  for (;;) {
    if (SpinBriefly(counter)) return true;
    uint32_t park = rhythm;
    if (!unlimited) {
      const uint64_t elapsed = timeElapsed64U(mark);
      if (elapsed > limit) return false;
      // Trims the last park to the time left: with a limit of 1000 the rhythm is 4 ms, but after
      // 998 ms it parks for 3.
      if (limit - elapsed + 1 < park) park = static_cast<uint32_t>(limit - elapsed + 1);
    }
    // Registered before the last try: a release after it wakes this thread.
    internal::WaitScope scope(counter);
    if (TryTake(counter)) return true;
    const int32_t seen = counter.load();
    if (seen != 0) scope.wait(seen, park);
    if (TryTake(counter)) return true;
  }
}

bool release32(std::atomic<int32_t>& counter) {
  if (counter.fetch_sub(1) != 1) return false;
  internal::WakeWord(counter);
  return true;
}

}  // namespace taliq::media
