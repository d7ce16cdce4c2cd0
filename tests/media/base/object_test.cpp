#include "media/base/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "media/base/event.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shows the lock's inner words, and lets a test hold them as a racing thread would.
class Probe : public unaObject {
 public:
  int32_t exclusiveCount() const { return countOf(false); }
  int32_t sharedCount() const { return countOf(true); }
  void setEntering(uint32_t thread) { f_woEnterThreadID.store(thread); }
  void holdGuard() { f_pwnThreadACQ.store(1); }
  void freeGuard() { f_pwnThreadACQ.store(0); }
  void setGuardTimeout(int32_t ms) { f_ownerGuardTimeout = ms; }
  int32_t destroyTimeout() const override { return 50; }
};

// Runs `body` on a thread that keeps its holds until `release` is set.
class Holder {
 public:
  Holder(unaObject& object, bool ro) {
    thread_ = std::thread([this, &object, ro] {
      held_ = object.acquire(ro, 1000);
      ready_ = true;
      while (!release_) std::this_thread::sleep_for(1ms);
      if (held_ && !abandon_) object.releaseRO();
    });
    while (!ready_) std::this_thread::sleep_for(1ms);
  }
  ~Holder() { let_go(); }
  bool held() const { return held_; }
  void let_go() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Ends the thread without releasing (the object is gone).
  void abandon() {
    abandon_ = true;
    let_go();
  }

 private:
  std::atomic<bool> held_{false}, ready_{false}, release_{false}, abandon_{false};
  std::thread thread_;
};

TEST(MediaObject, SoleHolderReentersInEitherKind) {
  Probe object;
  ASSERT_TRUE(object.acquire(false, 100));
  const auto start = Clock::now();
  EXPECT_TRUE(object.acquire(true, 100));
  EXPECT_TRUE(object.acquire(false, 100));
  EXPECT_LT(Clock::now() - start, 50ms);
  EXPECT_EQ(object.exclusiveCount(), 2);
  EXPECT_EQ(object.sharedCount(), 1);
  // Each release gives back the latest hold: exclusive, shared, exclusive.
  EXPECT_FALSE(object.releaseWO());
  EXPECT_TRUE(object.releaseRO());
  EXPECT_TRUE(object.releaseWO());
  EXPECT_EQ(object.exclusiveCount(), 0);
  EXPECT_EQ(object.sharedCount(), 0);
  // Nothing left to release: nothing changes.
  EXPECT_FALSE(object.releaseRO());
  EXPECT_EQ(object.sharedCount(), 0);
}

TEST(MediaObject, ReaderUpgradesAloneButNotBesideAnother) {
  Probe object;
  ASSERT_TRUE(object.acquire(true, 100));
  ASSERT_TRUE(object.acquire(false, 0));  // the only holder: upgrade at once
  object.releaseWO();
  {
    Holder other(object, true);
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(object.acquire(false, 50));  // another reader holds it too
    EXPECT_EQ(object.exclusiveCount(), 0);
  }
  EXPECT_TRUE(object.acquire(false, 50));
  object.releaseWO();
  object.releaseRO();
}

TEST(MediaObject, WriterTimesOutAgainstTwoReadersWhoKeepTheirHolds) {
  Probe object;
  Holder first(object, true);
  Holder second(object, true);
  ASSERT_TRUE(first.held());
  ASSERT_TRUE(second.held());
  const auto start = Clock::now();
  EXPECT_FALSE(object.acquire(false, 100));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 95ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(object.sharedCount(), 2);
  EXPECT_EQ(object.exclusiveCount(), 0);
  // Readers still come in beside them.
  EXPECT_TRUE(object.acquire(true, 0));
  object.releaseRO();
}

