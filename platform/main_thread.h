// The one way the runtime below the user interface reaches the main thread.
//
// `MainThread` is the abstract loop of the process: post a call, run a call
// synchronously on the main thread, process pending events, start and stop
// timers. The program installs one instance for the whole process (the Qt
// program one over Qt's event loop, tests and non-Qt programs a `PlainLoop`);
// runtime code finds it with `InstalledMainThread()`.
//
// Synchronous calls are queued here, in the base class, so that every
// implementation shares one rule: a join from the main thread
// (`WaitWhileServing`) keeps running the synchronous calls of the threads it
// waits for, and a worker whose stop was requested is never left waiting in
// a call that has not started. An implementation only has to call
// `RunPendingSyncCalls()` from its loop whenever `WakeForSyncCalls()` asked
// for it.
//
// Ownership: the installer owns the instance; it must stay alive, and stay
// installed, until every thread that may use it has ended.
//
// Threads: the main thread is the thread that constructed the instance. Each
// function says which threads may call it.
#ifndef TALIQ_PLATFORM_MAIN_THREAD_H_
#define TALIQ_PLATFORM_MAIN_THREAD_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace taliq::platform {

// Names a running timer; 0 never names one.
using TimerId = uint64_t;

class MainThread {
 public:
  // Makes the calling thread the main thread of this instance.
  MainThread();
  virtual ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Queues `call` to run on the main thread after the calls posted before it.
  // Any thread. An exception that leaves `call` reaches whoever runs the loop.
  virtual void Post(std::function<void()> call) = 0;

  // Runs what is pending now (posted calls, synchronous calls, due timers)
  // and returns without waiting for more. Main thread only; nested calls
  // (from inside a posted call or a timer) are allowed.
  virtual void ProcessEvents() = 0;

  // Calls `on_tick` on the main thread every `interval` until StopTimer.
  // Main thread only. Returns the timer's id.
  virtual TimerId StartTimer(std::chrono::milliseconds interval, std::function<void()> on_tick) = 0;

  // Stops a timer; an id that names no running timer is ignored. A timer may
  // stop itself from inside its own `on_tick`. Main thread only.
  virtual void StopTimer(TimerId id) = 0;

  // Whether the calling thread is the main thread. Any thread.
  bool IsMainThread() const { return std::this_thread::get_id() == main_thread_id_; }

  // Runs `call` on the main thread and waits until it has run. On the main
  // thread itself `call` runs at once. Returns false without running `call`
  // when `stop` is requested before `call` has started (also while waiting);
  // once `call` has started it is waited for to the end. An exception that
  // leaves `call` is raised again here, in the calling thread. Any thread.
  bool RunSync(std::function<void()> call, std::stop_token stop = {});

  // Waits until `finished()` answers true, running the synchronous calls
  // that other threads queue meanwhile, so that joining a worker that is
  // inside RunSync cannot deadlock. `finished` is evaluated with an internal
  // lock held and must not call into this object; whoever makes it true
  // calls NotifyStateChanged() afterwards. Main thread only.
  void WaitWhileServing(const std::function<bool()>& finished);

  // Makes WaitWhileServing evaluate its condition again. Any thread.
  void NotifyStateChanged();

 protected:
  // Runs the synchronous calls that are queued at the time of the call.
  // Implementations call it from their loop (and from ProcessEvents). Main
  // thread only.
  void RunPendingSyncCalls();

  // Asks the implementation to call RunPendingSyncCalls() on the main thread
  // soon. Called from any thread, with no lock of this class held.
  virtual void WakeForSyncCalls() = 0;

 private:
  struct SyncCall;

  const std::thread::id main_thread_id_;
  std::mutex sync_mutex_;
  std::condition_variable_any sync_changed_;
  std::deque<std::shared_ptr<SyncCall>> sync_queue_;
};

// Installs `main_thread` as the process's main-thread loop (nullptr removes
// it). The caller keeps ownership. Call while no other thread uses the
// installed instance, normally once at start-up and once at exit.
void InstallMainThread(MainThread* main_thread);

// The installed loop, nullptr when none is installed. Any thread.
MainThread* InstalledMainThread();

// Installs a loop for the lifetime of this object and restores the previous
// one on destruction.
class ScopedMainThread {
 public:
  explicit ScopedMainThread(MainThread& main_thread);
  ~ScopedMainThread();
  ScopedMainThread(const ScopedMainThread&) = delete;
  ScopedMainThread& operator=(const ScopedMainThread&) = delete;

 private:
  MainThread* previous_;
};

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_MAIN_THREAD_H_
