/*
 * Starts real processes and checks what they received. A helper program writes its arguments,
 * process ids and stream targets to a report file named by an environment variable; the tests wait
 * for that file, parse it and compare. The same helper is copied into application bundles and set
 * as the opener, so one report format covers direct starts, bundles and documents. Since the
 * report path is shared within a test, a report must be removed before the next start is awaited.
 */
#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/support/build_paths.h"

namespace taliq::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// What args_writer recorded about one start.
struct Report {
  std::map<std::string, std::string> fields;
  // Kept apart from the fields because the key "arg" repeats and the order matters.
  std::vector<std::string> args;
};

// Reverses the helper's escaping. Line ends inside an argument arrive as a backslash and 'n', so a
// real line end always closes an entry.
Report ParseReport(const std::string& text) {
  Report report;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Splits at the first '=' only, so a value may contain more of them, as in a URL's query.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    std::string value;
    for (size_t i = eq + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        // A backslash and 'n' give a line end; a doubled backslash gives one. Skipping the second
        // character keeps an escaped backslash followed by 'n' from being read as a line end.
        value += line[i + 1] == 'n' ? '\n' : line[i + 1];
        ++i;
      } else {
        value += line[i];
      }
    }
    if (key == "arg") {
      report.args.push_back(value);
    } else {
      report.fields[key] = value;
    }
  }
  return report;
}

// Waits, within a generous bound, until `done` answers true.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Whether `pid` is gone entirely (reaped), rather than running or a zombie.
bool Reaped(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

class SpawnTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    output_ = (home() / "report.txt").string();
    // Set in the test's own environment, from which the started helper inherits it.
    setenv("ARGS_WRITER_OUTPUT", output_.c_str(), 1);
    unsetenv("ARGS_WRITER_EXIT");
  }
  void TearDown() override {
    unsetenv("ARGS_WRITER_OUTPUT");
    unsetenv("ARGS_WRITER_EXIT");
    // The opener is a process-wide setting, so it is put back for the tests that follow.
    SetOpener("xdg-open");
  }

  // The report of the one start, once the helper has written it.
  Report AwaitReport() {
    // Existence is enough to wait for: the helper writes under another name and renames the
    // finished file, so a half-written report is not seen here.
    EXPECT_TRUE(Eventually([&] { return fs::exists(output_); })) << "the helper never ran";
    return ParseReport(test::ReadFile(output_));
  }

  // Makes "NAME.app/Contents/MacOS/NAME" a copy of the helper; returns the bundle.
  fs::path MakeBundle(const std::string& name) {
    const fs::path bundle = home() / (name + ".app");
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::copy_file(::taliq::test::BuildPath(ARGS_WRITER), bundle / "Contents" / "MacOS" / name);
    return bundle;
  }

  std::string output_;
};

// Arguments that a shell would split, expand, or run as commands.
const std::vector<std::string> kTrickyArgs = {
    "plain",
    "two words",
    "  leading and trailing  ",
    "",
    "\"double\" 'single'",
    "a;b",
    "; touch SHELL_RAN",
    "$(touch SHELL_RAN)",
    "`touch SHELL_RAN`",
    "$HOME ~ * ?",
    "back\\slash",
    "line\nbreak",
    "| cat && echo >SHELL_RAN",
    "-n",
    "ünïcödé",
};

TEST_F(SpawnTest, StartedProgramGetsExactArgumentsItsOwnSessionAndNullStreams) {
  ASSERT_TRUE(StartProgram(::taliq::test::BuildPath(ARGS_WRITER), kTrickyArgs));
  const Report report = AwaitReport();
  EXPECT_EQ(report.args, kTrickyArgs);
  // The count comes from the helper's own argc, so a dropped empty argument would show.
  EXPECT_EQ(report.fields.at("argc"), std::to_string(kTrickyArgs.size()));
  // Started directly: our child, not a shell's.
  EXPECT_EQ(report.fields.at("ppid"), std::to_string(getpid()));
  EXPECT_EQ(report.fields.at("session_leader"), "1");
  EXPECT_EQ(report.fields.at("stdin"), "/dev/null");
  EXPECT_EQ(report.fields.at("stdout"), "/dev/null");
  EXPECT_EQ(report.fields.at("stderr"), "/dev/null");
  // Had a shell run one of the tricky arguments, the file would appear in its working directory;
  // both likely places are checked.
  EXPECT_FALSE(fs::exists(home() / "SHELL_RAN"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "SHELL_RAN"));

  // StartProgram does not wait, so the child's exit must be collected in the background, and the
  // test allows time for it.
  const pid_t pid = std::stoi(report.fields.at("pid"));
  EXPECT_TRUE(Eventually([&] { return Reaped(pid); })) << "child " << pid << " left as a zombie";
}

