/*
 * Checks how windows, their controls and the shared focus manager keep in step: registration,
 * switching the current window, size limits, the shadow frame, focus, hints, link highlighting and
 * skin images. A registered window has an index in FocusManager and a list of its controls;
 * showing it makes it current and disables the controls of the one before, and hiding it reverses
 * that. FocusManager, HintBubble and LinkHighlightTime are globals shared by the tests, so
 * positions are looked up through the manager and the time is set before it matters.
 */
#include "ui/framework/form.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/control.h"
#include "ui/framework/focus.h"
#include "ui/framework/hint.h"
#include "ui/framework/label.h"
#include "ui/framework/module.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/window_registry.h"

namespace taliq::ui {
namespace {

// Gives each test two registered windows. Neither is current until a test says so, which is why
// the switching tests call SetCurrentForm first.
class FormTest : public testing::QtTest {
 protected:
  // Windows made by a test: A then B, registered in that order after any
  // window that already exists.
  std::unique_ptr<TTaliq2DForm> a_ = std::make_unique<TTaliq2DForm>();
  // Members are built in the order they are declared and destroyed in reverse, so this window
  // registers after a_ and goes away before it.
  std::unique_ptr<TTaliq2DForm> b_ = std::make_unique<TTaliq2DForm>();

  // Asks for the index at each use, since windows that existed earlier shift the numbers; -1 means
  // the window is not registered.
  int32_t IndexOf(TTaliq2DForm* form) { return FocusManager->FindForm(form); }
};

// The bubble lives as long as some registered window does: it survives the loss of a_ and goes
// with b_. The focus manager outlives them both, so it can still be asked whether it has forms.
TEST_F(FormTest, FirstWindowMakesTheSingletonsAndTheLastFreesTheBubble) {
  ASSERT_NE(FocusManager, nullptr);
  ASSERT_NE(HintBubble, nullptr);
  EXPECT_EQ(a_->PreviousFormIndex(), -1);
  EXPECT_EQ(a_->GarbageCount, 15);
  a_.reset();
  EXPECT_NE(HintBubble, nullptr);
  b_.reset();
  EXPECT_EQ(HintBubble, nullptr);
  EXPECT_FALSE(FocusManager->HasForms());
  // A new first window makes a new bubble; the manager stays.
  TTaliq2DForm again;
  EXPECT_NE(HintBubble, nullptr);
}

// The tag picks the constructor that skips registration, so there is no control list at all:
// callers get a null pointer, not an empty list.
TEST_F(FormTest, CreateNewWindowsAreNotRegistered) {
  TTaliq2DForm plain{TTaliq2DForm::CreateNewTag{}};
  EXPECT_FALSE(plain.Registered());
  EXPECT_EQ(plain.FormsComponents(), nullptr);
  EXPECT_EQ(FocusManager->FindForm(&plain), -1);
}

TEST_F(FormTest, ShowingAWindowDisablesTheCurrentOneAndHidingGivesItBack) {
  auto* enabled = new TZEMLabel(a_.get());
  enabled->SetParentInternal(a_.get());
  auto* disabled_by_code = new TZEMLabel(a_.get());
  disabled_by_code->SetParentInternal(a_.get());
  // Disabled before the switch, so that hiding b_ has something it must not enable.
  disabled_by_code->setEnabled(false);
  ASSERT_EQ(a_->FormsComponents()->size(), 2u);

  FocusManager->SetCurrentForm(IndexOf(a_.get()));
  b_->Show();
  EXPECT_EQ(FocusManager->CurrentForm(), IndexOf(b_.get()));
  EXPECT_EQ(b_->PreviousFormIndex(), IndexOf(a_.get()));
  EXPECT_FALSE(enabled->isEnabled());
  EXPECT_FALSE(disabled_by_code->isEnabled());

  b_->Hide();
  EXPECT_EQ(FocusManager->CurrentForm(), IndexOf(a_.get()));
  EXPECT_TRUE(enabled->isEnabled());
  // Giving the window back enables just what the switch had disabled. Enabling the whole list
  // would wrongly wake this label.
  EXPECT_FALSE(disabled_by_code->isEnabled());
  // The index of the previous window is kept after hiding; it is not reset to -1.
  EXPECT_EQ(b_->PreviousFormIndex(), IndexOf(a_.get()));
}

TEST_F(FormTest, ShowingTheCurrentOrASpecialWindowChangesNothing) {
  auto* control = new TZEMLabel(a_.get());
  control->SetParentInternal(a_.get());
  FocusManager->SetCurrentForm(IndexOf(a_.get()));
  a_->Show();
  EXPECT_EQ(FocusManager->CurrentForm(), IndexOf(a_.get()));
  EXPECT_EQ(a_->PreviousFormIndex(), -1);

  // A window held in the CallForm slot is special: showing it does not make it current, disable
  // the other window's controls or record a previous window. The slot is global, so it is cleared
  // right after the call.
  Windows().CallForm.Set(b_.get());
  b_->Show();
  Windows().CallForm.Clear();
  EXPECT_EQ(FocusManager->CurrentForm(), IndexOf(a_.get()));
  EXPECT_TRUE(control->isEnabled());
  EXPECT_EQ(b_->PreviousFormIndex(), -1);
  // Hiding a window that never switched leaves the manager alone.
  b_->Hide();
  EXPECT_EQ(FocusManager->CurrentForm(), IndexOf(a_.get()));
}

TEST_F(FormTest, ControlsJoinAndLeaveTheListOfTheirWindow) {
  auto* label = new TZEMLabel();
  label->SetParentInternal(a_.get());
  EXPECT_EQ(a_->FormsComponents()->size(), 1u);
  // Parenting to another window takes the control off the old list and puts it on the new one, so
  // it is never counted in both.
  label->SetParentInternal(b_.get());
  EXPECT_TRUE(a_->FormsComponents()->empty());
  EXPECT_EQ(b_->FormsComponents()->size(), 1u);
  EXPECT_EQ(FocusManager->FindForm(label), IndexOf(b_.get()));
  delete label;
  EXPECT_TRUE(b_->FormsComponents()->empty());
  // A control parented outside any window joins nothing.
  QWidget loose;
  TZEMLabel outside;
  outside.SetParentInternal(&loose);
  EXPECT_EQ(FocusManager->FindForm(&outside), -1);
  EXPECT_EQ(FocusManager->FindForm(nullptr), -1);
  outside.SetParentInternal(nullptr);
}

// Limits that a case does not name keep their defaults, which leave the asked rectangle as it is,
// as the first case shows.
struct BoundsCase {
  TFormConstraints limits;
  QRect asked;
  QRect expected;
};

// The minimum is applied before the maximum, so the maximum wins when they conflict: a width of
// 100 with minimum 400 and maximum 300 ends at 300. A negative minimum is no limit, so a left of
// -20 stays put although MinLeft is -5.
TEST_F(FormTest, SetBoundsAppliesTheConstraints) {
  const BoundsCase cases[] = {
      {{}, {10, 20, 300, 200}, {10, 20, 300, 200}},
      {{.MaxWidth = 300, .MinWidth = 400}, {0, 0, 100, 100}, {0, 0, 300, 100}},
      {{.MaxHeight = 150, .MinHeight = 120}, {0, 0, 100, 100}, {0, 0, 100, 120}},
      {{.MaxHeight = 150}, {0, 0, 100, 500}, {0, 0, 100, 150}},
      {{.MaxLeft = 50, .MinTop = 30}, {80, 10, 100, 100}, {50, 30, 100, 100}},
      {{.MinLeft = -5, .MinWidth = 0}, {-20, 0, 10, 10}, {-20, 0, 10, 10}},
      {{.MaxTop = 40, .MinLeft = 60}, {0, 90, 100, 100}, {60, 40, 100, 100}},
  };
  for (const BoundsCase& c : cases) {
    // Replaces the whole set of limits, so nothing carries over from the case before.
    a_->Constraints() = c.limits;
    a_->SetBounds(c.asked.x(), c.asked.y(), c.asked.width(), c.asked.height());
    EXPECT_EQ(a_->geometry(), c.expected) << c.asked.x() << "," << c.asked.width();
  }
}

TEST_F(FormTest, ShadowFrameIsMadeOnRequestAndLaidOnTheEdges) {
  EXPECT_EQ(a_->ShadowOpacity(), 0.0);
  a_->ShowShadow();
  // Asking for the shadow has no effect until the window is told that one is available.
  EXPECT_TRUE(a_->ShadowPieces().empty());
  a_->SetShadowAvailable(true);
  a_->resize(400, 300);
  a_->RealignShadow();
  const auto pieces = a_->ShadowPieces();
  ASSERT_EQ(pieces.size(), 8u);
  // Four 50 pixel corners come first, then the left, right, top and bottom strips, each 25 thick.
  // The strips fill what the corners leave: in a 400 by 300 window the right one starts at 400 -
  // 25 = 375 and is 300 - 2 * 50 = 200 high.
  const QRect expected[] = {{0, 0, 50, 50},     {350, 0, 50, 50},  {0, 250, 50, 50},
                            {350, 250, 50, 50}, {0, 50, 25, 200},  {375, 50, 25, 200},
                            {50, 0, 300, 25},   {50, 275, 300, 25}};
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i]->geometry(), expected[i]) << i;
    EXPECT_FALSE(pieces[i]->Visible());
    // The pieces lie over the window's edges, so they must not take the mouse from what is below.
    EXPECT_FALSE(pieces[i]->HitTest());
  }
  a_->SetShadowOpacity(0.5);
  EXPECT_EQ(a_->ShadowOpacity(), 0.5);
  a_->ShowShadow();
  for (TImage2D* piece : pieces) EXPECT_TRUE(piece->Visible());
}

