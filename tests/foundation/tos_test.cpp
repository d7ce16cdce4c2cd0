/*
 * Checks the operating system object: command line text, account names, fixed platform answers,
 * parameter splitting and the starting of other programs. The program tests launch a helper,
 * args_writer, which records its arguments in a report file; the tests parse that file to see
 * exactly what was passed. The helper also takes the place of the default opener, so opening a
 * document or URL leaves the same kind of report.
 */
#include "foundation/tos.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device_id.h"
#include "platform/spawn.h"
#include "tests/support/temp_home.h"
#include "tests/support/build_paths.h"

namespace taliq {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

// Polls every 2 ms for about 10 s. The condition is tested before the deadline, so one that
// already holds returns true at once, and the steady clock keeps changes of the system time out of
// the limit.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The arguments args_writer recorded (one "arg=" line each; the tests here
// pass no backslash or line end).
std::vector<std::string> RecordedArgs(const fs::path& report) {
  std::vector<std::string> args;
  const std::string text = test::ReadFile(report);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line end runs to the end of the text; start then becomes size + 1 and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    // "arg=one" yields "one", and a bare "arg=" yields an empty argument that is kept. Other lines
    // are skipped.
    if (text.compare(start, 4, "arg=") == 0)
      args.push_back(text.substr(start + 4, end - start - 4));
    start = end + 1;
  }
  return args;
}

// Parameters are joined without quoting, so a blank inside one looks the same as a separator and
// the text cannot be split back reliably.
TEST(Tos, CommandLineTextJoinsParametersWithSingleBlanks) {
  EXPECT_EQ(tos(std::vector<std::string>{"a", "b", "c"}).ZEMEnvironmentParameters(), "a b c");
  EXPECT_EQ(tos(std::vector<std::string>{}).ZEMEnvironmentParameters(), "");
  EXPECT_EQ(tos(std::vector<std::string>{"+update:/a b/update.xml"}).ZEMEnvironmentParameters(),
            "+update:/a b/update.xml");
}

TEST(Tos, CommandLineTextOfThisProcess) {
  // GoogleTest keeps the arguments main() received; the program path is not
  // part of the text.
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  ASSERT_FALSE(argv.empty());
  std::string expected;
  // Starts at 1 to leave out the program path; the blank goes in front of the second and later
  // arguments, so none trails.
  for (size_t i = 1; i < argv.size(); ++i) expected += (i > 1 ? " " : "") + argv[i];
  EXPECT_EQ(tos().ZEMEnvironmentParameters(), expected);
}

TEST(Tos, NamesComeFromTheAccountDatabase) {
  // getpwuid returns static storage that a later lookup may overwrite, so both names are copied
  // into strings before the object under test is asked.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string short_name = pw->pw_name;
  while (!short_name.empty() && short_name.back() == ' ') short_name.pop_back();
  std::string full_name = pw->pw_gecos ? pw->pw_gecos : "";
  // The field is a comma-separated list whose first entry is the name: "Full Name,Room 5" gives
  // "Full Name". Without a comma, find returns npos and the whole text is kept.
  full_name = full_name.substr(0, full_name.find(','));
  if (full_name.empty()) full_name = pw->pw_name;

  tos os{std::vector<std::string>{}};
  EXPECT_EQ(os.GetLocalComputerName(), short_name);
  EXPECT_EQ(os.GetLocalUserName(), full_name);
}

TEST(Tos, FixedAnswersOfThisPlatform) {
  tos os{std::vector<std::string>{}};
  EXPECT_EQ(os.GetCPUSpeed(), 23450345u);
  // Both start at 0, so the expected values prove that the call wrote each of them.
  uint32_t tot = 0, aval = 0;
  os.GetMemStats(tot, aval);
  EXPECT_EQ(tot, 1073741824u);
  EXPECT_EQ(aval, 1073741824u);
  for (int id : {0, 1, 5, 100, 255}) {
    EXPECT_FALSE(os.Running(static_cast<uint8_t>(id), true, false, false));
    EXPECT_FALSE(os.Running(static_cast<uint8_t>(id), false, true, true));
    os.ResetRunning(static_cast<uint8_t>(id));
  }
  // The count stays 1 although Running has just answered false for each id tried.
  EXPECT_EQ(os.RunningCount(), 1);
  EXPECT_FALSE(os.IsUACActive());
  EXPECT_TRUE(os.IsUserAdmin());
  EXPECT_EQ(os.UserIdleTime(), 0u);
}

TEST(Tos, DeviceIdentifierIsTheMachinesAndIgnoresTheApplication) {
  tos os{std::vector<std::string>{}};
  EXPECT_EQ(os.DeviceUniqueID(0), MachineDeviceId());
  EXPECT_EQ(os.DeviceUniqueID(5), os.DeviceUniqueID(100));
}

