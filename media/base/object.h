// The root of the media runtime's classes, its lockable object and the process-wide lock.
//
// Lifecycle. Classes of the media runtime run two steps around their constructors and
// destructors: AfterConstruction, once the most-derived constructor has finished (a thread
// created active starts there), and BeforeDestruction, while the whole object still stands
// (a thread stops there before a derived class's members go). unaNew/unaMake and unaFree/unaPtr
// run them; an owning list frees its objects with unaFree. Objects whose classes override
// neither (lists, streams, events) may also live on the stack or as members.
//
// unaObject carries a reader/writer lock taken within a time-out in milliseconds:
//  - any number of threads hold it shared together; an exclusive holder excludes all others;
//  - a thread that is the object's only holder takes it again at once, in either kind (so a
//    reader may upgrade to writer); every acquisition is released once;
//  - a writer waits for the readers of other threads to leave; while a writer is entering,
//    new readers back off and retry;
//  - every hold is recorded: an uncontended one, and readers among readers, on the fast word
//    (each reader's holds in its own thread's record); the others in the owner table, which a
//    spin counter guards; a failure to take that guard (20000 ms) fails the acquisition and
//    leaves nothing counted;
//  - a release gives back the calling thread's latest hold; a thread without a hold changes
//    nothing and gets false.
// Waits between attempts last at most 1 ms and end early when a holder lets go.
//
// The process-wide lock serves code without an object at hand: acquire with fsn, acquire on
// a null object, or acquireStatic.
//
// Thread safety: any thread may call any operation. Holds belong to threads: release from the
// thread that acquired.
#ifndef TALIQ_MEDIA_BASE_OBJECT_H_
#define TALIQ_MEDIA_BASE_OBJECT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace taliq::media {

namespace internal {
// The calling thread's id, 0 until first asked for (initial-exec: the library is always linked
// into the program, so this stays a plain segment-relative load).
extern thread_local constinit uint32_t t_threadId [[gnu::tls_model("initial-exec")]];
uint32_t LoadThreadId();
}  // namespace internal

// The kernel's id of the calling thread (never 0).
inline uint32_t currentThreadId() {
  const uint32_t id = internal::t_threadId;
  return id != 0 ? id : internal::LoadThreadId();
}

class unaRootObject {
 public:
  unaRootObject() = default;
  virtual ~unaRootObject() = default;
  unaRootObject(const unaRootObject&) = delete;
  unaRootObject& operator=(const unaRootObject&) = delete;

  // Runs once the most-derived constructor has finished.
  virtual void AfterConstruction() {}
  // Runs before the first destructor, while the whole object still stands.
  virtual void BeforeDestruction() {}
};

// Constructs a T and runs its AfterConstruction. The caller owns the result.
template <class T, class... Args>
T* unaNew(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  object->AfterConstruction();
  return object;
}

// Runs BeforeDestruction and deletes; nothing for nullptr.
void unaFree(unaRootObject* object);

// unaFree, then nullptr in the caller's pointer.
template <class T>
void freeAndNil(T*& object) {
  T* doomed = object;
  object = nullptr;
  unaFree(doomed);
}

struct unaFreer {
  void operator()(unaRootObject* object) const { unaFree(object); }
};
template <class T>
using unaPtr = std::unique_ptr<T, unaFreer>;

// unaNew in a unaPtr.
template <class T, class... Args>
unaPtr<T> unaMake(Args&&... args) {
  return unaPtr<T>(unaNew<T>(std::forward<Args>(args)...));
}

class unaObject : public unaRootObject {
 public:
  unaObject();
  ~unaObject() override;

  void AfterConstruction() override;
  // Marks the object as being destroyed; when its lock is still held, makes one exclusive
  // attempt within destroyTimeout() before the memory goes. Never touches the process-wide
  // lock.
  void BeforeDestruction() override;

