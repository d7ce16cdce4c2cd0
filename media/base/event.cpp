#include "media/base/event.h"

#include <chrono>

namespace taliq::media {

unaEventHandle::unaEventHandle(bool manualReset, bool initialState)
    : manual_(manualReset), state_(initialState ? 1 : 0) {}

bool unaEventHandle::tryPass() {
  if (manual_) return state_.load() != 0;
  int32_t signaled = 1;
  return state_.compare_exchange_strong(signaled, 0);
}

void unaEventHandle::setState(bool signaled) {
  const int32_t wanted = signaled ? 1 : 0;
  // Already so: a waiter that could pass has passed or will see it.
  if (state_.load() == wanted && !(signaled && waiters_.load() != 0)) {
    return;
  }
  state_.store(wanted);
  if (!signaled || waiters_.load() == 0) return;
  // A waiter counts itself before it looks at the state, under the mutex: taking the mutex
  // here means it is either still to look (and sees the signal) or already waiting.
  { std::lock_guard<std::mutex> lock(mutex_); }
  if (manual_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

bool unaEventHandle::waitFor(int32_t timeout) {
  if (tryPass()) return true;
  if (timeout == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1);
  bool passed = false;
  for (;;) {
    if (tryPass()) {
      passed = true;
      break;
    }
    if (timeout < 0) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      passed = tryPass();
      break;
    }
  }
  waiters_.fetch_sub(1);
  return passed;
}

unaEvent::unaEvent(bool manualReset, bool initialState, std::string name)
    : f_handle(std::make_shared<unaEventHandle>(manualReset, initialState)),
      f_name(std::move(name)) {}

}  // namespace taliq::media
