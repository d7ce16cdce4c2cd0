/*
 * Checks the shared hint bubble that controls put on their form: when it appears, where each style
 * places it and how it fades. Show attaches the bubble to the control's form and starts the
 * appearance animation; hiding detaches it, so its parent is null again. The bubble and
 * HintsEnabled are globals that outlive a test, so no test may leave hints switched off. Fades are
 * stepped with setCurrentTime instead of waiting.
 */
#include "ui/framework/hint.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <cmath>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/animation.h"
#include "ui/framework/control.h"
#include "ui/framework/form.h"
#include "ui/framework/html_text.h"

namespace taliq::ui {
namespace {

class HintTest : public testing::QtTest {
 protected:
  HintTest() {
    form_.resize(600, 400);
    control_->SetParentInternal(&form_);
    control_->SetBounds(200, 150, 120, 30);
  }

  // The floor of the hint text's width, as the bubble measures it.
  double TextWidth(const QString& text) {
    return std::floor(QFontMetricsF(CaptionFont()).horizontalAdvance(text));
  }

  // form_ has to stay declared before control_, whose initializer passes the form's address to a
  // constructor.
  TTaliq2DForm form_;
  TTaliq2DControl* control_ = new TTaliq2DControl(&form_);
};

// Three reasons for Show to do nothing: no hint set, a control outside a form, and hints switched
// off globally.
TEST_F(HintTest, NoHintNoBubble) {
  HintBubble->Show(control_);
  EXPECT_FALSE(HintBubble->Visible());
  TTaliq2DControl outside;
  outside.SetHint(TZEMHintStyle::hsLeft, "away");
  HintBubble->Show(&outside);
  EXPECT_FALSE(HintBubble->Visible());
  HintsEnabled = false;
  control_->SetHint(TZEMHintStyle::hsLeft, "off");
  HintBubble->Show(control_);
  // Put back before the check, since later tests need hints on.
  HintsEnabled = true;
  EXPECT_FALSE(HintBubble->Visible());
}

struct PlacementCase {
  TZEMHintStyle style;
  double height;
  const char* arrow;
};

TEST_F(HintTest, PlacementFollowsTheStyle) {
  const QString text = "Open the folder";
  const double tw = TextWidth(text);
  const double px = 200, py = 150, cw = 120, ch = 30;
  // Where the right piece ends when the middle piece starts at `mx`.
  auto end = [&](double mx) { return mx + tw - 14 + 12; };
  struct Expect {
    TZEMHintStyle style;
    double x;
    double y;
    double height;
  };
  // With a text 90 wide, end(26) is 26 + 90 - 14 + 12 = 114, so hsLeft starts at 200 - 126 = 74
  // and at y 150 + 15 - 9 = 156. For hsTop, end(12) is 100, which gives x 260 - 50 = 210 and y 150
  // - 33 = 117.
  const Expect cases[] = {
      {TZEMHintStyle::hsLeft, px - (end(26) + 12), py + ch / 2 - 9, 19},
      {TZEMHintStyle::hsTop, std::floor(px + cw / 2 - end(12) / 2), py - 33, 31},
      {TZEMHintStyle::hsRight, px + cw + 2, py + ch / 2 - 9, 19},
      {TZEMHintStyle::hsBottom, std::floor(px + cw / 2 - end(12) / 2), py + ch, 31},
      {TZEMHintStyle::hsTopLeft, px, py - 33, 31},
      {TZEMHintStyle::hsTopRight, std::floor(px + cw - (end(14) - 14) - (cw / 2 + 6)), py - 33, 31},
      {TZEMHintStyle::hsBottomLeft, px - 1, py + ch + 2, 31},
      {TZEMHintStyle::hsBottomRight, std::floor(px + cw - (end(14) - 18) - (cw / 2 + 6)), py + ch,
       31},
  };
  for (const Expect& c : cases) {
    control_->SetHint(c.style, text);
    // From the second case on, the bubble is still up from the case before, so Show must also
    // restyle and move a visible bubble.
    HintBubble->Show(control_);
    ASSERT_TRUE(HintBubble->Visible());
    EXPECT_EQ(HintBubble->parentWidget(), &form_);
    const QRectF b = HintBubble->LogicalBounds();
    EXPECT_EQ(b.x(), c.x) << static_cast<int>(c.style);
    EXPECT_EQ(b.y(), c.y) << static_cast<int>(c.style);
    EXPECT_EQ(b.height(), c.height) << static_cast<int>(c.style);
    // The fade-in begins after a delay, so the bubble is visible to Qt but fully transparent here.
    EXPECT_EQ(HintBubble->Opacity(), 0.0);
    EXPECT_EQ(HintBubble->Middle()->width(), tw - 14);
  }
  // hsLeft ends exactly at the control's left edge.
  control_->SetHint(TZEMHintStyle::hsLeft, text);
  HintBubble->Show(control_);
  EXPECT_EQ(HintBubble->LogicalBounds().right(), px);
}

TEST_F(HintTest, NarrowTopLeftHintCentresItsArrowOnTheControl) {
  control_->SetBounds(200, 150, 40, 20);
  control_->SetHint(TZEMHintStyle::hsTopLeft, "x");
  HintBubble->Show(control_);
  // A control 120 wide leaves this style at the control's own x. At 40 wide the bubble shifts
  // right to 200 + 20 - 6 + 1 = 215.
  EXPECT_EQ(HintBubble->LogicalBounds().x(), std::floor(200 + 20 - 6 + 1));
}

TEST_F(HintTest, UntouchedHintFadesInStaysAndFadesOut) {
  control_->SetHint(TZEMHintStyle::hsRight, "Later");
  HintBubble->Show(control_);
  TFloatAnimation* a = HintBubble->AppearanceAnimation();
  ASSERT_TRUE(a->Running());
  // Time is driven through the animation itself.
  a->setCurrentTime(499);
  EXPECT_EQ(HintBubble->Opacity(), 0.0);
  a->setCurrentTime(750);
  // The clock includes the delay: 500 ms of waiting, then a 500 ms fade, so 750 is halfway.
  EXPECT_NEAR(HintBubble->Opacity(), 0.5, 1e-9);
  a->setCurrentTime(1000);  // fully shown 1 s after Show: the fade-out waits
  EXPECT_EQ(HintBubble->Opacity(), 1.0);
  ASSERT_TRUE(a->Running());
  // The end of the fade-in restarts the same animation in reverse with its clock at zero. It waits
  // 4000 ms and fades for 500, so 4250 is halfway again.
  EXPECT_TRUE(a->Inverse());
  a->setCurrentTime(3999);  // 5 s after Show
  EXPECT_EQ(HintBubble->Opacity(), 1.0);
  a->setCurrentTime(4250);
  EXPECT_NEAR(HintBubble->Opacity(), 0.5, 1e-9);
  EXPECT_TRUE(HintBubble->Visible());
  a->setCurrentTime(4500);  // 5.5 s after Show
  EXPECT_FALSE(HintBubble->Visible());
  EXPECT_EQ(HintBubble->parentWidget(), nullptr);
}

TEST_F(HintTest, MouseLeavingDuringTheFadeInRemovesItAtOnce) {
  control_->SetHint(TZEMHintStyle::hsBottom, "Gone");
  control_->SetMouseOver(true);
  ASSERT_TRUE(HintBubble->Visible());
  HintBubble->AppearanceAnimation()->setCurrentTime(700);
  // At 700 ms the bubble is partly faded in. Leaving stops the animation and detaches the bubble
  // without playing a fade-out.
  control_->SetMouseOver(false);
  EXPECT_FALSE(HintBubble->Visible());
  EXPECT_FALSE(HintBubble->AppearanceAnimation()->Running());
  EXPECT_EQ(HintBubble->parentWidget(), nullptr);
}

TEST_F(HintTest, ResetTimersHidesTheBubbleAndAClosingWindowKeepsIt) {
  control_->SetHint(TZEMHintStyle::hsTop, "Reset");
  HintBubble->Show(control_);
  ResetTimers();
  EXPECT_FALSE(HintBubble->Visible());
  HintBubble->Show(control_);
  {
    TTaliq2DForm other;
    auto* inner = new TTaliq2DControl(&other);
    inner->SetParentInternal(&other);
    inner->SetHint(TZEMHintStyle::hsTop, "Inner");
    // Moves the one bubble from form_ to the inner window, which is destroyed at the end of this
    // block. Qt deletes a window's children with it, so the bubble must be detached before that.
    HintBubble->Show(inner);
    EXPECT_EQ(HintBubble->parentWidget(), &other);
  }
  // Has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(HintBubble, nullptr);
  EXPECT_EQ(HintBubble->parentWidget(), nullptr);
}

}  // namespace
}  // namespace taliq::ui
