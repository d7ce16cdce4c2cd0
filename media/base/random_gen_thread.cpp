/*
 * The thread body and random work on two ends of one locked list: execute gathers counter bits
 * into a word and passes it to feed, and random takes the entry at index 0 and scales it to the
 * caller's range. While the list is full the body only sleeps, and random wakes it after each
 * value taken. When no value comes, fallBack decides between a pseudo-random number and the
 * failure value.
 */
#include "media/base/random_gen_thread.h"

#include <algorithm>

#include "foundation/random.h"
#include "media/base/clock.h"

namespace taliq::media {
namespace {

constexpr int32_t kUnlimitedWait = 10000;
constexpr int32_t kDataWaitStep = 100;
constexpr int32_t kSampleSleep = 7;
constexpr int32_t kIdleSleep = 1000;

}  // namespace

unaRandomGenThread::unaRandomGenThread(uint32_t aheadGenSize, bool active, int32_t priority)
    : unaThread(active, priority), f_aheadGenSize(aheadGenSize) {}

unaRandomGenThread::~unaRandomGenThread() {
  // The body uses the cache: it stops before the members go.
  stop(1000, true);
}

void unaRandomGenThread::startIn() {
  f_timeMark.store(timeMarkU());
  f_waitTimeTotal.store(0);
  f_pseudoFeeds.store(0);
}

intptr_t unaRandomGenThread::execute(int32_t /*globalIndex*/) {
  while (!shouldStop()) {
    if (f_values.count() >= static_cast<int32_t>(f_aheadGenSize)) {
      sleepThread(kIdleSleep);
      continue;
    }
    sleepThread(kSampleSleep);
    f_nextValue |= static_cast<uint32_t>(
        hrpc_timeElapsed64ticks(static_cast<int64_t>(f_timeMark.load())) & 3u);
    f_nextValue <<= 2;
    f_nextValueBitsValid += 2;
    if (f_nextValueBitsValid >= f_nextValueBitsMax) {
      feed(f_nextValue);
      f_nextValue = 0;
      f_nextValueBitsValid = 0;
    }
  }
  return 0;
}

bool unaRandomGenThread::feed(uint32_t value) {
  if (f_values.count() >= static_cast<int32_t>(f_aheadGenSize)) return false;
  // The number travels in the pointer itself and is no address; random casts it back.
  return f_values.add(reinterpret_cast<const void*>(static_cast<uintptr_t>(value))) >= 0;
}

uint32_t unaRandomGenThread::fallBack(uint32_t upperLimit, bool allowed) {
  if (!allowed) return 0xFFFFFFFFu;
  f_pseudoFeeds.fetch_add(1);
  return Random(upperLimit);
}

uint32_t unaRandomGenThread::random(uint32_t upperLimit, int32_t maxTimeout) {
  const uint64_t mark = timeMarkU();
  const bool fallBackAllowed = maxTimeout >= 0;
  if (maxTimeout < 0) maxTimeout = kUnlimitedWait;
  uint32_t result;
  if (acquire(false, maxTimeout)) {
    if (upperLimit > 1) {
      // Waiting in steps of at most 100 ms lets random notice a thread that stops before
      // maxTimeout is over. If the thread is not running there is no wait.
      while (status() == unatsRunning && f_values.count() == 0 &&
             timeElapsed64U(mark) < static_cast<uint64_t>(maxTimeout)) {
        f_values.waitForData(std::min(maxTimeout, kDataWaitStep));
      }
      bool taken = false;
      if (f_values.lock(false, maxTimeout)) {
        // Counted again under the lock, since the wait can also end by timeout.
        if (f_values.count() > 0) {
          const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f_values.get(0)));
          // For upperLimit 10 the divisor is 429496729.5, so 2147483648 gives 5 and only
          // 4294967295 gives 10.
          result = static_cast<uint32_t>(value / (4294967295.0 / upperLimit));
          f_values.removeByIndex(0, 0);
          taken = true;
        }
        f_values.unlockWO();
      }
      if (taken) {
        wakeUp();
      } else {
        result = fallBack(upperLimit, fallBackAllowed);
      }
    } else if (upperLimit == 1) {
      result = static_cast<uint32_t>(hrpc_timeElapsed64ticks(static_cast<int64_t>(mark)) & 1u);
    } else {
      result = 0;
    }
    releaseWO();
  } else {
    result = fallBack(upperLimit, fallBackAllowed);
  }
  const uint64_t took = timeElapsed64U(mark);
  f_waitTime.store(took);
  f_waitTimeTotal.fetch_add(took);
  return result;
}

}  // namespace taliq::media
