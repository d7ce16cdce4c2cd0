#include "platform/plain_loop.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace taliq::platform {
namespace {

// How often RunUntil asks its condition again when nothing wakes the loop.
constexpr std::chrono::milliseconds kRecheckInterval{5};

}  // namespace

// Post, Wake and Quit notify with the lock held: once the loop has seen the
// change it may return and its owner destroy it, and by then the notifying
// thread must be done with it.
void PlainLoop::Post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(call));
  work_.notify_all();
}

void PlainLoop::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  work_.notify_all();
}

void PlainLoop::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  work_.notify_all();
}

void PlainLoop::ProcessEvents() {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    woken_ = false;
    calls.swap(posted_);
  }
  while (!calls.empty()) {
    std::function<void()> call = std::move(calls.front());
    calls.pop_front();
    try {
      call();
    } catch (...) {
      // Keep the calls not yet run ahead of anything posted meanwhile.
      std::lock_guard lock(mutex_);
      posted_.insert(posted_.begin(), std::make_move_iterator(calls.begin()),
                     std::make_move_iterator(calls.end()));
      throw;
    }
  }
  RunPendingSyncCalls();
  FireDueTimers();
}

TimerId PlainLoop::StartTimer(std::chrono::milliseconds interval, std::function<void()> on_tick) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = ++last_timer_id_;
    timers_.emplace(id, Timer{interval, Clock::now() + interval,
                              std::make_shared<std::function<void()>>(std::move(on_tick))});
    work_.notify_all();
  }
  return id;
}

void PlainLoop::StopTimer(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

void PlainLoop::FireDueTimers() {
  std::vector<TimerId> due;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (const auto& [id, timer] : timers_) {
      if (timer.due <= now) due.push_back(id);
    }
  }
  for (TimerId id : due) {
    std::shared_ptr<std::function<void()>> on_tick;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(id);
      // An earlier tick of this pass may have stopped this timer.
      if (it == timers_.end()) continue;
      it->second.due = Clock::now() + it->second.interval;
      on_tick = it->second.on_tick;
    }
    (*on_tick)();
  }
}

void PlainLoop::WaitForWork(std::optional<Clock::time_point> limit, bool wake_on_quit) {
  std::unique_lock lock(mutex_);
  for (const auto& [id, timer] : timers_) limit = limit ? std::min(*limit, timer.due) : timer.due;
  auto has_work = [&] { return !posted_.empty() || woken_ || (wake_on_quit && quit_); };
  if (limit) {
    work_.wait_until(lock, *limit, has_work);
  } else {
    work_.wait(lock, has_work);
  }
}

void PlainLoop::Run() {
  for (;;) {
    ProcessEvents();
    {
      std::lock_guard lock(mutex_);
      if (quit_) {
        quit_ = false;
        return;
      }
    }
    WaitForWork(std::nullopt, true);
  }
}

bool PlainLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    ProcessEvents();
    if (done()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    WaitForWork(std::min(deadline, now + kRecheckInterval), false);
  }
}

}  // namespace taliq::platform
