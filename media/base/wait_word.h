// Parking on a 32-bit atomic word: the wait primitive under the spin counters and object
// locks. A waiter sleeps while the word holds the value it saw, for at most a given time; a
// waker wakes every sleeper on the word. Waits may end early (a change of the word, a wake
// meant for another value, a signal): callers always re-check their condition.
//
// Wakers learn whether anyone sleeps from a small table of sleeper counts shared by all words
// (hashed by address), so a release with nobody parked costs one load.
//
// Thread safety: any thread; the word must outlive every call on it.
#ifndef TALIQ_MEDIA_BASE_WAIT_WORD_H_
#define TALIQ_MEDIA_BASE_WAIT_WORD_H_

#include <atomic>
#include <cstdint>

namespace taliq::media::internal {

// Sleeps while `word` equals `seen`, at most `milliseconds` (nothing for 0).
void WaitWord(const std::atomic<int32_t>& word, int32_t seen, uint32_t milliseconds);

// Wakes the threads sleeping in WaitWord on `word`, when there may be any.
void WakeWord(const std::atomic<int32_t>& word);

}  // namespace taliq::media::internal

#endif  // TALIQ_MEDIA_BASE_WAIT_WORD_H_