  // Takes the lock shared (`ro`) or exclusive within `timeout` ms; with `fsn` the process-wide
  // lock instead. True when taken: the caller then calls releaseRO or releaseWO once. A time-out
  // of 0 still makes an attempt; a negative one makes a single attempt.
  bool acquire(bool ro, int32_t timeout, bool fsn = false) {
    if (!fsn && !ro && tryFastExclusive(currentThreadId())) return true;
    return acquireSlow(ro, timeout, fsn);
  }
  // Counts one more holder of the kind without waiting, checking or recording: no release
  // gives it back (the lock's own steps use it; others rarely should).
  void acquire(bool ro);
  // Give back the calling thread's latest hold, whatever its kind. True when the counter of
  // that kind reached 0; false also when the thread holds nothing here.
  bool releaseRO() { return release(currentThreadId()); }
  bool releaseWO() { return release(currentThreadId()); }

  // The same on a pointer that may be null: null means the process-wide lock.
  static bool acquire(unaObject* object, bool ro, int32_t timeout, bool fsn = false);
  static void acquire(unaObject* object, bool ro);
  static bool releaseRO(unaObject* object);
  static bool releaseWO(unaObject* object);

  // The process-wide lock: exclusive, within `timeout` ms; the untimed form counts a holder.
  // The first holder is recorded as its owner.
  static bool acquireStatic(int32_t timeout);
  static void acquireStatic();
  // Releases the process-wide lock; true when it came free.
  static bool releseStatic();

  unaObject* getThis() { return this; }
  // The class's name for diagnostics; empty here.
  virtual std::string getClassID() const { return {}; }
  bool destroying() const { return f_destroying.load() != 0; }

 protected:
  // How long destruction waits for the lock when it is still held.
  virtual int32_t destroyTimeout() const { return 1000; }
  // Holds of the kind, counted or on the fast word.
  int32_t countOf(bool ro) const;

  // Set when destruction has begun (all bits set), so that other threads refuse new work.
  std::atomic<int32_t> f_destroying{0};
  // [0] the exclusive counter, [1] the shared counter: the holds the owner table records, and
  // holds counted without a record.
  std::atomic<int32_t> f_acqObj[2] = {0, 0};
  // The thread entering the exclusive lock, 0 when none.
  std::atomic<uint32_t> f_woEnterThreadID{0};
  // Guards the owner table below, taken within f_ownerGuardTimeout ms.
  std::atomic<int32_t> f_pwnThreadACQ{0};
  int32_t f_ownerGuardTimeout = 20000;
  // The owner table: one entry per hold (thread id, 0 when free) with its kind (1 shared,
  // 0 exclusive). f_pwnThreadCount covers the entries up to the last one in use.
  //
  // The common cases keep out of the table, on the fast word f_fast: one thread's exclusive
  // holds (its id and their number), or shared holds of any threads (their number; each thread
  // keeps its own in a thread-local record), so uncontended holds and readers among readers
  // cost one compare-and-swap each way and never wait for one another. The first thread that
  // needs the table (a holder taking the other kind, a writer beside a lone holder) moves what
  // it can see into it; the word serves again once nobody holds the object.
  std::vector<uint32_t> f_pwnThreadID;
  std::vector<uint8_t> f_pwnThreadOp;
  int32_t f_pwnThreadCount = 0;

 private:
  enum class Attempt { kTaken, kBusy, kGuardFailed };

  // The fast word: 0 when nobody holds the object; kSlow while the owner table and counters
  // speak for it; kExclusiveFast | holds << 32 | thread id for one thread's exclusive holds;
  // kSharedFast | holds for shared holds, each recorded by its own thread.
  static constexpr uint64_t kSlow = uint64_t{1} << 63;
  static constexpr uint64_t kExclusiveFast = uint64_t{1} << 62;
  static constexpr uint64_t kSharedFast = uint64_t{1} << 61;
  static constexpr uint64_t kOneHold = uint64_t{1} << 32;
  static constexpr uint64_t kMaxFastHolds = 0xFFFF;
  static bool exclusiveFast(uint64_t word) { return (word & kExclusiveFast) != 0; }
  static bool sharedFast(uint64_t word) { return (word & kSharedFast) != 0; }
  static uint32_t fastOwner(uint64_t word) { return static_cast<uint32_t>(word); }
  static uint64_t exclusiveHolds(uint64_t word) { return (word >> 32) & kMaxFastHolds; }
  static uint64_t sharedHolds(uint64_t word) { return word & 0xFFFFFFFFu; }

