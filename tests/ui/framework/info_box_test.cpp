// The message-box service and its window, offscreen: button positions and
// answers (pressed from a timer inside the nested loop), check-box results,
// the narrowing of long descriptions, sizes, sounds, boxes that are never
// shown, the window buttons and the window's own frame layout. Grabs of
// each box kind are left as PNGs in the build folder.
#include "ui/framework/info_box.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMouseEvent>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/resource_store.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/compositing.h"
#include "ui/framework/check_box.h"
#include "ui/framework/dialog_styler_drag.h"
#include "ui/framework/form.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/scene.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/taliq_audio.h"
#include "ui/framework/window_registry.h"

namespace taliq::ui {
namespace {

// The table pins how empty entries are treated. One separator at the very end adds no entry, so
// "Yes,No," gives two, while an empty entry in the middle is kept. That end is judged before
// trimming: in "Ok, " a space follows the comma, so a second entry remains and trims to "". By the
// same rule "," gives one empty entry and "" gives none.
TEST(InfoBoxLists, SplitsAndTrims) {
  struct Case {
    const char* list;
    QStringList captions;
  };
  const Case cases[] = {
      {"Yes,No", {"Yes", "No"}},
      {"  Yes , No  ", {"Yes", "No"}},
      {"Yes,No,", {"Yes", "No"}},
      {"Yes,,No", {"Yes", "", "No"}},
      {"Ok", {"Ok"}},
      {"", {}},
      {",", {""}},
      {"Ok, ", {"Ok", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitInfoBoxList(c.list, ','), c.captions) << c.list;
  EXPECT_EQ(SplitInfoBoxList(" Never ask again | Remember|", '|'),
            (QStringList{"Never ask again", "Remember"}));
}

TEST(InfoBoxLists, TitlesAndIcons) {
  EXPECT_EQ(InfoBoxTitle(TMessageDialogType::mtNone), "Information");
  EXPECT_EQ(InfoBoxTitle(TMessageDialogType::mtTaliq), "Information");
  EXPECT_EQ(InfoBoxTitle(TMessageDialogType::mtQuestion), "Confirmation");
  EXPECT_EQ(InfoBoxTitle(TMessageDialogType::mtWarning), "Warning");
  EXPECT_EQ(InfoBoxTitle(TMessageDialogType::mtError), "Error");
  EXPECT_EQ(InfoBoxIconFolder(TMessageDialogType::mtNone), "");
  EXPECT_EQ(InfoBoxIconFolder(TMessageDialogType::mtQuestion), "question128");
}

// Stands in for the real media player and logs one entry for each sound opened, so a test can
// count sounds by the size of the vector. The vector is a local of the test body and is gone
// before the fixture's destructor calls FreeInterfaceSoundPlayer, so closing or destroying the
// player must not touch it.
class RecordingPlayer : public IInterfaceMediaPlayer {
 public:
  explicit RecordingPlayer(std::vector<std::string>& opened) : opened_(opened) {}
  void OpenMovie(const std::string&, bool, bool) override {
    // An entry is added even when TaliqAudio is null, so the count stays right whatever the stream
    // holds.
    opened_.push_back(TaliqAudio ? TaliqAudio->Stream() : "");
  }
  void CloseMovie() override {}
  bool Playing() const override { return false; }
  void Seek(double) override {}

 private:
  std::vector<std::string>& opened_;
};

// Gives each test a fresh form, published through the global InfoBoxForm that the manager works
// on, and a parent window to open boxes over. MessageDialog blocks in a nested loop until the box
// is answered, so a test first arms WhenShown with what the user would do and then makes the call.
class InfoBoxTest : public testing::QtTest {
 protected:
  InfoBoxTest() {
    form_ = std::make_unique<TInfoBoxForm>();
    InfoBoxForm = form_.get();
    // SizesAndCentring works out the expected box position from these numbers.
    parent_.SetBounds(100, 80, 800, 600);
    InfoBoxDialogType = TMessageDialogType::mtNone;
  }
  // The body runs before the members are destroyed, so the global pointer is cleared while the
  // form still exists. The hooks must go too: they hold references to locals of a test body that
  // has already ended.
  ~InfoBoxTest() override {
    InfoBoxForm = nullptr;
    InfoBoxSettingReader = nullptr;
    InfoBoxDialogType = TMessageDialogType::mtNone;
    FreeInterfaceSoundPlayer();
    MakeInterfaceMediaPlayer = nullptr;
    SoundCardAvailable = nullptr;
    CurrentApplicationID = 0;
  }

  TInfoBoxManager& manager() { return InfoBoxManager(); }

  // Runs `action` from a timer once the box is on screen; a box that never
  // shows is closed after a while so that no test hangs.
  void WhenShown(std::function<void()> action) {
    // Both timers are children of the form, so they end with it even if a test leaves early.
    auto* poll = new QTimer(form_.get());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [this, poll, action] {
      // Both conditions are needed: the window has to be on screen and the manager has to be
      // waiting, or a press could come before there is a wait to end.
      if (!form_->isVisible() || !manager().Showing()) return;
      // Stopped before the action runs, because an action may itself ask for another box.
      // deleteLater puts off the deletion until control is back in the event loop, so the lambda
      // being run is not destroyed under itself.
      poll->stop();
      poll->deleteLater();
      action();
    });
    poll->start();
    QTimer::singleShot(8000, form_.get(), [this] {
      if (!form_->ResponseAvailable) {
        ADD_FAILURE() << "the box was not answered";
        // The right window button ends the wait with -1, so the blocked MessageDialog call returns
        // and the test goes on to report its failure.
        form_->ApplicationButtonClick(form_->RightCloseButtonHolder());
      }
    });
  }

  // Calls the click handler directly, with the button itself as sender, and sends no mouse events.
  // The index counts from 0 in the order of the caption list, and at() throws for an index outside
  // it.
  void Press(size_t index) {
    TZEMButton* button = manager().Buttons().at(index);
    button->OnClick(button);
  }

  // A grab of the box as it stands, left in the build folder.
  void SaveGrab(const QString& name) {
    // The pictures go one folder above the one that holds the test program. grab() renders the
    // widget into a pixmap, so it works without a real screen.
    const QString dir = QCoreApplication::applicationDirPath() + "/..";
    form_->grab().save(dir + "/ui_framework_info_box_" + name + ".png");
  }

  // Members are destroyed in reverse order: the form and its timers go first, the parent window
  // after them.
  TTaliq2DForm parent_;
  std::unique_ptr<TInfoBoxForm> form_;
};

TEST_F(InfoBoxTest, YesNoPositionsAndAnswer) {
  QRect buttons[2];
  int frame_width = 0;
  int frame_height = 0;
  // The geometry is copied while the box is open, then the second button is pressed. Index 1 of
  // "Yes,No" is therefore the answer expected below.
  WhenShown([&] {
    buttons[0] = manager().Buttons()[0]->geometry();
    buttons[1] = manager().Buttons()[1]->geometry();
    frame_width = form_->ContentFrame()->width();
    frame_height = form_->ContentFrame()->height();
    Press(1);
  });
  const int32_t answer = manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion,
                                                 "Delete the file?", "Yes,No", 0);
  EXPECT_EQ(answer, 1);
  EXPECT_FALSE(manager().Showing());
  EXPECT_FALSE(form_->isVisible());
  // The first button starts 8 pixels from the left of the frame and the last one ends 2 pixels
  // before its right edge. In a frame 250 wide the second, 70 wide, would start at 250 - 2 - 70 =
  // 178.
  EXPECT_EQ(buttons[0].x(), 8);
  EXPECT_EQ(buttons[1].x(), frame_width - 2 - 70);
  EXPECT_EQ(buttons[0].y(), static_cast<int>(std::nearbyint(frame_height - 32.0)));
  EXPECT_EQ(buttons[0].width(), 70);
  EXPECT_EQ(manager().Buttons()[0]->Text(), "Yes");
  EXPECT_EQ(manager().Buttons()[1]->Text(), "No");
  // Two buttons: the icon at (8, 8), 64 x 64, the text beside it.
  EXPECT_EQ(form_->IconLayout()->geometry(), QRect(8, 8, 64, 64));
  EXPECT_EQ(form_->Description()->x(), 80);
  EXPECT_EQ(form_->Description()->y(), 8);

  WhenShown([&] { Press(0); });
  // The last argument is 1 here but the first button is pressed: the answer follows the press, not
  // that argument.
  EXPECT_EQ(manager().MessageDialog(&parent_, "Title", "Again?", "Yes,No", 1), 0);
  // ModalResult is not the answer: the press on button 0 returned 0 and yet leaves 1 here.
  EXPECT_EQ(form_->ModalResult, 1);
}

TEST_F(InfoBoxTest, AFailureWhileABoxIsBuiltGetsNoBoxOfItsOwn) {
  int32_t nested = 0;
  // The setting is read while the outer error box is still being put together, which makes the
  // reader a way to ask for a second box at that moment. The inner call must return at once with
  // kInfoBoxNoAnswer and leave the outer text and its single button as they are.
  InfoBoxSettingReader = [&](const std::string&) {
    nested = manager().MessageDialog(&parent_, "Nested", "inner", "Ok", 0);
    return false;
  };
  WhenShown([&] { Press(0); });
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtError, "outer", "Ok", 0), 0);
  EXPECT_EQ(nested, kInfoBoxNoAnswer);
  EXPECT_EQ(form_->Description()->GetText(), "outer");
  EXPECT_EQ(manager().Buttons().size(), 1u);
}

