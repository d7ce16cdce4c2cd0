// The built taliq-setup as a user starts it, with HOME and XDG_* in a
// temporary folder: a missing catalogue ends the program without a window,
// and SIGTERM on the thank-you page of a silent update ends it orderly with
// the installation complete.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/ini_file.h"
#include "resources/embedded_store.h"
#include "tests/setup/wizard_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/run_tool.h"

namespace taliq::setup::test {
namespace {

using taliq::test::SpawnLogged;
using taliq::test::WriteFile;

class ProgramTest : public WizardTest {
 protected:
  void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

  pid_t Start(const std::vector<std::string>& arguments, const std::string& log = "program.log") {
    std::vector<std::string> argv = {::taliq::test::BuildPath(TALIQ_SETUP_BINARY)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return SpawnLogged(argv, (home() / log).string());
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

  // Waits until the program's log holds `text`.
  bool WaitForLog(const std::string& text, int seconds,
                  const std::string& log = "program.log") const {
    for (int i = 0; i < seconds * 100; ++i) {
      if (taliq::test::ReadFile(home() / log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Once the program named in `log` shows a message box, one SIGTERM must end it, orderly,
  // without opening any box that would follow. The limit only ends a run that hangs; what
  // shows a second box waiting for a click is the log.
  void ExpectOneSigtermEnds(pid_t pid, const std::string& log = "program.log") {
    ASSERT_GT(pid, 0);
    constexpr std::string_view kBoxOpen = "autopilot: a message box is open";
    ASSERT_TRUE(WaitForLog(std::string(kBoxOpen), 90, log)) << taliq::test::ReadFile(home() / log);
    const auto boxes = [&] {
      const std::string text = taliq::test::ReadFile(home() / log);
      size_t count = 0;
      for (size_t at = text.find(kBoxOpen); at != std::string::npos; at = text.find(kBoxOpen, at + 1)) {
        ++count;
      }
      return count;
    };
    const size_t boxes_before = boxes();
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "one SIGTERM did not end the program within 60 s\n"
                    << taliq::test::ReadFile(home() / log);
      return;
    }
    EXPECT_EQ(boxes(), boxes_before) << "a message box opened after the SIGTERM\n"
                                     << taliq::test::ReadFile(home() / log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // Runs `start` with the autopilot in `mode` and its box reports on.
  pid_t StartPiloted(const std::string& mode, const std::vector<std::string>& arguments,
                     const std::string& log = "program.log") {
    setenv("TALIQ_SETUP_AUTOPILOT", mode.c_str(), 1);
    const pid_t pid = Start(arguments, log);
    unsetenv("TALIQ_SETUP_AUTOPILOT");
    return pid;
  }

  std::string Version(const std::string& key) const {
    IniFile ini;
    ini.Load((DataFolder() / "version.ini").string());
    return ini.ReadString(key, "version", "absent");
  }
};

// Waits up to `seconds` for a file whose name starts with `prefix` to be made in the folder
// that `watch` (an inotify descriptor) watches.
bool WaitForCreated(int watch, std::string_view prefix, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  alignas(inotify_event) char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(watch, buffer, sizeof(buffer));
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string_view(event->name).starts_with(prefix)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A first start killed while it writes the image store leaves nothing that a later start
// could take for the store; that start writes it whole and clears what the kill left.
TEST_F(ProgramTest, AStartKilledWhileItWritesTheStoreLeavesNoPartOfIt) {
  const fsys::path transactions = DataFolder() / "transactions";
  const std::span<const uint8_t> embedded = resources::EmbeddedStore();
  const std::string store(embedded.begin(), embedded.end());
  bool killed_while_writing = false;
  for (int attempt = 0; attempt < 20 && !killed_while_writing; ++attempt) {
    fsys::remove_all(DataFolder());
    fsys::create_directories(transactions);
    const platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_GE(::inotify_add_watch(watch.get(), transactions.c_str(), IN_CREATE), 0);
    const pid_t pid = Start({});
    ASSERT_GT(pid, 0);
    const bool writing = WaitForCreated(watch.get(), ".resources-", 60);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(writing) << taliq::test::ReadFile(home() / "program.log");
    if (fsys::exists(transactions / "resources.bin")) {
      // The write ended before the kill: the store is there whole.
      EXPECT_EQ(taliq::test::ReadFile(transactions / "resources.bin"), store);
      continue;
    }
    for (const auto& entry : fsys::directory_iterator(transactions)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".resources-") && entry.file_size() < store.size()) {
        killed_while_writing = true;
      }
    }
  }
  ASSERT_TRUE(killed_while_writing);

  const pid_t pid = Start({});
  ASSERT_GT(pid, 0);
  bool settled = false;
  for (int i = 0; i < 3000 && !settled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    settled = fsys::exists(transactions / "resources.bin");
    for (const auto& entry : fsys::directory_iterator(transactions)) {
      settled = settled && !entry.path().filename().string().ends_with(".part");
    }
  }
  EXPECT_TRUE(settled);
  EXPECT_EQ(taliq::test::ReadFile(transactions / "resources.bin"), store);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 30), 0) << taliq::test::ReadFile(home() / "program.log");
}

// The three windowed programs answer --help on stdout without a window and refuse what they do
// not know with one line and exit 2, before any window or file is made.
TEST_F(ProgramTest, EveryWindowedProgramAnswersHelpAndRefusesUnknownArguments) {
  const struct {
    const char* name;
    std::string path;
  } programs[] = {{"taliq-setup", ::taliq::test::BuildPath(TALIQ_SETUP_BINARY)},
                  {"taliq-files", ::taliq::test::BuildPath(TALIQ_FILES)},
                  {"taliq-contacts", ::taliq::test::BuildPath(TALIQ_CONTACTS)}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    int status = -1;
    const std::string usage = taliq::test::RunTool({program.path, "--help"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(usage.starts_with("Usage: " + std::string(program.name))) << usage;

    const std::string log = std::string(program.name) + ".log";
    const pid_t pid = SpawnLogged({program.path, "--frobnicate"}, (home() / log).string());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid, 30), 2);
    EXPECT_EQ(taliq::test::ReadFile(home() / log),
              std::string(program.name) + ": unknown " +
                  (program.name == std::string("taliq-setup") ? "parameter" : "argument") +
                  " \"--frobnicate\" (see " + program.name + " --help)\n");
  }
  EXPECT_FALSE(fsys::exists(DataFolder()));
}

// A catalogue named on the command line that is missing, or a folder, ends the program before
// any window, with a failure and a line naming it.
TEST_F(ProgramTest, MissingCatalogueEndsWithoutAWindow) {
  fsys::create_directories(home() / "folder.xml");
  for (const fsys::path& named : {home() / "missing/update.xml", home() / "folder.xml"}) {
    SCOPED_TRACE(named.string());
    fsys::remove(home() / "program.log");
    const pid_t pid = Start({"+update:" + named.string()});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid, 30), 1);
    EXPECT_NE(taliq::test::ReadFile(home() / "program.log")
                  .find("taliq-setup: the catalogue \"" + named.string() + "\" is not a file"),
              std::string::npos)
        << taliq::test::ReadFile(home() / "program.log");
    EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/update.xml"));
    EXPECT_FALSE(fsys::exists(DataFolder() / "version.ini"));
  }
}

// A silent update that fails tells its caller so: a catalogue that cannot be read, and a
// package that arrives damaged, end with 1 and the reason; the installed version stays.
TEST_F(ProgramTest, ASilentUpdateThatFailsEndsWithItsReason) {
  WriteFile(DataFolder() / "version.ini", "[update]\nid=0\nversion=1.3.0\n"
                                          "[files]\nid=5\nversion=1.2.0\n");
  fsys::create_directories(DataFolder() / "transactions");
  const std::string transactions = (DataFolder() / "transactions").string() + "/";
  WriteFile(DataFolder() / "transactions/update.xml", "<software><application id=");
  pid_t pid = Start(SilentUpdateArguments(5, transactions));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 60), 1);
  EXPECT_NE(taliq::test::ReadFile(home() / "program.log")
                .find("taliq-setup: the catalogue cannot be read"),
            std::string::npos)
      << taliq::test::ReadFile(home() / "program.log");

