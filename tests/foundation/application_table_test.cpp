/*
 * Pins the contents of the application table and the lookups that run over it. The rows are
 * checked first by position and then by shape, and the last test goes through the process-wide
 * current id, which decides what CurrentApplication returns.
 */
#include "foundation/application_table.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "foundation/agent.h"
#include "foundation/text_clean.h"

namespace taliq {
namespace {

TEST(ApplicationTableTest, SevenRowsWithFixedIds) {
  ASSERT_EQ(ApplicationTable.size(), 7u);
  // For rows 0 to 5 the id equals the index, but row 6 has id 100, so an id must not be used as an
  // index.
  for (uint8_t row = 0; row <= 5; ++row) EXPECT_EQ(ApplicationTable[row].id, row);
  EXPECT_EQ(ApplicationTable[6].id, 100);
  EXPECT_EQ(ApplicationTable[6].key, "libraries");
  EXPECT_EQ(ApplicationTable[6].bundle, "libraries");
  EXPECT_EQ(ApplicationTable[0].key, "update");
  EXPECT_EQ(ApplicationTable[0].display_name, "<b>Taliq Software</b> Update");
  EXPECT_EQ(ApplicationTable[6].display_name, "<b>Run-Time</b> Libraries & Graphics");
  EXPECT_EQ(ApplicationTable[2].key, "contacts");
  EXPECT_EQ(ApplicationTable[5].key, "files");
  // Compares addresses: both names must refer to one object, not to equal copies.
  EXPECT_EQ(&Applications, &ApplicationTable);
}

TEST(ApplicationTableTest, RowsAreWellFormed) {
  std::set<std::string_view> keys;
  for (const TZEMApplication& row : ApplicationTable) {
    EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key " << row.key;
    EXPECT_EQ(row.reserved, 0u);
    if (row.id >= 1 && row.id <= 5) {
      EXPECT_TRUE(row.display_name.starts_with("<b>Taliq</b> ")) << row.key;
    }
    EXPECT_EQ(StripHtmlTags(row.display_name).find('<'), std::string::npos);
    if (row.id >= 1 && row.id <= 5) {
      EXPECT_TRUE(row.bundle.ends_with(".app")) << row.bundle;
    }
  }
  // Every version reads as three decimal numbers, or the agent text could not be built.
  EXPECT_NO_THROW(VersionSums(ApplicationTable));
}

TEST(ApplicationTableTest, IdsAreProcessWideAndFindRows) {
  // The id is shared by the whole process, so it is put back for tests that run later.
  const uint8_t saved = CurrentApplicationID;
  CurrentApplicationID = 5;
  EXPECT_EQ(CurrentApplication().key, "files");
  CurrentApplicationID = 0;
  EXPECT_EQ(CurrentApplication().bundle, "Setup.app");
  // No row has id 7, although the table holds seven rows.
  CurrentApplicationID = 7;
  EXPECT_THROW(CurrentApplication(), std::out_of_range);
  CurrentApplicationID = saved;
  EXPECT_EQ(FindApplication(100), &ApplicationTable[6]);
  EXPECT_EQ(FindApplication(6), nullptr);
  EXPECT_FALSE(AnimationsDisabled.load());
}

}  // namespace
}  // namespace taliq