TEST_F(InfoBoxTest, ErrorHookShowsTheErrorBoxOverTheMainWindowOnce) {
  const auto saved = ShowErrorBox;
  // Cleared first, so that the assertion on the hook can hold only if StartFramework installs one.
  // The saved value goes back before that assertion, which may leave the test early.
  ShowErrorBox = nullptr;
  StartFramework();
  const auto hook = ShowErrorBox;
  ShowErrorBox = saved;
  ASSERT_TRUE(hook);
  // Without a main window (the setup program) nothing is shown.
  hook("Missing \"sprite1.png\"");
  EXPECT_FALSE(form_->isVisible());

  // Registers the fixture's window as the main window, which the hook needs as a parent. It is
  // taken out again after the call because parent_ ends with the fixture.
  Windows().FilesForm.Set(&parent_);
  QString shown;
  bool nested_returned = false;
  WhenShown([&] {
    shown = form_->Description()->GetText();
    hook("A second failure");  // no second box while one is open
    nested_returned = true;
    EXPECT_EQ(form_->Description()->GetText(), shown);
    Press(0);
  });
  // Blocks until the action presses the button, so the text captured there is ready for the checks
  // below.
  hook("Missing \"sprite1.png\"");
  Windows().FilesForm.Clear();
  EXPECT_TRUE(nested_returned);
  EXPECT_EQ(shown, "Missing \"sprite1.png\"");
  EXPECT_EQ(form_->HTMLHeader()->GetText(), "Error");
}

