// unaRandomGenThread: gathers random numbers from timing jitter and hands them out.
//
// The thread samples the low two bits of the high-resolution counter every 7 ms, assembles 32
// bits into a value and keeps up to aheadGenSize values in its cache. random takes a cached
// value, or falls back to the process's ordinary generator (counted in pseudoFeeds) when none
// comes in time. For ordinary randomness only: keys and nonces come from getrandom().
//
// Thread safety: random, feed and the counters from any thread; the cache is a locked list.
#ifndef TALIQ_MEDIA_BASE_RANDOM_GEN_THREAD_H_
#define TALIQ_MEDIA_BASE_RANDOM_GEN_THREAD_H_

#include <atomic>
#include <cstdint>

#include "media/base/list.h"
#include "media/base/thread.h"

namespace taliq::media {

class unaRandomGenThread : public unaThread {
 public:
  explicit unaRandomGenThread(uint32_t aheadGenSize = 100, bool active = false,
                              int32_t priority = 0);
  ~unaRandomGenThread() override;

  // A number from 0 to upperLimit, both included, from the cache. While the thread runs and
  // the cache is empty it waits up to maxTimeout ms. Without a cached value: the ordinary
  // generator's number below upperLimit (one more pseudo feed), or with a negative maxTimeout
  // (which stands for 10000 ms) 0xFFFFFFFF. upperLimit 1 gives one bit of jitter, 0 gives 0.
  uint32_t random(uint32_t upperLimit, int32_t maxTimeout = 1000);
  // Caches the value while fewer than aheadGenSize are cached.
  bool feed(uint32_t value);
  int32_t getValuesInCacheNum() { return f_values.count(); }

  int32_t valuesReady() { return getValuesInCacheNum(); }
  // Milliseconds the last random call took, and all of them together.
  uint64_t waitTime() const { return f_waitTime.load(); }
  uint64_t waitTimeTotal() const { return f_waitTimeTotal.load(); }
  // How many times random fell back to the ordinary generator.
  uint64_t pseudoFeeds() const { return f_pseudoFeeds.load(); }

 protected:
  void startIn() override;
  intptr_t execute(int32_t globalIndex) override;

 private:
  uint32_t fallBack(uint32_t upperLimit, bool allowed);

  // Touched by the system thread only.
  uint32_t f_nextValue = 0;
  uint32_t f_nextValueBitsValid = 0;
  const uint32_t f_nextValueBitsMax = 32;
  std::atomic<uint64_t> f_timeMark{0};
  std::atomic<uint64_t> f_waitTime{0};
  std::atomic<uint64_t> f_waitTimeTotal{0};
  std::atomic<uint64_t> f_pseudoFeeds{0};
  unaList f_values{uldt_ptr};
  const uint32_t f_aheadGenSize;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_RANDOM_GEN_THREAD_H_
