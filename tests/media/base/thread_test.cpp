/*
 * Exercises the thread class through its whole life: start, stop, restart, forced stop, freeing
 * and the limited table of slots, then the thread manager and the random generator built on it.
 * Small subclasses supply bodies that behave well, throw, stop themselves, ignore the stop request
 * or free their own object. The tests watch status, exit code and slot count from outside, while
 * atomics carry what a body saw. Timed checks keep a wide gap between the expected time and the
 * one a wrong wait would take.
 */
#include "media/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/base/event.h"
#include "media/base/random_gen_thread.h"
#include "media/base/thread_manager.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A body that loops until asked to stop, counting its runs.
class Looper : public unaThread {
 public:
  Looper() = default;
  // The stop belongs in this destructor: the body uses laps and this class's execute, which are
  // gone by the time the base destructor runs.
  ~Looper() override { stop(1000, true); }
  std::atomic<int> runs{0};
  std::atomic<int> laps{0};

 protected:
  // The body looks at the stop flag between sleeps of 5 ms, so a stop is noticed quickly. The 42
  // comes back as the exit code.
  intptr_t execute(int32_t) override {
    ++runs;
    while (!shouldStop()) {
      ++laps;
      sleepThread(5);
    }
    return 42;
  }
};

TEST(MediaThread, StartStopAndRestart) {
  auto thread = unaMake<Looper>();
  ASSERT_GE(thread->globalIndex(), 0);
  EXPECT_EQ(thread->status(), unatsStopped);
  EXPECT_EQ(thread->defaultStopTimeout(), 3000);
  EXPECT_TRUE(thread->stop());  // stopped already: at once
  ASSERT_TRUE(thread->start());
  EXPECT_EQ(thread->status(), unatsRunning);
  EXPECT_TRUE(thread->start());  // running: starts nothing
  EXPECT_NE(thread->getThreadId(), 0u);
  EXPECT_NE(thread->getHandle(), 0u);
  EXPECT_TRUE(thread->resume());
  EXPECT_FALSE(thread->pause());
  EXPECT_TRUE(thread->stop());
  EXPECT_EQ(thread->status(), unatsStopped);
  // The request is cleared once the run has ended, otherwise the restart below would leave its
  // loop at once.
  EXPECT_FALSE(thread->shouldStop());
  EXPECT_EQ(thread->exitCode(), 42);
  EXPECT_TRUE(thread->waitForTerminate(2000));
  ASSERT_TRUE(thread->start());
  EXPECT_TRUE(thread->stop());
  // Two runs for three successful start calls: the one made while the thread was running did not
  // launch a second body.
  EXPECT_EQ(thread->runs.load(), 2);
  thread->setPriority(7);
  EXPECT_EQ(thread->priority(), 7);
}

TEST(MediaThread, CreatedActiveStartsAndOnExecuteRuns) {
  auto thread = unaMake<unaThread>(false);
  std::atomic<int> calls{0};
  // The callback's result becomes the exit code, just as the result of an overridden execute does.
  thread->setOnExecute([&](unaThread* self) -> intptr_t {
    ++calls;
    while (!self->shouldStop()) self->sleepThread(5);
    return 5;
  });
  ASSERT_TRUE(thread->start());
  EXPECT_TRUE(thread->stop());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(thread->exitCode(), 5);

  // Created active: it starts as soon as it is built; without onExecute it returns 0.
  auto started = unaMake<unaThread>(true);
  EXPECT_TRUE(started->waitForTerminate(2000));
  EXPECT_EQ(started->exitCode(), 0);
}

class Raiser : public unaThread {
 protected:
  // The exception has to be caught around the body, since one that leaves a std::thread function
  // ends the process. It is reported as exit code -1.
  intptr_t execute(int32_t) override { throw std::runtime_error("body failed"); }
};

TEST(MediaThread, RaisingExecuteEndsWithMinusOneAndRestarts) {
  auto thread = unaMake<Raiser>();
  thread->start();
  ASSERT_TRUE(thread->waitForTerminate(2000));
  EXPECT_EQ(thread->status(), unatsStopped);
  EXPECT_EQ(thread->exitCode(), -1);
  thread->start();
  ASSERT_TRUE(thread->waitForTerminate(2000));
  EXPECT_EQ(thread->exitCode(), -1);
}

class SelfStopper : public unaThread {
 public:
  // Stays -1 if the body never gets past its own stop call, which the test tells apart from a very
  // short wait.
  std::atomic<int64_t> stopMillis{-1};
  std::atomic<bool> sawShouldStop{false};