TEST_F(FormTest, FocusMovesAndButtonsShowTheirDarkFace) {
  auto* button = new TZEMButton(a_.get());
  button->SetParentInternal(a_.get());
  button->SetStyle("blue");
  button->SetText("Ok");
  auto* label = new TZEMLabel(a_.get());
  label->SetParentInternal(a_.get());
  FocusManager->Focus(button);
  EXPECT_EQ(FocusManager->Component(), button);
  EXPECT_EQ(button->Face()->Bitmap(), button->DarkCached());
  // The manager names the button as its component, yet the button's own Focused stays false; its
  // dark face is what shows the focus. A label does report true.
  EXPECT_FALSE(button->Focused());
  FocusManager->Focus(label);
  EXPECT_EQ(button->Face()->Bitmap(), button->LightCached());
  EXPECT_TRUE(label->Focused());
  // Pressing a control that can take the focus drops another's focus; a
  // label cannot, so pressing it keeps the focus where it is.
  FocusManager->Focus(button);
  label->InternalOnMouseDown(label, Qt::LeftButton, {}, 0, 0);
  EXPECT_EQ(FocusManager->Component(), button);
  auto* other = new TZEMButton(a_.get());
  // The pressed button does not take the focus itself; the old focus is dropped and nothing has
  // it.
  other->InternalOnMouseDown(other, Qt::LeftButton, {}, 0, 0);
  EXPECT_EQ(FocusManager->Component(), nullptr);
  // A focused control that is destroyed leaves no dangling focus.
  FocusManager->Focus(other);
  delete other;
  EXPECT_EQ(FocusManager->Component(), nullptr);
}

