// Round progress: the frame and percentage formulas, and the layers the
// control shows for them (frames compared against the generator's skins).
#include "ui/framework/round_progress.h"

#include <gtest/gtest.h>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/html_text.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

// Tests the arithmetic that picks a ring frame and percentage, then the control that displays
// them. The formulas are checked alone across ordinary, out-of-range and very large values. The
// control tests then compare its layers with the skins named after those frames. Progress and
// speed share state: a progress frame other than 0 forces the speed ring to its last frame.
TEST(RoundProgressFormula, ProgressFrames) {
  struct Case {
    int64_t value, max, frame;
  };
  // The frame is value * 151 / max with the fraction dropped: 50 of 100 gives 75.5, so 75, and 1
  // of 1000 gives 0. The last case needs 64-bit arithmetic.
  const Case cases[] = {
      {0, 100, 0},
      {1, 100, 1},
      {50, 100, 75},
      {99, 100, 149},
      {100, 100, 151},  // the maximum shows the full ring
      {250, 100, 151},
      {-5, 100, 0},
      {1, 1000, 0},
      {500, 1000, 75},
      {3'000'000'000'000, 6'000'000'000'000, 75},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundProgressFrame(c.value, c.max), c.frame) << c.value << "/" << c.max;
  }
}

TEST(RoundProgressFormula, SpeedFrames) {
  struct Case {
    int64_t value, max, progress, frame;
  };
  // Unlike progress, a speed of 0, below 0 or above the maximum gives frame 1. Progress other than
  // 0 overrides the speed with 151.
  const Case cases[] = {
      {50, 100, 0, 75},   {100, 100, 0, 151}, {0, 100, 0, 1},  {200, 100, 0, 1},
      {50, 100, 10, 151}, {0, 100, 151, 151}, {-3, 100, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundSpeedFrame(c.value, c.max, c.progress), c.frame)
        << c.value << "/" << c.max << " progress " << c.progress;
  }
}

TEST(RoundProgressFormula, Percent) {
  EXPECT_EQ(RoundProgressPercent(0, 100), 0);
  EXPECT_EQ(RoundProgressPercent(1, 3), 33);
  EXPECT_EQ(RoundProgressPercent(100, 100), 100);
  // Beyond the maximum the text stays at 100 (no 8-bit wrap to 44).
  EXPECT_EQ(RoundProgressPercent(300, 100), 100);
  EXPECT_EQ(RoundProgressPercent(-1, 100), 0);
  EXPECT_EQ(RoundProgressCaption(42), "<font color=\"#A5A5A5\"><b>42%</b></font>");
}

class RoundProgressTest : public testing::QtTest {};

TEST_F(RoundProgressTest, CreationValues) {
  TZEMRoundProgressBar bar;
  EXPECT_EQ(bar.width(), 128);
  EXPECT_EQ(bar.height(), 128);
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Percent()->GetText(), "0%");
  EXPECT_EQ(bar.Percent()->geometry(), QRect(18, 18, 92, 92));
  EXPECT_EQ(bar.Base()->Bitmap(), LoadSkin("round_progress_base"));
  EXPECT_TRUE(bar.SecondLayer()->Bitmap().isNull());
  bar.SetMax(-4);
  // A negative maximum is stored as 0.
  EXPECT_EQ(bar.Max(), 0);
}

TEST_F(RoundProgressTest, FramesAtZeroOneHalfAndMax) {
  TZEMRoundProgressBar bar;
  bar.SetProgress(1);
  EXPECT_EQ(bar.Progress(), 1);
  EXPECT_EQ(bar.SecondLayer()->Bitmap(), LoadSkin("round_progress_progress1"));
  bar.SetProgress(50);
  // Progress() returns the frame, not the value that was set: 50 reads back as 75.
  EXPECT_EQ(bar.Progress(), 75);
  EXPECT_EQ(bar.SecondLayer()->Bitmap(), LoadSkin("round_progress_progress75"));
  EXPECT_EQ(bar.Percent()->GetText(), RoundProgressCaption(50));
  bar.SetSpeed(30);
  EXPECT_EQ(bar.Speed(), 151);  // a progress frame shows
  bar.SetProgress(100);
  EXPECT_EQ(bar.Progress(), 151);
  EXPECT_EQ(bar.SecondLayer()->Bitmap(), LoadSkin("round_progress_progress151"));
  EXPECT_EQ(bar.Percent()->GetText(), RoundProgressCaption(100));
  // 0 shows no new frame; the ring keeps what it showed.
  bar.SetProgress(0);
  EXPECT_EQ(bar.Progress(), 0);
  EXPECT_EQ(bar.SecondLayer()->Bitmap(), LoadSkin("round_progress_progress151"));
  EXPECT_EQ(bar.Percent()->GetText(), RoundProgressCaption(0));
  bar.SetSpeed(30);
  // With progress back at 0 the speed counts again: 30 * 151 / 100 = 45.3, so 45.
  EXPECT_EQ(bar.Speed(), 45);
  EXPECT_EQ(bar.FirstLayer()->Bitmap(), LoadSkin("round_progress_speed45"));
}

TEST_F(RoundProgressTest, MaxZeroDoesNothing) {
  TZEMRoundProgressBar bar;
  bar.SetMax(0);
  bar.SetProgress(10);
  bar.SetSpeed(10);
  EXPECT_EQ(bar.Progress(), 0);
  EXPECT_EQ(bar.Speed(), 0);
  // This is the plain text from creation, without the markup of RoundProgressCaption, so
  // SetProgress left the caption alone too.
  EXPECT_EQ(bar.Percent()->GetText(), "0%");
}

}  // namespace
}  // namespace taliq::ui
