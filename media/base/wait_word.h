// Parking on a 32-bit atomic word: the wait primitive under the spin counters and object
// locks. A waiter registers (WaitScope), tries its condition once more, then sleeps while the
// word still holds the value it saw, for at most a given time; a waker that changed the word
// wakes every registered sleeper. Waits may end early (a change of the word, a wake meant for
// another word, a signal): callers always re-check their condition.
//
// Wakers learn whether anyone may sleep from a small table of sleeper counts shared by all
// words (hashed by address), so a release with nobody parked costs one load.
//
// Thread safety: any thread; the word must outlive every call on it.
#ifndef TALIQ_MEDIA_BASE_WAIT_WORD_H_
#define TALIQ_MEDIA_BASE_WAIT_WORD_H_

#include <atomic>
#include <cstdint>

namespace taliq::media::internal {

// Registers the calling thread as a possible sleeper on `word` for its lifetime. A waker that
// changes the word after the scope began sees the registration, so a condition tried after
// the scope began and found false cannot miss the change that makes it true.
class WaitScope {
 public:
  explicit WaitScope(const std::atomic<int32_t>& word);
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

  // Sleeps while the word equals `seen`, at most `milliseconds` (nothing for 0).
  void wait(int32_t seen, uint32_t milliseconds);

 private:
  const std::atomic<int32_t>& word_;
  std::atomic<int32_t>& sleepers_;
};

// Wakes the threads sleeping on `word`, when any may be registered; for a word the caller has
// just changed.
void WakeWord(const std::atomic<int32_t>& word);

// Changes a sequence word and wakes its sleepers, when any may be registered.
void BumpWord(std::atomic<int32_t>& word);

}  // namespace taliq::media::internal

#endif  // TALIQ_MEDIA_BASE_WAIT_WORD_H_