// Checks the size and place of the smallest box. The frame is 250 wide, the form 250 + 40 = 290,
// and so its left edge lies at 100 + 400 - 145 = 355 on the screen.
TEST_F(InfoBoxTest, SizesAndCentring) {
  QRect shown;
  WhenShown([&] {
    shown = form_->geometry();
    Press(0);
  });
  manager().ShowMessage(&parent_, "Short");
  const int fw = form_->ContentFrame()->width();
  const int fh = form_->ContentFrame()->height();
  EXPECT_EQ(fw, 250);  // never narrower
  EXPECT_EQ(form_->width(), fw + 40);
  EXPECT_EQ(form_->height(), fh + 80);
  EXPECT_EQ(shown.x(), 100 + 800 / 2 - form_->width() / 2);
  EXPECT_EQ(shown.y(), 80 + 600 / 2 - form_->height() / 2);
  // One button under a short text, centred; no icon for mtNone.
  EXPECT_EQ(form_->IconLayout()->height(), 0);
  TZEMButton* ok = manager().Buttons()[0];
  // 35 is half the button's width. For a frame of 250 this gives 125 - 35 + 2 = 92. nearbyint
  // rounds a half to the even number by default, so an odd width of 251 gives 90.5, then 90, and
  // again 92.
  EXPECT_EQ(ok->x(), static_cast<int>(std::nearbyint(fw / 2.0 - 35)) + 2);
  TZEMHTMLText* text = form_->Description();
  EXPECT_EQ(text->HorzTextAlign(), TTextAlign::Center);
  EXPECT_EQ(text->x(), static_cast<int>(std::nearbyint(fw / 2.0 - text->width() / 2.0)));
  EXPECT_EQ(form_->HTMLHeader()->GetText(), "Information");
  EXPECT_EQ(form_->windowTitle(), "Information");
}

