/*
 * Keeps the process-wide array of thread slots and decides when a slot can be used again. A slot
 * passes through allocate, attach, its runs, detach and release under one table lock, while its
 * atomic fields can also be read without it. The reference count returns the slot once the object
 * and its runs have all let go; the instance lock marks a call into the object, which detach waits
 * out.
 */
#include "media/base/thread_table.h"

#include <chrono>
#include <thread>

namespace taliq::media::internal {
namespace {

constexpr int32_t kTableTimeout = 1000;

}  // namespace

ThreadTable& ThreadTable::instance() {
  // Never freed: a system thread that a forced stop gave up on may end after everything else.
  static ThreadTable* const table = new ThreadTable;
  return *table;
}

void ThreadTable::lockForSure() {
  // Retries until it succeeds, for steps that have no way to report failure; allocate can fail and
  // tries once.
  while (!lock_.acquire(false, kTableTimeout)) {
  }
}

int32_t ThreadTable::allocate() {
  if (!lock_.acquire(false, kTableTimeout)) return -1;
  int32_t index = -1;
  for (int32_t i = 0; i < kThreadSlots; ++i) {
    if (inUse_[i].load() == 0) {
      index = i;
      break;
    }
  }
  if (index >= 0) {
    inUse_[index].store(1);
    ThreadSlot& s = slots_[index];
    s.refCount.store(1);
    s.object.store(nullptr);
    s.instanceLock.store(0);
    // Counts as released until attach fills the slot in, so lockInstance refuses it when a live
    // object is required.
    s.released.store(-1);
  }
  lock_.releaseWO();
  return index;
}

void ThreadTable::attach(int32_t index, unaThread* object, int32_t priority,
                         std::shared_ptr<unaEventHandle> stop,
                         std::shared_ptr<unaEventHandle> handleReady,
                         std::shared_ptr<unaEventHandle> running) {
  lockForSure();
  ThreadSlot& s = slots_[index];
  s.status.store(0);
  s.priority.store(priority);
  s.shouldStop.store(0);
  s.handle.store(0);
  s.threadId.store(0);
  s.exitCode.store(0);
  s.eventStop = std::move(stop);
  s.eventHandleReady = std::move(handleReady);
  s.eventRunning = std::move(running);
  s.object.store(object);
  s.released.store(0);
  lock_.releaseWO();
}

void ThreadTable::events(int32_t index, std::shared_ptr<unaEventHandle>& stop,
                         std::shared_ptr<unaEventHandle>& running) {
  // release resets these pointers under the same lock, so they are copied under it.
  lockForSure();
  stop = slots_[index].eventStop;
  running = slots_[index].eventRunning;
  lock_.releaseWO();
}

bool ThreadTable::lockInstance(int32_t index, bool requireLive, unaThread*& object) {
  if (!lock_.acquire(false, kTableTimeout)) return false;
  ThreadSlot& s = slots_[index];
  bool locked = false;
  object = s.object.load();
  // A busy instance is refused at once, not waited for. On false the caller must not use the
  // object, though the pointer may be set.
  if (s.instanceLock.load() == 0 &&
      !(requireLive && (s.released.load() != 0 || object == nullptr))) {
    s.instanceLock.store(-1);
    locked = true;
  }
  lock_.releaseWO();
  return locked;
}

void ThreadTable::unlockInstance(int32_t index) { slots_[index].instanceLock.store(0); }

void ThreadTable::detach(int32_t index, bool fromItsOwnBody) {
  ThreadSlot& s = slots_[index];
  for (;;) {
    lockForSure();
    // Leaves the loop with the table lock held, so no body can enter between this check and the
    // clearing of the object below.
    if (fromItsOwnBody || s.instanceLock.load() == 0) break;
    lock_.releaseWO();
    // Reached only when a body outlived its forced stop: rare enough to poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.object.store(nullptr);
  s.released.store(-1);
  lock_.releaseWO();
  release(index);
}

void ThreadTable::release(int32_t index) {
  lockForSure();
  ThreadSlot& s = slots_[index];
  // fetch_sub returns the old count: with the object and one run it goes from 2 to 1 and the slot
  // stays, and the next release brings it to 0 and frees the slot.
  const int32_t left = s.refCount.fetch_sub(1) - 1;
  if (left <= 0) {
    s.refCount.store(0);
    s.eventStop.reset();
    s.eventHandleReady.reset();
    s.eventRunning.reset();
    inUse_[index].store(0);
  }
  lock_.releaseWO();
}

int32_t ThreadTable::slotsInUse() {
  int32_t used = 0;
  // Counted without the table lock, so the sum is only a snapshot while other threads allocate or
  // release.
  for (const auto& flag : inUse_) used += flag.load() != 0 ? 1 : 0;
  return used;
}

}  // namespace taliq::media::internal