  // The package's bytes are damaged in place, its size unchanged.
  PublishSuite("1.3.0");
  const fsys::path package = Served() / "software/updates/files.zip";
  std::string bytes = taliq::test::ReadFile(package);
  for (size_t i = bytes.size() / 4; i < bytes.size() / 2; ++i) bytes[i] = char(bytes[i] ^ 0x5a);
  WriteFile(package, bytes);
  fsys::copy_file(Served() / "software/update.xml", DataFolder() / "transactions/update.xml",
                  fsys::copy_options::overwrite_existing);
  Serve();
  pid = StartPiloted("1", SilentUpdateArguments(5, transactions), "damaged.log");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 90), 1);
  const std::string log = taliq::test::ReadFile(home() / "damaged.log");
  EXPECT_NE(log.find("taliq-setup: files.zip could not be installed: "), std::string::npos) << log;
  EXPECT_EQ(Version("files"), "1.2.0");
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
  // The old "[setup]" record of the updater counted as the updater (it was
  // current, so not fetched) and is kept as "[update]".
  EXPECT_EQ(Version("update"), "1.3.0");
  EXPECT_EQ(taliq::test::ReadFile(DataFolder() / "version.ini").find("[setup]"), std::string::npos);
  EXPECT_EQ(server_.Requests().find("update.zip"), std::string::npos);
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Files.app/Contents/MacOS/Files"));
  EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/update.xml"));
  EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/resources.bin"));
  // Closing is not Finish: the application is not opened.
  EXPECT_FALSE(fsys::exists(home() / "launched"));
}

