// parseCommandLine over the switch table: page lists, update types, targets,
// modes, and values that must be ignored.
#include "setup/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace taliq::setup {
namespace {

using Type = TTaliqUpdateType;

// The names go in as plain strings and keep the order given, so a test can compare a whole page
// list with one equality check.
PageList Pages(std::initializer_list<const char*> names) {
  return PageList(names.begin(), names.end());
}

// The eight pages of a start without parameters. The expected lists in the other tests are this
// list with some pages taken out and the rest in the same order, and a parameter that is ignored
// must leave it as it is.
const PageList kStartPages = Pages({"WelcomeFrame", "LicenseFrame", "InstallFrame",
                                    "ThankYouFrame", "NetworkErrorFrame", "NoInternetFrame",
                                    "UpToDateFrame", "TaliqRunningFrame"});

// An empty list must give the full defaults, with target 5 among them. Later tests rely on these
// values to show that a parameter had no effect.
TEST(ParseCommandLineTest, NoParametersGiveTheInstallPages) {
  const CommandLine line = parseCommandLine({});
  EXPECT_EQ(line.pages, kStartPages);
  EXPECT_EQ(line.update_type, Type::upInstall);
  EXPECT_EQ(line.target, 5);
  EXPECT_FALSE(line.popup || line.silent || line.proceed || line.startup || line.skip_welcome);
  EXPECT_TRUE(line.local_catalogue.empty());
  EXPECT_TRUE(line.named_catalogues.empty());
}

// Uninstalling drops LicenseFrame, NetworkErrorFrame and UpToDateFrame from the start list, which
// leaves five of the eight pages.
TEST(ParseCommandLineTest, UninstallWithATarget) {
  const CommandLine line = parseCommandLine({"+uninstall:3"});
  EXPECT_EQ(line.update_type, Type::upUninstall);
  EXPECT_EQ(line.target, 3);
  EXPECT_EQ(line.pages, Pages({"WelcomeFrame", "InstallFrame", "ThankYouFrame",
                               "NoInternetFrame", "TaliqRunningFrame"}));
}

// A repair loses just LicenseFrame, so seven pages stay, WelcomeFrame still first.
TEST(ParseCommandLineTest, RepairKeepsTheWelcomePage) {
  const CommandLine line = parseCommandLine({"+repair:2"});
  EXPECT_EQ(line.update_type, Type::upRepair);
  EXPECT_EQ(line.target, 2);
  EXPECT_EQ(line.pages, Pages({"WelcomeFrame", "InstallFrame", "ThankYouFrame",
                               "NetworkErrorFrame", "NoInternetFrame", "UpToDateFrame",
                               "TaliqRunningFrame"}));
}

// Runs the argument builder and the parser against each other, so a change to the switches on one
// side shows up here. The folder is passed with its closing slash, and the catalogue path comes
// back as that folder with "update.xml" joined on directly.
TEST(ParseCommandLineTest, SilentUpdateLaunch) {
  const CommandLine line =
      parseCommandLine(SilentUpdateArguments(5, "/home/u/.local/share/Taliq/transactions/"));
  EXPECT_TRUE(line.popup);
  EXPECT_TRUE(line.silent);
  EXPECT_EQ(line.target, 5);
  EXPECT_EQ(line.update_type, Type::upUpdate);
  EXPECT_EQ(line.local_catalogue, "/home/u/.local/share/Taliq/transactions/update.xml");
  // WelcomeFrame and LicenseFrame are both gone, so a silent update begins at InstallFrame.
  EXPECT_EQ(line.pages, Pages({"InstallFrame", "ThankYouFrame", "NetworkErrorFrame",
                               "NoInternetFrame", "UpToDateFrame", "TaliqRunningFrame"}));
}

// The type stays upInstall, yet naming a catalogue this way takes LicenseFrame out, which gives
// the same seven pages as a repair.
TEST(ParseCommandLineTest, SetupNamesAnInstallCatalogue) {
  const CommandLine line = parseCommandLine({"+setup:/tmp/catalogue.xml"});
  EXPECT_EQ(line.update_type, Type::upInstall);
  EXPECT_EQ(line.local_catalogue, "/tmp/catalogue.xml");
  EXPECT_EQ(line.pages, Pages({"WelcomeFrame", "InstallFrame", "ThankYouFrame",
                               "NetworkErrorFrame", "NoInternetFrame", "UpToDateFrame",
                               "TaliqRunningFrame"}));
}

// The welcome page is decided at the moment "+setup" is handled, from the silent flag as it stands
// then. Parameters are therefore applied strictly from left to right.
TEST(ParseCommandLineTest, SilentBeforeSetupDropsTheWelcomePage) {
  const CommandLine line = parseCommandLine({"+silent", "+setup:/tmp/c.xml"});
  EXPECT_TRUE(line.silent);
  EXPECT_EQ(IndexOfPage(line.pages, kWelcomeFrame), -1);
  // After "+setup" the order no longer matters for the page.
  const CommandLine later = parseCommandLine({"+setup:/tmp/c.xml", "+silent"});
  EXPECT_EQ(IndexOfPage(later.pages, kWelcomeFrame), 0);
}

// Splitting at the first colon keeps later ones in the path: "+update:/tmp/a:b/update.xml" gives
// "/tmp/a:b/update.xml".
TEST(ParseCommandLineTest, ValueIsTheTextAfterTheFirstColon) {
  const CommandLine line = parseCommandLine({"+update:/tmp/a:b/update.xml"});
  EXPECT_EQ(line.local_catalogue, "/tmp/a:b/update.xml");
  // Without a colon the value is empty, but it is still recorded as a named catalogue. The list
  // holds one empty string instead of being empty, and the check for missing catalogues depends on
  // that difference.
  EXPECT_EQ(parseCommandLine({"+update"}).named_catalogues, std::vector<std::string>{""});
}

// Four switches are found anywhere inside a parameter, whatever surrounds them, while "+silent"
// has to be the entire parameter in exactly this spelling.
TEST(ParseCommandLineTest, SubstringTestsAndTheWholeSilentParameter) {
  const CommandLine line = parseCommandLine({"xx+popupyy", "a-welcomeb", "++proceed", "z+startup"});
  EXPECT_TRUE(line.popup);
  EXPECT_TRUE(line.skip_welcome);
  EXPECT_TRUE(line.proceed);
  EXPECT_TRUE(line.startup);
  EXPECT_EQ(IndexOfPage(line.pages, kWelcomeFrame), -1);
  EXPECT_EQ(IndexOfPage(line.pages, kLicenseFrame), -1);
  // Each entry is one small step away from "+silent": a trailing or leading space, extra text
  // after or before it, or another case.
  for (const char* almost : {"+silent ", " +silent", "+silently", "+SILENT", "x+silent"}) {
    EXPECT_FALSE(parseCommandLine({almost}).silent) << almost;
  }
}

// When a parameter contains several switches, the order of the tests in the parser decides, not
// their order in the text. "+uninstall+repair:1" becomes a repair although "+uninstall" stands
// first, and the value 1 is still what follows the colon.
TEST(ParseCommandLineTest, TheFirstMatchingSwitchDecides) {
  // "+popup" is tested before "+app", so this parameter sets no target.
  const CommandLine line = parseCommandLine({"+popup+app:2"});
  EXPECT_TRUE(line.popup);
  EXPECT_EQ(line.target, 5);
  // "+repair" is tested before "+uninstall".
  const CommandLine both = parseCommandLine({"+uninstall+repair:1"});
  EXPECT_EQ(both.update_type, Type::upRepair);
  EXPECT_EQ(both.target, 1);
}

// Once an uninstall is chosen, a catalogue switch changes neither the type nor the two catalogue
// fields.
TEST(ParseCommandLineTest, UninstallIgnoresALaterCatalogue) {
  const CommandLine line = parseCommandLine({"+uninstall:1", "+update:/tmp/u.xml"});
  EXPECT_EQ(line.update_type, Type::upUninstall);
  EXPECT_EQ(line.target, 1);
  EXPECT_TRUE(line.local_catalogue.empty());
  EXPECT_TRUE(line.named_catalogues.empty());
  // The parameter falls through to "+app" and "+silent".
  EXPECT_EQ(parseCommandLine({"+uninstall:1", "+update+app:2"}).target, 2);
}

// "+app" takes 0 and 100 besides the ids 1 to 5, reads leading zeros as decimal, and lets the last
// valid value win.
TEST(ParseCommandLineTest, AppSetsTheTarget) {
  EXPECT_EQ(parseCommandLine({"+app:1"}).target, 1);
  EXPECT_EQ(parseCommandLine({"+app:0"}).target, 0);
  EXPECT_EQ(parseCommandLine({"+app:100"}).target, 100);
  EXPECT_EQ(parseCommandLine({"+app:005"}).target, 5);
  EXPECT_EQ(parseCommandLine({"+app:2", "+app:3"}).target, 3);
}

TEST(ParseCommandLineTest, ValuesThatAreNotIdsAreIgnored) {
  // The numbers sit just outside what is accepted (6, 99, 101) or at the edge of eight bits: 256
  // would turn into 0 if it were narrowed before the range check. The long run of nines does not
  // fit in 64 bits, and the last entry is a full-width digit, not an ASCII one.
  const std::vector<std::string> bad = {
      "",   ":",   "x",   "-1",  "+2",    " 2",   "2 ",  "6",   "99",  "101", "255", "256",
      "99999999999999999999999999", "1e2", "0x2", "3.0", "２"};
  for (const std::string& value : bad) {
    for (const char* prefix : {"+app:", "+repair:", "+uninstall:"}) {
      const CommandLine line = parseCommandLine({prefix + value});
      EXPECT_EQ(line.target, 5) << prefix << value;
      // A bad value cancels the whole switch, so "+repair:6" must not leave a repair without a
      // target behind.
      EXPECT_EQ(line.update_type, Type::upInstall) << prefix << value;
      EXPECT_EQ(line.pages, kStartPages) << prefix << value;
    }
  }
  for (const char* prefix : {"+app", "+repair", "+uninstall"}) {
    EXPECT_EQ(parseCommandLine({prefix}), parseCommandLine({})) << prefix;
  }
}

// The values 0 and 100, which "+app" accepts, are refused here, and the result equals that of an
// empty command line in every compared field.
TEST(ParseCommandLineTest, RepairAndUninstallTakeOnlyTheFiveApplications) {
  for (const char* parameter : {"+repair:0", "+repair:100", "+uninstall:0", "+uninstall:100"}) {
    EXPECT_EQ(parseCommandLine({parameter}), parseCommandLine({})) << parameter;
  }
  for (int id = 1; id <= 5; ++id) {
    EXPECT_EQ(parseCommandLine({"+uninstall:" + std::to_string(id)}).target, id);
    EXPECT_EQ(parseCommandLine({"+repair:" + std::to_string(id)}).target, id);
  }
}

TEST(ParseCommandLineTest, ArbitraryBytesNeverCrash) {
  std::vector<std::string> parameters;
  std::string all;
  // Appending to a std::string keeps the zero byte, so the text really holds all 256 values. The
  // counter is an int because an eight-bit one could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (const char* prefix : {"+app:", "+repair:", "+uninstall:", "+update:", "+setup:", ""}) {
    parameters.push_back(prefix + all);
    parameters.push_back(std::string(prefix) + std::string(100000, '9'));
  }
  const CommandLine line = parseCommandLine(parameters);
  // None of these values is an id, so the default target must survive all twelve parameters.
  EXPECT_EQ(line.target, 5);
}

