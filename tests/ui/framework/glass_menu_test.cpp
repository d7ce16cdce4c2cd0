/*
 * Drives sliding glass panels at a scene's top, left and right edges and checks where they land,
 * which layouts they hold and which callbacks fire. A test stacks layouts on a panel, starts a
 * slide with Show, ForceHide or Realign, then sets the animation's clock by hand instead of
 * waiting. Panels built with the same number share a registry, through which they resize and move
 * one another. That registry outlives a single test, so the exact counts here need earlier panels
 * to have left it.
 */
#include "ui/framework/glass_menu.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <memory>
#include <stdexcept>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

using O = TGlassOrientationStyle;

class GlassMenuTest : public testing::QtTest {
 protected:
  GlassMenuTest() {
    owner_ = std::make_unique<TScene2D>();
    owner_->resize(800, 600);
    owner_->show();
  }
  // The owner frees the widget through Qt's parent link unless a panel has taken it over; tests
  // read parentWidget() to see who holds it.
  QWidget* Layout(int w, int h) {
    auto* layout = new QWidget(owner_.get());
    layout->resize(w, h);
    return layout;
  }
  // Runs the slide to its end.
  static void Finish(TZEMGlassMenu* panel) {
    TFloatAnimation* slide = panel->SlidingAnimation();
    // Reaching the duration ends a Qt animation inside this call, so the panel's end-of-slide work
    // is done when Finish returns. That work may start another slide, which needs a Finish of its
    // own.
    slide->setCurrentTime(slide->duration());
  }
  std::unique_ptr<TScene2D> owner_;
};

TEST_F(GlassMenuTest, CreationStoresHeaderAndFooterAndPlacesThePanel) {
  TZEMGlassMenu top(owner_.get(), O::osTop, 0);
  EXPECT_FLOAT_EQ(top.HeaderHeight(), 7);
  EXPECT_FLOAT_EQ(top.FooterHeight(), 42);
  top.SetHeaderHeight(50);
  EXPECT_FLOAT_EQ(top.HeaderHeight(), 27);
  EXPECT_EQ(top.size(), QSize(400, 400));
  // A new top panel keeps 50 of its 400 pixels in view: 50 - 400 = -350.
  EXPECT_EQ(top.y(), -350);
  EXPECT_FALSE(top.FrameImage("InnerGradient")->isVisible());
  EXPECT_EQ(top.LeftCloseButton()->geometry(), QRect(28, 28, 20, 20));
  EXPECT_EQ(top.RightCloseButton()->geometry(), QRect(400 - 48, 28, 20, 20));
  EXPECT_EQ(top.RightCloseButton()->Hint(), "Close");
  EXPECT_EQ(top.RightCloseButton()->HintStyle(), TZEMHintStyle::hsLeft);
  EXPECT_EQ(top.FrameImage("TL")->size(), QSize(79, 77));
  EXPECT_EQ(top.FrameImage("BR")->size(), QSize(80, 83));

  TZEMGlassMenu left(owner_.get(), O::osLeft, 0);
  // A left panel starts with a 22-pixel strip in view, a right panel wholly outside at the owner's
  // edge. After a hide or an owner resize the right one rests 22 pixels further in.
  EXPECT_EQ(left.x(), 22 - 400);
  TZEMGlassMenu right(owner_.get(), O::osRight, 0);
  EXPECT_EQ(right.x(), 800);
  EXPECT_EQ(GlassMenuRegistry(0).size(), 3u);
  // The constructor rejects registry number 3, and the count after it must still be 3, so a failed
  // panel leaves no entry behind.
  EXPECT_THROW(TZEMGlassMenu(owner_.get(), O::osTop, 3), std::out_of_range);
  EXPECT_EQ(GlassMenuRegistry(0).size(), 3u);
}

