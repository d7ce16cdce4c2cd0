// The receive and share steps: entries a contact sends stay beneath the
// chosen folder, files wait on the exchange's progress, and the end of the
// operation is reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "identity/network_session.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/support/temp_home.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;

TAdapterFileInfo Entry(const std::string& name, bool folder) {
  TAdapterFileInfo item;
  item.FileName = name;
  item.isDirectory = folder;
  return item;
}

class FileProcessShareTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override { CurrentApplicationID = 0; }
  std::string P(const std::string& relative) const { return (home() / relative).string(); }

  bool Pump(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      loop_.ProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  tfs fs_;
  test::ProcessRunner runner_{FileProcessServices{&fs_, nullptr}};
};

// Folders are made beneath Destination only; an absolute path, "..", or a
// link out of it is refused with a reason, and nothing is made outside.
TEST_F(FileProcessShareTest, ReceivedEntriesStayBeneathTheDestination) {
  fsys::create_directories(P("in"));
  fsys::create_directories(P("elsewhere"));
  fsys::create_directory_symlink(P("elsewhere"), P("in/link"));
  std::vector<TAdapterFileInfo> items = {
      Entry("Album", true),           Entry("Album/Disc 1", true), Entry("../outside", true),
      Entry("/tmp/absolute", true),   Entry("link/inside", true),  Entry("Album\\..\\..\\up", true),
      Entry("Album/Disc 1/one.ogg", false)};
  std::vector<ProcessFailure> failures;
  runner_.list().OnShowOptions = [&](size_t index, const ProcessFailure& failure) {
    failures.push_back(failure);
    runner_.list().at(index).Answer(ProcessChoice::kSkip, false);
  };
  bool ended = false;
  runner_.list().OnProcessEnded = [&](size_t) { ended = true; };
  TFileProcess& process = runner_.list().StartProcessSession(
      TZEMProcessType::ptReceive, std::move(items), "1g2r3a4c",
      std::make_shared<TZEMNetworkSession>(), 0);
  // The user accepts into "in".
  process.Destination = P("in/");
  process.isPaused = false;
  // The file waits for the exchange; it then reports all of it.
  ASSERT_TRUE(Pump([&] { return failures.size() == 4; }));
  EXPECT_FALSE(ended);
  runner_.list().at(0).SetItemProgress(6, 7, 7);
  ASSERT_TRUE(Pump([&] { return ended; }));
  loop_.ProcessEvents();

  EXPECT_TRUE(fsys::is_directory(P("in/Album/Disc 1")));
  EXPECT_FALSE(fsys::exists(P("outside")));
  EXPECT_FALSE(fsys::exists("/tmp/absolute"));
  EXPECT_FALSE(fsys::exists(P("elsewhere/inside")));
  EXPECT_FALSE(fsys::exists(P("up")));
  ASSERT_EQ(failures.size(), 4u);
  for (const ProcessFailure& failure : failures) {
    EXPECT_FALSE(failure.error.empty());
    EXPECT_TRUE(failure.options.Contains(TProcessOption::optCancel));
  }
}

// A received file of 0 bytes completes as soon as its size is known; one
// whose size is still unknown keeps the worker waiting.
TEST_F(FileProcessShareTest, ZeroByteFileCompletesAtOnce) {
  fsys::create_directories(P("in"));
  std::vector<TAdapterFileInfo> items = {Entry("empty.txt", false), Entry("later.txt", false)};
  bool ended = false;
  runner_.list().OnProcessEnded = [&](size_t) { ended = true; };
  TFileProcess& process = runner_.list().StartProcessSession(
      TZEMProcessType::ptReceive, std::move(items), "1g2r3a4c",
      std::make_shared<TZEMNetworkSession>(), 0);
  process.Destination = P("in/");
  process.isPaused = false;
  process.SetItemProgress(0, 0, 0);
  ASSERT_TRUE(Pump([&] { return process.FileIndex >= 0; }));
  // Still waiting on the second file.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  Pump([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(ended);
  EXPECT_LE(process.FileIndex, 1);
  process.SetItemProgress(1, 3, 3);
  ASSERT_TRUE(Pump([&] { return ended; }));
  loop_.ProcessEvents();
}

}  // namespace
}  // namespace taliq::fileops