// An input field as the focus manager sees it.
class FakeField : public TTaliq2DControl {
 public:
  using TTaliq2DControl::TTaliq2DControl;
  bool IsInputField() const override { return true; }
  void InternalOnExit(QObject*) override { ++exits; }
  // Keeps the sender as well as the count, so a test can tell who ended the delayed focus.
  bool InternalDelayedFocusFinished(QObject* sender) override {
    ++delayed;
    delayed_sender = sender;
    return true;
  }
  void InternalHidePrompt() override { ++prompts_hidden; }
  int exits = 0;
  int delayed = 0;
  QObject* delayed_sender = nullptr;
  int prompts_hidden = 0;
};

TEST_F(FormTest, WindowStateIsASetBesideTheApplicationState) {
  EXPECT_TRUE(a_->WindowState.Empty());
  EXPECT_EQ(a_->State, TApplicationState::None);
  a_->WindowState.Include(TApplicationStates::msMaximized);
  a_->WindowState.Include(TApplicationStates::msFullScreen);
  EXPECT_TRUE(a_->WindowState.Has(TApplicationStates::msMaximized));
  EXPECT_TRUE(a_->WindowState.Has(TApplicationStates::msFullScreen));
  a_->WindowState.Exclude(TApplicationStates::msMaximized);
  EXPECT_FALSE(a_->WindowState.Has(TApplicationStates::msMaximized));
  // Full screen stays when maximized is taken out, so the two states can hold at once and neither
  // replaces the other.
  EXPECT_TRUE(a_->WindowState.Has(TApplicationStates::msFullScreen));
  EXPECT_FALSE(a_->WindowState.Empty());
  a_->WindowState.Exclude(TApplicationStates::msFullScreen);
  EXPECT_EQ(a_->WindowState, TApplicationStateSet());
}

TEST_F(FormTest, PendingDelayedFocusEndsWithoutUnfocusingTheField) {
  auto* field = new FakeField(a_.get());
  auto* other = new FakeField(a_.get());
  FocusManager->Focus(field);
  EXPECT_EQ(field->prompts_hidden, 1);
  // A running timer is what marks the focus as pending. A minute is far longer than the test
  // takes, so it cannot fire by itself.
  FocusManager->FocusTimer().start(60000);
  FocusManager->Focus(other);
  // While the focus is pending the old field gets the delayed-finish call in place of the exit
  // call, and the timer is stopped.
  EXPECT_EQ(field->delayed, 1);
  // The pending field hears it from the focus manager.
  EXPECT_EQ(field->delayed_sender, FocusManager);
  EXPECT_EQ(field->exits, 0);
  EXPECT_FALSE(FocusManager->FocusTimer().isActive());
  EXPECT_EQ(FocusManager->Component(), other);
  // Without a pending focus the field is told it lost the focus.
  FocusManager->Focus(field);
  // The timer no longer runs, so this change of focus takes the ordinary path and calls the exit
  // handler.
  EXPECT_EQ(other->exits, 1);
  UnFocus();
  EXPECT_EQ(field->exits, 1);
  EXPECT_EQ(FocusManager->Component(), nullptr);
}

