/*
 * Drives animations by setting their current time by hand, so the expected values do not depend on
 * a real clock. The fixture's setter appends to values_ and its finish callback counts completed
 * runs, and the tests check both after each jump in time. The other tests cover the easing curves,
 * property triggers, opacity inherited through parents and the mixing of two images.
 */
#include "ui/framework/animation.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/scene.h"

namespace taliq::ui {
namespace {

TEST(InterpolateTest, CurvesMeetTheirEndsAndShapes) {
  struct Case {
    TInterpolationType interpolation;
    TAnimationType type;
    double t;
    double expected;
  };
  // Quadratic in is t squared, so 0.5 gives 0.25, and out mirrors it: 1 - 0.5 * 0.5 = 0.75. In-out
  // joins two halves: 2 * 0.25 * 0.25 = 0.125 and 1 - 2 * 0.25 * 0.25 = 0.875.
  const Case cases[] = {
      {TInterpolationType::Linear, TAnimationType::In, 0.25, 0.25},
      {TInterpolationType::Quadratic, TAnimationType::In, 0.5, 0.25},
      {TInterpolationType::Quadratic, TAnimationType::Out, 0.5, 0.75},
      {TInterpolationType::Quadratic, TAnimationType::InOut, 0.25, 0.125},
      {TInterpolationType::Quadratic, TAnimationType::InOut, 0.75, 0.875},
      {TInterpolationType::Back, TAnimationType::In, 1.0, 1.0},
      {TInterpolationType::Back, TAnimationType::Out, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Interpolate(c.t, c.interpolation, c.type), c.expected, 1e-12) << c.t;
  }
  // Back overshoots: below 0 early when easing in, above 1 late when out.
  EXPECT_LT(Interpolate(0.2, TInterpolationType::Back, TAnimationType::In), 0.0);
  EXPECT_GT(Interpolate(0.8, TInterpolationType::Back, TAnimationType::Out), 1.0);
}

class AnimationTest : public testing::QtTest {
 protected:
  AnimationTest() {
    animation_.SetStartValue(10);
    animation_.SetStopValue(20);
    animation_.Setter = [this](double v) { values_.push_back(v); };
    animation_.OnFinish = [this](TAnimation*) { ++finished_; };
  }
  // -1 lies outside the 10 to 20 range, so an empty record cannot pass for a value in it.
  double Last() const { return values_.empty() ? -1 : values_.back(); }

  QObject owner_;
  TFloatAnimation animation_{&owner_};
  std::vector<double> values_;
  int finished_ = 0;
};

TEST_F(AnimationTest, DelayThenDurationThenFinish) {
  animation_.SetDelay(0.1);
  animation_.SetDuration(0.2);
  animation_.Start();
  animation_.setCurrentTime(50);
  EXPECT_TRUE(values_.empty());
  // The delay is part of the current time: 200 ms less the 100 ms delay is half of the duration,
  // so 10 + 0.5 * 10 = 15.
  animation_.setCurrentTime(200);
  EXPECT_DOUBLE_EQ(Last(), 15);
  animation_.setCurrentTime(300);
  EXPECT_DOUBLE_EQ(Last(), 20);
  EXPECT_EQ(finished_, 1);
  EXPECT_FALSE(animation_.Running());
}

TEST_F(AnimationTest, InverseAutoReverseAndLoop) {
  animation_.SetDuration(0.1);
  animation_.SetInverse(true);
  animation_.Start();
  // A quarter of the way back from the stop value: 20 - 0.25 * 10 = 17.5.
  animation_.setCurrentTime(25);
  EXPECT_DOUBLE_EQ(Last(), 17.5);
  // Stopping a run early does not raise OnFinish.
  animation_.Stop();
  EXPECT_EQ(finished_, 0);

  animation_.SetInverse(false);
  animation_.SetAutoReverse(true);
  animation_.Start();
  // One run is now 100 ms up and 100 ms down, so 150 is halfway back and the finish comes only at
  // 200.
  animation_.setCurrentTime(150);
  EXPECT_DOUBLE_EQ(Last(), 15);
  animation_.setCurrentTime(200);
  EXPECT_DOUBLE_EQ(Last(), 10);
  EXPECT_EQ(finished_, 1);

  animation_.SetAutoReverse(false);
  animation_.SetLoop(true);
  animation_.Start();
  // Ten whole rounds and 30 ms of the next: 10 + 0.3 * 10 = 13.
  animation_.setCurrentTime(1030);
  EXPECT_DOUBLE_EQ(Last(), 13);
  EXPECT_TRUE(animation_.Running());
  animation_.Stop();
}

TEST_F(AnimationTest, TriggersStartForwardAndBackward) {
  TImage2D image;
  TFloatAnimation fade(&image);
  fade.SetTrigger("IsMouseOver=true");
  fade.SetTriggerInverse("IsMouseOver=false");
  fade.SetStartValue(0);
  fade.SetStopValue(1);
  fade.Setter = [&](double v) { image.SetOpacity(v); };
  image.SetMouseOver(true);
  ASSERT_TRUE(fade.Running());
  EXPECT_FALSE(fade.Inverse());
  // The inverse trigger turns the same animation around, so its end is the start value, 0.
  image.SetMouseOver(false);
  EXPECT_TRUE(fade.Inverse());
  fade.setCurrentTime(200);
  EXPECT_EQ(image.Opacity(), 0.0);
}

TEST_F(AnimationTest, OpacityIsInheritedAsAProduct) {
  TScene2D outer;
  auto* middle = new TScene2D(&outer);
  auto* inner = new TImage2D(new QWidget(middle));
  outer.SetOpacity(0.5);
  middle->SetOpacity(0.5);
  inner->SetOpacity(0.8);
  // 0.5 * 0.5 * 0.8 = 0.2; the plain QWidget between the scene and the image does not break the
  // chain.
  EXPECT_DOUBLE_EQ(inner->EffectiveOpacity(), 0.2);
  inner->SetOpacity(7);
  EXPECT_DOUBLE_EQ(inner->Opacity(), 1.0);
}

TEST(CrossFadeTest, MixesPixelsAndIsExactAtTheEnds) {
  QImage a(2, 1, QImage::Format_ARGB32_Premultiplied);
  a.fill(QColor(200, 0, 0));
  QImage b(2, 1, QImage::Format_ARGB32_Premultiplied);
  b.fill(QColor(0, 0, 100));
  EXPECT_EQ(CrossFade(a, b, 0), a);
  EXPECT_EQ(CrossFade(a, b, 1), b);
  const QColor half = CrossFade(a, b, 0.5).pixelColor(0, 0);
  EXPECT_EQ(half.red(), 100);
  EXPECT_EQ(half.blue(), 50);
}

}  // namespace
}  // namespace taliq::ui
