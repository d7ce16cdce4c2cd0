#include "platform/main_thread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace taliq::platform {

struct MainThread::SyncCall {
  enum class State { kPending, kRunning, kDone };

  std::function<void()> call;
  State state = State::kPending;
  std::exception_ptr error;
};

MainThread::MainThread() : main_thread_id_(std::this_thread::get_id()) {}

MainThread::~MainThread() = default;

bool MainThread::RunSync(std::function<void()> call, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (IsMainThread()) {
    call();
    return true;
  }
  auto item = std::make_shared<SyncCall>();
  item->call = std::move(call);
  {
    std::lock_guard lock(sync_mutex_);
    sync_queue_.push_back(item);
  }
  sync_changed_.notify_all();
  WakeForSyncCalls();

  std::unique_lock lock(sync_mutex_);
  sync_changed_.wait(lock, stop, [&] { return item->state == SyncCall::State::kDone; });
  if (item->state == SyncCall::State::kPending) {
    std::erase(sync_queue_, item);
    return false;
  }
  // The main thread has taken the call: it may refer to the caller's stack,
  // so the caller stays until it is done, stop or not.
  sync_changed_.wait(lock, [&] { return item->state == SyncCall::State::kDone; });
  if (item->error) std::rethrow_exception(item->error);
  return true;
}

void MainThread::RunPendingSyncCalls() {
  size_t budget;
  {
    std::lock_guard lock(sync_mutex_);
    budget = sync_queue_.size();
  }
  // Calls queued while these run wait for the next round, so a worker that
  // synchronises in a tight loop cannot starve the rest of the loop.
  for (; budget > 0; --budget) {
    std::shared_ptr<SyncCall> item;
    std::function<void()> call;
    {
      std::lock_guard lock(sync_mutex_);
      if (sync_queue_.empty()) return;
      item = std::move(sync_queue_.front());
      sync_queue_.pop_front();
      item->state = SyncCall::State::kRunning;
      call = std::move(item->call);
    }
    try {
      call();
    } catch (...) {
      item->error = std::current_exception();
    }
    // What the call captured goes before the caller is released, and
    // outside the lock, in case its destructors call back into this object.
    call = nullptr;
    // The caller keeps the last reference, so its exception is freed on its
    // own thread.
    std::lock_guard lock(sync_mutex_);
    item->state = SyncCall::State::kDone;
    item.reset();
    sync_changed_.notify_all();
  }
}

void MainThread::WaitWhileServing(const std::function<bool()>& finished) {
  std::unique_lock lock(sync_mutex_);
  while (!finished()) {
    if (sync_queue_.empty()) {
      sync_changed_.wait(lock);
      continue;
    }
    lock.unlock();
    RunPendingSyncCalls();
    lock.lock();
  }
}

void MainThread::NotifyStateChanged() {
  // Notified with the lock held, so that a waiter that sees the new state
  // and lets its owner go on cannot outrun this call.
  std::lock_guard lock(sync_mutex_);
  sync_changed_.notify_all();
}

namespace {

std::atomic<MainThread*> installed{nullptr};

}  // namespace

void InstallMainThread(MainThread* main_thread) { installed.store(main_thread); }

MainThread* InstalledMainThread() { return installed.load(); }

ScopedMainThread::ScopedMainThread(MainThread& main_thread) : previous_(installed.load()) {
  InstallMainThread(&main_thread);
}

ScopedMainThread::~ScopedMainThread() { InstallMainThread(previous_); }

}  // namespace taliq::platform