TEST_F(InfoBoxTest, LongDescriptionIsNarrowed) {
  QString words;
  // Each word brings its own trailing space. The line break that follows must vanish without
  // adding a second one, which is why the text is expected to end in "word39 end".
  for (int i = 0; i < 40; ++i) words += "word" + QString::number(i) + " ";
  WhenShown([&] { Press(0); });
  manager().MessageDialog(&parent_, TMessageDialogType::mtWarning, words + "\r\nend", "Ok", 0);
  TZEMHTMLText* text = form_->Description();
  EXPECT_FALSE(text->GetText().contains('\n'));
  EXPECT_FALSE(text->GetText().contains('\r'));
  EXPECT_TRUE(text->GetText().endsWith("word39 end"));
  const double measured = text->GetTextWidth();
  // Makes sure the text is long enough for the narrowing to apply before its result is checked.
  // The measured width is that of the unwrapped text: a measure of 2401.5 would give a control
  // 1200 wide.
  ASSERT_GT(measured, 400);
  EXPECT_EQ(text->width(), static_cast<int>(std::floor(measured / 2)));
  EXPECT_GT(text->height(), 40);  // wrapped onto several lines
  // Short texts are centred, as SizesAndCentring shows; a wrapped one starts at the left edge.
  EXPECT_EQ(text->HorzTextAlign(), TTextAlign::Leading);
  EXPECT_EQ(form_->ContentFrame()->width(), text->width() + 32);
}

// The last argument picks the box ticked at the start, counted from 1: here 1 ticks the first,
// while 0 and -1 tick none. CheckBoxesResult also counts from 1, as text, whereas a check box's
// Tag counts from 0.
TEST_F(InfoBoxTest, CheckBoxesAndTheirResult) {
  WhenShown([&] {
    const auto& checks = manager().CheckBoxes();
    // A failed ASSERT leaves only this lambda. Press is then not reached, and the deadline in
    // WhenShown ends the box.
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[0]->isChecked());
    EXPECT_FALSE(checks[1]->isChecked());
    EXPECT_EQ(checks[0]->y(), 0);
    EXPECT_EQ(checks[1]->y(), checks[0]->height() + 4);
    EXPECT_EQ(checks[1]->Tag, 1);
    EXPECT_EQ(checks[1]->Style(), TCheckBoxStyle::cbsBlack);
    // The user ticks the second one too.
    checks[1]->InternalOnMouseDown(checks[1], Qt::LeftButton, {}, 2, 2);
    Press(0);
  });
  const int32_t answer =
      manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion, "Proceed?",
                              "Never ask again|Remember the folder", "Yes,No", 0, 1);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(manager().CheckBoxesResult(), (QStringList{"1", "2"}));
  TScene2D* area = form_->CheckBoxArea();
  // Every row takes its height plus 4, the last one included, so two rows of 20 would make an area
  // of 48.
  EXPECT_EQ(area->height(), 2 * (manager().CheckBoxes()[0]->height() + 4));
  EXPECT_EQ(area->x(), form_->Description()->x());
  EXPECT_EQ(area->y(), form_->Description()->height() + form_->Description()->y() + 8);

  for (int default_check : {0, -1}) {
    WhenShown([&] {
      for (TZEMCheckBox* check : manager().CheckBoxes()) EXPECT_FALSE(check->isChecked());
      Press(0);
    });
    manager().ShowWarning(&parent_, "Careful", "A|B", default_check);
    EXPECT_TRUE(manager().CheckBoxesResult().isEmpty());
  }
  // A box without a check list must also drop the check boxes of the box before it and shrink
  // their area to nothing.
  WhenShown([&] { Press(0); });
  manager().ShowWarning(&parent_, "No boxes");
  EXPECT_TRUE(manager().CheckBoxes().empty());
  EXPECT_EQ(form_->CheckBoxArea()->height(), 0);
}

TEST_F(InfoBoxTest, NestedBoxAnswersMinusOneAndLeavesTheOpenOneAlone) {
  int32_t nested = 0;
  WhenShown([&] {
    nested =
        manager().MessageDialog(&parent_, TMessageDialogType::mtError, "Second box", "Yes,No", 0);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(form_->Description()->GetText(), "First box");
    EXPECT_EQ(manager().Buttons().size(), 1u);
    // The refused call has already written its own kind to the global, although the open box keeps
    // its text and its one button.
    EXPECT_EQ(InfoBoxDialogType, TMessageDialogType::mtError);
    Press(0);
  });
  EXPECT_EQ(manager().MessageDialog(&parent_, "Title", "First box", "Ok", 0), 0);
  EXPECT_EQ(nested, -1);
}