  // An exclusive hold on the fast word: nobody holds the object, or this thread alone holds it
  // exclusively there.
  bool tryFastExclusive(uint32_t self) {
    uint64_t word = f_fast.load();
    if (word == 0) {
      const uint32_t entering = f_woEnterThreadID.load();
      if (entering != 0 && entering != self) return false;
      if (f_acqObj[0].load() != 0 || f_acqObj[1].load() != 0) return false;
      return f_fast.compare_exchange_strong(word, kExclusiveFast | kOneHold | self);
    }
    if (exclusiveFast(word) && fastOwner(word) == self && exclusiveHolds(word) < kMaxFastHolds) {
      return f_fast.compare_exchange_strong(word, word + kOneHold);
    }
    return false;
  }
  // A shared hold on the fast word, beside other readers there.
  bool tryFastShared(uint32_t self);
  bool acquireSlow(bool ro, int32_t timeout, bool fsn);
  bool acquireShared(uint32_t self, int32_t timeout);
  bool acquireExclusive(uint32_t self, int32_t timeout);
  Attempt attemptShared(uint32_t self);
  Attempt tryShared(uint32_t self);
  Attempt tryExclusive(uint32_t self, int32_t timeout);
  bool release(uint32_t self) {
    const int fast = releaseFast(self);
    return fast >= 0 ? fast == 1 : releaseSlow(self);
  }
  // Gives back a hold taken on the fast word: 1 when it was the last of its kind, 0 when more
  // remain, -1 when this thread holds nothing there.
  int releaseFast(uint32_t self);
  bool releaseSlow(uint32_t self);
  void destroyOnce(int32_t timeout);

  // Takes the owner-table guard and moves the fast word's holds into the table. kBusy (guard
  // given back) when other threads' shared holds are on the fast word: they cannot be moved,
  // and whoever asked cannot get in beside them anyway. unlockOwners lets the fast word serve
  // again once nobody holds the object.
  Attempt lockOwners(uint32_t self);
  void unlockOwners();

  // Owner-table steps; the caller holds f_pwnThreadACQ.
  void trimOwners();
  int32_t lastEntryOf(uint32_t self);
  bool soleHolder(uint32_t self);
  bool atMostOneHolder();
  void recordOwner(uint32_t self, uint8_t op);

  // Bumped when a release or an entering writer's exit may let a waiter in.
  void wakeWaiters();
  bool anyoneWaiting() const;
  bool holdsAny(uint32_t self);
  std::atomic<int32_t> f_wakeSeq{0};
  // Threads sleeping between attempts: readers, writers, and holders that wait to upgrade.
  std::atomic<int32_t> f_waitingReaders{0};
  std::atomic<int32_t> f_waitingWriters{0};
  std::atomic<int32_t> f_waitingUpgraders{0};
  std::atomic<uint64_t> f_fast{0};
};

// Holds an object's lock (or the process-wide lock for nullptr) for a scope.
class unaLockGuard {
 public:
  unaLockGuard(unaObject* object, bool ro, int32_t timeout)
      : object_(object), held_(unaObject::acquire(object, ro, timeout)) {}
  ~unaLockGuard() {
    if (held_) unaObject::releaseRO(object_);
  }
  unaLockGuard(const unaLockGuard&) = delete;
  unaLockGuard& operator=(const unaLockGuard&) = delete;
  explicit operator bool() const { return held_; }

 private:
  unaObject* object_;
  bool held_;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_OBJECT_H_