// Each handler notes whether the bubble is visible at the moment it runs. An enter handler can
// therefore rely on the hint being up, and a leave handler still finds it there.
TEST_F(FormTest, ImageButtonEnterFollowsTheHintAndLeavePrecedesIt) {
  auto* button = new TZEMAdvancedButton(a_.get());
  button->SetParentInternal(a_.get());
  button->SetHint(TZEMHintStyle::hsBottom, "tip");
  std::vector<std::string> order;
  button->OnMouseEnter = [&](QObject*) {
    order.push_back(HintBubble->Visible() ? "enter after show" : "enter before show");
  };
  button->OnMouseLeave = [&](QObject*) {
    order.push_back(HintBubble->Visible() ? "leave before hide" : "leave after hide");
  };
  button->RealImage()->SetMouseOver(true);
  button->RealImage()->SetMouseOver(false);
  EXPECT_EQ(order, (std::vector<std::string>{"enter after show", "leave before hide"}));
  EXPECT_FALSE(HintBubble->Visible());
}

// A sidebar link for the highlight: a caption whose boldness is recorded.
class FakeLink : public T2DLinkBase {
 public:
  explicit FakeLink(QWidget* owner) : T2DLinkBase(owner) {}
  QString GetText() const override { return text; }
  void SetText(const QString& value) override {
    text = value;
    // Counts how often the caption is set, which stands for laying the link out again.
    ++layouts;
  }
  void SetCaptionBold(bool value) override { bold = value; }
  QString text = "Files";
  bool bold = false;
  int layouts = 0;
};

// A link matches when its TagString is part of the path. Highlighting makes it bold, swaps its
// normal and hover images and stores the full path as its tag, so "/Files" becomes
// "/Files/photos". Moving the highlight away swaps the images back.
TEST_F(FormTest, ResetLinkHighlightsTheLinkOfThePathShown) {
  auto* music = new FakeLink(a_.get());
  music->TagString = "/Music";
  music->SetImage("app_checkbox_empty_black");
  music->SetHover("app_checkbox_checked_black");
  auto* files = new FakeLink(a_.get());
  files->TagString = "/Files";
  files->SetImage("app_radiobutton_empty_black");
  files->SetHover("app_radiobutton_checked_black");

  // Puts the last highlight far in the past, so the 500 ms wait does not swallow the first call.
  LinkHighlightTime = 0;
  a_->ResetLink("/Files/photos");
  EXPECT_EQ(a_->GlobalLink, files);
  EXPECT_TRUE(files->bold);
  EXPECT_EQ(files->TagString, "/Files/photos");
  EXPECT_EQ(files->GetImage(), "app_radiobutton_checked_black");
  EXPECT_EQ(files->GetHover(), "app_radiobutton_empty_black");
  EXPECT_EQ(files->layouts, 1);

  // Within 500 ms nothing happens, whatever the path.
  a_->ResetLink("/Music");
  EXPECT_EQ(a_->GlobalLink, files);

  // Later, a path that still contains the tag keeps the highlight.
  LinkHighlightTime = TickCount() - 1000;
  a_->ResetLink("/Files/photos/2024");
  EXPECT_EQ(a_->GlobalLink, files);
  // Another path moves it.
  a_->ResetLink("/Music/jazz");
  // This call follows the last one at once and still works, so keeping a highlight does not
  // restart the 500 ms wait.
  EXPECT_EQ(a_->GlobalLink, music);
  EXPECT_FALSE(files->bold);
  EXPECT_EQ(files->GetImage(), "app_radiobutton_empty_black");
  EXPECT_TRUE(music->bold);

  // A highlighted link that is destroyed does not block later highlights.
  delete music;
  // Moving the highlight did restart the wait, so the time is set back again instead of sleeping.
  LinkHighlightTime = TickCount() - 1000;
  a_->ResetLink("/Files/photos/x");
  EXPECT_EQ(a_->GlobalLink, files);
}

TEST_F(FormTest, UnknownSkinRaises) {
  EXPECT_THROW(LoadSkin("no_such_skin"), EResNotFound);
  TImage2D image;
  // A missing image raises the same error as a missing skin, and the same TImage2D can still be
  // given a valid image afterwards.
  EXPECT_THROW(UpdateImage(&image, "btn_purple_light"), EResNotFound);
  EXPECT_NO_THROW(UpdateImage(&image, "btn_blue_light"));
  EXPECT_EQ(image.Bitmap().size(), QSize(1, 33));
}

}  // namespace
}  // namespace taliq::ui
