/*
 * Checks how check boxes and radio buttons change state, which events they raise and which skins
 * they show. Mouse input mostly goes straight to the internal handlers; one test sends a real Qt
 * event to cover the path before them. Check boxes act on the press, radio buttons on the release.
 * The radio tests log events from all their buttons into the one list events_, so the order
 * between buttons can be checked too.
 */
#include "ui/framework/check_box.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/animation.h"
#include "ui/framework/html_text.h"
#include "ui/framework/skin_images.h"

namespace taliq::ui {
namespace {

class CheckBoxTest : public testing::QtTest {
 protected:
  QWidget frame_;
  std::vector<std::string> events_;
};

// The handler passes on the object that was pressed, so the senders differ: first the check mark,
// then the box itself. The right press between them changes nothing and adds no sender.
TEST_F(CheckBoxTest, LeftPressTogglesAndRaisesOnChangeOnceWithThePressedObject) {
  auto* box = new TZEMCheckBox(&frame_);
  box->SetStyle(TCheckBoxStyle::cbsBlack);
  std::vector<QObject*> senders;
  box->OnChange = [&](QObject* sender) { senders.push_back(sender); };
  box->InternalOnMouseDown(box->Checker(), Qt::LeftButton, {}, 1, 1);
  EXPECT_TRUE(box->isChecked());
  EXPECT_FALSE(box->Checker()->isHidden());
  box->InternalOnMouseDown(box, Qt::RightButton, {}, 30, 2);
  EXPECT_TRUE(box->isChecked());
  box->InternalOnMouseDown(box, Qt::LeftButton, {}, 30, 2);
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(box->Checker()->isHidden());
  EXPECT_EQ(senders, (std::vector<QObject*>{box->Checker(), box}));
}

TEST_F(CheckBoxTest, RealMousePressOnTheCaptionAreaToggles) {
  auto* box = new TZEMCheckBox(&frame_);
  box->SetText("Remember me");
  frame_.resize(300, 40);
  frame_.show();
  int changes = 0;
  box->OnChange = [&](QObject*) { ++changes; };
  // Three pixels inside the right edge, which lies over the caption and away from the square at
  // the left.
  const QPointF at(box->width() - 3, 5);
  QMouseEvent press(QEvent::MouseButtonPress, at, box->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, {});
  QCoreApplication::sendEvent(box, &press);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(changes, 1);
}

TEST_F(CheckBoxTest, SetCheckedRaisesNoEventAndLoadsTheStyle) {
  auto* box = new TZEMCheckBox(&frame_);
  int changes = 0;
  box->OnChange = [&](QObject*) { ++changes; };
  box->SetChecked(true);
  EXPECT_EQ(changes, 0);
  // White is the style in use when none was set; its skins are loaded by the time the box is
  // checked.
  EXPECT_EQ(box->Checker()->Bitmap(), LoadSkin("app_checkbox_checked_white"));
  EXPECT_EQ(box->Box()->Bitmap(), LoadSkin("app_checkbox_empty_white"));
  box->SetStyle(TCheckBoxStyle::cbsBlack);
  EXPECT_EQ(box->Box()->Bitmap(), LoadSkin("app_checkbox_empty_black"));
}

TEST_F(CheckBoxTest, CaptionKeepsItsMarkupAndSizesTheBox) {
  auto* box = new TZEMCheckBox(&frame_);
  box->SetText("Send <b>reports</b>");
  EXPECT_EQ(box->GetText(), "<font color=\"#A5A5A5\">Send <b>reports</b></font>");
  const double w = box->Caption()->GetTextWidth();
  // The caption's width covers the whole text, so it must exceed that of its first word.
  EXPECT_GT(w, QFontMetricsF(CaptionFont()).horizontalAdvance("Send"));
  // The box adds 20 pixels to the caption and rounds up. Taking off 1e-6 keeps a floating-point
  // excess from costing a pixel: 100.0000001 gives 100, not 101.
  EXPECT_EQ(box->width(), std::ceil(w + 20 - 1e-6));
  box->SetFontColor("#FFFFFF");
  // A new colour wraps the plain text again, so the bold tags are gone afterwards.
  EXPECT_EQ(box->GetText(), "<font color=\"#FFFFFF\">Send reports</font>");
}

class RadioTest : public CheckBoxTest {
 protected:
  // The name is captured by value because the callbacks outlive the argument.
  TZEMRadioButton* Make(QWidget* parent, const std::string& name) {
    auto* radio = new TZEMRadioButton(parent);
    radio->OnChecked = [this, name](QObject*) { events_.push_back(name + " checked"); };
    radio->OnUnchecked = [this, name](QObject*) { events_.push_back(name + " unchecked"); };
    return radio;
  }
};

TEST_F(RadioTest, ClickingTheUncheckedButtonMovesTheSelection) {
  TZEMRadioButton* a = Make(&frame_, "a");
  TZEMRadioButton* b = Make(&frame_, "b");
  // Selecting from code raises no event, which is why the list below has no "a checked".
  a->SetChecked(true);
  b->InternalOnMouseUp(b->Box(), Qt::LeftButton, {}, 2, 2);
  EXPECT_FALSE(a->isChecked());
  EXPECT_TRUE(b->isChecked());
  // The old button is cleared before the new one reports, so a handler of "b checked" finds a
  // single selection.
  EXPECT_EQ(events_, (std::vector<std::string>{"a unchecked", "b checked"}));
  events_.clear();
  b->InternalOnMouseUp(b, Qt::RightButton, {}, 2, 2);
  EXPECT_TRUE(b->isChecked());
  EXPECT_TRUE(events_.empty());
}

// No other radio button shares lone's parent, so the search climbs to frame_ and finds outer
// there. The button called other sits inside a sibling widget, not directly in frame_, and keeps
// its selection.
TEST_F(RadioTest, GroupIsFoundUpTheParentChain) {
  QWidget* inner = new QWidget(&frame_);
  TZEMRadioButton* lone = Make(inner, "lone");
  TZEMRadioButton* outer = Make(&frame_, "outer");
  TZEMRadioButton* other_group = Make(new QWidget(&frame_), "other");
  outer->SetChecked(true);
  other_group->SetChecked(true);
  lone->InternalOnMouseUp(lone, Qt::LeftButton, {}, 2, 2);
  EXPECT_TRUE(lone->isChecked());
  EXPECT_FALSE(outer->isChecked());
  EXPECT_TRUE(other_group->isChecked());
  EXPECT_EQ(events_, (std::vector<std::string>{"outer unchecked", "lone checked"}));
}

// A button without a group can still be selected. Clearing it from code raises no OnUnchecked, so
// the list holds just the two clicks.
TEST_F(RadioTest, AloneAndAfterSetCheckedFalse) {
  QWidget solo_parent;
  TZEMRadioButton* solo = Make(&solo_parent, "solo");
  solo->InternalOnMouseUp(solo->Checker(), Qt::LeftButton, {}, 2, 2);
  EXPECT_TRUE(solo->isChecked());
  solo->SetChecked(false);
  EXPECT_FALSE(solo->isChecked());
  EXPECT_TRUE(solo->Checker()->isHidden());
  solo->InternalOnMouseUp(solo, Qt::LeftButton, {}, 2, 2);
  EXPECT_TRUE(solo->isChecked());
  EXPECT_EQ(events_, (std::vector<std::string>{"solo checked", "solo checked"}));
}

TEST_F(RadioTest, HoverCrossFadesToTheHoverSkin) {
  TZEMRadioButton* r = Make(&frame_, "r");
  r->SetStyle(TCheckBoxStyle::cbsWhite);
  // The hover belongs to the inner box image, not to the radio button as a whole.
  r->Box()->SetMouseOver(true);
  TBitmapAnimation* fade = r->HoverAnimation();
  ASSERT_TRUE(fade->Running());
  // 200 ms is the end of the fade, where the bitmap must equal the hover skin exactly, not a mix.
  fade->setCurrentTime(200);
  EXPECT_EQ(r->Box()->Bitmap(), LoadSkin("app_radiobutton_empty_hover_white"));
  r->Box()->SetMouseOver(false);
  fade->setCurrentTime(200);
  EXPECT_EQ(r->Box()->Bitmap(), LoadSkin("app_radiobutton_empty_white"));
}

}  // namespace
}  // namespace taliq::ui