TEST(MediaObject, WriterGetsInOnceReadersLeave) {
  Probe object;
  auto reader = std::make_unique<Holder>(object, true);
  // Taken before the reader's thread starts: its 60 ms count from a later moment.
  const auto start = Clock::now();
  std::thread leave([&] {
    std::this_thread::sleep_for(60ms);
    reader->let_go();
  });
  EXPECT_TRUE(object.acquire(false, 3000));
  EXPECT_GE(Clock::now() - start, 50ms);
  object.releaseWO();
  leave.join();
}

TEST(MediaObject, ReadersBackOffWhileAWriterIsEntering) {
  Probe object;
  object.setEntering(currentThreadId() + 1000000);
  std::atomic<bool> readerHeld{false};
  std::thread reader([&] { readerHeld = object.acquire(true, 60); });
  reader.join();
  EXPECT_FALSE(readerHeld.load());
  EXPECT_EQ(object.sharedCount(), 0);
  // The entering thread itself is not held back.
  object.setEntering(currentThreadId());
  EXPECT_TRUE(object.acquire(true, 0));
  object.releaseRO();

  // A reader asking while a writer holds it retries and gets in once the writer leaves.
  object.setEntering(0);
  ASSERT_TRUE(object.acquire(false, 100));
  std::thread late([&] {
    readerHeld = object.acquire(true, 2000);
    if (readerHeld) object.releaseRO();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(readerHeld.load());
  object.releaseWO();
  late.join();
  EXPECT_TRUE(readerHeld.load());
}

TEST(MediaObject, FailedOwnerGuardFailsAndLeavesNothingCounted) {
  Probe object;
  object.setGuardTimeout(30);
  // Held in both kinds by this thread: the owner table speaks for the object now.
  ASSERT_TRUE(object.acquire(true, 100));
  ASSERT_TRUE(object.acquire(false, 100));
  object.holdGuard();
  // Another thread has to look at the table: it fails on the guard, well before its time-out.
  std::atomic<bool> got{true};
  const auto start = Clock::now();
  std::thread([&] { got = object.acquire(true, 1000); }).join();
  EXPECT_FALSE(got.load());
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_EQ(object.sharedCount(), 1);
  EXPECT_EQ(object.exclusiveCount(), 1);
  // A release that cannot look itself up changes nothing.
  EXPECT_FALSE(object.releaseWO());
  EXPECT_EQ(object.exclusiveCount(), 1);
  object.freeGuard();
  EXPECT_TRUE(object.releaseWO());
  EXPECT_TRUE(object.releaseRO());
  EXPECT_EQ(object.sharedCount(), 0);
  EXPECT_EQ(object.exclusiveCount(), 0);
}

TEST(MediaObject, ReadersShareWithoutWaitingForEachOther) {
  Probe object;
  Holder first(object, true);
  Holder second(object, true);
  EXPECT_EQ(object.sharedCount(), 2);
  EXPECT_TRUE(object.acquire(true, 0));
  EXPECT_EQ(object.sharedCount(), 3);
  EXPECT_FALSE(object.releaseRO());  // two readers remain
  EXPECT_EQ(object.sharedCount(), 2);
  // A release by a thread that holds nothing changes nothing.
  EXPECT_FALSE(object.releaseRO());
  EXPECT_EQ(object.sharedCount(), 2);
  first.let_go();
  second.let_go();
  EXPECT_EQ(object.sharedCount(), 0);
  // Free again: a writer gets it at once.
  EXPECT_TRUE(object.acquire(false, 0));
  object.releaseWO();
}

TEST(MediaObject, ExcludesUnderMixedLoad) {
  unaObject object;
  int64_t guarded = 0;  // written under the exclusive hold only
  std::atomic<int> inside{0};
  std::atomic<int> violations{0};
  std::atomic<int> writes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const bool writer = (i + t) % 5 == 0;
        if (!object.acquire(!writer, 5000)) continue;
        if (writer) {
          if (inside.fetch_add(1000) != 0) ++violations;
          ++guarded;
          ++writes;
          inside.fetch_sub(1000);
        } else {
          if (inside.fetch_add(1) >= 1000) ++violations;
          volatile int64_t seen = guarded;
          (void)seen;
          inside.fetch_sub(1);
        }
        if (i % 7 == 0 && object.acquire(!writer, 100)) object.releaseRO();  // re-entry
        object.releaseRO();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(guarded, writes.load());
}

TEST(MediaObject, NullObjectAndFsnUseTheProcessWideLock) {
  Probe object;
  ASSERT_TRUE(unaObject::acquire(nullptr, true, 100));
  std::atomic<bool> other{true};
  std::thread([&] { other = unaObject::acquireStatic(30); }).join();
  EXPECT_FALSE(other.load());
  // The object's own lock is untouched by it.
  EXPECT_TRUE(object.acquire(false, 0));
  object.releaseWO();
  EXPECT_TRUE(unaObject::releaseRO(nullptr));

  ASSERT_TRUE(object.acquire(false, 100, true));
  EXPECT_EQ(object.exclusiveCount(), 0);
  std::thread([&] { other = unaObject::acquire(nullptr, false, 30); }).join();
  EXPECT_FALSE(other.load());
  EXPECT_TRUE(unaObject::releaseWO(nullptr));
  std::thread([&] {
    other = unaObject::acquireStatic(30);
    if (other) unaObject::releseStatic();
  }).join();
  EXPECT_TRUE(other.load());
}

TEST(MediaObject, DestroyingAHeldObjectMakesOneAttemptAndLeavesTheStaticLockFree) {
  // Held by this thread alone: the attempt succeeds at once.
  auto* own = new Probe;
  ASSERT_TRUE(own->acquire(true, 100));
  auto start = Clock::now();
  unaFree(own);
  EXPECT_LT(Clock::now() - start, 1s);

  // Held by another thread: one attempt within the object's time-out, then it goes.
  auto* shared = new Probe;
  Holder holder(*shared, true);
  ASSERT_TRUE(holder.held());
  start = Clock::now();
  unaFree(shared);
  EXPECT_GE(Clock::now() - start, 45ms);
  holder.abandon();
  EXPECT_TRUE(unaObject::acquireStatic(0));
  EXPECT_TRUE(unaObject::releseStatic());
}

TEST(MediaEvent, TimedWaitManualAndAutomaticReset) {
  unaEvent automatic(false, false);
  auto start = Clock::now();
  EXPECT_FALSE(automatic.waitFor(100));
  EXPECT_GE(Clock::now() - start, 95ms);
  EXPECT_FALSE(automatic.waitFor(0));

  unaEvent manual(true, false, "manual");
  EXPECT_EQ(manual.name(), "manual");
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] { passed += manual.waitFor(5000) ? 1 : 0; });
  }
  std::this_thread::sleep_for(30ms);
  manual.setState(true);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 3);
  EXPECT_TRUE(manual.waitFor(0));  // stays signalled
  manual.setState(false);
  EXPECT_FALSE(manual.waitFor(10));

  // One waiter passes per signal of an automatic-reset event.
  passed = 0;
  waiters.clear();
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] { passed += automatic.waitFor(3000) ? 1 : 0; });
  }
  std::this_thread::sleep_for(30ms);
  automatic.setState(true);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (passed.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(passed.load(), 1) << "one waiter through within 10 s of the signal";
  // The signal was taken: the other waiter stays.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(passed.load(), 1);
  automatic.setState(true);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 2);
  EXPECT_FALSE(automatic.waitFor(0));

  unaEvent initially(false, true);
  EXPECT_TRUE(initially.waitFor(0));
  EXPECT_FALSE(initially.waitFor(0));
}

TEST(MediaEvent, HandleOutlivesTheObject) {
  std::shared_ptr<unaEventHandle> handle;
  {
    unaEvent event(true, false);
    handle = event.handle();
  }
  handle->setState(true);
  EXPECT_TRUE(handle->waitFor(0));
  EXPECT_TRUE(handle->manualReset());
}

}  // namespace
}  // namespace taliq::media