TEST(SplitParameters, BlanksSeparateAndQuotesKeepTogether) {
  // Blanks and tabs separate, and a run of them counts once. Quotes group text and are dropped,
  // even in mid-word: pre"in side"post becomes one argument, prein sidepost. An empty pair still
  // produces an argument, an unclosed quote extends to the end, and shell characters and single
  // quotes are plain text.
  const struct {
    const char* params;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"a b  c ", {"a", "b", "c"}},
      {"+popup +silent  +app:5 \"+update:/tmp/x y/update.xml\"",
       {"+popup", "+silent", "+app:5", "+update:/tmp/x y/update.xml"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"pre\"in side\"post", {"prein sidepost"}},
      {"\"unclosed quote runs", {"unclosed quote runs"}},
      {"a;b $(x) 'q'", {"a;b", "$(x)", "'q'"}},
      {"tab\tseparated", {"tab", "separated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitParameters(c.params), c.args) << c.params;
}

// Redirects the opener and names the report file through the environment. Both settings are
// process-wide, so TearDown has to put them back or later tests would inherit them.
class TosProgramsTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    report_ = home() / "report.txt";
    setenv("ARGS_WRITER_OUTPUT", report_.c_str(), 1);
    platform::SetOpener(::taliq::test::BuildPath(ARGS_WRITER));
  }
  void TearDown() override {
    unsetenv("ARGS_WRITER_OUTPUT");
    platform::SetOpener("xdg-open");
  }

  // Waits because the program may still be starting when the call under test returns. The report
  // is removed after reading, so that a second call in the same test waits for a new one instead
  // of finding the old.
  std::vector<std::string> AwaitArgs() {
    EXPECT_TRUE(Eventually([&] { return fs::exists(report_); })) << "nothing was started";
    std::vector<std::string> args = RecordedArgs(report_);
    fs::remove(report_);
    return args;
  }

  fs::path report_;
  tos os_{std::vector<std::string>{}};
};

TEST_F(TosProgramsTest, CmdRunsTheProgramWithExactArgumentsAndWaits) {
  // The arguments go in as a list, so neither the blank nor the semicolon may split one.
  os_.cmd({::taliq::test::BuildPath(ARGS_WRITER), "one", "two words", "a;b"});
  // Waited for: the report is there on return.
  ASSERT_TRUE(fs::exists(report_));
  EXPECT_EQ(RecordedArgs(report_), (std::vector<std::string>{"one", "two words", "a;b"}));

  const fs::path made = home() / "made by touch";
  os_.cmd({"touch", made.string()});
  EXPECT_TRUE(fs::exists(made));

  // An empty command and a program that does not exist must both simply return.
  os_.cmd({});
  os_.cmd({(home() / "missing").string()});
}

TEST_F(TosProgramsTest, OpenFileWithParametersStartsTheProgramInTheBackground) {
  os_.open_file(::taliq::test::BuildPath(ARGS_WRITER), "+popup +silent  +app:5 \"+update:/tmp/a b/update.xml\"");
  EXPECT_EQ(AwaitArgs(), (std::vector<std::string>{"+popup", "+silent", "+app:5",
                                                   "+update:/tmp/a b/update.xml"}));
  os_.open_file(::taliq::test::BuildPath(ARGS_WRITER), "");
  // An empty list here still means that the program ran, since AwaitArgs first waits for the
  // report to appear.
  EXPECT_TRUE(AwaitArgs().empty());
}

TEST_F(TosProgramsTest, OpenFileAndRunHandTheTargetToTheDefaultHandler) {
  const fs::path document = home() / "Notes; draft.txt";
  test::WriteFile(document, "x");
  os_.open_file(document.string());
  EXPECT_EQ(AwaitArgs(), (std::vector<std::string>{document.string()}));
  os_.run(home().string());
  EXPECT_EQ(AwaitArgs(), (std::vector<std::string>{home().string()}));
}

TEST_F(TosProgramsTest, OpenFileStartsAnApplicationBundle) {
  const fs::path bundle = home() / "Taliq.app";
  fs::create_directories(bundle / "Contents/MacOS");
  fs::copy_file(::taliq::test::BuildPath(ARGS_WRITER), bundle / "Contents/MacOS/Taliq");
  // With the opener pointing at a path that does not exist, a report can only come from the
  // executable inside the bundle.
  platform::SetOpener((home() / "no-opener").string());
  os_.open_file(bundle.string());
  EXPECT_TRUE(AwaitArgs().empty());
}

TEST_F(TosProgramsTest, OpenUrlAcceptsOnlyWebAndMailUrls) {
  // The scheme is matched without regard to case, and the URL reaches the opener unchanged as a
  // single argument, blank and semicolon included.
  for (const char* url : {"https://example.org/a b?c=d;e", "http://127.0.0.1:8080/",
                          "HTTPS://EXAMPLE.ORG/", "mailto:someone@example.org"}) {
    EXPECT_TRUE(os_.open_url(url)) << url;
    EXPECT_EQ(AwaitArgs(), (std::vector<std::string>{url}));
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "--help", "ftp://example.org/",
        "https:", "http:/x", "mailto:", "", "smb://host/share"}) {
    EXPECT_FALSE(os_.open_url(url)) << url;
  }
  // AwaitArgs removed the reports of the accepted URLs, so a file found here would come from a
  // refused one.
  EXPECT_FALSE(fs::exists(report_));
}

TEST_F(TosProgramsTest, ElevationStartsNothing) {
  os_.RunAsAdmin(0, ::taliq::test::BuildPath(ARGS_WRITER), "x");
  // Leaves a wrongly started background program time to write its report.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(report_));
}

}  // namespace
}  // namespace taliq