// EndWaitingBox counts only for the box that is open at that moment; EndAllBoxes in the next test
// lasts until AllowBoxes is called.
TEST_F(InfoBoxTest, EndingTheWaitAnswersMinusOneAndTheNextBoxWaitsAgain) {
  WhenShown([&] { manager().EndWaitingBox(); });
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion, "Cancel?", "Yes,No",
                                    0),
            -1);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_FALSE(manager().Showing());
  // Nothing waits now: the call changes nothing for the next box.
  manager().EndWaitingBox();
  WhenShown([&] { Press(0); });
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion, "Sure?", "Yes,No", 0),
            0);
}

// Ending every box ends the one that waits and each one asked for after it (two boxes of an
// error report in a row), until boxes are allowed again.
TEST_F(InfoBoxTest, EndingAllBoxesEndsTheOpenOneAndEveryLaterOne) {
  WhenShown([&] { manager().EndAllBoxes(); });
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtError, "First", "Ok", 0), -1);
  EXPECT_FALSE(form_->isVisible());
  // No action is armed for this call, since it has to return at once without waiting for anyone.
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtError, "Second", "Ok", 0), -1);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_FALSE(manager().Showing());
  // The fixture's destructor does not lift the ban, so it is lifted here, and the box that follows
  // proves that boxes open again.
  manager().AllowBoxes();
  WhenShown([&] { Press(0); });
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion, "Sure?", "Yes,No", 0),
            0);
}

TEST_F(InfoBoxTest, NoParentShowsNothingAndAnswersMinusOne) {
  EXPECT_EQ(manager().MessageDialog(nullptr, TMessageDialogType::mtQuestion, "Sure?", "Yes,No", 0),
            -1);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(manager().Buttons().size(), 2u);  // built and laid out all the same
  // The second way to have nothing to show: the global is empty, while form_ still owns the form.
  InfoBoxForm = nullptr;
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion, "Sure?", "Yes,No", 0),
            -1);
}

TEST_F(InfoBoxTest, WindowButtonsAnswerMinusOne) {
  // An answered box first, so that its Tag would be there to leak.
  WhenShown([&] { Press(0); });
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion, "A", "Yes,No", 0), 0);

  WhenShown([&] { form_->ApplicationButtonClick(form_->RightCloseButtonHolder()); });
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion, "B", "Yes,No", 0),
            -1);

  // Under sbCloseClose the left button closes too.
  WhenShown([&] { form_->ApplicationButtonClick(form_->LeftCloseButtonHolder()); });
  // This overload takes the title, the text, the check-box list, the captions, two numbers and the
  // kind of window buttons. The -1 before the last argument means that no check box starts ticked.
  EXPECT_EQ(manager().MessageDialog(&parent_, "T", "C", "", "Yes,No", 0, -1,
                                    TMessageDialogSysButtons::sbCloseClose),
            -1);
  EXPECT_EQ(form_->LeftCloseButtonHolder()->GetHover(), "app_hd_window_controls_red");
  EXPECT_EQ(form_->LeftCloseButtonHolder()->Hint(), "Close");

  // Under sbMinimizeClose it only minimises; the box stays pending.
  bool still_pending = false;
  WhenShown([&] {
    EXPECT_EQ(form_->LeftCloseButtonHolder()->Hint(), "Minimize");
    EXPECT_EQ(form_->LeftCloseButtonHolder()->GetHover(), "app_hd_window_controls_yellow");
    form_->ApplicationButtonClick(form_->LeftCloseButtonHolder());
    // Read between the click and the press, so it shows that minimising alone did not answer the
    // box.
    still_pending = !form_->ResponseAvailable && manager().Showing();
    Press(1);
  });
  EXPECT_EQ(manager().MessageDialog(&parent_, "T", "D", "", "Yes,No", 0, -1,
                                    TMessageDialogSysButtons::sbMinimizeClose),
            1);
  EXPECT_TRUE(still_pending);

  // A close from outside ends the box without an answer.
  WhenShown([&] { form_->close(); });
  EXPECT_EQ(manager().MessageDialog(&parent_, TMessageDialogType::mtQuestion, "E", "Yes,No", 0),
            -1);
}

