// The look that follows the target application, and the place-link pictures
// of every location type.
#include "app/fileops/look.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/application_table.h"

namespace taliq::fileops {
namespace {

// The target is passed as an argument first and then set globally, because DarkStyle() without an
// argument and Variant() read TargetApplicationID. Both ways have to agree for a target.
TEST(Look, DarkSetAndButtonStyleFollowTheTargetApplication) {
  struct Case {
    uint8_t target;
    bool dark;
    const char* button;
  };
  const Case cases[] = {{0, false, "gray"},  {1, true, "blue"},  {2, true, "blue"},
                        {3, true, "gray"},   {4, false, "gray"}, {5, false, "gray"},
                        {100, false, "gray"}};
  // TargetApplicationID is shared by the whole process, so its value is put back at the end. The
  // loop uses only EXPECT checks, which do not leave the test early and skip that.
  const uint8_t saved = TargetApplicationID.load();
  for (const Case& c : cases) {
    EXPECT_EQ(DarkStyle(c.target), c.dark) << int(c.target);
    EXPECT_EQ(ApplicationButtonStyle(c.target), c.button) << int(c.target);
    TargetApplicationID = c.target;
    EXPECT_EQ(DarkStyle(), c.dark);
    EXPECT_EQ(Variant("switch_copy_black", "switch_copy_grey"),
              c.dark ? "switch_copy_black" : "switch_copy_grey");
  }
  TargetApplicationID = saved;
}

TEST(Look, EveryLocationTypeHasItsOwnLinkPictures) {
  std::set<QString> seen;
  for (size_t i = 0; i < kLocationTypeNames.size(); ++i) {
    const LinkPictures pictures = LocationLinkPictures(static_cast<TZEMLocationType>(i));
    EXPECT_TRUE(pictures.image.startsWith("protocol_")) << i;
    EXPECT_TRUE(pictures.image.endsWith("_off")) << i;
    // Cutting the three letters of "off" and adding "on" gives the hover name: "protocol_ftps_off"
    // becomes "protocol_ftps_on".
    EXPECT_EQ(pictures.hover, pictures.image.chopped(3) + "on");
    // insert() reports false for a name already in the set, which catches two location types
    // sharing one picture.
    EXPECT_TRUE(seen.insert(pictures.image).second) << pictures.image.toStdString();
  }
  EXPECT_EQ(LocationLinkPictures(ltOneDrive).image, "protocol_skydrive_off");
  EXPECT_EQ(LocationLinkPictures(ltFTP).hover, "protocol_ftps_on");
}

}  // namespace
}  // namespace taliq::fileops
