/*
 * Runs an object's startIn, execute and startOut on a detached system thread while other threads
 * start it, stop it and wait for it. The two sides meet in a table slot that holds the status, the
 * should-stop flag and a reference count: one reference for the object, one for each run. start
 * takes the run's reference before it creates the thread, threadBody drops it as its last act, and
 * letGo drops the object's. The body enters the object under the slot's instance lock, which lets
 * letGo wait until it has left.
 */
#include "media/base/thread.h"

#include <chrono>
#include <thread>

#include "media/base/clock.h"
#include "media/base/thread_table.h"

namespace taliq::media {
namespace {

using internal::ThreadSlot;
using internal::ThreadTable;

// Every system thread pauses this long before it reports itself running.
constexpr auto kStartPause = std::chrono::milliseconds(100);
constexpr int32_t kDestroyStopTimeout = 1000;
constexpr int32_t kRestartTimeout = 10000;

bool Stops(uint8_t status) { return status == unatsStopped || status == unatsStopping; }

}  // namespace

unaThread::unaThread(bool active, int32_t priority)
    : f_globalThreadIndex(ThreadTable::instance().allocate()), f_initialActive(active) {
  // Without a slot the object stays inert: start fails, status reads unatsStopped and stop reports
  // success.
  if (f_globalThreadIndex < 0) return;
  ThreadTable::instance().attach(f_globalThreadIndex, this, priority, f_eventStop.handle(),
                                 f_eventHandleReady.handle(), f_eventRunning.handle());
}

// Returns at once when BeforeDestruction has already let go. On a direct delete the subclass part
// is gone by now, so grantStop resolves to the base version.
unaThread::~unaThread() { letGo(); }

void unaThread::AfterConstruction() {
  unaObject::AfterConstruction();
  // Started here and not in the constructor, so that the virtual calls reach the subclass.
  if (f_initialActive) start(kRestartTimeout);
}

void unaThread::BeforeDestruction() {
  letGo();
  unaObject::BeforeDestruction();
}

void unaThread::letGo() {
  // The object's reference may be dropped once only; a second release could hit a slot that
  // already belongs to another thread object.
  if (f_letGo.exchange(true)) return;
  stop(kDestroyStopTimeout, true);
  if (f_globalThreadIndex < 0) return;
  ThreadSlot& slot = ThreadTable::instance().slot(f_globalThreadIndex);
  // threadId keeps its value after a run ends, so it counts only while a run still holds its
  // reference. A body that frees its own object holds the instance lock itself, and waiting for
  // that lock would never end.
  const bool fromItsOwnBody =
      slot.refCount.load() > 1 && slot.threadId.load() == currentThreadId();
  ThreadTable::instance().detach(f_globalThreadIndex, fromItsOwnBody);
}

// ---- slot fields ----

unaThreadStatus unaThread::status() const {
  if (f_globalThreadIndex < 0) return unatsStopped;
  return static_cast<unaThreadStatus>(
      ThreadTable::instance().slot(f_globalThreadIndex).status.load());
}

bool unaThread::shouldStop() const {
  return f_globalThreadIndex >= 0 &&
         ThreadTable::instance().slot(f_globalThreadIndex).shouldStop.load() != 0;
}

bool unaThread::shouldStopThread(int32_t globalID) {
  if (globalID < 0 || globalID >= internal::kThreadSlots) return false;
  return ThreadTable::instance().slot(globalID).shouldStop.load() != 0;
}

int32_t unaThread::priority() const {
  if (f_globalThreadIndex < 0) return 0;
  return ThreadTable::instance().slot(f_globalThreadIndex).priority.load();
}

void unaThread::setPriority(int32_t value) {
  if (f_globalThreadIndex >= 0)
    ThreadTable::instance().slot(f_globalThreadIndex).priority.store(value);
}

uint64_t unaThread::getHandle() const {
  if (f_globalThreadIndex < 0) return 0;
  return ThreadTable::instance().slot(f_globalThreadIndex).handle.load();
}

uint32_t unaThread::getThreadId() const {
  if (f_globalThreadIndex < 0) return 0;
  return ThreadTable::instance().slot(f_globalThreadIndex).threadId.load();
}

int64_t unaThread::exitCode() const {
  if (f_globalThreadIndex < 0) return 0;
  return ThreadTable::instance().slot(f_globalThreadIndex).exitCode.load();
}

int32_t unaThread::slotsInUse() { return ThreadTable::instance().slotsInUse(); }

// ---- the system thread ----

void unaThread::threadBody(int32_t index) {
  ThreadTable& table = ThreadTable::instance();
  ThreadSlot& slot = table.slot(index);
  slot.threadId.store(currentThreadId());
  std::shared_ptr<unaEventHandle> stopEvent;
  std::shared_ptr<unaEventHandle> runningEvent;
  // These shared references keep both handles usable even if the object and its events are
  // destroyed before the run ends.
  table.events(index, stopEvent, runningEvent);
  // A stop that came before this point has changed the status, and the run then ends without
  // calling into the object.
  if (slot.status.load() == unatsBeforeRunning) {
    std::this_thread::sleep_for(kStartPause);
    // A stop that came meanwhile keeps its unatsStopping.
    uint8_t expected = unatsBeforeRunning;
    slot.status.compare_exchange_strong(expected, unatsRunning);
    if (runningEvent) runningEvent->setState(true);
    unaThread* object = nullptr;
    // The instance lock is taken anew for each of the three calls, so the object can let go
    // between them and the remaining calls are skipped.
    if (table.lockInstance(index, true, object)) {
      try {
        object->startIn();
      } catch (...) {
        // A failing startIn does not keep execute from running.
      }
      table.unlockInstance(index);
    }
    int64_t exitCode = -1;
    if (table.lockInstance(index, true, object)) {
      try {
        exitCode = object->execute(index);
      } catch (...) {
        exitCode = -1;
      }
      // Works from the index alone, because execute may have freed the object.
      table.unlockInstance(index);
    }
    slot.exitCode.store(exitCode);
    if (table.lockInstance(index, true, object)) {
      try {
        object->startOut();
      } catch (...) {
        // Nothing runs after startOut that it could spoil.
      }
      table.unlockInstance(index);
    }
  }
  // The status changes before the event, so a waiter woken by it reads unatsStopped. The reference
  // goes last, since after that a new run may begin or the slot may return to the table.
  slot.status.store(unatsStopped);
  if (stopEvent) stopEvent->setState(true);
  table.release(index);
}

intptr_t unaThread::execute(int32_t /*globalIndex*/) { return f_onExecute ? f_onExecute(this) : 0; }

// ---- starting and stopping ----

bool unaThread::waitForEarlierRun(int32_t timeout) {
  ThreadSlot& slot = ThreadTable::instance().slot(f_globalThreadIndex);
  const uint64_t mark = timeMarkU();
  // The count is 1 with the object alone and 2 while an earlier run lingers, such as one a forced
  // stop gave up on. A negative timeout counts as 0, not as endless.
  while (slot.refCount.load() > 1) {
    if (timeElapsed64U(mark) > static_cast<uint64_t>(timeout > 0 ? timeout : 0)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool unaThread::start(int32_t timeout) {
  if (f_globalThreadIndex < 0) return false;
  switch (status()) {
    case unatsStopping:
      stop(-1, false);
      // stop also returns true for a thread that is still stopping, so the status is read again.
      // The new start uses 10000 ms in place of the caller's timeout.
      return status() == unatsStopped && start(kRestartTimeout);
    case unatsRunning:
    case unatsBeforeRunning:
      return true;
    default:
      break;
  }
  if (!acquire(false, timeout)) return false;
  ThreadSlot& slot = ThreadTable::instance().slot(f_globalThreadIndex);
  bool ok = false;
  if (status() != unatsStopped) {
    ok = true;  // another caller started it meanwhile
  } else if (grantStart() && waitForEarlierRun(timeout)) {
    // Set before the thread exists, because threadBody skips its work unless it finds this status.
    // The events are reset here too, or signals left from the last run would satisfy the waits at
    // once.
    slot.status.store(unatsBeforeRunning);
    f_eventRunning.setState(false);
    f_eventStop.setState(false);
    slot.shouldStop.store(0);
    f_eventHandleReady.setState(false);
    f_sleepEvent.setState(false);
    // Counted before creation: the new thread releases this reference itself, and without it the
    // count would drop to 0 and free the slot under a living object.
    slot.refCount.fetch_add(1);
    try {
      std::thread system(&unaThread::threadBody, f_globalThreadIndex);
      // Read before detach, after which the std::thread no longer refers to the running thread.
      slot.handle.store(static_cast<uint64_t>(system.native_handle()));
      system.detach();
      ok = true;
    } catch (...) {
      slot.refCount.fetch_sub(1);
      slot.status.store(unatsStopped);
    }
    if (ok) {
      f_eventHandleReady.setState(true);
      // The wait includes the 100 ms start pause: with a timeout of 50 it runs out first and start
      // returns false, although the thread still comes up.
      ok = waitForExecute(timeout);
    }
  }
  releaseWO();
  const unaThreadStatus now = status();
  return ok && (now == unatsRunning || now == unatsBeforeRunning);
}

bool unaThread::stop(int32_t timeout, bool force) {
  if (f_globalThreadIndex < 0) return true;
  if (timeout == -1) timeout = defaultStopTimeout();
  ThreadSlot& slot = ThreadTable::instance().slot(f_globalThreadIndex);
  uint8_t current = slot.status.load();
  if (current == unatsStopped) return true;
  // Marked stopping unless the system thread has just ended.
  while (current != unatsStopped && current != unatsStopping &&
         !slot.status.compare_exchange_weak(current, unatsStopping)) {
  }
  bool ended = false;
  // grantStop is where a thread prepares its end (a receiver wakes its pending read), so a
  // forced stop asks it too: force only overrides a refusal.
  const bool granted = grantStop();
  if (force || granted) {
    slot.shouldStop.store(-1);
    // Woken after the flag is set, so a body leaving sleepThread finds shouldStop true.
    wakeUp();
    if (slot.threadId.load() != currentThreadId() && acquire(false, timeout)) {
      // A timeout of 0 only flags and wakes the thread, without waiting for its end.
      if (timeout > 0 && f_eventStop.waitFor(timeout)) {
        ended = true;
        slot.shouldStop.store(0);
      }
      releaseWO();
    }
  }
  // Given up on: the system thread keeps its should-stop flag and ends by itself.
  if (force && !ended) slot.status.store(unatsStopped);
  // True also covers a thread that is still stopping; waitForTerminate is the call that confirms
  // the end.
  return Stops(slot.status.load());
}

void unaThread::askStop() {
  if (f_globalThreadIndex < 0 || !grantStop()) return;
  // The status is left alone, so a run ended this way goes from unatsRunning straight to
  // unatsStopped.
  ThreadTable::instance().slot(f_globalThreadIndex).shouldStop.store(-1);
  wakeUp();
}

bool unaThread::sleepThread(int32_t ms) { return f_sleepEvent.waitFor(ms); }

bool unaThread::resume() {
  wakeUp();
  return onResume();
}

bool unaThread::waitForTerminate(int32_t timeout) {
  if (f_globalThreadIndex < 0) return true;
  ThreadSlot& slot = ThreadTable::instance().slot(f_globalThreadIndex);
  const uint64_t mark = timeMarkU();
  for (;;) {
    // The run reference goes last: after it the system thread touches nothing.
    if (slot.refCount.load() <= 1) return true;
    const uint64_t elapsed = timeElapsed64U(mark);
    // A negative timeout waits without limit.
    if (timeout >= 0 && elapsed > static_cast<uint64_t>(timeout)) return false;
    if (!f_eventStop.waitFor(10)) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace taliq::media