 protected:
  intptr_t execute(int32_t) override {
    const auto start = Clock::now();
    stop(2000);
    stopMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    sawShouldStop = shouldStop();
    return 1;
  }
};

TEST(MediaThread, StopFromInsideDoesNotWaitForItself) {
  auto thread = unaMake<SelfStopper>();
  thread->start();
  ASSERT_TRUE(thread->waitForTerminate(3000));
  EXPECT_GE(thread->stopMillis.load(), 0);
  // A thread waiting for its own end would use up the full 2000 ms, so 500 separates the two cases
  // clearly.
  EXPECT_LT(thread->stopMillis.load(), 500);
  EXPECT_TRUE(thread->sawShouldStop.load());
  EXPECT_EQ(thread->status(), unatsStopped);
}

// Ignores should-stop for `busy`, then reads its members and polls shouldStop as any body
// does; its startOut writes a member. ASan reports either if it runs on a freed object.
class Stubborn : public unaThread {
 public:
  // Unlike Looper, this class has no stopping destructor, so freeing it relies on unaFree and the
  // base class. The flag is shared because the test reads it after the object is gone.
  explicit Stubborn(std::chrono::milliseconds busy,
                    std::shared_ptr<std::atomic<bool>> left = nullptr)
      : busy_(busy), left_(std::move(left)) {}
  int64_t touched = 0;

 protected:
  intptr_t execute(int32_t) override {
    std::this_thread::sleep_for(busy_);
    const intptr_t result = shouldStop() ? 3 : 4;
    if (left_) left_->store(true);
    return result;
  }
  void startOut() override { touched = 1; }

 private:
  const std::chrono::milliseconds busy_;
  const std::shared_ptr<std::atomic<bool>> left_;
};

TEST(MediaThread, StopWithoutForceWaitsTheDefaultThenReportsStopping) {
  auto thread = unaMake<Stubborn>(700ms);
  thread->setDefaultStopTimeout(200);
  ASSERT_TRUE(thread->start());
  const auto start = Clock::now();
  // A timeout of -1 selects the default, set to 200 ms above. The body sleeps for 700, so stop
  // returns true with the thread still stopping, and the 50 ms wait that follows also ends too
  // early.
  EXPECT_TRUE(thread->stop(-1));
  EXPECT_GE(Clock::now() - start, 190ms);
  EXPECT_EQ(thread->status(), unatsStopping);
  EXPECT_FALSE(thread->waitForTerminate(50));
  EXPECT_TRUE(thread->waitForTerminate(3000));
  EXPECT_EQ(thread->status(), unatsStopped);
  EXPECT_EQ(thread->touched, 1);
}

TEST(MediaThread, FreeingWaitsForABodyThatOutlivesTheForcedStop) {
  const int32_t slotsBefore = unaThread::slotsInUse();
  auto left = std::make_shared<std::atomic<bool>>(false);
  // Made with unaNew so that the test chooses the moment of freeing. The body's 1500 ms outlast
  // the 1000 ms forced stop, and the flag being set right after unaFree shows that the remaining
  // time was waited out.
  auto* thread = unaNew<Stubborn>(1500ms, left);
  ASSERT_TRUE(thread->start());
  unaFree(thread);  // stop(1000, force) gives up; letting go of the slot waits for the body
  EXPECT_TRUE(left->load());
  // The system thread ends by itself and frees the slot.
  const auto deadline = Clock::now() + 5s;
  while (unaThread::slotsInUse() > slotsBefore && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(unaThread::slotsInUse(), slotsBefore);
}

// A body that waits on an event of its own which only grantStop signals, as a receiver's
// read ends only when the stop wakes its socket.
class WokenByGrant : public unaThread {
 public:
  explicit WokenByGrant(bool allow) : allow_(allow) {}
  ~WokenByGrant() override { stop(1000, true); }
  std::atomic<int> grants{0};
  std::atomic<bool> ended{false};

 protected:
  // Signals before it answers, so the body wakes even when the answer is a refusal.
  bool grantStop() override {
    ++grants;
    woken_.setState(true);
    return allow_;
  }
  // One wait may last 10 s, longer than the 5 s the test gives stop, so the body ends in time only
  // if grantStop signals the event. The event stays set, so a signal that comes before the stop
  // flag is not lost.
  intptr_t execute(int32_t) override {
    while (!shouldStop()) woken_.waitFor(10000);
    return 0;
  }
  void startOut() override { ended = true; }

 private:
  const bool allow_;
  unaEvent woken_{true, false};
};

// A forced stop asks grantStop too (force only overrides its refusal), so the body is woken
// and ends instead of being given up on.
TEST(MediaThread, AForcedStopStillAsksGrantStop) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "grantStop allows" : "grantStop refuses");
    auto thread = unaMake<WokenByGrant>(allow);
    ASSERT_TRUE(thread->start());
    EXPECT_TRUE(thread->stop(5000, true));
    EXPECT_GE(thread->grants.load(), 1);
    ASSERT_TRUE(thread->waitForTerminate(5000));
    EXPECT_TRUE(thread->ended.load());
    EXPECT_EQ(thread->status(), unatsStopped);
  }
}

