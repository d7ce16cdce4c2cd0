#include "ui/framework/qt_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace taliq::ui {

QtMainThread::QtMainThread() : receiver_(std::make_unique<QObject>()) {}

QtMainThread::~QtMainThread() {
  timers_.clear();
  // Queued calls addressed to the receiver are discarded with it.
  receiver_.reset();
}

void QtMainThread::Guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    if (!pending_error_) pending_error_ = std::current_exception();
  }
}

void QtMainThread::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(
      receiver_.get(), [this, call = std::move(call)] { Guarded(call); }, Qt::QueuedConnection);
}

void QtMainThread::WakeForSyncCalls() {
  QMetaObject::invokeMethod(
      receiver_.get(), [this] { RunPendingSyncCalls(); }, Qt::QueuedConnection);
}

void QtMainThread::ProcessEvents() {
  RunPendingSyncCalls();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  RunPendingSyncCalls();
  if (pending_error_) std::rethrow_exception(std::exchange(pending_error_, nullptr));
}

platform::TimerId QtMainThread::StartTimer(std::chrono::milliseconds interval,
                                           std::function<void()> on_tick) {
  const platform::TimerId id = ++last_timer_id_;
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(interval);
  auto tick = std::make_shared<std::function<void()>>(std::move(on_tick));
  // The handler holds its own copy, so a timer that stops itself from its
  // tick does not free the function that is running.
  QObject::connect(timer.get(), &QTimer::timeout, receiver_.get(),
                   [this, tick] { Guarded(*tick); });
  timer->start();
  timers_.emplace(id, std::move(timer));
  return id;
}

void QtMainThread::StopTimer(platform::TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  // Deleting a QTimer inside its own timeout signal is unsafe: let Qt do it.
  it->second.release()->deleteLater();
  timers_.erase(it);
}

}  // namespace taliq::ui
