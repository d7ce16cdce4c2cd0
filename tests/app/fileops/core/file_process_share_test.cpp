// The receive and share steps: entries a contact sends stay beneath the
// chosen folder, files wait on the exchange's progress, and the end of the
// operation is reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "identity/network_session.h"
#include "identity/tuid.h"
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

// The share and receive operations with an identity store whose messages to
// contacts are captured: the worker waits on the exchange's progress, and an
// operation that ends, complete or stopped, tells its contact.
class FileProcessShareContactTest : public FileProcessShareTest {
 protected:
  static constexpr char kContact[] = "5e6f7a8b";

  void SetUp() override {
    FileProcessShareTest::SetUp();
    fsys::create_directories(home() / "cache");
    uid_ = std::make_unique<tuid>(
        IdentityOptions{.settings_file = (home() / "cache" / "settings.vfs").string(),
                        .application_id = 1,
                        .device_id = "DEVICE"});
    uid_->SendToSupernodes = [this](uint8_t, const std::string& payload) {
      sent_.push_back(payload);
      return true;
    };
    contacts_ = std::make_unique<test::ProcessRunner>(FileProcessServices{&fs_, uid_.get()});
    contacts_->list().OnProcessEnded = [this](size_t) { ended_ = true; };
  }
  void TearDown() override {
    contacts_.reset();
    uid_.reset();
  }

  std::string CancelText(const TFileProcess& process) const {
    return std::string(kContact) + ";share|" + process.Session->GetSerialized() + "|cancel|true";
  }

  // Serves the loop for `ms` while the worker keeps stepping.
  void Idle(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Pump([&] { return std::chrono::steady_clock::now() > until; });
  }

  std::unique_ptr<tuid> uid_;
  std::unique_ptr<test::ProcessRunner> contacts_;
  std::vector<std::string> sent_;
  bool ended_ = false;
};

// A shared file keeps the worker on it until the exchange has moved all of
// it; progress reported while the operation is paused is kept; the end tells
// the contact once and leaves the file as it was.
TEST_F(FileProcessShareContactTest, ShareWaitsOnTheExchangeAndTellsTheContactAtTheEnd) {
  taliq::test::WriteFile(P("out/photo.jpg"), "12345");
  std::vector<TAdapterFileInfo> items = {FileOperationItem(P("out/photo.jpg"), fs_.LocalAdapter())};
  TFileProcess& process =
      contacts_->list().StartProcess(TZEMProcessType::ptShare, std::move(items), kContact, 0);
  ASSERT_NE(process.Session, nullptr);
  EXPECT_EQ(process.PIN, kContact);
  ASSERT_TRUE(Pump([&] { return !process.Initializing; }));
  Idle(60);
  EXPECT_FALSE(ended_);
  EXPECT_LE(process.FileIndex, 0);
  EXPECT_EQ(process.TotalSize, 5);

  process.SetItemProgress(0, 2, 5);
  Idle(40);
  EXPECT_FALSE(ended_);
  EXPECT_EQ(process.TotalProgress, 2);

  process.isPaused = true;
  Idle(30);
  process.SetItemProgress(0, 5, 5);
  Idle(40);
  EXPECT_FALSE(ended_) << "a paused share went on";
  const std::string cancel = CancelText(process);
  EXPECT_TRUE(sent_.empty());
  process.isPaused = false;
  ASSERT_TRUE(Pump([&] { return ended_; }));
  loop_.ProcessEvents();
  EXPECT_EQ(sent_, std::vector<std::string>{cancel});
  EXPECT_EQ(taliq::test::ReadFile(P("out/photo.jpg")), "12345");
}

// Stopping a share or a receive, waiting or not yet accepted, ends the
// worker and tells the contact; a refused request makes no folder. A copy's
// end tells nobody.
TEST_F(FileProcessShareContactTest, StoppedOperationsTellTheContact) {
  enum class How { kStopProcess, kTerminating };
  struct Case {
    const char* name;
    TZEMProcessType type;
    bool accepted;
    How how;
  };
  const Case cases[] = {
      {"share stopped while waiting", TZEMProcessType::ptShare, true, How::kStopProcess},
      {"receive stopped while waiting", TZEMProcessType::ptReceive, true, How::kStopProcess},
      {"receive request cancelled", TZEMProcessType::ptReceive, false, How::kTerminating},
      {"receive request stopped", TZEMProcessType::ptReceive, false, How::kStopProcess},
  };
  taliq::test::WriteFile(P("out/photo.jpg"), "12345");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    ended_ = false;
    fsys::remove_all(P("in"));
    fsys::create_directories(P("in"));
    TFileProcess* started = nullptr;
    if (c.type == TZEMProcessType::ptShare) {
      std::vector<TAdapterFileInfo> items = {
          FileOperationItem(P("out/photo.jpg"), fs_.LocalAdapter())};
      started = &contacts_->list().StartProcess(c.type, std::move(items), kContact, 0);
    } else {
      std::vector<TAdapterFileInfo> items = {Entry("Album", true), Entry("Album/one.ogg", false)};
      started = &contacts_->list().StartProcessSession(c.type, std::move(items), kContact,
                                                       std::make_shared<TZEMNetworkSession>(), 0);
    }
    TFileProcess& process = *started;
    if (c.accepted) {
      process.Destination = P("in/");
      process.isPaused = false;
    }
    ASSERT_TRUE(Pump([&] { return !process.Initializing; }));
    Idle(50);
    ASSERT_FALSE(ended_);
    const std::string cancel = CancelText(process);
    if (c.how == How::kStopProcess) {
      contacts_->list().StopProcess(0);
    } else {
      // The request's own "Cancel" button.
      process.Terminating = true;
    }
    ASSERT_TRUE(Pump([&] { return ended_; }));
    loop_.ProcessEvents();
    EXPECT_TRUE(contacts_->list().empty());
    ASSERT_FALSE(sent_.empty());
    for (const std::string& text : sent_) EXPECT_EQ(text, cancel);
    EXPECT_EQ(fsys::exists(P("in/Album")), c.accepted && c.type == TZEMProcessType::ptReceive);
    EXPECT_EQ(taliq::test::ReadFile(P("out/photo.jpg")), "12345");
  }

  sent_.clear();
  taliq::test::WriteFile(P("src/a.txt"), "a");
  const test::ProcessRun run = contacts_->Run(TZEMProcessType::ptCopy, {P("src/a.txt")}, P("in"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace taliq::fileops
