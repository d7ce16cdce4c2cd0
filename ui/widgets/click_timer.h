// The timers of the explorer's clicks: a call once a delay has passed, on a
// Qt timer of the timer's own, or on a source the owner injects. A test
// injects one and fires it as its own clock moves, rather than waiting for
// real time.
//
// Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_CLICK_TIMER_H_
#define TALIQ_UI_WIDGETS_CLICK_TIMER_H_

#include <QTimer>
#include <chrono>
#include <functional>

#include "platform/main_thread.h"

namespace taliq::ui {

// `start` calls `tick` once, when `after` has passed, and returns the call's
// id (never 0); `stop` cancels a call that has not happened. Both empty: Qt
// timers.
struct ClickTimerSource {
  std::function<platform::TimerId(std::chrono::milliseconds after, std::function<void()> tick)>
      start;
  std::function<void(platform::TimerId)> stop;
};

class ClickTimer {
 public:
  // `source` must outlive the timer; it is read at each Start.
  ClickTimer(const ClickTimerSource& source, std::chrono::milliseconds after,
             std::function<void()> tick);
  ~ClickTimer();
  ClickTimer(const ClickTimer&) = delete;
  ClickTimer& operator=(const ClickTimer&) = delete;

  // Starts the delay again from now; the earlier start, if any, never ticks.
  void Start();
  void Stop();

 private:
  const ClickTimerSource& source_;
  const std::chrono::milliseconds after_;
  const std::function<void()> tick_;
  QTimer qt_;
  platform::TimerId id_ = 0;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_CLICK_TIMER_H_