TEST_F(SpawnTest, RunProgramWaitsAndReportsTheExitStatus) {
  setenv("ARGS_WRITER_EXIT", "7", 1);
  EXPECT_EQ(RunProgram(::taliq::test::BuildPath(ARGS_WRITER), {"x y", "z"}), 7);
  // Waited for: the report is complete on return and the child is reaped.
  ASSERT_TRUE(fs::exists(output_));
  const Report report = ParseReport(test::ReadFile(output_));
  EXPECT_EQ(report.args, (std::vector<std::string>{"x y", "z"}));
  // No waiting here, unlike after StartProgram: RunProgram has collected the child by the time it
  // returns.
  EXPECT_TRUE(Reaped(std::stoi(report.fields.at("pid"))));

  unsetenv("ARGS_WRITER_EXIT");
  EXPECT_EQ(RunProgram(::taliq::test::BuildPath(ARGS_WRITER), {}), 0);
}

TEST_F(SpawnTest, ProgramsThatCannotStartAreReportedAsSuch) {
  const std::string missing = (home() / "no-such-program").string();
  EXPECT_FALSE(StartProgram(missing, {}));
  EXPECT_EQ(RunProgram(missing, {}), kProgramNotStarted);
  EXPECT_FALSE(StartProgram("", {}));
  EXPECT_EQ(RunProgram("taliq-no-such-program-on-path", {}), kProgramNotStarted);

  // The content is a valid script, so only the missing execute permission can stop it.
  const fs::path not_executable = home() / "data.txt";
  test::WriteFile(not_executable, "#!/bin/sh\necho hi\n");
  EXPECT_EQ(RunProgram(not_executable.string(), {}), kProgramNotStarted);
}

TEST_F(SpawnTest, BareNamesAreLookedUpOnThePath) {
  EXPECT_EQ(RunProgram("true", {}), 0);
  EXPECT_EQ(RunProgram("false", {}), 1);
}

TEST_F(SpawnTest, ASignalEndingTheProgramIsReported) {
  // Process 0 means the sender's whole process group, so this also needs the child to be in a
  // group of its own; otherwise the signal would hit the test itself. SIGTERM is 15, so the result
  // is 143.
  EXPECT_EQ(RunProgram("kill", {"-TERM", "0"}), 128 + SIGTERM);
}

TEST_F(SpawnTest, ABundleStandsForItsExecutable) {
  const fs::path bundle = MakeBundle("Setup");
  EXPECT_EQ(BundleExecutable(bundle.string()), (bundle / "Contents/MacOS/Setup").string());
  // A trailing slash must not change the name taken from the folder.
  EXPECT_EQ(BundleExecutable(bundle.string() + "/"), (bundle / "Contents/MacOS/Setup").string());
  ASSERT_TRUE(StartProgram(bundle.string(), {"+popup", "+silent"}));
  EXPECT_EQ(AwaitReport().args, (std::vector<std::string>{"+popup", "+silent"}));
}

TEST_F(SpawnTest, ARenamedBundleStandsForTheExecutableItsInfoFileNames) {
  // The folder is called "Taliq Files" but the executable "Files", so the name can come only from
  // Info.plist.
  const fs::path renamed = home() / "Taliq Files.app";
  fs::create_directories(renamed / "Contents/MacOS");
  fs::copy_file(::taliq::test::BuildPath(ARGS_WRITER), renamed / "Contents/MacOS/Files");
  test::WriteFile(renamed / "Contents/Info.plist",
                  "<plist><dict><key>CFBundleName</key><string>x</string>\n"
                  "<key>CFBundleExecutable</key>\n  <string>Files</string></dict></plist>");
  EXPECT_EQ(BundleExecutable(renamed.string()), (renamed / "Contents/MacOS/Files").string());
  ASSERT_TRUE(OpenWithDefault(renamed.string()));
  EXPECT_EQ(AwaitReport().args, std::vector<std::string>{});

  // The name must stay inside Contents/MacOS.
  for (const char* name : {"../../../outside", "..", "", "Missing"}) {
    test::WriteFile(renamed / "Contents/Info.plist",
                    std::string("<key>CFBundleExecutable</key><string>") + name + "</string>");
    EXPECT_EQ(BundleExecutable(renamed.string()), "") << name;
  }
}

