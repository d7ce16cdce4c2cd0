// unaThread: the media runtime's worker thread.
//
// A subclass overrides execute (or sets onExecute) and polls shouldStop, sleeping only through
// sleepThread so that stop, askStop and wakeUp cut its sleep short. The object holds a slot in
// a process-wide table of 1024 (media/base/thread_table.h) that carries the state it shares
// with its system thread, so a system thread never calls into an object that let go of its
// slot. A thread object restarts: start after an end runs a new system thread on the same slot.
//
// Status: unatsStopped -> (start) unatsBeforeRunning -> (the system thread, after a 100 ms
// pause) unatsRunning -> (stop) unatsStopping -> (execute returns) unatsStopped. unatsPaused
// is never entered: the platform offers no suspension of another thread.
//
// Lifecycle: create with unaNew/unaMake (a thread created active starts in
// AfterConstruction) and free with unaFree/unaPtr: BeforeDestruction stops the thread
// (1000 ms, forced) while the whole object still stands, then lets go of the slot. A body that
// ignores shouldStop for longer keeps its should-stop flag set, and letting go waits until it
// has left the object (however long that takes), so no body ever runs on a freed object; a
// body that frees its own object is not waited for. A subclass whose object may be deleted
// directly stops the thread first in its destructor.
// When the table is full the object gets no slot: globalIndex is -1 and start fails.
//
// Thread safety: any thread may call any public operation; stop from the thread itself does
// not wait for itself. execute, startIn and startOut run on the system thread.
#ifndef TALIQ_MEDIA_BASE_THREAD_H_
#define TALIQ_MEDIA_BASE_THREAD_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "media/base/event.h"
#include "media/base/object.h"

namespace taliq::media {

enum unaThreadStatus : uint8_t {
  unatsStopped = 0,
  unatsStopping = 1,
  unatsPaused = 2,
  unatsRunning = 3,
  unatsBeforeRunning = 4,
};

class unaThread;
class unaThreadManager;

using unaThreadOnExecuteMethod = std::function<intptr_t(unaThread* thread)>;

class unaThread : public unaObject {
 public:
  explicit unaThread(bool active = false, int32_t priority = 0);
  ~unaThread() override;

  // Starts the thread (10000 ms) when it was created active.
  void AfterConstruction() override;
  // stop(1000, force), then lets go of the slot once the body has left the object.
  void BeforeDestruction() override;

  // Starts a system thread running execute and waits up to `timeout` ms until it runs. True
  // when it is running or on its way (status unatsRunning or unatsBeforeRunning); true at once
  // for a running thread. False without a slot, when the object lock or grantStart refuses,
  // when a system thread of an earlier run still holds the slot, or when it does not come up
  // in time.
  bool start(int32_t timeout = 10000);
  // Asks the thread to stop and waits up to `timeout` ms (-1: defaultStopTimeout) for its end.
  // grantStop is asked either way (so a thread can wake what it waits on); with `force` its
  // refusal is overridden, and a thread that does not end in time is marked stopped and given
  // up on. True when the status is then unatsStopped or unatsStopping.
  bool stop(int32_t timeout = -1, bool force = false);
  // Sets should-stop and wakes the thread, when grantStop allows.
  void askStop();
  // Waits up to `ms` on the sleep event; true when woken early.
  bool sleepThread(int32_t ms);
  void wakeUp() { f_sleepEvent.setState(true); }
  // Waits up to `timeout` ms until the thread runs.
  bool waitForExecute(int32_t timeout) { return f_eventRunning.waitFor(timeout); }
  // Waits up to `timeout` ms until the system thread has ended; true when it has (or none
  // runs).
  bool waitForTerminate(int32_t timeout);

  uint64_t getHandle() const;
  uint32_t getThreadId() const;
  bool shouldStop() const;
  unaThreadStatus status() const;
  int32_t priority() const;
  // Records the value; changes nothing else.
  void setPriority(int32_t value);
  // The should-stop flag of any slot; false for an index out of range.
  static bool shouldStopThread(int32_t globalID);
  // The status stays as it is; the result is onPause.
  bool pause() { return onPause(); }
  // Wakes the thread; the result is onResume.
  bool resume();

  int32_t globalIndex() const { return f_globalThreadIndex; }
  // What the last execute returned (-1 when it raised or could not be called).
  int64_t exitCode() const;
  int32_t defaultStopTimeout() const { return f_defaultStopTimeout.load(); }
  void setDefaultStopTimeout(int32_t value) { f_defaultStopTimeout.store(value); }
  // Set before start.
  void setOnExecute(unaThreadOnExecuteMethod handler) { f_onExecute = std::move(handler); }
  unaThreadManager* manager() const { return f_manager.load(); }
  void setManager(unaThreadManager* value) { f_manager.store(value); }

  // Slots of the process-wide table in use.
  static int32_t slotsInUse();

 protected:
  // The thread's body; the result becomes the exit code. The base fires onExecute (0 without
  // a handler).
  virtual intptr_t execute(int32_t globalIndex);
  virtual bool grantStart() { return true; }
  virtual bool grantStop() { return true; }
  // Run on the system thread before and after execute.
  virtual void startIn() {}
  virtual void startOut() {}
  virtual bool onPause() { return status() == unatsPaused; }
  virtual bool onResume() { return status() == unatsRunning; }

 private:
  // The system thread's function, given the slot index.
  static void threadBody(int32_t index);
  // Waits until no system thread of an earlier run holds the slot.
  bool waitForEarlierRun(int32_t timeout);
  void letGo();

  const int32_t f_globalThreadIndex;
  const bool f_initialActive;
  std::atomic<int32_t> f_defaultStopTimeout{3000};
  unaThreadOnExecuteMethod f_onExecute;
  std::atomic<unaThreadManager*> f_manager{nullptr};
  unaEvent f_eventStop{true, false};
  unaEvent f_eventHandleReady{false, false};
  unaEvent f_eventRunning{true, false};
  unaEvent f_sleepEvent{false, false};
  std::atomic<bool> f_letGo{false};
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_THREAD_H_
