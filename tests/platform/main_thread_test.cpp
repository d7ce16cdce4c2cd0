/*
 * Exercises the main-thread loop: posted calls, synchronous calls from workers, timers and
 * shutdown. The test's own thread acts as the main thread, so queued work runs only while the test
 * drives the loop through Run, RunUntil, ProcessEvents or WaitWhileServing. Workers hand in calls,
 * and results come back through captured locals, with atomics where the loop's thread polls them.
 */
#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/plain_loop.h"

namespace taliq::platform {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// Generous bound for waits that normally end at once; only a fault reaches it.
constexpr std::chrono::milliseconds kPatience = 10s;

class PlainLoopTest : public ::testing::Test {
 protected:
  // Declared before installed_, so the loop is still alive when the installation is undone;
  // members are destroyed in reverse order.
  PlainLoop loop_;
  ScopedMainThread installed_{loop_};
};

TEST_F(PlainLoopTest, InstallsAndRestoresTheProcessLoop) {
  EXPECT_EQ(InstalledMainThread(), &loop_);
  {
    PlainLoop other;
    ScopedMainThread scoped(other);
    EXPECT_EQ(InstalledMainThread(), &other);
  }
  EXPECT_EQ(InstalledMainThread(), &loop_);
  EXPECT_TRUE(loop_.IsMainThread());
  bool on_main = true;
  std::thread([&] { on_main = loop_.IsMainThread(); }).join();
  EXPECT_FALSE(on_main);
}

TEST_F(PlainLoopTest, PostedCallsRunOnTheLoopInOrder) {
  std::vector<int> order;
  std::atomic<bool> posted_from_worker{false};
  std::thread::id ran_on;
  loop_.Post([&] { order.push_back(1); });
  std::thread worker([&] {
    loop_.Post([&] {
      order.push_back(2);
      ran_on = std::this_thread::get_id();
      posted_from_worker = true;
    });
  });
  worker.join();
  // The worker has finished, yet nothing has run: Post only queues, and the loop has not been
  // driven so far.
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(loop_.RunUntil([&] { return posted_from_worker.load(); }, kPatience));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(PlainLoopTest, RunEndsOnQuitFromAnotherThread) {
  std::thread quitter;
  // The quitting thread is started by a posted call, so Quit is not requested before Run has begun
  // serving.
  loop_.Post([&] { quitter = std::thread([&] { loop_.Quit(); }); });
  loop_.Run();
  quitter.join();
  bool ran = false;
  // A second Run must serve this call, so the earlier Quit may not carry over.
  loop_.Post([&] {
    ran = true;
    loop_.Quit();
  });
  loop_.Run();
  EXPECT_TRUE(ran);
}

TEST_F(PlainLoopTest, AnExceptionOfAPostedCallReachesTheLoopOwnerAndLaterCallsStay) {
  bool later = false;
  loop_.Post([] { throw std::runtime_error("posted"); });
  loop_.Post([&] { later = true; });
  // The throwing call leaves the queue, and the one behind it waits for the next ProcessEvents.
  EXPECT_THROW(loop_.ProcessEvents(), std::runtime_error);
  EXPECT_FALSE(later);
  loop_.ProcessEvents();
  EXPECT_TRUE(later);
}

TEST_F(PlainLoopTest, RunSyncRunsOnTheLoopThreadAndWaits) {
  std::thread::id ran_on;
  std::atomic<bool> returned{false};
  bool result = false;
  int value = 0;
  std::thread worker([&] {
    result = loop_.RunSync([&] {
      ran_on = std::this_thread::get_id();
      value = 42;
    });
    returned = true;
  });
  // The loop must be driven before the join: the worker is blocked in RunSync until this thread
  // runs its call, so joining first would hang.
  ASSERT_TRUE(loop_.RunUntil([&] { return returned.load(); }, kPatience));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(PlainLoopTest, RunSyncRaisesTheCallsExceptionInTheCaller) {
  std::string caught;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    try {
      loop_.RunSync([] { throw std::runtime_error("boom on main"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    returned = true;
  });
  ASSERT_TRUE(loop_.RunUntil([&] { return returned.load(); }, kPatience));
  worker.join();
  EXPECT_EQ(caught, "boom on main");
}

TEST_F(PlainLoopTest, RunSyncOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  EXPECT_TRUE(loop_.RunSync([&] { ran = true; }));
  EXPECT_TRUE(ran);
  // Run directly, the call throws straight through RunSync, with no loop running.
  EXPECT_THROW(loop_.RunSync([] { throw std::logic_error("direct"); }), std::logic_error);
}

TEST_F(PlainLoopTest, RunSyncReturnsWithoutRunningOnceStopIsRequested) {
  std::stop_source already;
  already.request_stop();
  bool ran = false;
  // On the main thread the call could run at once, but a stop that is already requested comes
  // first.
  EXPECT_FALSE(loop_.RunSync([&] { ran = true; }, already.get_token()));

  // The loop never runs here: only the stop request can end the wait.
  std::stop_source stop;
  // Starts as true so that the false checked below must come from RunSync.
  bool result = true;
  std::thread worker([&] { result = loop_.RunSync([&] { ran = true; }, stop.get_token()); });
  // Gives the worker time to queue its call and start waiting before the stop.
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  worker.join();
  EXPECT_FALSE(result);
  // Serving the queue afterwards must not run the abandoned call, whose caller has already
  // returned.
  loop_.ProcessEvents();
  EXPECT_FALSE(ran);
}

TEST_F(PlainLoopTest, WaitWhileServingRunsSyncCallsUntilFinished) {
  std::atomic<bool> finished{false};
  int calls = 0;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) loop_.RunSync([&] { ++calls; });
    finished = true;
    // The flag is set first, then the loop is told to look again; no further call arrives that
    // would wake it.
    loop_.NotifyStateChanged();
  });
  loop_.WaitWhileServing([&] { return finished.load(); });
  worker.join();
  EXPECT_EQ(calls, 3);
}

TEST_F(PlainLoopTest, TimersFireOnTheLoopUntilStopped) {
  int ticks = 0;
  std::thread::id ran_on;
  TimerId id = loop_.StartTimer(1ms, [&] {
    ran_on = std::this_thread::get_id();
    ++ticks;
  });
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(loop_.RunUntil([&] { return ticks >= 3; }, kPatience));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  loop_.StopTimer(id);
  const int stopped_at = ticks;
  // The condition is never true, so the loop runs for the full 20 ms, long enough for a live 1 ms
  // timer to tick.
  loop_.RunUntil([] { return false; }, 20ms);
  EXPECT_EQ(ticks, stopped_at);
  // Stopping a timer twice, or an id that was not given out here, must do no harm.
  loop_.StopTimer(id);
  loop_.StopTimer(12345);
}

TEST_F(PlainLoopTest, ATimerCanStopItselfAndOthers) {
  int self_ticks = 0;
  int other_ticks = 0;
  TimerId self = 0;
  TimerId other = loop_.StartTimer(0ms, [&] { ++other_ticks; });
  // The callback captures self by reference, because the id is known only once StartTimer has
  // returned. The other timer was started first and ticks once before this one stops both.
  self = loop_.StartTimer(0ms, [&] {
    ++self_ticks;
    loop_.StopTimer(self);
    loop_.StopTimer(other);
  });
  loop_.RunUntil([] { return false; }, 20ms);
  EXPECT_EQ(self_ticks, 1);
  EXPECT_EQ(other_ticks, 1);
}

TEST_F(PlainLoopTest, RunUntilGivesUpAfterItsTimeout) {
  EXPECT_FALSE(loop_.RunUntil([] { return false; }, 1ms));
}

}  // namespace
}  // namespace taliq::platform