// The existence test is passed in as a function, so no real files are needed.
TEST(CatalogueMissingTest, EveryNamedCatalogueMustExist) {
  const std::set<std::string> files = {"/a.xml", "/b.xml"};
  auto exists = [&](const std::string& path) { return files.count(path) > 0; };
  EXPECT_FALSE(CatalogueMissing(parseCommandLine({}), exists));
  EXPECT_FALSE(CatalogueMissing(parseCommandLine({"+update:/a.xml"}), exists));
  EXPECT_TRUE(CatalogueMissing(parseCommandLine({"+update:/c.xml"}), exists));
  // The later catalogue exists, but the earlier one still counts as missing; looking at the last
  // name alone would not be enough.
  EXPECT_TRUE(CatalogueMissing(parseCommandLine({"+update:/c.xml", "+update:/a.xml"}), exists));
  // "+setup" without a value names an empty path, which is not in the set.
  EXPECT_TRUE(CatalogueMissing(parseCommandLine({"+setup"}), exists));
}

// What a switch matches, even when it ignores its value, is known; anything else is refused.
TEST(ParseCommandLineTest, UnknownParametersAreNamed) {
  // The result is the first parameter that no switch matches. "+silentx" is among them because
  // "+silent" must match as a whole, whereas "x+popupx" is known through its substring.
  const struct {
    std::vector<std::string> parameters;
    std::optional<std::string> unknown;
  } cases[] = {
      {{}, std::nullopt},
      {{"+popup", "+silent", "+app:5", "+update:/t/update.xml"}, std::nullopt},
      {{"+repair:9", "x+popupx", "-welcome"}, std::nullopt},
      {{"+silent", "--version"}, "--version"},
      {{"+silentx"}, "+silentx"},
      {{"update.xml"}, "update.xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstUnknownParameter(c.parameters), c.unknown) << ::testing::PrintToString(c.parameters);
  }
  EXPECT_TRUE(WantsHelp({"+popup", "--help"}));
  EXPECT_TRUE(WantsHelp({"-h"}));
  EXPECT_FALSE(WantsHelp({"+help"}));
}

// Pages after the given index are removed up to the named one, which stays together with all that
// follow it. From index 0, five pages go and three of the eight remain. If the name does not
// occur, everything after the index goes.
TEST(PagesTest, CutUntilStopsAtTheNamedPage) {
  PageList pages = kStartPages;
  CutPagesUntil(pages, 0, kUpToDateFrame);
  EXPECT_EQ(pages, Pages({"WelcomeFrame", "UpToDateFrame", "TaliqRunningFrame"}));
  PageList none = Pages({"WelcomeFrame", "InstallFrame"});
  CutPagesUntil(none, 0, kNoInternetFrame);
  EXPECT_EQ(none, Pages({"WelcomeFrame"}));
  PageList last = Pages({"WelcomeFrame"});
  CutPagesUntil(last, 0, kNoInternetFrame);
  EXPECT_EQ(last, Pages({"WelcomeFrame"}));
}

}  // namespace
}  // namespace taliq::setup
