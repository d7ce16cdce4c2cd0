// The scroll bar's layout and drag formulas, on a bar inside a parent.
#include "ui/framework/scroll_bar.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/scene.h"

namespace taliq::ui {
namespace {

// The thumb's height is small x height / max, raised to 24: 80 x 100 / 200 gives 40, while 1 x 100
// / 400 gives 0.25 and so 24. Its y is held between 0 and height - thumb: in the fourth row 100 x
// 100 / 100 gives 100, cut to 60.
TEST(ScrollBarFormula, ThumbLayout) {
  struct Case {
    double height;
    int32_t max, offset, small;
    bool dragging;
    double saved_y, y, thumb;
  };
  const Case cases[] = {
      {100, 400, 0, 1, false, 0, 0, 24},      // at least 24 high
      {100, 400, 150, 1, false, 0, 50, 24},   // 100 x 150 / 300
      {100, 400, 300, 8, false, 0, 76, 24},   // 8 x 100 / 400 = 2 -> 24, at the bottom
      {100, 200, 100, 80, false, 0, 60, 40},  // y limited to H - thumb
      {100, 400, 0, 1, true, 50, 38, 24},     // dragging: pointer - 12
      {100, 400, 0, 1, true, 5, 0, 24},       // not above the top
  };
  for (const Case& c : cases) {
    const TScrollThumb t =
        ScrollThumbLayout(c.height, c.max, c.offset, c.small, c.dragging, c.saved_y);
    EXPECT_DOUBLE_EQ(t.y, c.y) << c.offset << " " << c.saved_y;
    EXPECT_DOUBLE_EQ(t.height, c.thumb);
  }
}

// The reachable offsets end at 400 - 100, so a pointer at y maps to y x 300 / 100. The fraction is
// cut off, not rounded: 33.3 gives 99.9 and so 99.
TEST(ScrollBarFormula, OffsetAt) {
  EXPECT_EQ(ScrollOffsetAt(0, 100, 400, 100), 0);
  EXPECT_EQ(ScrollOffsetAt(50, 100, 400, 100), 150);
  EXPECT_EQ(ScrollOffsetAt(33.3, 100, 400, 100), 99);
  // The bottom gives Max minus the parent's height, never more.
  EXPECT_EQ(ScrollOffsetAt(100, 100, 400, 120), 280);
  EXPECT_EQ(ScrollOffsetAt(100, 100, 400, 100), 300);
}

class ScrollBarTest : public testing::QtTest {
 protected:
  ScrollBarTest() : parent_(std::make_unique<TScene2D>()) {
    // The parent's height of 100 decides the last reachable offset: with a Max of 400 the tests
    // below expect 300.
    parent_->resize(120, 100);
    bar_ = new TZEMScrollBar(parent_.get());
    bar_->SetKind(TScrollBarKind::sbVertical);
    bar_->SetBounds(112, 0, 8, 100);
    bar_->OnScroll = [this](QObject* sender, int32_t& pos) {
      EXPECT_EQ(sender, bar_);
      scrolls_.push_back(pos);
    };
  }

  std::unique_ptr<TScene2D> parent_;
  // Not owned here: the bar is a child of parent_, which deletes it.
  TZEMScrollBar* bar_;
  std::vector<int32_t> scrolls_;
};

TEST_F(ScrollBarTest, KindAndCreation) {
  TZEMScrollBar bar;
  EXPECT_EQ(bar.SmallChange(), 1);
  EXPECT_EQ(bar.LargeChange(), 5);
  EXPECT_EQ(bar.Kind(), TScrollBarKind::sbHorizontal);
  EXPECT_DOUBLE_EQ(bar.Scroller()->Opacity(), 0.4);
  bar.SetKind(TScrollBarKind::sbVertical);
  EXPECT_EQ(bar.width(), 8);
  EXPECT_EQ(bar.Scroller()->size(), QSize(6, 64));
  bar.SetKind(TScrollBarKind::sbHorizontal);
  EXPECT_EQ(bar.height(), 8);
  EXPECT_EQ(bar.Scroller()->size(), QSize(64, 6));
  bar.SetMax(1000);
  EXPECT_FALSE(bar.Scrollable());  // horizontal bars are hidden
}

TEST_F(ScrollBarTest, ParamsAndHiding) {
  // The negative values in the first two places both come out as 0.
  bar_->SetParams(-10, -3, 400, 10, 8);
  EXPECT_EQ(bar_->Offset(), 0);
  EXPECT_EQ(bar_->Min(), 0);
  EXPECT_EQ(bar_->LargeChange(), 10);
  EXPECT_EQ(bar_->SmallChange(), 8);
  EXPECT_TRUE(bar_->Scrollable());
  bar_->SetOffset(1000);  // beyond Max - parent height
  EXPECT_EQ(bar_->Offset(), 300);
  bar_->SetParams(0, 0, 400, 0, 20);  // large not positive; small not below large
  EXPECT_EQ(bar_->LargeChange(), 10);
  EXPECT_EQ(bar_->SmallChange(), 8);
  // 500 is above the Max of 400 and leaves the page size at 0, while 50 is taken.
  bar_->SetPageSize(500);
  EXPECT_EQ(bar_->PageSize(), 0);
  bar_->SetPageSize(50);
  EXPECT_EQ(bar_->PageSize(), 50);
  bar_->SetMax(100);  // content fits
  EXPECT_FALSE(bar_->Scrollable());
}

TEST_F(ScrollBarTest, DragToTheBottomAndGoDown) {
  bar_->SetParams(0, 0, 400, 5, 1);
  // The press alone reports no scroll: scrolls_ ends up with one entry for the move and one for
  // the release.
  bar_->InternalOnMouseDown(bar_, Qt::LeftButton, {}, 4, 10);
  // The offset is 50 x 300 / 100 = 150. The thumb would lie at 50 for that offset, but during a
  // drag it is placed at 50 - 12 = 38, so that its middle stays under the pointer.
  bar_->InternalOnMouseMove(4, 50);
  EXPECT_EQ(bar_->Offset(), 150);
  EXPECT_EQ(bar_->Scroller()->y(), 38);
  bar_->InternalOnMouseMove(4, -5);  // ignored
  // The release counts as a last position, 100 x 300 / 100 = 300, and ends the drag.
  bar_->InternalOnMouseUp(bar_, Qt::LeftButton, {}, 4, 100);
  EXPECT_EQ(bar_->Offset(), 300);
  EXPECT_FALSE(bar_->Dragging());
  EXPECT_EQ(scrolls_, (std::vector<int32_t>{150, 300}));
  bar_->InternalOnMouseMove(4, 20);  // not pressed
  EXPECT_EQ(bar_->Offset(), 300);

  bar_->SetOffset(0);
  bar_->GoDown();
  EXPECT_EQ(bar_->Offset(), 300);
  EXPECT_EQ(bar_->Scroller()->y(), 76);
  EXPECT_EQ(scrolls_.back(), 300);
}

// The same press and move give an offset of 150 on a vertical bar; here neither they nor GoDown
// change the offset or call OnScroll.
TEST_F(ScrollBarTest, HorizontalBarsDoNotScroll) {
  bar_->SetKind(TScrollBarKind::sbHorizontal);
  bar_->SetParams(0, 0, 400, 5, 1);
  bar_->InternalOnMouseDown(bar_, Qt::LeftButton, {}, 4, 10);
  bar_->InternalOnMouseMove(4, 50);
  bar_->GoDown();
  EXPECT_EQ(bar_->Offset(), 0);
  EXPECT_TRUE(scrolls_.empty());
}

}  // namespace
}  // namespace taliq::ui
