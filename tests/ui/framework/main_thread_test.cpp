/*
 * Exercises the queue that hands work to the Qt main thread: posted calls, synchronous calls,
 * timers and the exceptions that come out of them. Worker threads hand over lambdas while the test
 * body plays the main thread, so a result can be checked once the body has let events run through
 * SpinUntil, ProcessEvents or a serving join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/thread.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/qt_main_thread.h"

namespace taliq::ui {
namespace {

using testing::SpinUntil;

class QtMainThreadTest : public testing::QtTest {
 protected:
  QtMainThread loop_;
  // Declared after loop_, so it is built after the loop it refers to and destroyed before it.
  platform::ScopedMainThread installed_{loop_};
};

TEST_F(QtMainThreadTest, PostedCallsRunInOrderOnTheMainThread) {
  std::vector<int> order;
  // Combined with && in each call, so a single call on the wrong thread leaves it false for good.
  std::atomic<bool> main_thread{true};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      loop_.Post([&, i] {
        main_thread = main_thread && loop_.IsMainThread();
        order.push_back(i);
      });
    }
  });
  // Joining first fixes the order: 0, 1 and 2 are queued before 3 is posted.
  worker.join();
  loop_.Post([&] { order.push_back(3); });
  ASSERT_TRUE(SpinUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(main_thread);
}

TEST_F(QtMainThreadTest, SynchronousCallFromAWorkerRunsOnTheMainThread) {
  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> returned{false};
  bool result = false;
  std::thread worker([&] {
    result = loop_.RunSync([&] { ran_on_main = loop_.IsMainThread(); });
    returned = true;
  });
  // Spin before joining: RunSync needs this thread to run the lambda, and a plain std::thread join
  // would block both sides.
  ASSERT_TRUE(SpinUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(ran_on_main);
}

TEST_F(QtMainThreadTest, ExceptionOfASynchronousCallReachesTheWorker) {
  std::atomic<bool> caught{false};
  std::thread worker([&] {
    try {
      loop_.RunSync([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  ASSERT_TRUE(SpinUntil([&] { return caught.load(); }));
  worker.join();
}

// A worker inside Synchronize is joined from the main thread: the join
// serves the call, so neither side waits forever.
class SyncWorker : public TThread {
 public:
  std::atomic<int> steps{0};

 protected:
  void Execute() override {
    for (int i = 0; i < 5; ++i) Synchronize([this] { ++steps; });
  }
};

TEST_F(QtMainThreadTest, JoinServesSynchronousCalls) {
  SyncWorker worker;
  worker.Resume();
  worker.WaitFor();
  EXPECT_EQ(worker.steps.load(), 5);
}

TEST_F(QtMainThreadTest, TimersTickUntilStoppedAndMayStopThemselves) {
  int ticks = 0;
  platform::TimerId id = 0;
  id = loop_.StartTimer(std::chrono::milliseconds(1), [&] {
    if (++ticks == 3) loop_.StopTimer(id);
  });
  EXPECT_NE(id, 0u);
  EXPECT_EQ(loop_.TimerCount(), 1u);
  ASSERT_TRUE(SpinUntil([&] { return ticks >= 3; }));
  // The third tick stopped the timer from inside its own callback.
  EXPECT_EQ(loop_.TimerCount(), 0u);
  // No tick after the stop.
  SpinUntil([] { return false; }, 30);
  EXPECT_EQ(ticks, 3);
  // Stopping a finished timer again, or an unknown id, has to be harmless.
  loop_.StopTimer(id);
  loop_.StopTimer(12345);
}

TEST_F(QtMainThreadTest, ProcessEventsRunsPendingWorkAndRaisesPostedFailures) {
  bool ran = false;
  loop_.Post([&] { ran = true; });
  loop_.ProcessEvents();
  EXPECT_TRUE(ran);
  loop_.Post([] { throw std::runtime_error("posted"); });
  EXPECT_THROW(loop_.ProcessEvents(), std::runtime_error);
  // The failure is raised once and does not stay in the queue.
  EXPECT_NO_THROW(loop_.ProcessEvents());
}

TEST_F(QtMainThreadTest, StoppedWorkerDoesNotWaitForTheMainThread) {
  std::stop_source stop;
  stop.request_stop();
  bool ran = false;
  // The stop was requested beforehand, so RunSync returns false and the join needs no event
  // handling here.
  std::thread worker([&] { EXPECT_FALSE(loop_.RunSync([&] { ran = true; }, stop.get_token())); });
  worker.join();
  loop_.ProcessEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace taliq::ui
