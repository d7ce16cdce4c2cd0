/*
 * Calls a function once after a delay, through a QTimer or an injected source; id_ names the
 * injected call still pending, and 0 means none.
 */
#include "ui/widgets/click_timer.h"

#include <utility>

namespace taliq::ui {

ClickTimer::ClickTimer(const ClickTimerSource& source, std::chrono::milliseconds after,
                       std::function<void()> tick)
    : source_(source), after_(after), tick_(std::move(tick)) {
  qt_.setSingleShot(true);
  qt_.setInterval(after_);
  QObject::connect(&qt_, &QTimer::timeout, &qt_, [this] { tick_(); });
}

ClickTimer::~ClickTimer() { Stop(); }

void ClickTimer::Start() {
  // Cancels the pending call on either path, so two starts in a row tick once.
  Stop();
  if (!source_.start) {
    qt_.start();
    return;
  }
  // Cleared before the tick, which may start the timer again.
  id_ = source_.start(after_, [this] {
    id_ = 0;
    tick_();
  });
}

void ClickTimer::Stop() {
  qt_.stop();
  if (id_ == 0) return;
  if (source_.stop) source_.stop(id_);
  id_ = 0;
}

}  // namespace taliq::ui
