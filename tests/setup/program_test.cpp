// The built taliq-setup as a user starts it, with HOME and XDG_* in a
// temporary folder: a missing catalogue ends the program without a window,
// and SIGTERM on the thank-you page of a silent update ends it orderly with
// the installation complete.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "setup/engine/ini_file.h"
#include "tests/setup/wizard_fixture.h"

namespace taliq::setup::test {
namespace {

using taliq::test::SpawnLogged;
using taliq::test::WriteFile;

class ProgramTest : public WizardTest {
 protected:
  void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

  pid_t Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {TALIQ_SETUP_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return SpawnLogged(argv, (home() / "program.log").string());
  }

  // The exit code, or -1 when it did not end normally within `seconds`.
  static int WaitExit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  // Waits until `pid` catches SIGINT and SIGTERM (its handlers are in place).
  static bool WaitForHandlers(pid_t pid) {
    const uint64_t wanted = (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1));
    for (int i = 0; i < 3000; ++i) {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0 &&
            (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string Version(const std::string& key) const {
    IniFile ini;
    ini.Load((DataFolder() / "version.ini").string());
    return ini.ReadString(key, "version", "absent");
  }
};

TEST_F(ProgramTest, MissingCatalogueEndsWithoutAWindow) {
  const pid_t pid = Start({"+update:" + (home() / "missing/update.xml").string()});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 30), 0);
  EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/update.xml"));
  EXPECT_FALSE(fsys::exists(DataFolder() / "version.ini"));
}

TEST_F(ProgramTest, SigtermOnTheThankYouPageOfASilentUpdateEndsOrderly) {
  WriteFile(DataFolder() / "version.ini",
            "[setup]\nid=0\nversion=1.3.0\n[files]\nid=5\nversion=1.2.0\n");
  PublishSuite("1.3.0");
  fsys::create_directories(DataFolder() / "transactions");
  fsys::copy_file(Served() / "software/update.xml", DataFolder() / "transactions/update.xml");
  Serve();
  const pid_t pid =
      Start(SilentUpdateArguments(5, (DataFolder() / "transactions").string() + "/"));
  ASSERT_GT(pid, 0);
  // The record is written when the run registers, just before the thank-you
  // page comes in.
  for (int i = 0; i < 3000 && Version("files") != "1.3.0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Version("files"), "1.3.0");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 30), 0);
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Files.app/Contents/MacOS/Files"));
  EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/update.xml"));
  EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/resources.bin"));
  // Closing is not Finish: the application is not opened.
  EXPECT_FALSE(fsys::exists(home() / "launched"));
}

TEST_F(ProgramTest, SigintDuringTheStartWaitEndsOrderly) {
  const pid_t pid = Start({"+popup"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForHandlers(pid));
  kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid, 30), 0);
}

}  // namespace
}  // namespace taliq::setup::test
