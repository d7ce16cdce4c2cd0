// Two real processes on one settings file: this test's store (application 2) and the
// settings_peer helper (application 1).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace taliq {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;

class SharedSettingsTest : public test::TempHomeTest {
 protected:
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
};

TEST_F(SharedSettingsTest, BothKeepEachOthersKeysAndAQuitEndsThePeer) {
  fs::create_directories(home() / "cache");
  const std::string file = (home() / "cache" / "shared settings.vfs").string();
  const std::string report = (home() / "report.txt").string();
  tuid uid({.settings_file = file, .application_id = 2, .sync_interval = 50ms});
  uid.SetConfigValue("left_2", 22);

  std::vector<std::string> args = {::taliq::test::BuildPath(SETTINGS_PEER), file, "1",      "50",
                                   "left_1",      "11", "left_2", report};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ::taliq::test::BuildPath(SETTINGS_PEER), nullptr, nullptr, argv.data(), environ), 0);

  // The peer's key arrives here through the file, and its "apps" row shows it runs.
  bool arrived = loop_.RunUntil(
      [&] {
        return uid.GetConfigValue("left_1") == Value(11) &&
               uid.store().FindRow("apps", {{"app_id", Value(1)}}, false,
                                   identity::RowFilter::kLive);
      },
      30s);
  EXPECT_TRUE(arrived);
  // Give the peer a few passes to read this program's key before it is asked to end.
  loop_.RunUntil([] { return false; }, 300ms);
  EXPECT_TRUE(uid.RequestQuit(1));

  int status = 0;
  bool ended = loop_.RunUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::ReadFile(report), "left_2=22\n");

  // The peer cleared its quit request; both keys stay in the file.
  uid.SyncLocalTimer();
  identity::TableStore& store = uid.store();
  std::optional<int64_t> row =
      store.FindRow("apps", {{"app_id", Value(1)}}, false, identity::RowFilter::kLive);
  ASSERT_TRUE(row);
  EXPECT_EQ(store.ReadCell("apps", *row, "quit"), Value(0));
  EXPECT_EQ(uid.GetConfigValue("left_1"), Value(11));
  EXPECT_EQ(uid.GetConfigValue("left_2"), Value(22));
}

}  // namespace
}  // namespace taliq
