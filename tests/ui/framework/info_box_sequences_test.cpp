// The message box as its users meet it: sequences of boxes on the real
// service and window, offscreen, each step pressed from inside the box's own
// wait (an answer button, the right window button, or the left one under
// either mode, possibly right after a "Yes"), checking the answer, the
// window's state, the wait and the check boxes' result; and which presses
// move the window.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/dialog_styler_drag.h"
#include "ui/framework/form.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"

namespace taliq::ui {
namespace {

using Sys = TMessageDialogSysButtons;

enum class Press { kYes, kNo, kRight, kLeft };

// One box of a sequence: how it is asked for, what the user does (in order;
// only the last press may end it), and what must come of it.
struct Box {
  Sys system_buttons;
  std::vector<Press> presses;
  int32_t answer;
  // Whether the box was still waiting, minimised, before its last press.
  bool waited_minimised = false;
  // Tick the second check box before the presses.
  bool tick_second = false;
  QStringList checked;
};

struct Sequence {
  const char* name;
  std::vector<Box> boxes;
};

class InfoBoxSequenceTest : public testing::QtTest {
 protected:
  InfoBoxSequenceTest() {
    form_ = std::make_unique<TInfoBoxForm>();
    InfoBoxForm = form_.get();
    parent_.SetBounds(100, 80, 900, 700);
  }
  ~InfoBoxSequenceTest() override {
    InfoBoxForm = nullptr;
    InfoBoxDialogType = TMessageDialogType::mtNone;
  }

  void Do(Press press) {
    TInfoBoxManager& m = InfoBoxManager();
    switch (press) {
      case Press::kYes:
      case Press::kNo: {
        TZEMButton* button = m.Buttons().at(press == Press::kYes ? 0 : 1);
        button->OnClick(button);
        break;
      }
      case Press::kRight:
        form_->RightCloseButtonHolder()->OnClick(form_->RightCloseButtonHolder());
        break;
      case Press::kLeft:
        form_->LeftCloseButtonHolder()->OnClick(form_->LeftCloseButtonHolder());
        break;
    }
  }

  // Asks for `box` and plays its presses from inside the wait.
  int32_t Ask(const Box& box, bool& minimised_before_last) {
    TInfoBoxManager& m = InfoBoxManager();
    size_t next = 0;
    QTimer step;
    step.setInterval(5);
    QObject::connect(&step, &QTimer::timeout, [&] {
      if (!m.Showing() || !form_->isVisible() || next >= box.presses.size()) return;
      if (next == 0 && box.tick_second) {
        TZEMCheckBox* second = m.CheckBoxes().at(1);
        second->InternalOnMouseDown(second, Qt::LeftButton, {}, 2, 2);
      }
      if (next + 1 == box.presses.size()) {
        minimised_before_last = form_->isMinimized() && !form_->ResponseAvailable;
      }
      Do(box.presses[next++]);
      // A press that does not end the box leaves it waiting, as it was.
      if (next < box.presses.size()) {
        EXPECT_TRUE(m.Showing());
        EXPECT_FALSE(form_->ResponseAvailable);
        EXPECT_EQ(form_->Tag, kInfoBoxNoAnswer);
      }
    });
    step.start();
    InfoBoxDialogType = TMessageDialogType::mtQuestion;
    const int32_t answer = m.MessageDialog(&parent_, "Confirmation", "Move the selected items?",
                                           "Do not ask me this again|Remember the folder", "Yes,No",
                                           0, 1, box.system_buttons);
    step.stop();
    return answer;
  }