TEST_F(GlassMenuTest, LayoutsStackOnceAndNotDuringASlide) {
  TZEMGlassMenu top(owner_.get(), O::osTop, 0);
  QWidget* a = Layout(300, 100);
  top.SetNewLayout(a);
  // The repeat counts as a request but is not stacked again, so the two counters part: one layout,
  // two changes.
  top.SetNewLayout(a);
  EXPECT_EQ(top.LayoutsCount(), 1);
  EXPECT_EQ(top.ChangedLayouts(), 2);
  EXPECT_EQ(a->parentWidget(), &top);
  // Layouts sit near the panel's lower edge: 400 - 100 - 32 = 268.
  EXPECT_EQ(a->pos(), QPoint(28, 400 - 100 - 32));
  EXPECT_EQ(top.LeftCloseButton()->y(), 350);

  // Two requests since the last forced hide and one stacked: Show waits.
  top.Show();
  EXPECT_FALSE(top.Running());
  // ForceHide runs a slide even though the panel was never shown. Its end resets the request
  // counter, which lets the later Show start.
  top.ForceHide();
  Finish(&top);
  EXPECT_EQ(top.ChangedLayouts(), 0);
  // The forced slide-out dropped the layout and gave it back.
  EXPECT_EQ(top.LayoutsCount(), 0);
  EXPECT_EQ(a->parentWidget(), owner_.get());

  top.SetNewLayout(a);
  top.Show();
  ASSERT_TRUE(top.Running());
  EXPECT_TRUE(top.Opening());
  EXPECT_TRUE(top.Showing());
  EXPECT_DOUBLE_EQ(top.SlidingAnimation()->Duration(), 2);
  EXPECT_EQ(top.SlidingAnimation()->Interpolation(), TInterpolationType::Back);
  EXPECT_EQ(top.SlidingAnimation()->AnimationType(), TAnimationType::Out);
  // Header 7, footer 42: from 7 + 42 + 15 - 400 to 100 + 7 + 42 - 400 + 16.
  EXPECT_DOUBLE_EQ(top.SlidingAnimation()->StartValue(), -336);
  EXPECT_DOUBLE_EQ(top.SlidingAnimation()->StopValue(), -235);
  QWidget* b = Layout(300, 120);
  // A layout offered during a slide is counted but not stacked, so the panel keeps only the first
  // one.
  top.SetNewLayout(b);
  EXPECT_EQ(top.LayoutsCount(), 1);
  EXPECT_EQ(top.ChangedLayouts(), 2);
  int hides = 0;
  // OnHide is called at the end of this opening slide too, and with a null sender, so a handler
  // cannot take the call to mean that the panel has gone.
  top.OnHide = [&](QObject* sender) {
    EXPECT_EQ(sender, nullptr);
    ++hides;
  };
  Finish(&top);
  EXPECT_EQ(top.y(), -235);
  EXPECT_EQ(hides, 1);
  EXPECT_TRUE(a->isVisible());
}

TEST_F(GlassMenuTest, ShowWithTwoLayoutsSlidesOutThenInWithTheSecond) {
  TZEMGlassMenu left(owner_.get(), O::osLeft, 1);
  QWidget* a = Layout(200, 50);
  QWidget* b = Layout(250, 50);
  left.SetNewLayout(a);
  // A side panel stretches the layout to its own height, 50 becoming 400, and leaves 26 pixels to
  // its right: 400 - 200 - 26 = 174.
  EXPECT_EQ(a->geometry(), QRect(400 - 200 - 26, 24, 200, 400));
  left.SetNewLayout(b);
  ASSERT_EQ(left.LayoutsCount(), 2);
  int changes = 0;
  left.OnChanging = [&](QObject*) { ++changes; };
  // With two layouts stacked, one Show makes two slides: the first takes the old layout out and
  // drops it, and its end starts the second with the new one.
  left.Show();
  ASSERT_TRUE(left.Running());
  EXPECT_FALSE(left.Opening());
  // Sliding out takes 1 second at an even pace; opening takes 2.
  EXPECT_DOUBLE_EQ(left.SlidingAnimation()->Duration(), 1);
  EXPECT_EQ(left.SlidingAnimation()->Interpolation(), TInterpolationType::Linear);
  Finish(&left);
  EXPECT_EQ(left.LayoutsCount(), 1);
  EXPECT_EQ(left.CurrentLayout(), b);
  EXPECT_FALSE(a->isVisible());
  ASSERT_TRUE(left.Running());
  EXPECT_TRUE(left.Opening());
  EXPECT_TRUE(left.Showing());
  EXPECT_DOUBLE_EQ(left.SlidingAnimation()->StartValue(), 22 - 400);
  // The open place follows the width of the layout: 250 + 28 - 400 = -122.
  EXPECT_DOUBLE_EQ(left.SlidingAnimation()->StopValue(), 250 + 28 - 400);
  EXPECT_DOUBLE_EQ(left.SlidingAnimation()->Duration(), 2);
  Finish(&left);
  EXPECT_EQ(left.x(), 250 + 28 - 400);
  EXPECT_TRUE(b->isVisible());
  // Once at the end of each slide: with no top panel in the registry a
  // side panel's frames change nothing.
  EXPECT_EQ(changes, 2);
}

