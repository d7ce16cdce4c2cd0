// Atomic counters and the counter-based spin lock of the media runtime.
//
// A spin counter is a std::atomic<int32_t>, 0 when free. _acquire32 counts the caller in and
// tells whether it came first (a shared hold keeps its count either way); acquire32 takes the
// counter exclusively, giving a failed attempt back and retrying within a time-out; release32
// counts one holder out. Between tries acquire32 parks for at most the runtime's rhythm (30 ms
// when waiting without limit, else time-out / 256 + 1 ms, so about 256 tries fit in a
// time-out) and wakes early when the counter comes free; results and time-outs are as if it
// slept the whole rhythm.
//
// Thread safety: every function may be called from any thread; all operations are full
// barriers.
#ifndef TALIQ_MEDIA_BASE_SPIN_H_
#define TALIQ_MEDIA_BASE_SPIN_H_

#include <atomic>
#include <cstdint>

namespace taliq::media {

// Adds `delta`; returns the previous value.
int32_t InterlockedExchangeAdd(std::atomic<int32_t>& target, int32_t delta);
int64_t InterlockedExchangeAdd(std::atomic<int64_t>& target, int64_t delta);
// Returns the new value.
int32_t InterlockedIncrement(std::atomic<int32_t>& target);
int32_t InterlockedDecrement(std::atomic<int32_t>& target);
// Stores `exchange` when the target equals `comparand`; returns the previous value.
int32_t InterlockedCompareExchange(std::atomic<int32_t>& target, int32_t exchange,
                                   int32_t comparand);

// Increments the counter (the increment stays, whatever the result); true when it became 1.
bool _acquire32(std::atomic<int32_t>& counter);
bool acquire32NonExclusive(std::atomic<int32_t>& counter);
bool acquire32NE(std::atomic<int32_t>& counter);

// Takes the counter exclusively (it goes from 0 to 1). A failed try is given back. `timeout`:
// -1 waits without limit; 0 or INT32_MIN makes one try; any other t waits up to |t| ms,
// counted from the first failed try. True when taken; the caller then calls release32.
bool acquire32(std::atomic<int32_t>& counter, int32_t timeout);

// Decrements the counter; true when it reached 0 (then threads waiting in acquire32 wake).
bool release32(std::atomic<int32_t>& counter);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_SPIN_H_
