// The base class of the runtime's worker threads.
//
// A TThread is always created suspended: its body, Execute, starts on a
// thread of its own only when Resume is called, so a derived object is fully
// built before its loop can run. Terminate asks the loop to stop (it polls
// Terminated at each step); WaitFor waits for the end. Synchronize runs a
// step on the main thread through the installed platform::MainThread and
// waits for it; once Terminate was called it returns without running a step
// that has not started, so a worker being stopped never waits on the main
// thread. WaitFor on the main thread keeps serving synchronous calls, so
// waiting for a worker that is inside Synchronize never deadlocks.
//
// Ownership: the creator owns the object. The base destructor terminates the
// thread and waits for it; a derived class whose Execute uses its own members
// must do the same (Terminate(); WaitFor();) at the start of its destructor,
// before those members go away. An exception that leaves Execute ends the
// thread and is kept in FatalException.
//
// Threads: Resume, Terminate, Terminated, WaitFor and Finished from any
// thread except WaitFor from the thread itself; Synchronize from the thread
// itself.
#ifndef TALIQ_FOUNDATION_THREAD_H_
#define TALIQ_FOUNDATION_THREAD_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace taliq {

class TThread {
 public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on a new thread; later calls do nothing.
  void Resume();

  // Asks the loop to stop; Terminated answers true from now on.
  void Terminate();
  bool Terminated() const { return stop_.stop_requested(); }

  // Waits until Execute has returned; returns at once for a thread that was
  // never resumed. On the main thread it serves synchronous calls meanwhile.
  void WaitFor();

  // Whether Execute has returned.
  bool Finished() const { return finished_.load(); }

  // The exception that ended Execute, or null.
  std::exception_ptr FatalException() const;

  // Milliseconds of a monotonic clock; wraps around after about 49.7 days.
  static uint32_t GetTickCount();
  // Pauses the calling thread for `milliseconds`.
  static void Sleep(uint32_t milliseconds);

 protected:
  // The thread's body.
  virtual void Execute() = 0;

  // Runs `step` on the main thread and waits for it. Returns false, without
  // running it, once Terminate was called before the step started. An
  // exception that leaves `step` is raised again here. Throws
  // std::logic_error when no main-thread loop is installed.
  bool Synchronize(std::function<void()> step);

  // Requested by Terminate, for waits that should end early on it.
  std::stop_token StopToken() const { return stop_.get_token(); }

 private:
  void Body();

  std::stop_source stop_;
  std::mutex thread_mutex_;  // guards thread_
  std::thread thread_;
  mutable std::mutex fatal_mutex_;  // guards fatal_
  std::exception_ptr fatal_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_THREAD_H_
