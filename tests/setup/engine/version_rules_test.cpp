#include "setup/engine/version_rules.h"

#include <gtest/gtest.h>

namespace taliq::setup {
namespace {

using T = TTaliqUpdateType;

TEST(ParseVersionTest, TakesThreeDecimalNumbersOnly) {
  EXPECT_EQ(ParseVersion("1.5.10"), (std::array<uint32_t, 3>{1, 5, 10}));
  EXPECT_EQ(ParseVersion("0.0.0"), (std::array<uint32_t, 3>{0, 0, 0}));
  EXPECT_EQ(ParseVersion("999999999.0.1"), (std::array<uint32_t, 3>{999999999, 0, 1}));
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "1.2.x", "-1.2.3",
                          "+1.2.3", " 1.2.3", "1.2.3 ", "1000000000.0.0", "1,2,3"}) {
    EXPECT_FALSE(ParseVersion(bad)) << bad;
  }
}

struct Case {
  T type;
  bool beta;
  const char* remote;
  const char* local;
  bool newer;
};

TEST(NewVersionTest, Table) {
  const Case cases[] = {
      // Builds count only for beta testers.
      {T::upUpdate, false, "1.5.10", "1.5.9", false},
      {T::upUpdate, true, "1.5.10", "1.5.9", true},
      // Numeric, not textual: 10 > 9 and 1.10 > 1.9.
      {T::upUpdate, false, "1.10.0", "1.9.0", true},
      {T::upUpdate, false, "10.0.0", "9.9.9", true},
      // A lower catalogue version is never newer, whatever the lower parts say.
      {T::upUpdate, true, "1.5.9", "1.6.0", false},
      {T::upUpdate, false, "1.5.0", "2.0.0", false},
      {T::upUpdate, true, "1.9.9", "2.0.0", false},
      {T::upUpdate, true, "2.0.0", "1.9.9", true},
      // Equal is not newer.
      {T::upUpdate, true, "1.2.3", "1.2.3", false},
      {T::upInstall, true, "1.2.3", "1.2.3", false},
      // Not installed counts as 0.0.0.
      {T::upInstall, false, "0.1.0", "", true},
      {T::upInstall, false, "0.0.1", "", false},
      {T::upInstall, true, "0.0.1", "", true},
      {T::upUpdate, false, "1.0.0", "", true},
      {T::upInstall, false, "0.0.0", "", false},
      // Repair takes everything, even unreadable versions.
      {T::upRepair, false, "1.0.0", "2.0.0", true},
      {T::upRepair, false, "junk", "1.0.0", true},
      // Versions that do not convert are never newer.
      {T::upUpdate, true, "2.0", "1.0.0", false},
      {T::upUpdate, true, "2.0.0.1", "1.0.0", false},
      {T::upUpdate, true, "2.x.0", "1.0.0", false},
      {T::upUpdate, true, "2.0.0", "junk", false},
      {T::upUninstall, true, "2.0.0", "1.0.0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewVersion(c.type, c.beta, c.remote, c.local), c.newer)
        << "type " << static_cast<int>(c.type) << " beta " << c.beta << " remote " << c.remote
        << " local '" << c.local << "'";
  }
}

}  // namespace
}  // namespace taliq::setup
