// The main-thread loop of the program over Qt's event loop: the Qt side of
// platform/main_thread.h.
//
// Posted calls wait in a queue of this object; each post, and each request
// to serve synchronous calls, sends a queued slot call to a receiver object
// of the main thread, so they run inside QApplication::exec, inside nested
// ProcessEvents loops, and inside any modal Qt loop. The queued call carries
// no data of ours: Qt makes its event inside its own library, and the calls
// themselves cross threads under this object's mutex, so every hand-over is
// one that a thread checker can see. Timers are QTimers of the main thread.
//
// An exception that leaves a posted call or a timer cannot cross Qt's event
// dispatch: it is kept and raised again by the next ProcessEvents (the
// runtime's nested loops call it); a second one while one is kept is dropped.
//
// Ownership: the program creates one after its QApplication, installs it
// (platform::ScopedMainThread) and destroys it before the QApplication.
// Threads: Post from any thread; everything else on the main thread.
#ifndef TALIQ_UI_FRAMEWORK_QT_MAIN_THREAD_H_
#define TALIQ_UI_FRAMEWORK_QT_MAIN_THREAD_H_

#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/main_thread.h"

namespace taliq::ui {

class QtMainThread final : public platform::MainThread {
 public:
  // Must be constructed on the thread that runs the QApplication.
  QtMainThread();
  ~QtMainThread() override;

  void Post(std::function<void()> call) override;
  void ProcessEvents() override;
  platform::TimerId StartTimer(std::chrono::milliseconds interval,
                               std::function<void()> on_tick) override;
  void StopTimer(platform::TimerId id) override;

  // Number of running timers. Main thread only.
  size_t TimerCount() const { return timers_.size(); }

 protected:
  void WakeForSyncCalls() override;

 private:
  class Receiver;
  friend class Receiver;

  // Runs `call`, keeping an exception for the next ProcessEvents.
  void Guarded(const std::function<void()>& call);
  // Runs the oldest posted call, if any. Main thread.
  void RunNextPosted();

  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;  // guarded by posted_mutex_
  std::unique_ptr<Receiver> receiver_;
  std::map<platform::TimerId, std::unique_ptr<QTimer>> timers_;
  platform::TimerId last_timer_id_ = 0;
  std::exception_ptr pending_error_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_QT_MAIN_THREAD_H_
