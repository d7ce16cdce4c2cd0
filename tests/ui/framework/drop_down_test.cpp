/*
 * Exercises the drop-down list of a TZEMTransformer set to ttComboBox: opening, closing, picking a
 * row, losing the focus, and scrolling by drag and wheel. Toggling asks the list handler for its
 * entries, makes one selector per entry and starts a timer whose ticks move the height halfway to
 * its target. The tests call those ticks themselves through Run, so the exact heights can be
 * compared without waiting for real time. The expected numbers rest on rows 19 pixels high, which
 * is also the height of the closed field.
 */
#include "ui/framework/drop_down.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <memory>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/focus.h"
#include "ui/framework/form.h"
#include "ui/framework/module.h"
#include "ui/framework/panels.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

using T = TZEMTransformerType;

class DropDownTest : public testing::QtTest {
 protected:
  DropDownTest() { form_ = std::make_unique<TTaliq2DForm>(); }
  // The focus is dropped while the form and its fields still exist, because losing it can close an
  // open combo. Once the form is gone no transformer timer may be left, so each test also checks
  // for leaked animations.
  ~DropDownTest() override {
    FocusManager->UnFocus();
    form_.reset();
    EXPECT_TRUE(TransformerTimers().empty());
  }
  // The handler may be given a null list, so it makes one if needed, and it clears old entries so
  // that asking again does not double them. The form is the field's owner; the tests never delete
  // the field.
  TZEMTransformer* Combo(int entries) {
    auto* field = new TZEMTransformer(form_.get());
    field->SetWidth(200);
    field->SetType(T::ttComboBox);
    field->OnListRequest = [entries](std::unique_ptr<QStringList>& list) {
      if (!list) list = std::make_unique<QStringList>();
      list->clear();
      for (int i = 0; i < entries; ++i) list->push_back(QString("Row %1").arg(i));
    };
    return field;
  }
  // Runs the field's animation tick by tick; the heights seen.
  static std::vector<int> Run(TZEMTransformer* field) {
    std::vector<int> heights;
    // A null timer means the animation has ended. The cap of 50 ticks keeps an animation that
    // never settles from hanging the test.
    for (int i = 0; i < 50 && field->ExpandTimer() != nullptr; ++i) {
      field->ExpandCollapseView();
      heights.push_back(field->height());
    }
    return heights;
  }
  std::unique_ptr<TTaliq2DForm> form_;
};

// Half the distance is rounded to the even neighbour, and a result within one pixel of the target
// becomes the target. From 111 to 114 the half is 1.5, rounded to 2, which gives 113 and snaps to
// 114. From 20 to 19 the half rounds to 0, so without the snap the height would stay at 20 for
// good.
TEST(NextExpandHeightTest, HalvesTheDistanceWithHalvesToEven) {
  EXPECT_EQ(NextExpandHeight(19, 114), 67);    // 47.5 -> 48
  EXPECT_EQ(NextExpandHeight(109, 114), 111);  // 2.5 -> 2
  EXPECT_EQ(NextExpandHeight(111, 114), 114);  // 1.5 -> 2, snaps
  EXPECT_EQ(NextExpandHeight(114, 19), 66);
  EXPECT_EQ(NextExpandHeight(20, 19), 19);
  EXPECT_EQ(NextExpandHeight(19, 19), 19);
}

