// A main-thread loop without any user-interface toolkit, for tests and for
// programs that do not link Qt.
//
// The thread that constructs a `PlainLoop` is its main thread and runs it
// with Run() (until Quit()) or RunUntil(). Posted calls run in the order they
// were posted; timers fire from the loop, never early, and one tick is never
// delivered twice when the loop falls behind. An exception that leaves a
// posted call or a timer leaves Run/RunUntil/ProcessEvents with it.
//
// Threads: Post, Quit and Wake from any thread; everything else on the main
// thread.
#ifndef TALIQ_PLATFORM_PLAIN_LOOP_H_
#define TALIQ_PLATFORM_PLAIN_LOOP_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/main_thread.h"

namespace taliq::platform {

class PlainLoop final : public MainThread {
 public:
  PlainLoop() = default;
  ~PlainLoop() override = default;

  void Post(std::function<void()> call) override;
  void ProcessEvents() override;
  TimerId StartTimer(std::chrono::milliseconds interval, std::function<void()> on_tick) override;
  void StopTimer(TimerId id) override;

  // Runs the loop until Quit() is called; a Quit() before Run() makes Run()
  // return after one pass. Clears the quit request on return.
  void Run();

  // Ends Run() after the pass in progress. Any thread.
  void Quit();

  // Runs the loop until `done()` answers true or `timeout` has passed;
  // returns the last answer of `done()`. `done` may depend on other threads:
  // it is asked again after every pass and at least every few milliseconds.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Makes a waiting loop run a pass now. Any thread.
  void Wake();

 protected:
  void WakeForSyncCalls() override { Wake(); }

 private:
  using Clock = std::chrono::steady_clock;

  struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
    std::shared_ptr<std::function<void()>> on_tick;
  };

  // Runs the timers that are due now.
  void FireDueTimers();
  // Waits until something is posted, a wake-up arrives, the next timer is
  // due, `limit` (if any) is reached or, with `wake_on_quit`, Quit() is
  // called, whichever comes first.
  void WaitForWork(std::optional<Clock::time_point> limit, bool wake_on_quit);

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> posted_;
  bool woken_ = false;
  bool quit_ = false;
  std::map<TimerId, Timer> timers_;
  TimerId last_timer_id_ = 0;
};

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_PLAIN_LOOP_H_
