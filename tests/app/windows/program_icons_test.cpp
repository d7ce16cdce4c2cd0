// The program icons of the settings pages are the application table's key
// folders, the same the setup wizard plays.
#include "app/windows/program_icons.h"

#include <gtest/gtest.h>

#include "foundation/application_table.h"

namespace taliq::windows {
namespace {

TEST(ProgramIcons, BackgroundPageAndUpdateRows) {
  for (uint8_t id : {1, 2, 5}) {
    const QString key = QString::fromUtf8(FindApplication(id)->key.data(),
                                          static_cast<qsizetype>(FindApplication(id)->key.size()));
    EXPECT_EQ(BackgroundPageIconFolder(id), key + "128");
    EXPECT_EQ(UpdateRowIconFolder(id), key + "26");
  }
  EXPECT_EQ(BackgroundPageIconFolder(1), "messenger128");
  EXPECT_EQ(BackgroundPageIconFolder(2), "contacts128");
  EXPECT_EQ(BackgroundPageIconFolder(5), "files128");
  for (uint8_t id : {0, 3, 4, 100}) EXPECT_TRUE(BackgroundPageIconFolder(id).isEmpty()) << int(id);
  EXPECT_EQ(UpdateRowIconFolder(0), "update26");
  EXPECT_EQ(UpdateRowIconFolder(100), "taliq26");
  for (uint8_t id : {3, 4, 6, 99}) EXPECT_TRUE(UpdateRowIconFolder(id).isEmpty()) << int(id);
}

}  // namespace
}  // namespace taliq::windows