TEST_F(InfoBoxTest, ClickFromAnythingButAButtonLeavesTheBoxOpen) {
  // The 3 plays the part of an answer left by an earlier box. The handler must reset it to -1 even
  // though the sender is no answer button, and must leave ResponseAvailable false, so that a
  // waiting box would go on waiting.
  form_->Tag = 3;
  form_->ResponseAvailable = false;
  form_->ClickHandle(form_->LeftCloseButtonHolder());
  EXPECT_EQ(form_->Tag, -1);
  EXPECT_FALSE(form_->ResponseAvailable);
}

TEST_F(InfoBoxTest, SoundsFollowKindAndSetting) {
  CurrentApplicationID = 1;
  std::vector<std::string> opened;
  // The fake player and the sound-card reply are in place before the sound player is created, so
  // the test needs no audio device.
  MakeInterfaceMediaPlayer = [&] { return std::make_unique<RecordingPlayer>(opened); };
  SoundCardAvailable = [] { return true; };
  CreateInterfaceSoundPlayer();
  std::vector<std::string> keys;
  bool setting = true;
  // Both locals are captured by reference: the test sees which keys were asked for and can change
  // the reply later by setting `setting`.
  InfoBoxSettingReader = [&](const std::string& key) {
    keys.push_back(key);
    return setting;
  };
  WhenShown([&] {
    EXPECT_EQ(form_->HTMLHeader()->GetText(), "Confirmation");
    EXPECT_EQ(form_->Icon3D()->AnimationName(), "question128");
    EXPECT_EQ(manager().Buttons().size(), 1u);
    EXPECT_EQ(manager().Buttons()[0]->Text(), "Ok");
    Press(0);
  });
  manager().ShowQuestion(&parent_, "Question?");
  EXPECT_EQ(keys, std::vector<std::string>{"audio_infobox_question"});
  EXPECT_EQ(opened.size(), 1u);

  // An error box without a parent still sounds.
  manager().ShowError(nullptr, "Broken");
  EXPECT_EQ(keys.back(), "audio_infobox_error");
  EXPECT_EQ(opened.size(), 2u);

  // The key is still asked for, but the reply is now false and the count of opened sounds stays at
  // 2.
  setting = false;
  manager().ShowWarning(nullptr, "Quiet");
  EXPECT_EQ(keys.back(), "audio_infobox_warning");
  EXPECT_EQ(opened.size(), 2u);

  // Information boxes are silent and read no setting.
  keys.clear();
  // The order matters: ShowTaliq sets the animation name, and ShowMessage after it must leave that
  // name alone.
  manager().ShowTaliq(nullptr, "Hello");
  manager().ShowMessage(nullptr, "Hello");
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(form_->Icon3D()->AnimationName(), "taliq256");  // no icon for mtNone: unchanged
}

// The layout is done even without a parent, so it can be checked with no box shown. This emblem
// gets 128 x 128, twice the side of the question icon.
TEST_F(InfoBoxTest, TaliqBoxPlaysTheLargeEmblem) {
  manager().ShowTaliq(nullptr, "Hello");
  EXPECT_EQ(form_->Icon3D()->AnimationName(), "taliq256");
  EXPECT_EQ(form_->IconLayout()->geometry().size(), QSize(128, 128));
  EXPECT_EQ(form_->IconLayout()->y(), 4);
}

TEST_F(InfoBoxTest, FrameLayoutOfTheNarrowestBox) {
  // Qt holds back the resize event of a hidden widget until it is shown, so the form is shown
  // first and each resize below lays the frame out at once.
  form_->show();
  form_->resize(290, 120);
  // The side pieces are 26 wide each: 290 - 2 * 26 = 238.
  EXPECT_EQ(form_->TopMiddle()->width(), 238);
  EXPECT_EQ(form_->BottomMiddle()->width(), 238);
  EXPECT_EQ(form_->HeaderRight()->x(), -18);
  EXPECT_EQ(form_->RightCloseButtonHolder()->x(), 256);
  EXPECT_EQ(form_->RightCloseButtonHolder()->y(), 18);
  // At a height of 120 the top and bottom pieces take up everything: the bottom one starts at 61,
  // just where the centre would.
  EXPECT_EQ(form_->CenterLeft()->height(), 0);
  EXPECT_EQ(form_->CenterRight()->height(), 0);
  EXPECT_EQ(form_->ContentFrame()->pos(), QPoint(16, 55));
  EXPECT_EQ(form_->BottomRight()->pos(), QPoint(264, 61));
  EXPECT_EQ(form_->HTMLHeader()->width(), -18 + 268 - 36 - 2);
  EXPECT_EQ(form_->HeaderMiddle()->x(), 62);
  // Works out to 224 - 62 = 162, so the piece runs from 62 to 224.
  EXPECT_EQ(form_->HeaderMiddle()->width(), (-18 + 268 - 26) - (36 + 26));
  form_->resize(400, 300);
  // What exceeds 120 goes to the centre: 300 - 120 = 180. The right piece sits at 400 - 26 = 374.
  EXPECT_EQ(form_->CenterLeft()->height(), 180);
  EXPECT_EQ(form_->CenterRight()->geometry(), QRect(374, 61, 26, 180));
  form_->hide();
}

