// The splitter kind of the input field and the framework-wide animation
// queue that makes fields open one after the other.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/form.h"
#include "ui/framework/module.h"
#include "ui/framework/panels.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

using T = TZEMTransformerType;

class SplitterTest : public testing::QtTest {
 protected:
  SplitterTest() { form_ = std::make_unique<TTaliq2DForm>(); }
  ~SplitterTest() override {
    // The fields go with the form, and their timers must leave the shared queue with them; one
    // left behind would keep the next test's fields waiting.
    form_.reset();
    EXPECT_TRUE(TransformerTimers().empty());
  }
  TZEMTransformer* Make(int w = 300) {
    auto* field = new TZEMTransformer(form_.get());
    field->SetWidth(w);
    field->SetType(T::ttSplitter);
    return field;
  }
  static bool SliderShown(TZEMTransformer* f) {
    // isHidden() is used because the form is never shown: isVisible() would be false for every
    // child, whatever the field did with it.
    return !f->FrameImage("slider_middle")->isHidden();
  }
  std::unique_ptr<TTaliq2DForm> form_;
};

TEST_F(SplitterTest, StartsClosedExpandsAndCollapsesBackToTheBevel) {
  TZEMTransformer* field = Make();
  EXPECT_EQ(field->height(), 2);
  EXPECT_FALSE(field->SplitterBevel()->isHidden());
  EXPECT_FALSE(SliderShown(field));
  field->SetMaxCollapseHeight(100);
  EXPECT_EQ(field->ExpandTimer(), nullptr);  // closed: no animation
  field->Expand();
  EXPECT_TRUE(field->Dropped());
  EXPECT_TRUE(SliderShown(field));
  EXPECT_TRUE(field->SplitterBevel()->isHidden());
  field->Expand();  // already open: nothing
  std::vector<int> heights;
  // The ticks are made by hand, and the timer pointer turns null once the target is reached. Each
  // tick covers half the way left: 2 + 98 / 2 = 51, and from 93 half of 7 is 3.5, taken as 4,
  // giving 97. The last 3 are covered in one tick.
  while (field->ExpandTimer() != nullptr) {
    field->ExpandCollapseView();
    heights.push_back(field->height());
  }
  // Halves go to the even number: 24.5 -> 24, 12.5 -> 12, 6.5 -> 6.
  EXPECT_EQ(heights, (std::vector<int>{51, 75, 87, 93, 97, 100}));
  // The content leaves 2 pixels free above and below: 100 - 4 = 96.
  EXPECT_EQ(field->Vertical()->geometry(), QRect(0, 2, 300, 96));
  // Dropped() changes at once, but the bevel replaces the slider pieces only by the end of the
  // animation.
  field->Collapse();
  EXPECT_FALSE(field->Dropped());
  while (field->ExpandTimer() != nullptr) field->ExpandCollapseView();
  EXPECT_EQ(field->height(), 2);
  EXPECT_FALSE(field->SplitterBevel()->isHidden());
  EXPECT_FALSE(SliderShown(field));
  field->Collapse();  // already closed: nothing
  EXPECT_EQ(field->ExpandTimer(), nullptr);
}

TEST_F(SplitterTest, ExpandBeforeAHeightOpensToTwoAndOtherKindsIgnoreIt) {
  TZEMTransformer* field = Make();
  // With no height given yet the field counts as open while staying 2 high.
  field->Expand();
  while (field->ExpandTimer() != nullptr) field->ExpandCollapseView();
  EXPECT_EQ(field->height(), 2);
  EXPECT_TRUE(field->Dropped());
  // On an open field this starts the animation itself, with no second Expand().
  field->SetMaxCollapseHeight(40);  // open: moves to the new height
  while (field->ExpandTimer() != nullptr) field->ExpandCollapseView();
  EXPECT_EQ(field->height(), 40);

  auto* edit = new TZEMTransformer(form_.get());
  edit->SetType(T::ttEditBox);
  edit->Expand();
  EXPECT_FALSE(edit->Dropped());
  EXPECT_EQ(edit->ExpandTimer(), nullptr);
}

TEST_F(SplitterTest, QueuedFieldsMoveOneAfterTheOther) {
  TZEMTransformer* first = Make();
  TZEMTransformer* second = Make();
  first->SetMaxCollapseHeight(60);
  second->SetMaxCollapseHeight(60);
  first->Expand();
  second->Expand();
  // The queue holds the timers in the order of the Expand() calls.
  ASSERT_EQ(TransformerTimers(),
            (std::vector<QTimer*>{first->ExpandTimer(), second->ExpandTimer()}));
  int ticks = 0;
  while (first->ExpandTimer() != nullptr) {
    // The second field ticks before the first in each pass. The other way round, the first would
    // leave the queue in the last pass and the second would then move, failing the check on its
    // height.
    second->ExpandCollapseView();
    EXPECT_EQ(second->height(), 2);
    EXPECT_TRUE(second->ExpandTimer()->isActive());
    first->ExpandCollapseView();
    ++ticks;
  }
  EXPECT_EQ(first->height(), 60);
  EXPECT_GT(ticks, 2);
  ASSERT_EQ(TransformerTimers(), std::vector<QTimer*>{second->ExpandTimer()});
  // Now at the head of the queue, the second field moves at its next tick.
  second->ExpandCollapseView();
  EXPECT_GT(second->height(), 2);
  second->SetDropWait(false);
  while (second->ExpandTimer() != nullptr) second->ExpandCollapseView();
  EXPECT_EQ(second->height(), 60);
}

TEST_F(SplitterTest, RealTimersFinishTheQueue) {
  TZEMTransformer* first = Make();
  TZEMTransformer* second = Make();
  first->SetMaxCollapseHeight(30);
  second->SetMaxCollapseHeight(50);
  first->Expand();
  second->Expand();
  // Here the event loop fires the timers, and an empty queue means that both fields have arrived.
  ASSERT_TRUE(testing::SpinUntil([&] { return TransformerTimers().empty(); }));
  EXPECT_EQ(first->height(), 30);
  EXPECT_EQ(second->height(), 50);
}

}  // namespace
}  // namespace taliq::ui