// Each name fails for its own reason: no contents, an executable under another name, no execute
// permission, a file in place of a folder, nothing before the suffix, and no suffix at all. The
// last two are not created.
TEST_F(SpawnTest, OnlyAFolderNAMEappWithAnExecutableNAMEIsABundle) {
  fs::create_directories(home() / "Empty.app");
  fs::create_directories(home() / "Other.app/Contents/MacOS");
  fs::copy_file(::taliq::test::BuildPath(ARGS_WRITER), home() / "Other.app/Contents/MacOS/Different");
  test::WriteFile(home() / "Plain.app/Contents/MacOS/Plain", "not executable");
  fs::permissions(home() / "Plain.app/Contents/MacOS/Plain", fs::perms::owner_read);
  test::WriteFile(home() / "File.app", "a file");
  for (const char* name : {"Empty.app", "Other.app", "Plain.app", "File.app", ".app", "NoApp"}) {
    EXPECT_EQ(BundleExecutable((home() / name).string()), "") << name;
  }
}

TEST_F(SpawnTest, TheExecutableFileIsNamedBeforeItIsExecutable) {
  const fs::path bundle = home() / "Taliq Files.app";
  test::WriteFile(bundle / "Contents/MacOS/FilesMain", "not executable yet");
  fs::permissions(bundle / "Contents/MacOS/FilesMain", fs::perms::owner_read);
  test::WriteFile(bundle / "Contents/Info.plist",
                  "<key>CFBundleExecutable</key><string>FilesMain</string>");
  // BundleExecutableFile needs only the file to exist, while BundleExecutable also needs the
  // execute permission. That lets a caller find the file first and make it executable afterwards.
  EXPECT_EQ(BundleExecutableFile(bundle.string()), (bundle / "Contents/MacOS/FilesMain").string());
  EXPECT_EQ(BundleExecutable(bundle.string()), "");
  fs::permissions(bundle / "Contents/MacOS/FilesMain", fs::perms::owner_all);
  EXPECT_EQ(BundleExecutable(bundle.string()), BundleExecutableFile(bundle.string()));
  fs::remove(bundle / "Contents/MacOS/FilesMain");
  // With the file gone, the name in Info.plist alone is not enough.
  EXPECT_EQ(BundleExecutableFile(bundle.string()), "");
}

TEST_F(SpawnTest, OpenWithDefaultStartsBundlesAndHandsEverythingElseToTheOpener) {
  // With the helper as opener, the report shows exactly what the opener was handed.
  SetOpener(::taliq::test::BuildPath(ARGS_WRITER));
  EXPECT_EQ(Opener(), ::taliq::test::BuildPath(ARGS_WRITER));

  const std::string document = (home() / "a document; with blanks.txt").string();
  test::WriteFile(document, "text");
  ASSERT_TRUE(OpenWithDefault(document));
  EXPECT_EQ(AwaitReport().args, (std::vector<std::string>{document}));
  // Without this, the next AwaitReport would find the old report and return at once.
  fs::remove(output_);

  ASSERT_TRUE(OpenWithDefault("https://example.org/a?b=c&d=e"));
  EXPECT_EQ(AwaitReport().args, (std::vector<std::string>{"https://example.org/a?b=c&d=e"}));
  fs::remove(output_);

  ASSERT_TRUE(OpenWithDefault("--help"));
  // The "./" in front keeps the opener from taking a file name that begins with a dash as an
  // option.
  EXPECT_EQ(AwaitReport().args, (std::vector<std::string>{"./--help"}));
  fs::remove(output_);

  // A bundle is started itself, with no argument; the opener is not asked.
  const fs::path bundle = MakeBundle("Viewer");
  // This opener does not exist, so a successful start proves that the bundle ran by itself.
  SetOpener((home() / "no-such-opener").string());
  ASSERT_TRUE(OpenWithDefault(bundle.string()));
  EXPECT_TRUE(AwaitReport().args.empty());

  // The document opened earlier now fails, because it depends on the missing opener.
  EXPECT_FALSE(OpenWithDefault(document));
  EXPECT_FALSE(OpenWithDefault(""));
}

}  // namespace
}  // namespace taliq::platform
