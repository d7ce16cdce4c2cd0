#include "ui/framework/qt_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace taliq::ui {

// The main thread's end of the queued calls. Its slots are named so that
// other threads can queue them by name: Qt then builds the call's event
// inside its own library.
class QtMainThread::Receiver final : public QObject {
  Q_OBJECT

 public:
  explicit Receiver(QtMainThread* owner) : owner_(owner) {}

 public slots:
  void RunNextPosted() { owner_->RunNextPosted(); }
  void RunPendingSyncCalls() { owner_->RunPendingSyncCalls(); }

 private:
  QtMainThread* const owner_;
};

QtMainThread::QtMainThread() : receiver_(std::make_unique<Receiver>(this)) {}

QtMainThread::~QtMainThread() {
  timers_.clear();
  // Queued calls addressed to the receiver are discarded with it.
  receiver_.reset();
  std::lock_guard lock(posted_mutex_);
  posted_.clear();
}

void QtMainThread::Guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    if (!pending_error_) pending_error_ = std::current_exception();
  }
}

void QtMainThread::Post(std::function<void()> call) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(call));
  }
  // One queued slot call per post keeps posted calls in their place among
  // the other events of the loop.
  QMetaObject::invokeMethod(receiver_.get(), "RunNextPosted", Qt::QueuedConnection);
}

void QtMainThread::RunNextPosted() {
  std::function<void()> call;
  {
    std::lock_guard lock(posted_mutex_);
    if (posted_.empty()) return;
    call = std::move(posted_.front());
    posted_.pop_front();
  }
  Guarded(call);
}

void QtMainThread::WakeForSyncCalls() {
  QMetaObject::invokeMethod(receiver_.get(), "RunPendingSyncCalls", Qt::QueuedConnection);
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

#include "qt_main_thread.moc"