// Frees its own object from its body once told to, as a one-shot worker may.
class SelfFreeing : public unaThread {
 public:
  SelfFreeing(std::shared_ptr<std::atomic<bool>> go, std::shared_ptr<std::atomic<bool>> freed)
      : go_(std::move(go)), freed_(std::move(freed)) {}

 protected:
  // Holds back until the test says go, because start is still using the object before that.
  intptr_t execute(int32_t) override {
    while (!go_->load()) std::this_thread::sleep_for(1ms);
    // The member disappears with the object, so a local copy keeps the flag alive. After unaFree
    // the body may touch nothing but locals.
    auto freed = freed_;
    unaFree(this);
    freed->store(true);
    return 0;
  }

 private:
  const std::shared_ptr<std::atomic<bool>> go_;
  const std::shared_ptr<std::atomic<bool>> freed_;
};

TEST(MediaThread, ABodyThatFreesItsOwnObjectIsNotWaitedFor) {
  const int32_t slotsBefore = unaThread::slotsInUse();
  auto go = std::make_shared<std::atomic<bool>>(false);
  auto freed = std::make_shared<std::atomic<bool>>(false);
  auto* thread = unaNew<SelfFreeing>(go, freed);
  ASSERT_TRUE(thread->start());
  go->store(true);
  const auto deadline = Clock::now() + 10s;
  // Two things have to happen: unaFree returns inside the body, and the system thread gives back
  // its slot a little later. The test must not use the thread pointer any more.
  while ((!freed->load() || unaThread::slotsInUse() > slotsBefore) && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(freed->load());
  EXPECT_EQ(unaThread::slotsInUse(), slotsBefore);
}

TEST(MediaThread, RestartWaitsForAGivenUpRun) {
  auto thread = unaMake<Stubborn>(600ms);
  ASSERT_TRUE(thread->start());
  // The forced stop gives up after 50 ms of a 600 ms body and reports stopped, yet the stop
  // request stays set for the run that is still going.
  EXPECT_TRUE(thread->stop(50, true));
  EXPECT_EQ(thread->status(), unatsStopped);
  EXPECT_TRUE(thread->shouldStop());
  // The earlier system thread still holds the slot: a short start gives up.
  EXPECT_FALSE(thread->start(100));
  EXPECT_TRUE(thread->start(3000));  // waits until it ended, then runs anew
  EXPECT_TRUE(thread->waitForTerminate(3000));
}

TEST(MediaThread, TheTableHoldsOneThousandTwentyFourSlots) {
  std::vector<unaPtr<unaThread>> threads;
  for (;;) {
    auto thread = unaMake<unaThread>();
    const bool placed = thread->globalIndex() >= 0;
    threads.push_back(std::move(thread));
    // The first thread that gets no slot ends the loop and stays last in the vector, for the
    // checks below.
    if (!placed) break;
    ASSERT_LE(threads.size(), 1024u);
  }
  EXPECT_EQ(unaThread::slotsInUse(), 1024);
  unaThread& homeless = *threads.back();
  EXPECT_EQ(homeless.globalIndex(), -1);
  // Without a slot a thread cannot start, while stopping it succeeds because nothing runs.
  EXPECT_FALSE(homeless.start(100));
  EXPECT_TRUE(homeless.stop());
  EXPECT_EQ(homeless.status(), unatsStopped);
  threads.clear();
  EXPECT_LT(unaThread::slotsInUse(), 1024);
  auto again = unaMake<unaThread>();
  EXPECT_GE(again->globalIndex(), 0);
}

TEST(MediaThread, SleepEndsEarlyOnWakeUpAndAskStop) {
  auto thread = unaMake<unaThread>();
  const auto start = Clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(30ms);
    thread->wakeUp();
  });
  // The test's own thread sleeps here, on an object that was never started. True means woken
  // early; the second sleep returns false, so the wake-up was used up by the first.
  EXPECT_TRUE(thread->sleepThread(5000));
  waker.join();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_FALSE(thread->sleepThread(10));

  auto looper = unaMake<Looper>();
  ASSERT_TRUE(looper->start());
  looper->askStop();
  EXPECT_TRUE(looper->waitForTerminate(2000));
}

