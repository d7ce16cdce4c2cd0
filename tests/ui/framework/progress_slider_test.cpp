// The progress slider: visibility until Type and Style are set, the pin and
// fill formulas of the three types, the choice of pin on a two-pin slider
// and the value under the pointer.
#include "ui/framework/progress_slider.h"

#include <gtest/gtest.h>

#include <cmath>

#include <utility>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

// Checks how the slider turns values into pin and fill positions, and pointer positions back into
// values. ProgressSliderValueAt is tested alone first, then serves as the expected result for
// presses on a real slider. Most slider tests use Make, whose width keeps the numbers easy to
// follow. Mouse handlers are called directly, in the order press, move, release, and moves count
// only between a press and a release.
TEST(ProgressSliderFormula, ValueUnderThePointer) {
  struct Case {
    float x;
    bool right;
    float value;
  };
  // The right pin adds 2 to x and the left pin takes 2 off, before scaling by 100 / 106. At x = 52
  // that gives 54 * 100 / 106 = 50.94 for the right and 50 * 100 / 106 = 47.17 for the left.
  // Results outside the range are held at its ends.
  const Case cases[] = {
      {52, true, 100 * (54 * 100 / 106.0f) / 100},
      {52, false, 50 * 100 / 106.0f * 100 / 100},
      {200, true, 100},
      {0, false, 0},
      {-30, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ProgressSliderValueAt(c.x, 106, 0, 100, c.right), c.value, 1e-4)
        << c.x << (c.right ? " right" : " left");
  }
  // x = 1 becomes -1 for the left pin, which lies before the start, so the result is Min, here 10,
  // and not 0.
  EXPECT_FLOAT_EQ(ProgressSliderValueAt(1, 106, 10, 100, false), 10);
}

class ProgressSliderTest : public testing::QtTest {
 protected:
  // A slider 106 wide, so that one value unit is one pixel.
  std::unique_ptr<TZEMProgressSlider> Make(TProgressSliderType type) {
    // Type and style are both set, so the slider is already shown and a hidden pin in a test comes
    // from its value.
    auto slider = std::make_unique<TZEMProgressSlider>();
    slider->SetType(type);
    slider->SetStyle(TProgressSliderStyle::pssWhite);
    slider->SetWidth(106);
    return slider;
  }
};

TEST_F(ProgressSliderTest, HiddenUntilTypeAndStyle) {
  TZEMProgressSlider slider;
  EXPECT_EQ(slider.size(), QSize(120, 9));
  EXPECT_TRUE(slider.isHidden());
  EXPECT_FLOAT_EQ(slider.Min(), 0);
  EXPECT_FLOAT_EQ(slider.Max(), 100);
  // The left value starts below Min, so it differs from a left value set to 0.
  EXPECT_FLOAT_EQ(slider.LeftValue(), -1);
  slider.SetType(TProgressSliderType::pstSlider);
  EXPECT_TRUE(slider.isHidden());
  slider.SetStyle(TProgressSliderStyle::pssBlack);
  EXPECT_FALSE(slider.isHidden());
  EXPECT_EQ(slider.RightPin()->Bitmap(), LoadSkin("app_progress_slider_right_pin_black"));
  // A one-pin slider has a plain end piece on the left; the two-way type below gets a pin skin
  // there instead.
  EXPECT_EQ(slider.LeftPin()->Bitmap(), LoadSkin("app_progress_slider_left_black"));
  EXPECT_EQ(slider.BaseRight()->x(), 115);
  EXPECT_EQ(slider.BaseCenter()->width(), 111);  // 115 - 5 + 0.7, rounded up

  TZEMProgressSlider other;
  // The same two settings in the other order: whichever comes second reveals the slider.
  other.SetStyle(TProgressSliderStyle::pssWhite);
  EXPECT_TRUE(other.isHidden());
  other.SetType(TProgressSliderType::pstTwoWaySlider);
  EXPECT_FALSE(other.isHidden());
  EXPECT_EQ(other.LeftPin()->Bitmap(), LoadSkin("app_progress_slider_left_pin_white"));

  // Once shown, hiding is the owner's: restyling, resizing and new values
  // leave a hidden slider hidden.
  other.hide();
  other.SetStyle(TProgressSliderStyle::pssBlack);
  other.SetWidth(200);
  other.InternalResize();
  other.SetRightValue(50);
  EXPECT_TRUE(other.isHidden());
}

TEST_F(ProgressSliderTest, NoRangeLeavesThePinsAlone) {
  TZEMProgressSlider slider;
  slider.SetType(TProgressSliderType::pstProgressBar);
  slider.SetStyle(TProgressSliderStyle::pssBlack);
  // Min is still 0, so the range is 0 wide. Dividing 0 by it would give NaN, which the isfinite
  // checks would catch.
  slider.SetMaximum(0);
  slider.SetRightValue(0);
  slider.SetLeftValue(0);
  EXPECT_FLOAT_EQ(slider.RightValue(), 0);
  EXPECT_TRUE(std::isfinite(slider.FillWidth()));
  EXPECT_TRUE(std::isfinite(slider.RightPinX()));
}

