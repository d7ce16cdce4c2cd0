// unaEvent: the media runtime's event, signalled or reset, with manual or automatic reset and
// a timed wait; and unaEventHandle, the platform event behind it.
//
// A wait on an automatic-reset event that succeeds resets it, so one waiter passes per signal;
// a manual-reset event stays signalled until reset, and every waiter passes meanwhile.
//
// Ownership: the unaEvent owns a shared reference to its handle; handle() gives further
// references to whoever must signal or wait on the event beyond the object's life (the thread
// table keeps a thread's events this way, so a system thread never signals a freed object).
// Thread safety: any thread may call any operation.
#ifndef TALIQ_MEDIA_BASE_EVENT_H_
#define TALIQ_MEDIA_BASE_EVENT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/base/object.h"

namespace taliq::media {

class unaEventHandle {
 public:
  unaEventHandle(bool manualReset, bool initialState);
  unaEventHandle(const unaEventHandle&) = delete;
  unaEventHandle& operator=(const unaEventHandle&) = delete;

  // Signals (true) or resets (false).
  void setState(bool signaled);
  // Waits until signalled or `timeout` ms have passed (a negative time-out waits without
  // limit); true when signalled. Resets an automatic-reset event it passes.
  bool waitFor(int32_t timeout);
  bool signaled() const { return state_.load() != 0; }
  bool manualReset() const { return manual_; }

 private:
  // Takes the signal when there is one: reads a manual-reset event, consumes an automatic one.
  bool tryPass();

  const bool manual_;
  std::atomic<int32_t> state_;
  std::atomic<int32_t> waiters_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

class unaEvent : public unaObject {
 public:
  explicit unaEvent(bool manualReset = false, bool initialState = false, std::string name = {});

  void setState(bool signaled = true) { f_handle->setState(signaled); }
  bool waitFor(int32_t timeout) { return f_handle->waitFor(timeout); }

  const std::shared_ptr<unaEventHandle>& handle() const { return f_handle; }
  const std::string& name() const { return f_name; }

 private:
  const std::shared_ptr<unaEventHandle> f_handle;
  const std::string f_name;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_EVENT_H_
