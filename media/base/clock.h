// The media runtime's 64-bit millisecond clock and its high-resolution counter.
//
// gtc extends the system's 32-bit millisecond tick (which wraps after about 49.7 days) with a
// base that grows by 2^32 at each wrap, so time marks only ever count upward. Every time-out of
// the media runtime is measured with it. Tests may replace the tick source to drive the clock
// across a wrap.
//
// Thread safety: every function may be called from any thread, except setTickSource (below).
#ifndef TALIQ_MEDIA_BASE_CLOCK_H_
#define TALIQ_MEDIA_BASE_CLOCK_H_

#include <atomic>
#include <cstdint>

namespace taliq::media {

// The 32-bit millisecond tick under gtc.
using TickSource = uint32_t (*)();

// Replaces the tick source (nullptr: the system's monotonic tick) and starts the clock afresh
// (base 0, no reading yet). For tests: call while no other thread reads the clock.
void setTickSource(TickSource source);

// Milliseconds: the tick plus the base. A reading more than 2^31 ms below the latest one means
// the tick has wrapped: the result gets 2^32 more and markGTCLoop raises the base, so later
// readings keep counting upward (at every wrap, as long as the clock is read at least once in
// each 24 days).
uint64_t gtc();

// Adds 2^32 to the clock's base when it still equals `baseSeen`, under the clock's spin
// counter; does nothing when another thread holds that counter (that thread raises it).
void markGTCLoop(uint64_t baseSeen);

// gtc().
uint64_t timeMarkU();
// gtc() - mark, or 0 for a mark in the future.
uint64_t timeElapsed64U(uint64_t mark);
uint64_t timeElapsedU(uint64_t mark);
// timeElapsed64U cut to 32 bits.
uint32_t timeElapsed32U(uint64_t mark);

// The high-resolution counter: nanoseconds of the monotonic clock.
int64_t hrpc_timeMark();
// hrpc_timeMark() - mark; 0 when the counter reads 0 or less, or lies before the mark.
uint64_t hrpc_timeElapsed64ticks(int64_t mark);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_CLOCK_H_