TEST_F(GlassMenuTest, HideWaitsForASlideAndForceHideInterruptsIt) {
  TZEMGlassMenu right(owner_.get(), O::osRight, 1);
  right.SetNewLayout(Layout(200, 50));
  right.Show();
  right.SlidingAnimation()->setCurrentTime(500);
  // Hide leaves a running slide alone, so the panel goes on opening; ForceHide turns it round at
  // once.
  right.Hide();
  EXPECT_TRUE(right.Opening());
  right.ForceHide();
  EXPECT_FALSE(right.Opening());
  EXPECT_TRUE(right.Running());
  // The ends keep their opening order while the panel slides out: start is the closed place, 778,
  // and stop the open one, 572. A hide therefore finishes at StartValue.
  EXPECT_DOUBLE_EQ(right.SlidingAnimation()->StartValue(), 800 - 22);
  EXPECT_DOUBLE_EQ(right.SlidingAnimation()->StopValue(), 800 - 228);
  Finish(&right);
  EXPECT_FALSE(right.Showing());
  EXPECT_EQ(right.x(), 800 - 22);

  // Stop freezes the slide; the close button hides and reports.
  right.SetNewLayout(Layout(200, 50));
  right.Show();
  right.SlidingAnimation()->setCurrentTime(300);
  const int frozen = right.x();
  right.Stop();
  EXPECT_FALSE(right.Running());
  EXPECT_EQ(right.x(), frozen);
  int forced = 0;
  right.OnForceHide = [&](QObject* sender) {
    EXPECT_EQ(sender, right.LeftCloseButton());
    ++forced;
  };
  // Calling the handler directly needs no mouse event. It starts a slide out even from the frozen
  // position, and passes the button as sender.
  right.LeftCloseButton()->OnClick(right.LeftCloseButton());
  EXPECT_EQ(forced, 1);
  EXPECT_TRUE(right.Running());
  EXPECT_FALSE(right.Opening());
}

TEST_F(GlassMenuTest, ARegistrySizesTopAndSidesTogether) {
  TZEMGlassMenu top(owner_.get(), O::osTop, 2);
  TZEMGlassMenu left(owner_.get(), O::osLeft, 2);
  TZEMGlassMenu right(owner_.get(), O::osRight, 2);
  int own_resizes = 0;
  // The panels follow the owner's resize without taking its OnResize away, so the scene's own
  // handler must still run once.
  owner_->OnResize = [&](TScene2D*) { ++own_resizes; };
  owner_->resize(900, 700);
  EXPECT_EQ(own_resizes, 1);
  // Top: across the owner; sides: below it, as high as the owner allows.
  EXPECT_EQ(top.x(), -24);
  // The top panel overhangs the owner by 24 pixels on each side: 900 + 48 = 948.
  EXPECT_EQ(top.width(), 948);
  // The sides come later in the registry, so their own rule (the first top
  // panel is taSimple) sets their height.
  EXPECT_EQ(left.y(), 400 + top.y() - 49);
  EXPECT_EQ(right.y(), 400 + top.y() - 49);
  EXPECT_EQ(left.height(), 700 - 7 + 42 - 16);
  EXPECT_EQ(right.height(), 700 - 7 + 42 - 16);
  // The top panel's rule alone.
  top.Resized(nullptr);
  const int side_h = 700 + 7 + 42 - (400 + top.y() - 48);
  EXPECT_EQ(left.height(), side_h);
  EXPECT_EQ(right.height(), side_h);
  top.SetTopAnimation(TZEMGlassMenuTopAnimation::taShiftDown);
  // Under taShiftDown the side panel's own rule must leave the height as the top panel's rule set
  // it.
  right.Resized(nullptr);
  EXPECT_EQ(right.height(), side_h);
  top.SetTopAnimation(TZEMGlassMenuTopAnimation::taSimple);
  // A left panel without a layout leaves a 22-pixel strip.
  EXPECT_EQ(left.x(), 22 - left.width());
  EXPECT_EQ(right.x(), 900 - 22);
  // The frame follows the panel's size.
  const int w = top.width();
  const int h = top.height();
  EXPECT_EQ(top.FrameImage("TR")->x(), w - 80);
  // The corners take 79 and 80 pixels, so the edge between them gets w - 159; a panel 948 wide
  // leaves 789.
  EXPECT_EQ(top.FrameImage("T")->width(), w - 159);
  EXPECT_EQ(top.FrameImage("B")->geometry(), QRect(79, h - 32, w - 159, 32));
  EXPECT_EQ(top.FrameImage("Background")->geometry(), QRect(28, 26, w - 56, h - 58));
  EXPECT_EQ(top.FrameImage("L")->height(), h - 77 - 83);
  EXPECT_EQ(top.FrameImage("InnerGradient")->width(), 328);
  EXPECT_EQ(top.RightCloseButton()->x(), w - 36);

  // Shift-middle: the top panel sits between the sides.
  top.SetTopAnimation(TZEMGlassMenuTopAnimation::taShiftMiddle);
  top.Resized(nullptr);
  // The top panel reaches 46 pixels under each side. With both sides at their 22-pixel strips, x
  // is 22 - 46 = -24 and the width 878 + 24 + 46 = 948.
  EXPECT_EQ(top.x(), left.width() + left.x() - 46);
  EXPECT_EQ(top.width(), right.x() - top.x() + 46);
  // A sliding side panel drags the top panel's edge along.
  left.SetTopAnimation(TZEMGlassMenuTopAnimation::taShiftMiddle);
  left.SetX(-100);
  // Called by hand in place of an animation frame, after the side panel has been moved to -100.
  left.MenuRealigned(&left);
  EXPECT_EQ(top.x(), left.width() - 100 - 46);
}

