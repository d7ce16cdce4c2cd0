// The worker with a hand-over interval (as the Actions window runs it): many
// small files cost a few meetings with the main thread, yet the counters,
// the end of counting, failures and the main thread's answers arrive as
// they do when it hands over after every step. The interval here is an
// hour, so every hand-over the tests see is one the worker owes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/fileops/core/process_fixture.h"
#include "tests/support/temp_home.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using taliq::test::ReadFile;
using taliq::test::WriteFile;

constexpr int kFiles = 40;
constexpr std::chrono::hours kLongInterval{1};

class FileProcessHandOverTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override {
    CurrentApplicationID = 0;
    runner_.list().HandOverInterval = kLongInterval;
    fsys::create_directories(P("out"));
    for (int i = 0; i < kFiles; ++i) {
      paths_.push_back(P("in/f" + std::to_string(i)));
      WriteFile(paths_.back(), Content(i));
    }
  }

  std::string P(const std::string& relative) const { return (home() / relative).string(); }
  static std::string Content(int i) {
    return std::string(static_cast<size_t>(i + 1), 'a' + i % 26);
  }
  static int64_t TotalBytes() { return int64_t{kFiles} * (kFiles + 1) / 2; }

  // What one hand-over showed the main thread.
  struct Seen {
    bool initializing = false;
    int64_t file_index = 0;
    int64_t total_files = 0;
    int64_t total_size = 0;
  };

  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  tfs fs_;
  test::ProcessRunner runner_{FileProcessServices{&fs_, nullptr}};
  std::vector<std::string> paths_;
};

// Counting and copying forty files meet the main thread at the end of
// counting and at the end, each time with the counters complete.
TEST_F(FileProcessHandOverTest, ManyFilesHandOverAtTheEndOfCountingAndAtTheEnd) {
  std::vector<Seen> seen;
  runner_.OnStep = [&](TFileProcess& process) {
    seen.push_back(
        {process.Initializing, process.FileIndex, process.TotalFiles, process.TotalSize});
  };
  const test::ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, paths_, P("out"));
  EXPECT_TRUE(run.failures.empty());
  ASSERT_EQ(seen.size(), 2u);
  // Counting has ended: the whole list is counted and no item is worked yet.
  EXPECT_FALSE(seen[0].initializing);
  EXPECT_EQ(seen[0].file_index, -1);
  EXPECT_EQ(seen[0].total_files, kFiles);
  EXPECT_EQ(seen[0].total_size, TotalBytes());
  EXPECT_EQ(run.total_files, kFiles);
  EXPECT_EQ(run.total_size, TotalBytes());
  EXPECT_EQ(run.total_progress, TotalBytes());
  ASSERT_EQ(run.files.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(run.files[static_cast<size_t>(i)].isProcessed);
    EXPECT_EQ(ReadFile(P("out/f" + std::to_string(i))), Content(i));
  }
}

// What the main thread decides at a hand-over reaches the worker before its
// next step: stopped at the end of counting, nothing is copied.
TEST_F(FileProcessHandOverTest, StopAtTheEndOfCountingCopiesNothing) {
  runner_.OnStep = [&](TFileProcess& process) {
    if (!process.Initializing) runner_.list().StopProcess(0);
  };
  const test::ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, paths_, P("out"));
  EXPECT_TRUE(run.ended);
  EXPECT_TRUE(fsys::is_empty(P("out")));
}

// A failing item is shown as it fails and the worker waits for the answer:
// with Skip the item's destination stays as it was and the rest is copied;
// with a stop the items after it are never copied.
TEST_F(FileProcessHandOverTest, FailuresAreShownPerItemAndAnswered) {
  struct Case {
    const char* name;
    std::optional<ProcessChoice> answer;
    bool rest_copied;
  };
  const Case cases[] = {{"skip", ProcessChoice::kSkip, true}, {"stop", std::nullopt, false}};
  constexpr int kFailing = 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(P("out"));
    fsys::create_directories(P("out"));
    WriteFile(P("out/f" + std::to_string(kFailing)), "there before");
    runner_.policy.choice = c.answer;
    const test::ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, paths_, P("out"));
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(run.failures[0].item, paths_[kFailing]);
    EXPECT_EQ(ReadFile(P("out/f" + std::to_string(kFailing))), "there before");
    for (int i = 0; i < kFiles; ++i) {
      if (i == kFailing) continue;
      SCOPED_TRACE(i);
      const bool copied = i < kFailing || c.rest_copied;
      EXPECT_EQ(fsys::exists(P("out/f" + std::to_string(i))), copied);
    }
  }
}

// A change queued by the main thread (Edit) brings a hand-over after the
// worker's very next step, not an interval later, and the change shows there.
TEST_F(FileProcessHandOverTest, AnEditBringsAHandOverAfterTheNextStep) {
  int hand_overs = 0;
  bool edited = false;
  runner_.OnStep = [&](TFileProcess& process) {
    ++hand_overs;
    if (!process.Initializing && process.FileIndex == -1) {
      process.Edit([](TFileProcessFields& fields) { fields.ItemsThrough = 7; });
      edited = true;
    } else if (edited) {
      EXPECT_EQ(process.ItemsThrough, 7);
      EXPECT_EQ(process.FileIndex, 0);
      edited = false;
    }
  };
  const test::ProcessRun run = runner_.Run(TZEMProcessType::ptCopy, paths_, P("out"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(hand_overs, 3);
}

}  // namespace
}  // namespace taliq::fileops