  TTaliq2DForm parent_;
  std::unique_ptr<TInfoBoxForm> form_;
};

TEST_F(InfoBoxSequenceTest, AnswersStatesAndCheckResults) {
  const Sequence sequences[] = {
      {"yes, then the right window button",
       {{Sys::sbCloseClose, {Press::kYes}, 0, false, false, {"1"}},
        {Sys::sbCloseClose, {Press::kRight}, -1, false, false, {"1"}}}},
      {"yes, then the left window button closing",
       {{Sys::sbCloseClose, {Press::kYes}, 0, false, false, {"1"}},
        {Sys::sbCloseClose, {Press::kLeft}, -1, false, true, {"1", "2"}}}},
      {"yes, then the left window button minimising, then no",
       {{Sys::sbMinimizeClose, {Press::kYes}, 0, false, false, {"1"}},
        {Sys::sbMinimizeClose, {Press::kLeft, Press::kNo}, 1, true, false, {"1"}}}},
      {"minimised, then closed with the right window button",
       {{Sys::sbMinimizeClose,
         {Press::kLeft, Press::kLeft, Press::kRight},
         -1,
         true,
         true,
         {"1", "2"}}}},
      {"no, then yes",
       {{Sys::sbCloseClose, {Press::kNo}, 1, false, false, {"1"}},
        {Sys::sbMinimizeClose, {Press::kYes}, 0, false, true, {"1", "2"}}}},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.name);
    for (size_t i = 0; i < s.boxes.size(); ++i) {
      SCOPED_TRACE("box " + std::to_string(i + 1));
      const Box& box = s.boxes[i];
      bool minimised = false;
      EXPECT_EQ(Ask(box, minimised), box.answer);
      EXPECT_EQ(minimised, box.waited_minimised);
      EXPECT_EQ(form_->Tag, box.answer);
      EXPECT_TRUE(form_->ResponseAvailable);
      EXPECT_FALSE(form_->isVisible());
      EXPECT_FALSE(InfoBoxManager().Showing());
      EXPECT_EQ(InfoBoxManager().CheckBoxesResult(), box.checked);
      EXPECT_EQ(form_->SystemButtons(), box.system_buttons);
      EXPECT_EQ(form_->LeftCloseButtonHolder()->Hint(),
                box.system_buttons == Sys::sbCloseClose ? "Close" : "Minimize");
      // The window is whole again for the next box.
      form_->setWindowState(Qt::WindowNoState);
    }
  }
}

TEST_F(InfoBoxSequenceTest, PressesOnTheSurfaceMoveTheWindowAndControlsDoNot) {
  struct Target {
    const char* name;
    std::function<QPoint()> at;  // in window coordinates
    bool moves;
  };
  TInfoBoxManager& m = InfoBoxManager();
  auto centre_of = [this](QWidget* w) { return w->mapTo(form_.get(), w->rect().center()); };
  const Target targets[] = {
      {"the title", [&] { return centre_of(form_->HTMLHeader()); }, true},
      {"the frame", [] { return QPoint(4, 100); }, true},
      {"the content area",
       [&] { return form_->ContentFrame()->mapTo(form_.get(), QPoint(200, 4)); }, true},
      {"the message text", [&] { return centre_of(form_->Description()); }, true},
      {"an answer button", [&] { return centre_of(m.Buttons().at(0)); }, false},
      {"a check box", [&] { return centre_of(m.CheckBoxes().at(0)->Box()); }, false},
      {"a window button", [&] { return centre_of(form_->RightCloseButtonHolder()); }, false},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    bool dragging = false;
    bool checked_before = false;
    bool checked_after = false;
    QTimer step;
    step.setInterval(5);
    QObject::connect(&step, &QTimer::timeout, [&] {
      if (!m.Showing() || !form_->isVisible()) return;
      step.stop();
      checked_before = m.CheckBoxes().at(0)->isChecked();
      const QPoint at = t.at();
      QTest::mousePress(form_->windowHandle(), Qt::LeftButton, {}, at);
      dragging = form_->Drag()->Dragging();
      QTest::mouseRelease(form_->windowHandle(), Qt::LeftButton, {}, at);
      checked_after = m.CheckBoxes().at(0)->isChecked();
      if (form_->isVisible() && m.Showing()) {
        form_->RightCloseButtonHolder()->OnClick(form_->RightCloseButtonHolder());
      }
    });
    step.start();
    m.MessageDialog(&parent_, "Confirmation", "Move the selected items to the travel laptop?",
                    "Do not ask me this again", "Yes,No", 0, 0, Sys::sbCloseClose);
    EXPECT_EQ(dragging, t.moves);
    if (std::string(t.name) == "a check box") {
      EXPECT_NE(checked_before, checked_after);
    }
  }
}

}  // namespace
}  // namespace taliq::ui