TEST_F(GlassMenuTest, RegistriesLackingPanelsAreServedWithoutThem) {
  TZEMGlassMenu left(owner_.get(), O::osLeft, 1);
  left.SetNewLayout(Layout(150, 40));
  const int h = left.height();
  owner_->resize(640, 480);  // no top panel: the height rule is skipped
  EXPECT_EQ(left.height(), h);
  // The resize puts a panel that holds a layout at its open place, though Show was never called.
  EXPECT_EQ(left.x(), 150 + 28 - left.width());
  // Nothing is asserted for this call: it only has to return with no top panel registered.
  left.MenuRealigned(&left);
  TZEMGlassMenu top(owner_.get(), O::osTop, 1);
  top.Resized(nullptr);  // no right panel
  EXPECT_EQ(top.width(), 640 + 48);
  top.SetTopAnimation(TZEMGlassMenuTopAnimation::taShiftMiddle);
  top.Resized(nullptr);
  // With no right panel to end at, shift-middle keeps the full width, 640 + 48 = 688.
  EXPECT_EQ(top.width(), 640 + 48);
}

TEST_F(GlassMenuTest, RealignSlidesATopPanelAndPlacesASidePanel) {
  TZEMGlassMenu top(owner_.get(), O::osTop, 0);
  QWidget* a = Layout(300, 100);
  top.Realign();  // nothing without layouts
  EXPECT_FALSE(top.Running());
  top.SetNewLayout(a);
  top.Realign();
  // Realign has its own offsets: 400 - 116 = 284 here, against 268 after SetNewLayout. Its slide
  // stops at -251, 16 pixels short of Show's -235.
  EXPECT_EQ(a->pos(), QPoint(26, 400 - 116));
  ASSERT_TRUE(top.Running());
  EXPECT_DOUBLE_EQ(top.SlidingAnimation()->StartValue(), top.y());
  EXPECT_DOUBLE_EQ(top.SlidingAnimation()->StopValue(), 100 + 7 + 42 - 400);

  TZEMGlassMenu right(owner_.get(), O::osRight, 0);
  right.SetNewLayout(Layout(200, 40));
  right.Realign();
  // A side panel jumps straight to its open place, 800 - 228 = 572, without a slide.
  EXPECT_FALSE(right.Running());
  EXPECT_EQ(right.x(), 800 - 228);
}

TEST_F(GlassMenuTest, StylesLoadTheGlassPieces) {
  TZEMGlassMenu top(owner_.get(), O::osTop, 0);
  top.ApplyStyle(TZEMGlassStyle::dsBlack);
  EXPECT_EQ(top.FrameImage("TL")->Bitmap(), LoadSkin("glass_black_tl"));
  EXPECT_EQ(top.FrameImage("Background")->Bitmap(), LoadSkin("glass_black_pxl"));
  EXPECT_DOUBLE_EQ(top.FrameImage("InnerGradient")->Opacity(), 0.11);
  // Applied over the first style, so both the pictures and the gradient's opacity have to be
  // replaced.
  top.ApplyStyle(TZEMGlassStyle::dsWhite);
  EXPECT_EQ(top.FrameImage("B")->Bitmap(), LoadSkin("glass_white_b"));
  EXPECT_DOUBLE_EQ(top.FrameImage("InnerGradient")->Opacity(), 0.8);
  EXPECT_EQ(top.Style(), TZEMGlassStyle::dsWhite);
}

TEST_F(GlassMenuTest, DestroyingDuringASlideLeavesRegistryAndFilter) {
  QWidget* a = Layout(300, 100);
  QPointer<QWidget> watch(a);
  {
    auto* top = new TZEMGlassMenu(owner_.get(), O::osTop, 2);
    top->SetNewLayout(a);
    top->Show();
    top->SlidingAnimation()->setCurrentTime(700);
    ASSERT_TRUE(top->Running());
    // While stacked, the layout is the panel's child, and Qt deletes children with their parent.
    // The destructor has to hand it back first, or the watch below would turn null.
    delete top;
  }
  EXPECT_TRUE(GlassMenuRegistry(2).empty());
  ASSERT_FALSE(watch.isNull());
  EXPECT_EQ(a->parentWidget(), owner_.get());
  owner_->resize(500, 500);  // no filter left to call into the freed panel
  // Runs events still queued, so a late call into the panel would show up within this test.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace taliq::ui
