/*
 * Checks the texts and numbers built from the application table: the user agent, the combined
 * version and the build number. Most version tests use TableOf to give all rows the same version,
 * which makes the sums easy to predict. The last test confirms that the utility object returns the
 * same results as the free functions.
 */
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <stdexcept>
#include <string>

#include "foundation/agent.h"
#include "foundation/application_table.h"
#include "foundation/tutil.h"

namespace taliq {
namespace {

// Works on a copy, so ApplicationTable itself stays unchanged. With seven equal rows, the sum of
// each version part is seven times that part.
std::array<TZEMApplication, 7> TableOf(std::string_view version) {
  std::array<TZEMApplication, 7> table = ApplicationTable;
  for (TZEMApplication& row : table) row.version = version;
  return table;
}

TEST(AgentTest, NamesPlatformsAndArchitectures) {
  EXPECT_EQ(OSArchitectureToStr(TOSArchitecture::arIntelX86), "x86");
  EXPECT_EQ(OSArchitectureToStr(TOSArchitecture::arIntelX64), "x64");
  EXPECT_EQ(OSPlatformToStr(TOSPlatform::pfWindows), "Windows NT");
  EXPECT_EQ(OSPlatformToStr(TOSPlatform::pfMacOS), "MacOS X");
  EXPECT_EQ(OSPlatformToStr(TOSPlatform::pfLinux), "Linux");
  // Caught by hand because EXPECT_THROW would check the type but not the message.
  try {
    OSArchitectureToStr(TOSArchitecture::arARM64);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "UNKNOWN OS architecture");
  }
  try {
    OSPlatformToStr(TOSPlatform::pfAndroid);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "UNKNOWN Platform!");
  }
}

TEST(AgentTest, UserAgentDividesTheSumsBySix) {
  const OSInfo os{TOSPlatform::pfMacOS, 10, 9, TOSArchitecture::arIntelX64};
  const std::string bits = std::to_string(PlatformNativeSpace());
  // The sums are 7, 14 and 21; integer division by 6 gives 1, 2 and 3, so the remainders are lost.
  EXPECT_EQ(UserAgent(os, TableOf("1.2.3")),
            "Taliq (compatible; MacOS X 10.9; x64; ZEM" + bits + "/1.2.3)");
  // Seven rows of 6.6.6 sum to 42, and 42 div 6 is 7.
  const OSInfo linux_os{TOSPlatform::pfLinux, 6, 1, TOSArchitecture::arIntelX64};
  EXPECT_EQ(UserAgent(linux_os, TableOf("6.6.6")),
            "Taliq (compatible; Linux 6.1; x64; ZEM" + bits + "/7.7.7)");
}

TEST(AgentTest, VovadoVersionDividesBySevenAndAddsTheTotal) {
  // Here 7, 14 and 21 are divided by 7, which restores 1.2.3, and the last part is their total, 7
  // + 14 + 21 = 42.
  EXPECT_EQ(VovadoVersion(TableOf("1.2.3")), "1.2.3.42");
  EXPECT_EQ(VovadoVersion(TableOf("0.0.0")), "0.0.0.0");
}

TEST(AgentTest, VersionPartsMustBeNumbers) {
  EXPECT_THROW(VovadoVersion(TableOf("1.x.3")), std::invalid_argument);
  EXPECT_THROW(VovadoVersion(TableOf("1.2")), std::invalid_argument);
  EXPECT_THROW(UserAgent(OSInfo{}, TableOf("")), std::invalid_argument);
}

TEST(AgentTest, ThisMachineIsLinux) {
  const OSInfo os = CurrentOSInfo();
  EXPECT_EQ(os.platform, TOSPlatform::pfLinux);
  EXPECT_GT(os.major, 0);
  const std::string agent = UserAgent();
  // The numbers depend on the machine, so only the shape is checked; regex_match must cover the
  // whole text, not just a part of it.
  EXPECT_TRUE(std::regex_match(agent, std::regex(R"(Taliq \(compatible; Linux \d+\.\d+; x(86|64); )"
                                                 R"(ZEM\d+/\d+\.\d+\.\d+\))")))
      << agent;
}

// The build is whatever follows the third dot, reduced to its low 16 bits, so 65538 becomes 2. A
// missing, non-numeric or zero result becomes 1.
TEST(AgentTest, BuildNumber) {
  EXPECT_EQ(BuildNumber(), 3054);
  EXPECT_EQ(BuildNumber("0.0.1.x"), 1);
  EXPECT_EQ(BuildNumber("0.0.1"), 1);
  EXPECT_EQ(BuildNumber("0.0.1.65536"), 1);  // low 16 bits are 0
  EXPECT_EQ(BuildNumber("0.0.1.65537"), 1);
  EXPECT_EQ(BuildNumber("0.0.1.65538"), 2);
  EXPECT_EQ(BuildNumber("1.2.3.4.5"), 1);  // "4.5" is not a number
}

TEST(TutilAgentTest, ObjectForwards) {
  tutil util;
  EXPECT_EQ(util.my_buildnumber(), 3054);
  // Pointer size in bits, for example 64 when pointers take 8 bytes; the same number follows ZEM
  // in the user agent.
  EXPECT_EQ(util.PlatformNativeSpace(), static_cast<int>(sizeof(void*) * 8));
  EXPECT_EQ(util.UserAgent(), UserAgent());
  EXPECT_EQ(util.VovadoVersion(), VovadoVersion());
  EXPECT_EQ(util.OSPlatformToStr(TOSPlatform::pfLinux), "Linux");
  util.init_vars();
}

}  // namespace
}  // namespace taliq
