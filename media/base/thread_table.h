// The process-wide table of thread slots behind unaThread (internal to media/base).
//
// Each of the 1024 slots carries what a thread object and its system thread share, so that a
// system thread never has to touch an object that may have been destroyed: a reference count
// (one for the object, one more while a system thread runs on the slot), the status, the
// should-stop flag, the system thread's handle and id, the object's events, the object itself
// (null once detached), the instance lock (set while the system thread calls into the object)
// and the released flag (set once the object has let go of the slot).
//
// The table lock (an unaObject, 1000 ms) guards slot allocation, the event handles and the
// instance locks; the other slot fields are atomics read and written without it.
// The table is made on first use and never freed: system threads may outlive everything else.
#ifndef TALIQ_MEDIA_BASE_THREAD_TABLE_H_
#define TALIQ_MEDIA_BASE_THREAD_TABLE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/base/event.h"
#include "media/base/object.h"

namespace taliq::media {

class unaThread;

namespace internal {

inline constexpr int32_t kThreadSlots = 1024;

struct ThreadSlot {
  std::atomic<int32_t> refCount{0};
  std::atomic<uint8_t> status{0};
  std::atomic<int32_t> priority{0};
  std::atomic<int32_t> shouldStop{0};
  std::atomic<uint64_t> handle{0};
  std::atomic<uint32_t> threadId{0};
  // Guarded by the table lock.
  std::shared_ptr<unaEventHandle> eventStop;
  std::shared_ptr<unaEventHandle> eventHandleReady;
  std::shared_ptr<unaEventHandle> eventRunning;
  std::atomic<unaThread*> object{nullptr};
  std::atomic<int32_t> instanceLock{0};
  std::atomic<int32_t> released{0};
  std::atomic<int64_t> exitCode{0};
};

class ThreadTable {
 public:
  static ThreadTable& instance();

  // Takes the first free slot (reference count 1, no object, released); -1 when the table is
  // full or its lock cannot be had.
  int32_t allocate();
  ThreadSlot& slot(int32_t index) { return slots_[index]; }
  // Attaches an object and its events to a slot that allocate() gave.
  void attach(int32_t index, unaThread* object, int32_t priority,
              std::shared_ptr<unaEventHandle> stop, std::shared_ptr<unaEventHandle> handleReady,
              std::shared_ptr<unaEventHandle> running);
  // The slot's stop and running events (empty handles once the slot is cleared).
  void events(int32_t index, std::shared_ptr<unaEventHandle>& stop,
              std::shared_ptr<unaEventHandle>& running);

  // Sets the instance lock and gives the object; fails when the lock is already set or, with
  // `requireLive`, when the object has let go of the slot.
  bool lockInstance(int32_t index, bool requireLive, unaThread*& object);
  void unlockInstance(int32_t index);

  // Drops one reference; at the last the slot's events go and the slot is free again.
  void release(int32_t index);
  // The object lets go of its slot: it is cleared and the released flag set, so no system
  // thread calls into it any more; then release(). Unless `fromItsOwnBody`, this first waits
  // until the system thread is out of the object (the instance lock is free), for however long
  // that takes: the object is freed right after, and a body still running on it would read and
  // write freed memory.
  void detach(int32_t index, bool fromItsOwnBody);

  // Slots taken, for diagnostics and tests.
  int32_t slotsInUse();

 private:
  ThreadTable() = default;
  // The table lock; retried until had where giving up would leak a slot.
  void lockForSure();

  ThreadSlot slots_[kThreadSlots];
  std::atomic<uint8_t> inUse_[kThreadSlots] = {};
  unaObject lock_;
};

}  // namespace internal
}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_THREAD_TABLE_H_
