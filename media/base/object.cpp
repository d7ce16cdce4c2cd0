#include "media/base/object.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "media/base/clock.h"
#include "media/base/spin.h"
#include "media/base/wait_word.h"

namespace taliq::media {
namespace {

constexpr uint8_t kShared = 1;
constexpr uint8_t kExclusive = 0;

// The time budget of an acquisition that has to wait: the clock starts at the first failed
// attempt, and more attempts follow while no more than `timeout` ms have passed since (at
// least one more for a time-out of 0; none for a negative one).
class Patience {
 public:
  explicit Patience(int32_t timeout) : timeout_(timeout) {}
  bool more() {
    if (timeout_ < 0) return false;
    if (!marked_) {
      mark_ = timeMarkU();
      marked_ = true;
      return true;
    }
    return timeElapsed64U(mark_) <= static_cast<uint64_t>(timeout_);
  }

 private:
  const int32_t timeout_;
  uint64_t mark_ = 0;
  bool marked_ = false;
};

// The shared holds this thread has on fast words, by object. Most threads hold a few objects
// at a time: those records stay in a fixed array; more go to the heap.
struct SharedHold {
  const void* object;
  uint32_t count;
};
constexpr size_t kInlineHolds = 16;
thread_local constinit SharedHold t_sharedHolds[kInlineHolds] = {};
thread_local std::vector<SharedHold> t_moreSharedHolds;

SharedHold* FindSharedHold(const void* object) {
  for (SharedHold& hold : t_sharedHolds) {
    if (hold.object == object) return &hold;
  }
  for (SharedHold& hold : t_moreSharedHolds) {
    if (hold.object == object) return &hold;
  }
  return nullptr;
}

uint32_t SharedHoldsOf(const void* object) {
  const SharedHold* hold = FindSharedHold(object);
  return hold != nullptr ? hold->count : 0;
}

bool AddSharedHold(const void* object) {
  if (SharedHold* hold = FindSharedHold(object)) {
    ++hold->count;
    return true;
  }
  if (SharedHold* free = FindSharedHold(nullptr)) {
    *free = SharedHold{object, 1};
    return true;
  }
  try {
    t_moreSharedHolds.push_back(SharedHold{object, 1});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RemoveSharedHold(const void* object) {
  SharedHold* hold = FindSharedHold(object);
  if (hold != nullptr && --hold->count == 0) hold->object = nullptr;
}

void DropSharedHolds(const void* object) {
  SharedHold* hold = FindSharedHold(object);
  if (hold != nullptr) *hold = SharedHold{nullptr, 0};
}

std::atomic<int32_t> g_staticCounter{0};
std::atomic<uint32_t> g_staticOwner{0};

}  // namespace

namespace internal {

thread_local constinit uint32_t t_threadId = 0;

uint32_t LoadThreadId() {
  t_threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return t_threadId;
}

}  // namespace internal

void unaFree(unaRootObject* object) {
  if (object == nullptr) return;
  object->BeforeDestruction();
  delete object;
}

unaObject::unaObject() = default;

unaObject::~unaObject() {
  if (f_destroying.load() == 0) destroyOnce(1000);
}

void unaObject::AfterConstruction() { f_destroying.store(0); }

void unaObject::BeforeDestruction() {
  if (f_destroying.load() == 0) destroyOnce(destroyTimeout());
}

void unaObject::destroyOnce(int32_t timeout) {
  f_destroying.store(-1);
  const bool held = countOf(false) != 0 || countOf(true) != 0;
  if (held && acquire(false, timeout)) releaseWO();
}

// ---- the owner table (callers hold f_pwnThreadACQ) ----

void unaObject::trimOwners() {
  while (f_pwnThreadCount > 0 && f_pwnThreadID[static_cast<size_t>(f_pwnThreadCount - 1)] == 0) {
    --f_pwnThreadCount;
  }
}

int32_t unaObject::lastEntryOf(uint32_t self) {
  trimOwners();
  for (int32_t i = f_pwnThreadCount; i-- > 0;) {
    if (f_pwnThreadID[static_cast<size_t>(i)] == self) return i;
  }
  return -1;
}

bool unaObject::soleHolder(uint32_t self) {
  trimOwners();
  bool found = false;
  for (int32_t i = 0; i < f_pwnThreadCount; ++i) {
    const uint32_t id = f_pwnThreadID[static_cast<size_t>(i)];
    if (id == self) {
      found = true;
    } else if (id != 0) {
      return false;
    }
  }
  return found;
}

bool unaObject::atMostOneHolder() {
  uint32_t holder = 0;
  for (int32_t i = 0; i < f_pwnThreadCount; ++i) {
    const uint32_t id = f_pwnThreadID[static_cast<size_t>(i)];
    if (id == 0) continue;
    if (holder != 0 && id != holder) return false;
    holder = id;
  }
  return true;
}

void unaObject::recordOwner(uint32_t self, uint8_t op) {
  // From the end down, the first free entry is reused, unless an entry of this thread comes
  // first: its holds then stay in the order it took them.
  int32_t at = f_pwnThreadCount;
  for (int32_t i = f_pwnThreadCount; i-- > 0;) {
    const uint32_t id = f_pwnThreadID[static_cast<size_t>(i)];
    if (id == self) break;
    if (id == 0) {
      at = i;
      break;
    }
  }
  if (at == f_pwnThreadCount) {
    if (static_cast<size_t>(at) == f_pwnThreadID.size()) {
      f_pwnThreadID.push_back(0);
      f_pwnThreadOp.push_back(0);
    }
    ++f_pwnThreadCount;
  }
  f_pwnThreadID[static_cast<size_t>(at)] = self;
  f_pwnThreadOp[static_cast<size_t>(at)] = op;
}

void unaObject::wakeWaiters() { internal::BumpWord(f_wakeSeq); }

namespace {

// Counts a thread as waiting for the time it sleeps.
class Waiting {
 public:
  explicit Waiting(std::atomic<int32_t>& count) : count_(count) { count_.fetch_add(1); }
  ~Waiting() { count_.fetch_sub(1); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  std::atomic<int32_t>& count_;
};

}  // namespace

bool unaObject::anyoneWaiting() const {
  return f_waitingReaders.load() != 0 || f_waitingWriters.load() != 0 ||
         f_waitingUpgraders.load() != 0;
}

// ---- the fast word ----

unaObject::Attempt unaObject::lockOwners(uint32_t self) {
  if (!acquire32(f_pwnThreadACQ, f_ownerGuardTimeout)) return Attempt::kGuardFailed;
  // The holds on the fast word move into the table, which speaks for the object from now on.
  for (;;) {
    uint64_t word = f_fast.load();
    if (word == kSlow) return Attempt::kTaken;
    if (sharedFast(word)) {
      const uint64_t holds = sharedHolds(word);
      // Only a lone reader knows whose holds these are: its own.
      if (SharedHoldsOf(this) != holds) {
        release32(f_pwnThreadACQ);
        return Attempt::kBusy;
      }
      if (!f_fast.compare_exchange_strong(word, kSlow)) continue;
      for (uint64_t i = 0; i < holds; ++i) recordOwner(self, kShared);
      f_acqObj[1].fetch_add(static_cast<int32_t>(holds));
      DropSharedHolds(this);
      return Attempt::kTaken;
    }
    if (!f_fast.compare_exchange_strong(word, kSlow)) continue;
    if (exclusiveFast(word)) {
      for (uint64_t i = 0; i < exclusiveHolds(word); ++i) recordOwner(fastOwner(word), kExclusive);
      f_acqObj[0].fetch_add(static_cast<int32_t>(exclusiveHolds(word)));
    }
    return Attempt::kTaken;
  }
}

void unaObject::unlockOwners() {
  trimOwners();
  if (f_pwnThreadCount == 0 && f_acqObj[0].load() == 0 && f_acqObj[1].load() == 0) {
    f_fast.store(0);
  }
  release32(f_pwnThreadACQ);
}

int32_t unaObject::countOf(bool ro) const {
  const uint64_t word = f_fast.load();
  int32_t count = f_acqObj[ro ? 1 : 0].load();
  if (ro && sharedFast(word)) count += static_cast<int32_t>(sharedHolds(word));
  if (!ro && exclusiveFast(word)) count += static_cast<int32_t>(exclusiveHolds(word));
  return count;
}

bool unaObject::holdsAny(uint32_t self) {
  const uint64_t word = f_fast.load();
  if (exclusiveFast(word)) return fastOwner(word) == self;
  if (sharedFast(word)) return SharedHoldsOf(this) != 0;
  if (acquire32(f_pwnThreadACQ, f_ownerGuardTimeout)) {
    const bool holds = lastEntryOf(self) >= 0;
    release32(f_pwnThreadACQ);
    return holds;
  }
  return false;
}

bool unaObject::tryFastShared(uint32_t self) {
  for (;;) {
    uint64_t word = f_fast.load();
    if (word != 0 && !sharedFast(word)) return false;
    const uint32_t entering = f_woEnterThreadID.load();
    if (entering != 0 && entering != self) return false;
    if (f_acqObj[0].load() != 0) return false;  // a writer counted without a record
    const uint64_t holds = word == 0 ? 0 : sharedHolds(word);
    if (holds >= 0xFFFFFFFFu) return false;
    if (!f_fast.compare_exchange_weak(word, kSharedFast | (holds + 1))) continue;
    if (AddSharedHold(this)) return true;
    // No room to record it: give it back.
    releaseFast(self);
    return false;
  }
}

// ---- acquisition ----

unaObject::Attempt unaObject::tryShared(uint32_t self) {
  if (tryFastShared(self)) return Attempt::kTaken;
  const uint64_t word = f_fast.load();
  if (exclusiveFast(word) && fastOwner(word) != self) return Attempt::kBusy;
  const Attempt locked = lockOwners(self);
  if (locked != Attempt::kTaken) return locked;
  // No writer holds it, or this thread holds it alone (and so may take it again).
  const bool pass = f_acqObj[0].load() == 0 || soleHolder(self);
  if (pass) {
    f_acqObj[1].fetch_add(1);
    recordOwner(self, kShared);
  }
  unlockOwners();
  return pass ? Attempt::kTaken : Attempt::kBusy;
}

unaObject::Attempt unaObject::tryExclusive(uint32_t self, int32_t timeout) {
  uint32_t entering = 0;
  if (!f_woEnterThreadID.compare_exchange_strong(entering, self) && entering != self) {
    return Attempt::kBusy;
  }
  // While this thread holds the entering slot, new readers back off. It waits here (up to half
  // the time-out) only for an exclusive count that no holder recorded.
  Patience patience(timeout > 0 ? timeout / 2 : 0);
  Attempt result = Attempt::kBusy;
  for (;;) {
    if (tryFastExclusive(self)) {
      result = Attempt::kTaken;
      break;
    }
    const uint64_t word = f_fast.load();
    if (exclusiveFast(word) && fastOwner(word) != self) break;  // another writer holds it
    const Attempt locked = lockOwners(self);
    if (locked != Attempt::kTaken) {
      result = locked;
      break;
    }
    const bool sole = soleHolder(self);
    const bool empty = f_pwnThreadCount == 0;
    const bool countsFree = f_acqObj[0].load() == 0 && f_acqObj[1].load() == 0;
    const bool waitForCount = !sole && empty && f_acqObj[0].load() != 0;
    if (sole || (empty && countsFree)) {
      f_acqObj[0].fetch_add(1);
      recordOwner(self, kExclusive);
      result = Attempt::kTaken;
    }
    unlockOwners();
    if (result == Attempt::kTaken || !waitForCount || !patience.more()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  f_woEnterThreadID.store(0);
  // Readers that backed off for this attempt may come in now.
  if (result != Attempt::kTaken && f_waitingReaders.load() != 0) wakeWaiters();
  return result;
}

unaObject::Attempt unaObject::attemptShared(uint32_t self) {
  const uint32_t entering = f_woEnterThreadID.load();
  if (entering != 0 && entering != self) return Attempt::kBusy;  // back off for the writer
  return tryShared(self);
}

bool unaObject::acquireShared(uint32_t self, int32_t timeout) {
  Patience patience(timeout);
  for (;;) {
    Attempt attempt = attemptShared(self);
    if (attempt != Attempt::kBusy) return attempt == Attempt::kTaken;
    if (!patience.more()) return false;
    // Registered before the second try: a release after it wakes this thread early.
    internal::WaitScope scope(f_wakeSeq);
    const Waiting waiting(f_waitingReaders);
    const int32_t seen = f_wakeSeq.load();
    attempt = attemptShared(self);
    if (attempt != Attempt::kBusy) return attempt == Attempt::kTaken;
    scope.wait(seen, 1);
  }
}

bool unaObject::acquireExclusive(uint32_t self, int32_t timeout) {
  // acquire tried the fast word already: nobody else holds it, or a writer is entering.
  Patience patience(timeout);
  for (;;) {
    Attempt attempt = tryExclusive(self, timeout);
    if (attempt != Attempt::kBusy) return attempt == Attempt::kTaken;
    if (!patience.more()) return false;
    // A holder waits for the others to leave, anyone else for the lock to come free.
    internal::WaitScope scope(f_wakeSeq);
    const Waiting waiting(holdsAny(self) ? f_waitingUpgraders : f_waitingWriters);
    attempt = tryExclusive(self, timeout);
    if (attempt != Attempt::kBusy) return attempt == Attempt::kTaken;
    // Read after the attempt, which itself bumps the word when it gives the entering slot back.
    scope.wait(f_wakeSeq.load(), 1);
  }
}

bool unaObject::acquireSlow(bool ro, int32_t timeout, bool fsn) {
  if (fsn) return acquireStatic(timeout);
  const uint32_t self = currentThreadId();
  return ro ? acquireShared(self, timeout) : acquireExclusive(self, timeout);
}

void unaObject::acquire(bool ro) { f_acqObj[ro ? 1 : 0].fetch_add(1); }

int unaObject::releaseFast(uint32_t self) {
  for (;;) {
    uint64_t word = f_fast.load();
    if (exclusiveFast(word)) {
      if (fastOwner(word) != self) return -1;
      const bool last = exclusiveHolds(word) == 1;
      if (!f_fast.compare_exchange_weak(word, last ? 0 : word - kOneHold)) continue;
      if (last && anyoneWaiting()) wakeWaiters();
      return last ? 1 : 0;
    }
    if (!sharedFast(word) || SharedHoldsOf(this) == 0) return -1;
    const uint64_t holds = sharedHolds(word);
    if (!f_fast.compare_exchange_weak(word, holds == 1 ? 0 : word - 1)) continue;
    RemoveSharedHold(this);
    // The last reader lets anyone in; any reader leaving may leave a lone holder free to
    // upgrade.
    if ((holds == 1 && anyoneWaiting()) || f_waitingUpgraders.load() != 0) wakeWaiters();
    return holds == 1 ? 1 : 0;
  }
}

bool unaObject::releaseSlow(uint32_t self) {
  if (lockOwners(self) != Attempt::kTaken) return false;
  const int32_t entry = lastEntryOf(self);
  if (entry < 0) {
    unlockOwners();
    return false;
  }
  const uint8_t op = f_pwnThreadOp[static_cast<size_t>(entry)];
  f_pwnThreadID[static_cast<size_t>(entry)] = 0;
  trimOwners();
  const bool reachedZero = f_acqObj[op == kShared ? 1 : 0].fetch_sub(1) == 1;
  // A writer leaving may let anyone in, the last holder leaving too; a reader leaving one
  // holder behind may let that one upgrade; other readers leaving let nobody in.
  const bool free = f_pwnThreadCount == 0 && f_acqObj[0].load() == 0 && f_acqObj[1].load() == 0;
  const bool wake = ((op == kExclusive || free) && anyoneWaiting()) ||
                    (atMostOneHolder() && f_waitingUpgraders.load() != 0);
  unlockOwners();
  if (wake) wakeWaiters();
  return reachedZero;
}

// ---- null objects and the process-wide lock ----

bool unaObject::acquire(unaObject* object, bool ro, int32_t timeout, bool fsn) {
  if (object == nullptr) return acquireStatic(timeout);
  return object->acquire(ro, timeout, fsn);
}

void unaObject::acquire(unaObject* object, bool ro) {
  if (object == nullptr) {
    acquireStatic();
  } else {
    object->acquire(ro);
  }
}

bool unaObject::releaseRO(unaObject* object) {
  return object == nullptr ? releseStatic() : object->releaseRO();
}

bool unaObject::releaseWO(unaObject* object) {
  return object == nullptr ? releseStatic() : object->releaseWO();
}

bool unaObject::acquireStatic(int32_t timeout) {
  if (!acquire32(g_staticCounter, timeout)) return false;
  uint32_t none = 0;
  g_staticOwner.compare_exchange_strong(none, currentThreadId());
  return true;
}

void unaObject::acquireStatic() {
  g_staticCounter.fetch_add(1);
  uint32_t none = 0;
  g_staticOwner.compare_exchange_strong(none, currentThreadId());
}

bool unaObject::releseStatic() {
  // The owner is cleared while this thread still counts, so that a thread that takes the lock
  // next records itself.
  if (g_staticCounter.load() == 1) {
    uint32_t self = currentThreadId();
    g_staticOwner.compare_exchange_strong(self, 0);
  }
  return release32(g_staticCounter);
}

}  // namespace taliq::media