TEST_F(DropDownTest, OpensToSixRowsAtMostTickByTick) {
  TZEMTransformer* field = Combo(10);
  field->ToggleDrop(field->ArrowButton());
  EXPECT_TRUE(field->Dropped());
  EXPECT_EQ(FocusManager->Component(), field);
  ASSERT_EQ(field->Selectors().size(), 10u);
  // Ten rows would need 190 pixels, but the list stops at six: 6 * 19 = 114.
  EXPECT_EQ(field->NewHeight(), 114);
  EXPECT_FALSE(field->MiddleBleak()->isHidden());
  EXPECT_EQ(field->ExpandTimer()->interval(), 38);
  EXPECT_TRUE(field->ArrowButton()->RotationAnimation()->Running());
  EXPECT_FALSE(field->ArrowButton()->RotationAnimation()->Inverse());
  EXPECT_EQ(Run(field), (std::vector<int>{67, 91, 103, 109, 111, 114}));
  EXPECT_EQ(field->height(), 114);
  EXPECT_EQ(field->ExpandTimer(), nullptr);
  // Rows: alternating fills, 19 high, tags at their unscrolled Y.
  for (int i = 0; i < 10; ++i) {
    TTransformerItemSelector* row = field->Selectors()[i];
    EXPECT_EQ(row->ItemIndex(), i);
    EXPECT_EQ(row->GetText(), QString("Row %1").arg(i));
    EXPECT_EQ(row->Tag, 19 * i);
    EXPECT_EQ(row->y(), 19 * i);
    EXPECT_EQ(row->Fill(), i % 2 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF5, 0xF5, 0xF5));
  }
  // The range is the ten rows, 190 pixels, plus the height of one more row.
  EXPECT_EQ(field->ScrollBar()->Max(), 190 + 19);
}

TEST_F(DropDownTest, TwoEntriesOpenTo38AndChoosingARowClosesWithTheText) {
  TZEMTransformer* field = Combo(2);
  field->ToggleDrop(field);
  Run(field);
  EXPECT_EQ(field->height(), 38);
  // Calls the row's selection handler directly, with the row as its own sender, in place of a
  // click.
  field->Selectors()[1]->OnSelection(field->Selectors()[1]);
  EXPECT_EQ(field->GetText(), "Row 1");
  EXPECT_FALSE(field->Dropped());
  EXPECT_TRUE(field->MiddleBleak()->isHidden());
  EXPECT_TRUE(field->ArrowButton()->RotationAnimation()->Inverse());
  // Closing halves the way from 38 to 19: 9.5 rounds to 10 and gives 28, then 4.5 to 4, 2.5 to 2,
  // and 1.5 to 2, which reaches 20 and snaps to 19.
  EXPECT_EQ(Run(field), (std::vector<int>{28, 24, 22, 19}));
}

TEST_F(DropDownTest, AnEmptyListStaysClosedButMarkedDropped) {
  TZEMTransformer* field = Combo(0);
  field->ToggleDrop(field);
  EXPECT_TRUE(field->Dropped());
  EXPECT_EQ(field->height(), 19);
  EXPECT_FALSE(field->ArrowButton()->RotationAnimation()->Running());
  EXPECT_EQ(field->ExpandTimer(), nullptr);
  field->ToggleDrop(field);
  EXPECT_FALSE(field->Dropped());
  EXPECT_TRUE(field->ArrowButton()->RotationAnimation()->Inverse());
  // Closing starts the timer even though the height is already 19, so one tick is needed to end
  // it.
  EXPECT_EQ(Run(field), std::vector<int>{19});
}

TEST_F(DropDownTest, WithoutAListHandlerTheArrowOnlyFlipsDropped) {
  TZEMTransformer* field = Combo(3);
  field->OnListRequest = nullptr;
  field->ToggleDrop(field);
  EXPECT_TRUE(field->Dropped());
  EXPECT_EQ(field->ExpandTimer(), nullptr);
  EXPECT_FALSE(field->ArrowButton()->RotationAnimation()->Running());
}

TEST_F(DropDownTest, LosingTheFocusClosesAnOpenCombo) {
  TZEMTransformer* field = Combo(4);
  field->ToggleDrop(field);
  Run(field);
  FocusManager->UnFocus();
  EXPECT_FALSE(field->Dropped());
  Run(field);
  EXPECT_EQ(field->height(), 19);
}

