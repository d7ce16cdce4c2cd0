// unaThreadManager: starts, stops and frees a group of unaThreads together.
//
// Ownership: a master manager owns its threads and frees them (unaFree) on remove, clear and
// its own destruction; otherwise it only lists them, and a listed thread must outlive its
// entry. Thread safety: any thread; group operations run under the manager's shared lock
// (1000 ms) and do nothing when it cannot be had.
#ifndef TALIQ_MEDIA_BASE_THREAD_MANAGER_H_
#define TALIQ_MEDIA_BASE_THREAD_MANAGER_H_

#include <atomic>
#include <cstdint>

#include "media/base/list.h"
#include "media/base/thread.h"

namespace taliq::media {

class unaThreadManager : public unaObject {
 public:
  explicit unaThreadManager(bool master = true);
  // clear.
  ~unaThreadManager() override;

  // Lists the thread and makes this its manager; returns its index.
  int32_t add(unaThread* thread);
  unaThread* get(int32_t index);
  int32_t getCount() { return f_threads.count(); }
  // A master frees the thread, else the thread forgets its manager; the entry goes.
  void remove(int32_t index);

  // start(10000) on each; true when every one started.
  bool start();
  // pause and resume on each; true when every one succeeded.
  bool pause();
  bool resume();
  // Asks every thread to stop without waiting, then stops each within `timeout` (-1: each
  // thread's default); true when every one reports stopped.
  bool stop(int32_t timeout = -1);
  // stop, then a master frees every thread; the list empties.
  void clear();

 private:
  enum class Action { kFree, kPause, kResume, kStart, kStop, kStopAll };
  // Runs `action` on every thread; returns the successes (kFree and kStopAll count all).
  int32_t doAction(Action action, int32_t timeout = -1);

  std::atomic<int32_t> f_master;
  unaList f_threads{uldt_ptr};
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_THREAD_MANAGER_H_