// The wizard walks itself to the install page (whose package never comes)
// and closes its window there, which asks whether to cancel; SIGTERM then
// ends the question and the program.
TEST_F(ProgramTest, SigtermWithTheCloseQuestionOpenEndsOrderly) {
  PublishSuite();
  Serve("stall-head");
  ExpectOneSigtermEnds(StartPiloted("close", {}));
  EXPECT_TRUE(WaitForLog("autopilot: closing the window", 1));
}

// The boxes the wizard can show, each ended by one SIGTERM within a second: the uninstall's
// error report (two boxes in a row) and the message of a run another program holds (the close
// question is the test above). The message that another instance runs is never shown here: no
// other instance is ever reported on this platform.
TEST_F(ProgramTest, OneSigtermEndsTheTwoBoxesOfAnUninstallErrorReport) {
  WriteFile(Desktop() / "Taliq Files.app/Contents/MacOS/Files", "#!/bin/sh\n");
  WriteFile(DataFolder() / "version.ini", std::string("[files]\nid=5\nversion=1.3.0\n\0", 29));
  Publish({5}, "1.3.0");
  Serve();
  ExpectOneSigtermEnds(StartPiloted("1", {"+uninstall:5"}));
}

TEST_F(ProgramTest, OneSigtermEndsTheMessageOfARunHeldByAnotherProgram) {
  PublishSuite();
  Serve();
  const platform::UniqueFd lock = HoldRunLock();
  ExpectOneSigtermEnds(StartPiloted("1", {}));
}

// Two programs started together with no store present both start: neither one's start-up
// clean-up removes the store the other is still writing, whichever comes first.
TEST_F(ProgramTest, TwoProgramsStartedTogetherBothStart) {
  unsetenv("TALIQ_UPDATE_HOST");
  for (int pair = 0; pair < 10; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    fsys::remove_all(DataFolder());
    const pid_t first = Start({"+silent"}, "first.log");
    const pid_t second = Start({"+silent"}, "second.log");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const int first_exit = WaitExit(first, 60);
    const int second_exit = WaitExit(second, 60);
    // Each ends by its own check (there is no update server), not by a failed start.
    for (const auto& [exit_code, log] : {std::pair{first_exit, "first.log"},
                                         std::pair{second_exit, "second.log"}}) {
      const std::string text = taliq::test::ReadFile(home() / log);
      EXPECT_EQ(exit_code, 1) << text;
      EXPECT_NE(text.find("taliq-setup: no usable update server is set"), std::string::npos)
          << text;
    }
  }
}

// A silent installation with nothing to do, or without a server, ends at
// once instead of waiting hidden for the idle time: the first orderly, the
// second as a failure with its reason.
TEST_F(ProgramTest, SilentInstallationsWithNothingToDoEnd) {
  WriteFile(DataFolder() / "version.ini", "[files]\nid=5\nversion=1.3.0\n");
  PublishSuite("1.3.0");
  const std::string catalogue = (home() / "update.xml").string();
  fsys::copy_file(Served() / "software/update.xml", catalogue);
  pid_t pid = Start({"+silent", "+setup:" + catalogue});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 30), 0) << "nothing to install";
  unsetenv("TALIQ_UPDATE_HOST");
  pid = Start({"+silent"}, "no-server.log");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 30), 1) << "no server";
  EXPECT_NE(taliq::test::ReadFile(home() / "no-server.log")
                .find("taliq-setup: no usable update server is set"),
            std::string::npos);
}

// The autopilot uninstalls the files application while the served
// catalogue lists only that one: the record still names the contacts
// application, so the suite stays.
TEST_F(ProgramTest, UninstallKeepsWhatTheRecordStillNames) {
  WriteFile(Desktop() / "Taliq Files.app/Contents/MacOS/Files", "#!/bin/sh\n");
  WriteFile(Desktop() / "Taliq Contacts.app/Contents/MacOS/Contacts", "#!/bin/sh\n");
  WriteFile(DataFolder() / "version.ini",
            "[update]\nid=0\nversion=1.3.0\n[contacts]\nid=2\nversion=1.3.0\n"
            "[files]\nid=5\nversion=1.3.0\n");
  WriteFile(DataFolder() / "update.app/Contents/MacOS/Setup", "#!/bin/sh\n");
  Publish({5}, "1.3.0");
  Serve();
  setenv("TALIQ_SETUP_AUTOPILOT", "1", 1);
  const pid_t pid = Start({"+uninstall:5"});
  unsetenv("TALIQ_SETUP_AUTOPILOT");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 60), 0);
  EXPECT_FALSE(fsys::exists(Desktop() / "Taliq Files.app"));
  EXPECT_EQ(Version("files"), "absent");
  EXPECT_EQ(Version("contacts"), "1.3.0");
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Contacts.app/Contents/MacOS/Contacts"));
  EXPECT_TRUE(fsys::exists(DataFolder() / "update.app/Contents/MacOS/Setup"));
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
