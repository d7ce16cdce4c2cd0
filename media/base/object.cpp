#include "media/base/object.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "media/base/clock.h"
#include "media/base/spin.h"
#include "media/base/wait_word.h"

namespace taliq::media {
namespace {

constexpr uint8_t kShared = 1;
constexpr uint8_t kExclusive = 0;

std::atomic<int32_t> g_staticCounter{0};
std::atomic<uint32_t> g_staticOwner{0};

}  // namespace

uint32_t currentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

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
  const bool held = f_acqObj[0].load() != 0 || f_acqObj[1].load() != 0;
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

void unaObject::wakeWaiters() {
  f_wakeSeq.fetch_add(1);
  internal::WakeWord(f_wakeSeq);
}

// ---- acquisition ----

unaObject::Attempt unaObject::tryShared(uint32_t self) {
  if (!acquire32(f_pwnThreadACQ, f_ownerGuardTimeout)) return Attempt::kGuardFailed;
  // No writer holds it, or this thread holds it alone (and so may take it again).
  const bool pass = f_acqObj[0].load() == 0 || soleHolder(self);
  if (pass) {
    f_acqObj[1].fetch_add(1);
    recordOwner(self, kShared);
  }
  release32(f_pwnThreadACQ);
  return pass ? Attempt::kTaken : Attempt::kBusy;
}

unaObject::Attempt unaObject::tryExclusive(uint32_t self, int32_t timeout) {
  uint32_t entering = 0;
  if (!f_woEnterThreadID.compare_exchange_strong(entering, self) && entering != self) {
    return Attempt::kBusy;
  }
  // While this thread holds the entering slot, new readers back off. It waits here (up to half
  // the time-out) only for an exclusive count that no holder recorded.
  const uint64_t halfTimeout = timeout > 0 ? static_cast<uint64_t>(timeout) / 2 : 0;
  const uint64_t mark = timeMarkU();
  Attempt result = Attempt::kBusy;
  for (;;) {
    const int32_t seen = f_wakeSeq.load();
    if (!acquire32(f_pwnThreadACQ, f_ownerGuardTimeout)) {
      result = Attempt::kGuardFailed;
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
    release32(f_pwnThreadACQ);
    if (result == Attempt::kTaken || !waitForCount) break;
    if (timeElapsed64U(mark) > halfTimeout) break;
    internal::WaitWord(f_wakeSeq, seen, 1);
  }
  f_woEnterThreadID.store(0);
  if (result != Attempt::kTaken) wakeWaiters();
  return result;
}

bool unaObject::acquireShared(uint32_t self, int32_t timeout) {
  uint64_t mark = 0;
  bool marked = false;
  for (;;) {
    const int32_t seen = f_wakeSeq.load();
    const uint32_t entering = f_woEnterThreadID.load();
    if (entering == 0 || entering == self) {
      const Attempt attempt = tryShared(self);
      if (attempt == Attempt::kTaken) return true;
      if (attempt == Attempt::kGuardFailed) return false;
    }
    if (timeout < 0) return false;
    if (!marked) {
      mark = timeMarkU();
      marked = true;
    } else if (timeElapsed64U(mark) > static_cast<uint64_t>(timeout)) {
      return false;
    }
    internal::WaitWord(f_wakeSeq, seen, 1);
  }
}

bool unaObject::acquireExclusive(uint32_t self, int32_t timeout) {
  const uint64_t mark = timeMarkU();
  for (;;) {
    const Attempt attempt = tryExclusive(self, timeout);
    if (attempt == Attempt::kTaken) return true;
    if (attempt == Attempt::kGuardFailed || timeout < 0) return false;
    // Read after the attempt, which itself bumps the word when it gives the entering slot back.
    const int32_t seen = f_wakeSeq.load();
    if (timeElapsed64U(mark) > static_cast<uint64_t>(timeout)) return false;
    internal::WaitWord(f_wakeSeq, seen, 1);
  }
}

bool unaObject::acquire(bool ro, int32_t timeout, bool fsn) {
  if (fsn) return acquireStatic(timeout);
  const uint32_t self = currentThreadId();
  return ro ? acquireShared(self, timeout) : acquireExclusive(self, timeout);
}

void unaObject::acquire(bool ro) { f_acqObj[ro ? 1 : 0].fetch_add(1); }

bool unaObject::release(uint32_t self) {
  if (!acquire32(f_pwnThreadACQ, f_ownerGuardTimeout)) return false;
  const int32_t entry = lastEntryOf(self);
  if (entry < 0) {
    release32(f_pwnThreadACQ);
    return false;
  }
  const uint8_t op = f_pwnThreadOp[static_cast<size_t>(entry)];
  f_pwnThreadID[static_cast<size_t>(entry)] = 0;
  trimOwners();
  const bool reachedZero = f_acqObj[op == kShared ? 1 : 0].fetch_sub(1) == 1;
  // Readers leaving while others stay let nobody in; a writer leaving, or the last but one
  // holder leaving, may.
  const bool mayLetIn = op == kExclusive || atMostOneHolder();
  release32(f_pwnThreadACQ);
  if (mayLetIn) wakeWaiters();
  return reachedZero;
}

bool unaObject::releaseRO() { return release(currentThreadId()); }

bool unaObject::releaseWO() { return release(currentThreadId()); }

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
