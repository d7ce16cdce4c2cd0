/*
 * Runs a worker thread class against a plain main loop and checks starting, cooperative stopping,
 * joining, calls handed to the main thread and exceptions that leave the body. A test gives its
 * body to LambdaThread as a lambda, calls Resume, then either runs the fixture's loop or blocks in
 * WaitFor; both can serve a pending Synchronize. The lambdas share locals with the worker by
 * reference, so the non-atomic ones are read after the thread has finished or been joined.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/plain_loop.h"

namespace taliq {
namespace {

using std::chrono_literals::operator""s;

constexpr std::chrono::milliseconds kPatience = 10s;

// A thread whose body the test supplies.
class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body) : body_(std::move(body)) {}
  // Stops and joins here, not in the base class, because the worker may still be running body_,
  // which is destroyed as soon as this destructor ends.
  ~LambdaThread() override {
    Terminate();
    WaitFor();
  }

  using TThread::StopToken;
  using TThread::Synchronize;

 protected:
  // Passing the thread itself lets a body poll Terminated or call Synchronize without capturing
  // the variable that is still being constructed around it.
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

class ThreadTest : public ::testing::Test {
 protected:
  platform::PlainLoop loop_;
  // Must stay declared after loop_: members are destroyed in reverse order, so the loop outlives
  // the object that refers to it.
  platform::ScopedMainThread installed_{loop_};
};

TEST_F(ThreadTest, ASuspendedThreadDoesNothingBeforeResume) {
  std::atomic<int> steps{0};
  LambdaThread thread([&](LambdaThread& self) {
    while (!self.Terminated()) {
      ++steps;
      TThread::Sleep(1);
    }
  });
  // Gives a worker that started too early time to count a step; without the pause, zero would
  // prove nothing.
  TThread::Sleep(30);
  EXPECT_EQ(steps.load(), 0);
  EXPECT_FALSE(thread.Finished());

  thread.Resume();
  // The repeated Resume must change nothing.
  thread.Resume();
  ASSERT_TRUE(loop_.RunUntil([&] { return steps.load() > 0; }, kPatience));
  EXPECT_FALSE(thread.Terminated());
  // Terminate just raises the flag that the body polls; the body leaves its loop by itself and
  // WaitFor joins it.
  thread.Terminate();
  EXPECT_TRUE(thread.Terminated());
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.FatalException(), nullptr);
}

TEST_F(ThreadTest, WaitForANeverResumedThreadReturnsAtOnce) {
  bool ran = false;
  {
    // The inner scope makes the destructor run before ran is checked, so destroying a thread that
    // was not resumed must not run the body either.
    LambdaThread thread([&](LambdaThread&) { ran = true; });
    thread.WaitFor();
    EXPECT_FALSE(thread.Finished());
  }
  EXPECT_FALSE(ran);
}

TEST_F(ThreadTest, SynchronizeRunsOnTheLoopThread) {
  std::thread::id ran_on;
  bool result = false;
  LambdaThread thread([&](LambdaThread& self) {
    result = self.Synchronize([&] { ran_on = std::this_thread::get_id(); });
  });
  thread.Resume();
  ASSERT_TRUE(loop_.RunUntil([&] { return thread.Finished(); }, kPatience));
  thread.WaitFor();
  EXPECT_TRUE(result);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(ThreadTest, SynchronizeRaisesTheMainThreadsFailureInTheWorker) {
  std::string caught;
  LambdaThread thread([&](LambdaThread& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("failed on main"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  thread.Resume();
  ASSERT_TRUE(loop_.RunUntil([&] { return thread.Finished(); }, kPatience));
  EXPECT_EQ(caught, "failed on main");
}

TEST_F(ThreadTest, AnExceptionLeavingExecuteEndsTheThreadAndIsKept) {
  LambdaThread thread([](LambdaThread&) { throw std::runtime_error("loop failed"); });
  thread.Resume();
  thread.WaitFor();
  // Has to be an ASSERT: rethrowing a null exception_ptr is undefined behaviour.
  ASSERT_NE(thread.FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

TEST_F(ThreadTest, JoiningAThreadWaitingInSynchronizeServesTheCall) {
  std::atomic<bool> about_to_sync{false};
  bool ran = false;
  LambdaThread thread([&](LambdaThread& self) {
    about_to_sync = true;
    self.Synchronize([&] { ran = true; });
  });
  thread.Resume();
  while (!about_to_sync) std::this_thread::yield();
  // The loop is not running: only WaitFor can serve the call.
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, TerminatingAThreadWaitingInSynchronizeEndsTheWait) {
  std::atomic<bool> about_to_sync{false};
  bool ran = false;
  // Starts as true so that the false expected below can come only from Synchronize.
  bool result = true;
  LambdaThread thread([&](LambdaThread& self) {
    about_to_sync = true;
    result = self.Synchronize([&] { ran = true; });
  });
  thread.Resume();
  while (!about_to_sync) std::this_thread::yield();
  // Makes it likely, not certain, that the worker is already waiting; either order has to pass.
  TThread::Sleep(10);
  thread.Terminate();
  // Whether the worker saw the stop before or while waiting, the call must
  // not run and the worker must end without the loop ever running.
  while (!thread.Finished()) std::this_thread::yield();
  thread.WaitFor();
  // Runs the loop once the worker is gone, to show that the abandoned call was not left queued.
  loop_.ProcessEvents();
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
}

TEST_F(ThreadTest, DestroyingAThreadInsideSynchronizeDoesNotDeadlock) {
  std::atomic<bool> about_to_sync{false};
  {
    LambdaThread thread([&](LambdaThread& self) {
      about_to_sync = true;
      while (!self.Terminated()) self.Synchronize([] {});
    });
    thread.Resume();
    while (!about_to_sync) std::this_thread::yield();
  }
  SUCCEED();
}

TEST_F(ThreadTest, SynchronizeWithoutAnInstalledLoopRaises) {
  platform::InstallMainThread(nullptr);
  bool threw = false;
  LambdaThread thread([&](LambdaThread& self) {
    try {
      self.Synchronize([] {});
    } catch (const std::logic_error&) {
      threw = true;
    }
  });
  thread.Resume();
  thread.WaitFor();
  // Reinstalled after the join, so the worker cannot see the loop.
  platform::InstallMainThread(&loop_);
  EXPECT_TRUE(threw);
}

TEST(TickCount, IsMonotonicMilliseconds) {
  const uint32_t before = TThread::GetTickCount();
  TThread::Sleep(20);
  const uint32_t after = TThread::GetTickCount();
  // Unsigned subtraction survives a wrap of the counter: from 4294967290 to 14 still gives 20.
  EXPECT_GE(static_cast<uint32_t>(after - before), 20u);
}

}  // namespace
}  // namespace taliq
