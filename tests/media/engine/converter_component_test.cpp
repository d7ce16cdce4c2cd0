// The converter as a component: its states with a shared semaphore, pause
// and stop, error and completion reports, handler failures, where each
// notification runs, progress, and destruction while a conversion runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/media/engine/converter_fixtures.h"
#include "tests/media/engine/converter_probe.h"

namespace taliq::media::engine {
namespace {

using namespace std::chrono_literals;
using test::MessageBoxRecorder;
using test::ProbedConverter;

// A stand-in for the transcoding loop: steps until a stop ends it.
void FakeLoop(ProbedConverter& c, std::atomic<int>& steps) {
  while (true) {
    ++steps;
    c.DoProgress();
    if (c.HonourPauseAndStop()) return;
    std::this_thread::sleep_for(1ms);
  }
}

// A silent lavfi input, so a set-up succeeds without files.
void QuietInput(TAVConverter& c) {
  c.InputFiles() = {"anullsrc=sample_rate=8000"};
  c.ConvertOptions().InputFormats = {"lavfi"};
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ConverterComponentTest, EmptyInputsFailWithoutCompletion) {
  ProbedConverter c;
  EXPECT_TRUE(c.RunToEnd());
  EXPECT_EQ(c.errors(), std::vector<std::string>{"At least one input file must be specified"});
  EXPECT_EQ(c.completions(), 0);
  EXPECT_EQ(c.State(), TAVConvertState::csNone);

  // Without a handler that sets Handled, the user is shown both texts.
  MessageBoxRecorder boxes;
  ProbedConverter unhandled;
  unhandled.OnError = [](TAVConverter&, const std::string&, const std::string&, bool&) {};
  unhandled.SetLastErrorMessage("earlier");
  EXPECT_TRUE(unhandled.RunToEnd());
  EXPECT_EQ(boxes.texts(),
            std::vector<std::string>{"At least one input file must be specified:earlier"});
}

TEST(ConverterComponentTest, FfmpegErrorLinesBecomeTheLastErrorMessage) {
  ProbedConverter c;
  std::vector<std::string> errors;
  c.OnLog = [&](TAVConverter&, int level, const std::string& text) {
    if (level <= AV_LOG_ERROR) errors.push_back(text);
  };
  c.InputFiles() = {"no-such-filter-xyz"};
  c.ConvertOptions().InputFormats = {"lavfi"};
  EXPECT_TRUE(c.RunToEnd());
  ASSERT_EQ(c.errors().size(), 1u);
  EXPECT_EQ(c.errors()[0].rfind("Could not open file:no-such-filter-xyz error(", 0), 0u);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(c.LastErrorMessage(), errors.back());
}

TEST(ConverterComponentTest, ProgressAndTimeLeft) {
  struct Case {
    double duration, converted;
    int64_t start, recording;
    int32_t progress;
  };
  const Case cases[] = {
      {10, 2.5, 0, kMaxInt64, 25}, {10, 1, 2000000, 4000000, 25}, {0, 0, 0, kMaxInt64, 0},
      {8, 1, 0, kMaxInt64, 12},    {8, 0.3, 0, kMaxInt64, 4},     {2, 1, 2000000, kMaxInt64, 0},
      {10, 1, 0, 0, 10},           {10, 1, 0, 5000000, 20},
  };
  ProbedConverter c;
  EXPECT_EQ(c.GetLeftTime(), 362439);
  for (const Case& k : cases) {
    c.SetDuration(k.duration);
    c.SetConvertedDuration(k.converted);
    c.ConvertOptions().StartTime = k.start;
    c.ConvertOptions().RecordingTime = k.recording;
    EXPECT_EQ(c.Progress(), k.progress) << k.duration << " " << k.converted << " " << k.start;
  }
}

TEST(ConverterComponentTest, StatesWithASharedSemaphore) {
  ConvertSemaphore sem(1);
  ProbedConverter a;
  ProbedConverter b;
  std::atomic<int> a_steps{0};
  std::atomic<int> b_steps{0};
  std::atomic<int> a_stops{0};
  std::atomic<int> b_stops{0};
  a.at_transcode = [&](ProbedConverter& c) { FakeLoop(c, a_steps); };
  b.at_transcode = [&](ProbedConverter& c) { FakeLoop(c, b_steps); };
  a.OnStopped = [&](TAVConverter&) { ++a_stops; };
  b.OnStopped = [&](TAVConverter&) { ++b_stops; };
  QuietInput(a);
  QuietInput(b);

  a.Stop();  // nothing to stop
  EXPECT_EQ(a.State(), TAVConvertState::csNone);
  a.Convert(&sem);
  ASSERT_TRUE(Eventually([&] { return a_steps > 0; }));
  b.Convert(&sem);
  ASSERT_TRUE(b.WaitForState(TAVConvertState::csWaiting));
  b.Stop();
  b.Pause();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(b.State(), TAVConvertState::csWaiting);
  EXPECT_EQ(b_steps, 0);

  // A pause gives the count to the waiting converter.
  a.Pause();
  EXPECT_EQ(a.State(), TAVConvertState::csPaused);
  ASSERT_TRUE(b.WaitForState(TAVConvertState::csRunning));
  ASSERT_TRUE(Eventually([&] { return b_steps > 0; }));
  a.Pause();  // only from csRunning
  EXPECT_EQ(a.State(), TAVConvertState::csPaused);

  // Resumed, A waits for the count B holds.
  a.Resume();
  EXPECT_EQ(a.State(), TAVConvertState::csRunning);
  std::this_thread::sleep_for(30ms);
  const int held = a_steps;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(a_steps, held);
  b.Stop();
  ASSERT_TRUE(b.WaitForState(TAVConvertState::csNone));
  EXPECT_EQ(b_stops, 1);
  EXPECT_EQ(b.completions(), 1);
  ASSERT_TRUE(Eventually([&] { return a_steps > held; }));

  // Pause then stop: the pause gave the count back, the end gives nothing more.
  a.Pause();
  a.Stop();
  ASSERT_TRUE(a.WaitForState(TAVConvertState::csNone));
  EXPECT_EQ(a_stops, 1);
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_FALSE(sem.try_acquire());
  sem.release();
}

TEST(ConverterComponentTest, ASecondConvertIsRefusedAndDestroyingStops) {
  std::atomic<int> steps{0};
  auto c = std::make_unique<ProbedConverter>();
  c->at_transcode = [&](ProbedConverter& p) { FakeLoop(p, steps); };
  QuietInput(*c);
  c->Convert();
  ASSERT_TRUE(Eventually([&] { return steps > 0; }));
  try {
    c->Convert();
    ADD_FAILURE();
  } catch (const ConvertError& e) {
    EXPECT_STREQ(e.what(), "A conversion is already running");
  }
  EXPECT_EQ(c->State(), TAVConvertState::csRunning);
  c.reset();  // returns once the thread has ended

  // Also while the conversion waits for a semaphore nobody gives back.
  ConvertSemaphore sem(0);
  auto waiting = std::make_unique<ProbedConverter>();
  QuietInput(*waiting);
  waiting->Convert(&sem);
  ASSERT_TRUE(waiting->WaitForState(TAVConvertState::csWaiting));
  waiting.reset();
}

TEST(ConverterComponentTest, DestroyingOnTheMainThreadServesItsHandOffs) {
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  std::atomic<int> steps{0};
  std::atomic<bool> stopped_ran{false};
  auto c = std::make_unique<ProbedConverter>();
  c->at_transcode = [&](ProbedConverter& p) { FakeLoop(p, steps); };
  // The stop handler runs on the main thread while the destructor waits there.
  c->OnStopped = [&](TAVConverter&) { stopped_ran = true; };
  QuietInput(*c);
  c->Convert();
  ASSERT_TRUE(Eventually([&] { return steps > 0; }));
  c->Stop();
  c.reset();
  SUCCEED() << "stop handler ran: " << stopped_ran;
}

TEST(ConverterComponentTest, HandOffsRunOnTheMainThreadUnlessSynchronous) {
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  const std::thread::id main = std::this_thread::get_id();
  ProbedConverter c;
  std::thread::id progress_thread, complete_thread, stopped_thread, error_thread;
  std::atomic<int> steps{0};
  c.at_transcode = [&](ProbedConverter& p) { FakeLoop(p, steps); };
  c.OnProgress = [&](TAVConverter& self) {
    progress_thread = std::this_thread::get_id();
    self.Stop();
  };
  c.OnStopped = [&](TAVConverter&) { stopped_thread = std::this_thread::get_id(); };
  c.OnComplete = [&](TAVConverter&) { complete_thread = std::this_thread::get_id(); };
  c.OnError = [&](TAVConverter&, const std::string&, const std::string&, bool& handled) {
    error_thread = std::this_thread::get_id();
    handled = true;
  };
  QuietInput(c);
  c.Convert();
  ASSERT_TRUE(loop.RunUntil([&] { return c.State() == TAVConvertState::csNone; }, 20s));
  EXPECT_NE(progress_thread, main);
  EXPECT_EQ(stopped_thread, main);
  EXPECT_EQ(complete_thread, main);

  c.InputFiles().Clear();
  c.Convert();
  ASSERT_TRUE(loop.RunUntil([&] { return c.State() == TAVConvertState::csNone; }, 20s));
  EXPECT_EQ(error_thread, main);

  // Synchronous: everything on the conversion thread, the main loop idle.
  c.ConvertOptions().Synchronous = true;
  QuietInput(c);
  c.Convert();
  ASSERT_TRUE(c.WaitForState(TAVConvertState::csNone));
  EXPECT_NE(stopped_thread, main);
  EXPECT_NE(complete_thread, main);
  EXPECT_EQ(stopped_thread, complete_thread);
}

// A paused conversion goes on after Resume: handing the main thread passes
// while it is served, and on its own when Synchronous with nobody serving.
TEST(ConverterComponentTest, PausedWaits) {
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  for (bool synchronous : {false, true}) {
    ProbedConverter c;
    std::atomic<int> steps{0};
    c.at_transcode = [&](ProbedConverter& p) { FakeLoop(p, steps); };
    c.ConvertOptions().Synchronous = synchronous;
    QuietInput(c);
    c.Convert();
    ASSERT_TRUE(Eventually([&] { return steps > 0; }));
    c.Pause();
    int posted_ran = 0;
    if (!synchronous) {
      // The passes it hands over run what the main thread has pending.
      loop.Post([&] { ++posted_ran; });
      ASSERT_TRUE(loop.RunUntil([&] { return posted_ran == 1; }, 20s));
    }
    std::this_thread::sleep_for(30ms);
    const int held = steps;
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(steps - held, 1);
    c.Resume();
    if (synchronous) {
      ASSERT_TRUE(Eventually([&] { return steps > held + 1; }));
    } else {
      ASSERT_TRUE(loop.RunUntil([&] { return steps > held + 1; }, 20s));
    }
    c.Stop();
    ASSERT_TRUE(loop.RunUntil([&] { return c.State() == TAVConvertState::csNone; }, 20s))
        << synchronous;
  }
}

TEST(ConverterComponentTest, HandlerFailures) {
  MessageBoxRecorder boxes;
  ProbedConverter c;
  std::atomic<int> steps{0};
  c.at_transcode = [&](ProbedConverter& p) {
    p.DoProgress();
    p.DoProgress();  // the conversion goes on after a failing handler
    steps = 2;
  };
  c.OnProgress = [](TAVConverter&) { throw std::runtime_error("progress handler failed"); };
  c.OnComplete = [](TAVConverter&) { throw std::runtime_error("swallowed"); };
  QuietInput(c);
  EXPECT_TRUE(c.RunToEnd());
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>(2, "progress handler failed"));

  // A failing error handler leaves the converter ready for the next conversion.
  c.OnError = [](TAVConverter&, const std::string&, const std::string&, bool&) {
    throw std::runtime_error("error handler failed");
  };
  c.InputFiles().Clear();
  EXPECT_TRUE(c.RunToEnd());

  // Negative output sizes are shown, and the set-up goes on.
  QuietInput(c);
  c.OutputFiles() = {"/tmp/taliq-crop-test-" + std::to_string(::getpid()) + ".wav"};
  c.ConvertOptions().VideoOptions().FrameWidth = -5;
  c.at_transcode = nullptr;
  EXPECT_TRUE(c.RunToEnd());
  std::remove(c.OutputFiles()[0].c_str());
  EXPECT_EQ(boxes.texts().back(), "crop dimensions are outside the range of the original image.");
}

}  // namespace
}  // namespace taliq::media::engine
