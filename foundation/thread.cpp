/*
 * Runs a virtual body on a std::thread and coordinates its start, stop and end. Resume starts Body
 * at most once, Terminate only raises a stop request, and WaitFor joins.
 */
#include "foundation/thread.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "platform/main_thread.h"

namespace taliq {

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::Resume() {
  std::lock_guard lock(thread_mutex_);
  // The flag is set with thread_mutex_ held, so a WaitFor that already sees it blocks on the mutex
  // until thread_ is assigned.
  if (started_.exchange(true)) return;
  thread_ = std::thread(&TThread::Body, this);
}

void TThread::Terminate() { stop_.request_stop(); }

void TThread::Body() {
  try {
    Execute();
  } catch (...) {
    std::lock_guard lock(fatal_mutex_);
    fatal_ = std::current_exception();
  }
  // Stored before the notification; otherwise a main thread woken inside WaitFor could test the
  // flag too early and go on waiting.
  finished_.store(true);
  if (platform::MainThread* main_thread = platform::InstalledMainThread()) {
    main_thread->NotifyStateChanged();
  }
}

void TThread::WaitFor() {
  if (!started_.load()) return;
  platform::MainThread* main_thread = platform::InstalledMainThread();
  if (main_thread != nullptr && main_thread->IsMainThread()) {
    main_thread->WaitWhileServing([this] { return finished_.load(); });
  }
  // Concurrent callers queue here: the first joins, and the rest find thread_ no longer joinable.
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(fatal_mutex_);
  return fatal_;
}

bool TThread::Synchronize(std::function<void()> step) {
  platform::MainThread* main_thread = platform::InstalledMainThread();
  if (main_thread == nullptr) throw std::logic_error("no main-thread loop is installed");
  return main_thread->RunSync(std::move(step), stop_.get_token());
}

uint32_t TThread::GetTickCount() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

void TThread::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace taliq
