// The loader's sizes, its error for an unknown size, and its spinner kept
// out of the animator registry.
#include "ui/framework/loader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/module.h"
#include "ui/framework/scene.h"
#include "ui/framework/sprite_animator.h"

namespace taliq::ui {
namespace {

class LoaderTest : public testing::QtTest {};

TEST_F(LoaderTest, Sizes) {
  struct Case {
    const char* name;
    QSize control, image;
  };
  const Case cases[] = {{"big", {116, 127}, {116, 127}},
                        {"large", {85, 88}, {85, 88}},
                        {"medium", {45, 45}, {45, 45}},
                        {"small", {22, 23}, {23, 45}}};
  for (const Case& c : cases) {
    TZEMLoader loader(nullptr, c.name);
    EXPECT_EQ(loader.size(), c.control) << c.name;
    EXPECT_EQ(loader.Image()->size(), c.image) << c.name;
    EXPECT_FALSE(loader.HitTest());
    EXPECT_FALSE(loader.CanFocus());
    const auto& registry = AnimatorRegistry();
    EXPECT_EQ(std::find(registry.begin(), registry.end(), loader.Animation3D()), registry.end());
    EXPECT_EQ(loader.Animation3D()->AnimationTimer().interval(), 20);
    loader.Start();
    EXPECT_EQ(loader.Animation3D()->AnimationName(), QString("loading_") + c.name);
    loader.Stop();
    EXPECT_FALSE(loader.Animation3D()->GetAnimationRunning());
  }
}

TEST_F(LoaderTest, UnknownSizeIsReportedAndLeavesNoSize) {
  TInfoBoxForm form;
  InfoBoxForm = &form;
  TZEMLoader loader(nullptr, "huge");
  InfoBoxForm = nullptr;
  EXPECT_EQ(form.HTMLHeader()->GetText(), "Error");
  EXPECT_EQ(form.Description()->GetText(), "Unsupported loader size: huge");
  EXPECT_TRUE(form.isHidden());  // no parent window in this program
  TTaliq2DControl plain;
  TImage2D plain_image(&plain);
  EXPECT_EQ(loader.size(), plain.size());
  EXPECT_EQ(loader.Image()->size(), plain_image.size());
  InfoBoxDialogType = TMessageDialogType::mtNone;
}

}  // namespace
}  // namespace taliq::ui
