// The main-thread loop of the program over Qt's event loop: the Qt side of
// platform/main_thread.h.
//
// Posted calls and the requests to serve synchronous calls travel as queued
// events to a receiver object of the main thread, so they run inside
// QApplication::exec, inside nested ProcessEvents loops, and inside any modal
// Qt loop. Timers are QTimers of the main thread.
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
#include <exception>
#include <functional>
#include <map>
#include <memory>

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
  // Runs `call`, keeping an exception for the next ProcessEvents.
  void Guarded(const std::function<void()>& call);

  std::unique_ptr<QObject> receiver_;
  std::map<platform::TimerId, std::unique_ptr<QTimer>> timers_;
  platform::TimerId last_timer_id_ = 0;
  std::exception_ptr pending_error_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_QT_MAIN_THREAD_H_