class Counted : public Looper {
 public:
  // Counts living objects rather than running threads, which shows whether a manager freed what it
  // was given.
  Counted() { ++alive; }
  ~Counted() override { --alive; }
  static inline std::atomic<int> alive{0};
};

TEST(MediaThreadManager, GroupOperationsCountAndMasterFrees) {
  {
    // With true the manager owns its threads: remove frees one, and its destructor frees the
    // others.
    unaThreadManager manager(true);
    for (int i = 0; i < 3; ++i) manager.add(unaNew<Counted>());
    EXPECT_EQ(manager.getCount(), 3);
    EXPECT_EQ(manager.get(0)->manager(), &manager);
    EXPECT_TRUE(manager.start());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.get(i)->status(), unatsRunning);
    EXPECT_FALSE(manager.pause());
    EXPECT_TRUE(manager.resume());
    const auto start = Clock::now();
    EXPECT_TRUE(manager.stop(2000));
    EXPECT_LT(Clock::now() - start, 2s);  // asked together, so they end together
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.get(i)->status(), unatsStopped);
    manager.remove(0);
    EXPECT_EQ(Counted::alive.load(), 2);
    // Starts the two remaining threads again, so the manager is destroyed while they run.
    EXPECT_TRUE(manager.start());
  }
  EXPECT_EQ(Counted::alive.load(), 0);

  auto own = unaMake<Counted>();
  {
    unaThreadManager lister(false);
    lister.add(own.get());
    lister.remove(0);
    EXPECT_EQ(own->manager(), nullptr);
    // Listed again so that the destructor of a manager that does not own its threads meets one,
    // which must survive it.
    lister.add(own.get());
  }
  EXPECT_EQ(Counted::alive.load(), 1);
}

TEST(MediaRandomGen, CacheInclusiveUpperEndAndFallBack) {
  auto generator = unaMake<unaRandomGenThread>(4);
  // Stopped and empty: without fall-back all bits set, at once.
  const auto start = Clock::now();
  // With -1 there is no fall-back. All bits set cannot be mistaken for a result, which would be at
  // most 1000.
  EXPECT_EQ(generator->random(1000, -1), 0xFFFFFFFFu);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(generator->pseudoFeeds(), 0u);
  const uint32_t fallen = generator->random(1000, 50);
  EXPECT_LT(fallen, 1000u);
  EXPECT_EQ(generator->pseudoFeeds(), 1u);

  EXPECT_TRUE(generator->feed(0xFFFFFFFFu));
  EXPECT_TRUE(generator->feed(0));
  EXPECT_TRUE(generator->feed(0x80000000u));
  EXPECT_TRUE(generator->feed(1));
  EXPECT_FALSE(generator->feed(2));  // the cache holds four
  EXPECT_EQ(generator->valuesReady(), 4);
  // Values come out in the order fed and are scaled to the range: the highest gives 1000, zero
  // gives 0 and the midpoint 500.
  EXPECT_EQ(generator->random(1000), 1000u);  // the upper end is included
  EXPECT_EQ(generator->random(1000), 0u);
  EXPECT_EQ(generator->random(1000), 500u);
  EXPECT_EQ(generator->getValuesInCacheNum(), 1);
  // An upper end of 0 leaves just one possible result, so the last fed value has to remain for the
  // next call; the unchanged pseudoFeeds shows that no fall-back was needed.
  EXPECT_EQ(generator->random(0), 0u);
  EXPECT_LE(generator->random(1), 1u);
  EXPECT_EQ(generator->pseudoFeeds(), 1u);
}

TEST(MediaRandomGen, RunningGeneratorFillsItsCache) {
  auto generator = unaMake<unaRandomGenThread>(2);
  ASSERT_TRUE(generator->start());
  const uint32_t value = generator->random(100, 5000);
  EXPECT_LE(value, 100u);
  // Zero proves that the value came from the running generator and not from the fall-back.
  EXPECT_EQ(generator->pseudoFeeds(), 0u);
  EXPECT_GT(generator->waitTime(), 0u);
  EXPECT_GE(generator->waitTimeTotal(), generator->waitTime());
  const auto deadline = Clock::now() + 5s;
  while (generator->valuesReady() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(generator->valuesReady(), 2);
  EXPECT_TRUE(generator->stop());
}

}  // namespace
}  // namespace taliq::media