// Change hands its text to the handler that takes a parameter and uses the first entry of the
// answer as the field's text. No selectors are made, so the closed field stays as it was.
TEST_F(DropDownTest, ChangeTakesTheFirstRowWithoutOpening) {
  TZEMTransformer* field = Combo(0);
  QString asked;
  field->OnListRequestWithParam = [&](const QString& p, std::unique_ptr<QStringList>& list) {
    asked = p;
    list = std::make_unique<QStringList>(QStringList{"alpha", "beta"});
  };
  field->Change("al");
  EXPECT_EQ(asked, "al");
  EXPECT_EQ(field->GetText(), "alpha");
  EXPECT_FALSE(field->Dropped());
  EXPECT_TRUE(field->Selectors().empty());
}

TEST_F(DropDownTest, RowsTurnGreyUnderTheMouseAndBack) {
  TZEMTransformer* field = Combo(3);
  field->ToggleDrop(field);
  Run(field);
  TTransformerItemSelector* row = field->Selectors()[1];
  row->SetMouseOver(true);
  EXPECT_EQ(row->Label()->palette().color(QPalette::WindowText), QColor(0xFF, 0xFF, 0xFF));
  row->SetMouseOver(false);
  EXPECT_EQ(row->Label()->palette().color(QPalette::WindowText), QColor(0xA5, 0xA5, 0xA5));
  EXPECT_EQ(row->Fill(), QColor(0xFF, 0xFF, 0xFF));
}

TEST_F(DropDownTest, DragScrollsTheRowsWithinTheBarsRange) {
  TZEMTransformer* field = Combo(10);
  field->ToggleDrop(field);
  Run(field);
  TTransformerArea* area = field->Vertical();
  field->InternalOnMouseDown(area, Qt::LeftButton, {}, 10, 5);
  field->InternalMouseMove(area, {}, 10, 35);  // down by 30: nothing above
  EXPECT_EQ(field->OffsetY(), 0);
  EXPECT_EQ(field->Selectors()[0]->y(), 0);
  // The distance counts from the press at 5, not from the last move: 5 - (-25) = 30. Counted from
  // the move to 35 it would be 60.
  field->InternalMouseMove(area, {}, 10, -25);  // up by 30
  EXPECT_EQ(field->OffsetY(), 30);
  EXPECT_EQ(field->Selectors()[2]->y(), 38 - 30);
  field->InternalOnMouseUp(area, Qt::LeftButton, {}, 10, -25);
  field->InternalMouseMove(area, {}, 10, -80);  // released: no drag
  EXPECT_EQ(field->OffsetY(), 30);
  bool handled = false;
  field->InternalMouseWheel(area, {}, -120, handled);
  // One wheel notch of 120 moves the list by 17 pixels, here from 30 to 47, and the opposite notch
  // takes it back.
  EXPECT_EQ(field->OffsetY(), 47);
  field->InternalMouseWheel(area, {}, 120, handled);
  EXPECT_EQ(field->OffsetY(), 30);
}

}  // namespace
}  // namespace taliq::ui

namespace taliq::ui {
namespace {

void Send(QWidget* target, QEvent::Type type, QPointF at) {
  // The held buttons differ from the button that caused the event: on a release the left button is
  // no longer down, so that set is empty.
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
  QCoreApplication::sendEvent(target, &event);
}

// Covers the same scrolling as the direct calls, but through Qt's event delivery to the content
// area. Dragging from 60 to 40 gives 20, and one wheel notch adds 17 to make 37.
TEST_F(DropDownTest, RealMouseEventsOnTheContentAreaDragTheList) {
  TZEMTransformer* field = Combo(10);
  field->ToggleDrop(field);
  Run(field);
  TTransformerArea* area = field->Vertical();
  Send(area, QEvent::MouseButtonPress, {20, 60});
  Send(area, QEvent::MouseMove, {20, 40});
  EXPECT_EQ(field->OffsetY(), 20);
  Send(area, QEvent::MouseButtonRelease, {20, 40});
  QWheelEvent wheel({20, 20}, area->mapToGlobal(QPointF(20, 20)), {}, {0, -120}, Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(area, &wheel);
  EXPECT_EQ(field->OffsetY(), 37);
}

}  // namespace
}  // namespace taliq::ui