// On a display without a compositor see-through pixels show black, so the
// box is cut to its drawn shape there; with one it stays whole.
TEST_F(InfoBoxTest, WithoutACompositorTheBoxIsCutToItsShape) {
  CompositingHook() = [] { return false; };
  QRegion shape;
  QRect box;
  QPoint close;
  WhenShown([&] {
    shape = form_->mask();
    box = form_->rect();
    close = form_->RightCloseButtonHolder()->geometry().center();
    SaveGrab("cut_to_shape");
    Press(0);
  });
  manager().ShowMessage(&parent_, "The settings were saved.");
  ASSERT_FALSE(shape.isEmpty());
  // QRect's corners are the last pixels inside the rectangle, so these four belong to the form and
  // the mask has to leave them out.
  for (const QPoint corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
    EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
  }
  EXPECT_TRUE(shape.contains(box.center()));
  EXPECT_TRUE(shape.contains(close));
  // With a compositor the box stays whole.
  CompositingHook() = [] { return true; };
  form_->show();
  // Shown and resized under the new reply, the form must drop the mask it was given before.
  form_->resize(form_->width() + 10, form_->height());
  EXPECT_TRUE(form_->mask().isEmpty());
  form_->hide();
  // The fixture does not reset this hook, so the test does it for the ones that follow.
  CompositingHook() = nullptr;
}

TEST_F(InfoBoxTest, PressesOnTheFrameMoveTheWindow) {
  form_->SetBounds(50, 50, 300, 200);
  form_->show();
  // The press is 10 pixels right of and below the window's corner at (50, 50), and the window
  // keeps that distance. With the pointer at (110, 90) on the screen it must therefore stand at
  // (100, 80).
  form_->Drag()->Start(QPoint(60, 60));
  EXPECT_TRUE(form_->Drag()->Dragging());
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(110, 90), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form_.get(), &move);
  EXPECT_EQ(form_->pos(), QPoint(100, 80));
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(110, 90), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form_.get(), &release);
  EXPECT_FALSE(form_->Drag()->Dragging());
  form_->hide();
}

TEST_F(InfoBoxTest, GrabsOfEachKind) {
  // The build's image store, when there is one, gives the icons.
  const QString store = QCoreApplication::applicationDirPath() + "/../resources/resources.bin";
  // Without a store the boxes are still built and grabbed.
  if (QFile::exists(store)) {
    ResourceBin = std::make_unique<TResources>();
    ResourceBin->Open(store.toStdString());
  }
  struct Kind {
    TMessageDialogType type;
    const char* name;
    const char* text;
    const char* checks;
    const char* buttons;
  };
  const Kind kinds[] = {
      {TMessageDialogType::mtNone, "message", "The settings were saved.", "", "Ok"},
      {TMessageDialogType::mtTaliq, "taliq", "Welcome to <b>Taliq</b>.", "", "Ok"},
      {TMessageDialogType::mtQuestion, "question",
       "Do you really want to remove the application and all of its settings from this "
       "computer? Files you shared stay where they are.",
       "Never ask again", "Yes,No"},
      {TMessageDialogType::mtWarning, "warning", "The disk is almost full.", "", "Ok"},
      {TMessageDialogType::mtError, "error", "The update server could not be reached.", "",
       "Retry,Cancel"},
  };
  for (const Kind& kind : kinds) {
    // Pressing the first button ends each box, and the deadline in WhenShown reports one that does
    // not open.
    WhenShown([&] {
      SaveGrab(kind.name);
      Press(0);
    });
    manager().MessageDialog(&parent_, kind.type, kind.text, kind.checks, kind.buttons, 0, 0);
  }
  // The store is a global, so it is closed here and not left open for later tests.
  ResourceBin.reset();
}

}  // namespace
}  // namespace taliq::ui
