/*
 * Applies an action to each listed thread in turn, in one loop that holds the manager's shared
 * lock and counts successes. The group calls compare that count with the list length, so a single
 * refusal, or a lock not obtained in time, makes them return false for a list that is not empty.
 */
#include "media/base/thread_manager.h"

namespace taliq::media {
namespace {

constexpr int32_t kManagerTimeout = 1000;
constexpr int32_t kStartTimeout = 10000;

}  // namespace

unaThreadManager::unaThreadManager(bool master) : f_master(master ? -1 : 0) {}

unaThreadManager::~unaThreadManager() { clear(); }

int32_t unaThreadManager::add(unaThread* thread) {
  if (thread == nullptr) return -1;
  thread->setManager(this);
  return f_threads.add(static_cast<const void*>(thread));
}

unaThread* unaThreadManager::get(int32_t index) {
  return static_cast<unaThread*>(f_threads.get(index));
}

void unaThreadManager::remove(int32_t index) {
  unaThread* thread = get(index);
  if (thread == nullptr) return;
  if (f_master.load() != 0) {
    unaFree(thread);
  } else {
    // The thread lives on without this manager, so its back pointer is cleared.
    thread->setManager(nullptr);
  }
  f_threads.removeByIndex(index, 0);
}

int32_t unaThreadManager::doAction(Action action, int32_t timeout) {
  if (!acquire(true, kManagerTimeout)) return 0;
  int32_t done = 0;
  for (int32_t i = 0; i < f_threads.count(); ++i) {
    auto* thread = static_cast<unaThread*>(f_threads.get(i));
    if (thread == nullptr) continue;
    switch (action) {
      case Action::kFree:
        unaFree(thread);
        ++done;
        break;
      case Action::kPause:
        done += thread->pause() ? 1 : 0;
        break;
      case Action::kResume:
        done += thread->resume() ? 1 : 0;
        break;
      case Action::kStart:
        // Threads start one after another, so the timeout applies to each and not to the group.
        done += thread->start(kStartTimeout) ? 1 : 0;
        break;
      case Action::kStop:
        done += thread->stop(timeout) ? 1 : 0;
        break;
      case Action::kStopAll:
        thread->stop(timeout);
        ++done;
        break;
    }
  }
  releaseRO();
  return done;
}

bool unaThreadManager::start() { return doAction(Action::kStart) == getCount(); }

bool unaThreadManager::pause() { return doAction(Action::kPause) == getCount(); }

bool unaThreadManager::resume() { return doAction(Action::kResume) == getCount(); }

bool unaThreadManager::stop(int32_t timeout) {
  // This first pass lets the threads wind down side by side: three that need 100 ms each are done
  // after about 100 ms, not 300.
  doAction(Action::kStopAll, 0);
  return doAction(Action::kStop, timeout) == getCount();
}

void unaThreadManager::clear() {
  stop(-1);
  if (f_master.load() != 0) doAction(Action::kFree);
  // kFree leaves the entries in place, so the list must be emptied after it.
  f_threads.clear(0);
}

}  // namespace taliq::media
