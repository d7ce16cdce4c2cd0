// Removing the suite when a kill can come at any moment: a child process removes the product
// folder (or one application's bundle) and is killed part-way, again and again. Whatever the
// moment, nothing half-removed stands under its own name and nothing gone is still recorded;
// the next start's recovery clears what was set aside.
#include "setup/uninstall.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/ini_file.h"
#include "setup/engine/placement.h"
#include "tests/support/temp_home.h"

namespace taliq::setup::test {
namespace {

namespace fsys = std::filesystem;
using taliq::test::WriteFile;

constexpr int kUpdaterFiles = 400;

class UninstallKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.product = (dir_.path() / "Taliq").string() + "/";
    folders_.desktop = (dir_.path() / "Desktop").string() + "/";
    folders_.transactions = folders_.product + "transactions/";
  }

  fsys::path Product() const { return folders_.product; }
  fsys::path Updater() const { return Product() / "update.app"; }
  fsys::path Bundle() const { return fsys::path(folders_.desktop) / "Taliq Files.app"; }

  void MakeSuite() {
    for (int i = 0; i < kUpdaterFiles; ++i) {
      WriteFile(Updater() / "Contents/Resources" / ("part" + std::to_string(i)),
                std::string(2048, 'u'));
      WriteFile(Bundle() / "Contents/Resources" / ("part" + std::to_string(i)),
                std::string(2048, 'f'));
    }
    WriteFile(Product() / "libraries/lib.so", "library");
    WriteFile(Product() / "sync/profile", "the user's");
    WriteFile(folders_.VersionIni(),
              "[update]\nid=0\nversion=1.3.0\n[libraries]\nid=100\nversion=1.3.0\n"
              "[files]\nid=5\nversion=1.3.0\n");
  }

  static size_t CountFiles(const fsys::path& folder) {
    size_t count = 0;
    std::error_code error;
    for (fsys::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file()) ++count;
    }
    return count;
  }

  bool Recorded(const std::string& key) const {
    IniFile ini;
    return ini.Read(folders_.VersionIni()) == IniStatus::kRead && ini.SectionExists(key);
  }

  // Runs `remove` in a child killed after `delay`; true when the kill came before it ended.
  template <typename Remove>
  static bool KillDuring(Remove remove, std::chrono::microseconds delay) {
    const pid_t pid = fork();
    if (pid == 0) {
      remove();
      _exit(0);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }

  taliq::test::TempDir dir_;
  UpdateFolders folders_;
};

TEST_F(UninstallKillTest, AKilledFullRemovalNeverLeavesAHalfUpdaterOnRecord) {
  int killed = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fsys::remove_all(Product());
    MakeSuite();
    killed += KillDuring([&] { RemoveProductFiles(folders_); },
                         std::chrono::microseconds(250 * round));
    const bool whole = CountFiles(Updater()) == kUpdaterFiles;
    EXPECT_TRUE(whole || !fsys::exists(Updater())) << CountFiles(Updater()) << " files left";
    if (Recorded("update")) EXPECT_TRUE(whole);
    // The next start clears what the kill left set aside; the user's folder stays.
    if (fsys::exists(Product())) RecoverPlacements(Product(), true);
    for (const auto& entry : fsys::directory_iterator(dir_.path())) {
      if (!fsys::is_directory(entry.path())) continue;
      for (const auto& inner : fsys::directory_iterator(entry.path())) {
        EXPECT_FALSE(inner.path().filename().string().starts_with(kRemovingPrefix))
            << inner.path();
      }
    }
    EXPECT_EQ(taliq::test::ReadFile(Product() / "sync/profile"), "the user's");
  }
  EXPECT_GT(killed, 0) << "no round was killed part-way";
}

TEST_F(UninstallKillTest, AKilledApplicationRemovalLeavesItsBundleWholeOrGone) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fsys::remove_all(Product());
    fsys::remove_all(Bundle());
    MakeSuite();
    KillDuring([&] { UninstallApplication(folders_, "files", "<b>Taliq</b> Files"); },
               std::chrono::microseconds(200 * round));
    const bool whole = CountFiles(Bundle()) == kUpdaterFiles;
    EXPECT_TRUE(whole || !fsys::exists(Bundle())) << CountFiles(Bundle()) << " files left";
    if (Recorded("files")) EXPECT_TRUE(whole);
    RecoverPlacements(folders_.desktop, false);
    EXPECT_FALSE(fsys::exists(fsys::path(folders_.desktop) /
                              (std::string(kRemovingPrefix) + "Taliq Files.app")));
    EXPECT_TRUE(Recorded("update"));
  }
}

// Uninstalling to the end still removes everything but the user's folders.
TEST_F(UninstallKillTest, AnUninterruptedRemovalLeavesOnlyTheUsersFolders) {
  MakeSuite();
  EXPECT_FALSE(UninstallApplication(folders_, "files", "<b>Taliq</b> Files").failed());
  EXPECT_FALSE(fsys::exists(Bundle()));
  EXPECT_FALSE(Recorded("files"));
  EXPECT_FALSE(RemoveProductFiles(folders_).failed());
  std::vector<std::string> left;
  for (const auto& entry : fsys::directory_iterator(Product())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"sync"});
}

}  // namespace
}  // namespace taliq::setup::test