TEST_F(ProgressSliderTest, RightValueByType) {
  struct Case {
    TProgressSliderType type;
    float value;
    double fill_width;
    bool pins_shown;
  };
  // At this width the fill is the value less 1, so 50 gives 49. The progress bar has no lower
  // limit: 0 gives -1, and its pin is hidden instead.
  const Case cases[] = {
      {TProgressSliderType::pstProgressBar, 50, 49, true},
      {TProgressSliderType::pstProgressBar, 0, -1, false},
      {TProgressSliderType::pstSlider, 50, 49, true},
      {TProgressSliderType::pstSlider, 0, 2, true},         // at least 2 wide
      {TProgressSliderType::pstTwoWaySlider, 0, 12, true},  // at least 12 wide
      {TProgressSliderType::pstTwoWaySlider, 5, 12, true},
      {TProgressSliderType::pstTwoWaySlider, 80, 79, true},
  };
  for (const Case& c : cases) {
    auto slider = Make(c.type);
    slider->SetRightValue(c.value);
    EXPECT_DOUBLE_EQ(slider->FillWidth(), c.fill_width) << c.value;
    EXPECT_DOUBLE_EQ(slider->FillX(), 3.5);
    // The pin starts 3 pixels before the end of the fill: for a value of 80, 3.5 + 79 - 3 = 79.5.
    EXPECT_DOUBLE_EQ(slider->RightPinX(), 3.5 + c.fill_width - 3);
    EXPECT_EQ(!slider->RightPin()->isHidden(), c.pins_shown) << c.value;
  }
  auto slider = Make(TProgressSliderType::pstSlider);
  slider->SetRightValue(40);
  slider->SetRightValue(101);  // above Max: stored, nothing moves
  EXPECT_FLOAT_EQ(slider->RightValue(), 101);
  EXPECT_DOUBLE_EQ(slider->FillWidth(), 39);
}

TEST_F(ProgressSliderTest, LeftValueKeepsClearOfTheRightPin) {
  auto slider = Make(TProgressSliderType::pstTwoWaySlider);
  slider->SetRightValue(80);
  slider->SetLeftValue(20);
  // Value 20 puts the left pin at 20 - 1 = 19, and the fill then starts 2.5 further on, at 21.5.
  EXPECT_DOUBLE_EQ(slider->LeftPinX(), 19);
  EXPECT_DOUBLE_EQ(slider->FillX(), 21.5);
  EXPECT_DOUBLE_EQ(slider->FillWidth(), 79.5 - 19 + 1);
  slider->SetLeftValue(78);  // would run into the right pin
  // Value 78 would give 77, but the pin stops 12 before the right pin's 79.5, at 67.5.
  EXPECT_DOUBLE_EQ(slider->LeftPinX(), 79.5 - 6 - 6);
  slider->SetLeftValue(0.5f);
  // Value 0.5 would give -0.5; the pin is held at 1.
  EXPECT_DOUBLE_EQ(slider->LeftPinX(), 1);
}

TEST_F(ProgressSliderTest, TwoWayPressChoosesThePin) {
  struct Case {
    float x;
    bool left;
  };
  // Pins: left at 19 (6 wide, so its right edge at 25), right at 79.5;
  // midway is 52.25.
  const Case cases[] = {{52.25f, false}, {52, true}, {53, false}, {10, true}, {100, false}};
  for (const Case& c : cases) {
    // A new slider for each case, because a press moves the chosen pin and would shift the
    // midpoint for the next one.
    auto slider = Make(TProgressSliderType::pstTwoWaySlider);
    slider->SetRightValue(80);
    slider->SetLeftValue(20);
    std::vector<std::pair<float, float>> left, right;
    slider->OnLeftProgressSlider = [&](float v, float m) { left.emplace_back(v, m); };
    slider->OnRightProgressSlider = [&](float v, float m) { right.emplace_back(v, m); };
    // The midpoint is (25 + 79.5) / 2 = 52.25. An x strictly below it takes the left pin, and a
    // tie goes to the right.
    slider->InternalOnMouseDown(slider.get(), Qt::LeftButton, {}, c.x, 4);
    EXPECT_EQ(slider->PinLeftOrRight(), c.left) << c.x;
    EXPECT_EQ(left.size(), c.left ? 1u : 0u) << c.x;
    EXPECT_EQ(right.size(), c.left ? 0u : 1u) << c.x;
    const float expected = ProgressSliderValueAt(c.x, 106, 0, 100, !c.left);
    EXPECT_FLOAT_EQ(c.left ? slider->LeftValue() : slider->RightValue(), expected);
    slider->InternalOnMouseUp(slider.get(), Qt::LeftButton, {}, c.x, 4);
    EXPECT_FALSE(slider->MouseDown());
  }
}

TEST_F(ProgressSliderTest, DraggingRaisesOnlyForChanges) {
  auto slider = Make(TProgressSliderType::pstSlider);
  std::vector<float> values;
  slider->OnRightProgressSlider = [&](float v, float m) {
    EXPECT_FLOAT_EQ(m, 100);
    values.push_back(v);
  };
  slider->InternalOnMouseMove(30, 4);  // not pressed
  slider->InternalOnMouseDown(slider.get(), Qt::LeftButton, {}, 30, 4);
  slider->InternalOnMouseMove(30, 4);  // same x
  slider->InternalOnMouseMove(300, 4);
  slider->InternalOnMouseMove(301, 4);  // still the maximum
  // Two values are recorded: the press at 30, which gives 32 * 100 / 106 = 30.19, and the move to
  // 300, which is held at 100. The move to 301 gives 100 again and raises nothing. The assertion
  // also guards the index below.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_FLOAT_EQ(values[1], 100);
  slider->InternalOnMouseUp(slider.get(), Qt::LeftButton, {}, 301, 4);

  auto bar = Make(TProgressSliderType::pstProgressBar);
  bar->OnRightProgressSlider = [&](float v, float) { values.push_back(v); };
  bar->InternalOnMouseDown(bar.get(), Qt::LeftButton, {}, 30, 4);
  // The bar's callback adds to the same list, so an unchanged count shows that a plain progress
  // bar ignores the press.
  EXPECT_EQ(values.size(), 2u);
}

}  // namespace
}  // namespace taliq::ui
