/*
 * Checks how a TZEMTransformer shows, edits and scrolls its content as an edit box, memo, path
 * editor or white box. A text field juggles a prompt label, a display label and the real editor,
 * and which of them is visible follows from the focus, the text and the last SetText. Focus runs
 * through the global FocusManager, whose timer also ends a delayed focus, so state can leak from
 * one test to the next unless it is reset. Input arrives either as Qt events sent to the inner
 * editor or by calling the Internal handlers directly.
 */
#include "ui/framework/text_editor.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <memory>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/focus.h"
#include "ui/framework/form.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/transformer.h"
#include "ui/framework/transformer_html_panel.h"

namespace taliq::ui {
namespace {

using T = TZEMTransformerType;

class TextEditorTest : public testing::QtTest {
 protected:
  TextEditorTest() { form_ = std::make_unique<TTaliq2DForm>(); }
  ~TextEditorTest() override {
    // The timer stops first so that no pending delayed focus fires, then the focus is dropped.
    // Both happen while form_ and its fields still exist, since members are destroyed after this
    // body.
    FocusManager->FocusTimer().stop();
    FocusManager->UnFocus();
  }
  // The form the field is made on keeps it, so tests hold plain pointers and delete nothing.
  TZEMTransformer* Make(T type, int w = 200) {
    auto* field = new TZEMTransformer(form_.get());
    field->SetWidth(w);
    field->SetType(type);
    return field;
  }
  std::unique_ptr<TTaliq2DForm> form_;
};

// Reading stops at the first character that does not fit and keeps the digits so far. A minus
// counts only if the number runs to the end of the text: "-12" gives -12 but "-12abc" gives 12.
// "$1F" is hexadecimal, 16 + 15 = 31. The long run of nines stops at 999999999, because one more
// digit would pass INT32_MAX.
TEST(StrToIntLooseTest, ReadsLikeTheRuntimeConversionAndIgnoresErrors) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"12", 12},
      {"", 0},
      {"12abc", 12},
      {"-12abc", 12},
      {"-12", -12},
      {"  7", 7},
      {"+5", 5},
      {"$1F", 31},
      {"0x10", 16},
      {"-", 0},
      {"abc", 0},
      {"12 ", 12},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"99999999999", 999999999},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToIntLoose(c.text), c.value) << c.text;
}

TEST_F(TextEditorTest, GetIntReadsTheEditOrTheMemo) {
  TZEMTransformer* edit = Make(T::ttEditBox);
  edit->SetText("12xy");
  EXPECT_EQ(edit->GetInt(), 12);
  TZEMTransformer* memo = Make(T::ttMemo);
  memo->SetText("-34");
  EXPECT_EQ(memo->GetInt(), -34);
  // A splitter has no text to read, so the answer is 0.
  EXPECT_EQ(Make(T::ttSplitter)->GetInt(), 0);
}

TEST_F(TextEditorTest, PasswordMasksOnlyTheDisplayLabel) {
  TZEMTransformer* field = Make(T::ttEditBox);
  field->SetText("abc");
  EXPECT_EQ(field->EditText()->text(), "abc");
  field->SetIsPassword(true);
  // One asterisk stands for each character, three for "abc". Only the label's copy is replaced,
  // which is why switching the mode off can bring the text back.
  EXPECT_EQ(field->EditText()->text(), "***");
  EXPECT_EQ(field->GetText(), "abc");
  EXPECT_EQ(field->Edit()->text(), "abc");
  EXPECT_EQ(field->Edit()->echoMode(), QLineEdit::Password);
  field->SetIsPassword(false);
  EXPECT_EQ(field->EditText()->text(), "abc");
}

TEST_F(TextEditorTest, PromptShowsForAnEmptyTextInGrey) {
  TZEMTransformer* field = Make(T::ttEditBox);
  field->SetPrompt("Your name");
  EXPECT_EQ(field->GetPrompt(), "Your name");
  EXPECT_FALSE(field->PromptLabel()->isHidden());
  field->SetText("Ann");
  EXPECT_TRUE(field->PromptLabel()->isHidden());
  EXPECT_FALSE(field->Edit()->isHidden());
  field->SetText("");
  EXPECT_FALSE(field->PromptLabel()->isHidden());
  // An empty text hides the unfocused editor as well, leaving the prompt alone in view.
  EXPECT_TRUE(field->Edit()->isHidden());
  EXPECT_EQ(field->PromptLabel()->palette().color(QPalette::WindowText), QColor(0xC0, 0xC0, 0xC0));
}

TEST_F(TextEditorTest, FocusSwapsTheDisplayLabelAndTheEditor) {
  TZEMTransformer* field = Make(T::ttEditBox);
  field->SetPrompt("Search");
  int exits = 0;
  field->OnExit = [&](QObject*) { ++exits; };
  FocusManager->Focus(field);
  EXPECT_EQ(FocusManager->Component(), field);
  // Focus hides the prompt even though the text is still empty, so the user types into a clear
  // editor.
  EXPECT_TRUE(field->PromptLabel()->isHidden());
  EXPECT_TRUE(field->EditText()->isHidden());
  EXPECT_FALSE(field->Edit()->isHidden());
  FocusManager->UnFocus();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(FocusManager->Component(), nullptr);
  // The display label returns together with the prompt. Nothing overlaps, as the label's text is
  // empty here.
  EXPECT_FALSE(field->EditText()->isHidden());
  EXPECT_TRUE(field->Edit()->isHidden());
  EXPECT_FALSE(field->PromptLabel()->isHidden());
}

// A text set after the field lost the focus shows once: in the editor that
// SetText makes visible, not also in the display label left from the exit.
TEST_F(TextEditorTest, TextSetAfterAnExitShowsOnce) {
  for (T type : {T::ttMemo, T::ttEditBox}) {
    SCOPED_TRACE(static_cast<int>(type));
    TZEMTransformer* field = Make(type);
    field->SetPrompt("Welcome message");
    field->SetText("Hi, I'm Ada");
    FocusManager->Focus(field);
    FocusManager->UnFocus();
    // Makes sure the exit really left the display label visible, without which the next SetText
    // would prove nothing.
    ASSERT_FALSE(field->EditText()->isHidden());
    field->SetText("Hi again, I'm Ada");
    QWidget* editor = type == T::ttMemo ? static_cast<QWidget*>(field->Memo())
                                        : static_cast<QWidget*>(field->Edit());
    // Unequal hidden flags mean that exactly one of the two widgets is showing.
    EXPECT_NE(field->EditText()->isHidden(), editor->isHidden())
        << "the text drawn by the display label and the editor at once";
    EXPECT_TRUE(field->PromptLabel()->isHidden());
    field->SetText("");
    EXPECT_TRUE(field->EditText()->isHidden() || field->EditText()->text().isEmpty());
    EXPECT_FALSE(field->PromptLabel()->isHidden());
  }
}

TEST_F(TextEditorTest, ReturnInAnEditBoxFinishesOnceAndTheOwnKeyUpSeesZero) {
  TZEMTransformer* field = Make(T::ttEditBox);
  std::vector<QObject*> finished;
  std::vector<int> keys;
  field->OnEditFinish = [&](QObject* s) { finished.push_back(s); };
  // The key comes by reference after the field's own handling. Return has been used up by then and
  // reads 0, while A passes through unchanged.
  field->OnKeyUp = [&](QObject*, int& key, QChar&, Qt::KeyboardModifiers) { keys.push_back(key); };
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
  QCoreApplication::sendEvent(field->Edit(), &release);
  QKeyEvent a(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(field->Edit(), &a);
  // The sender is the inner line edit, not the field around it.
  EXPECT_EQ(finished, std::vector<QObject*>{field->Edit()});
  EXPECT_EQ(keys, (std::vector<int>{0, Qt::Key_A}));
}

TEST_F(TextEditorTest, ReturnInAPathEditorReportsThePathWithTheAdapter) {
  TZEMTransformer* field = Make(T::ttPathEdit);
  int adapter = 0;
  field->SetAdapter(&adapter);
  void* got_adapter = nullptr;
  QString got_path;
  field->OnMainPathChanged = [&](void* a, const QString& p) {
    got_adapter = a;
    got_path = p;
  };
  int finished = 0;
  field->OnEditFinish = [&](QObject*) { ++finished; };
  field->Edit()->setText("/home/ann");
  int key = Qt::Key_Enter;
  QChar ch;
  // Called directly with the keypad's Enter. In a path editor it reports the path and zeroes the
  // key, and OnEditFinish stays silent.
  field->InternalOnKeyUp(field->Edit(), key, ch, {});
  EXPECT_EQ(key, 0);
  EXPECT_EQ(got_adapter, &adapter);
  EXPECT_EQ(got_path, "/home/ann");
  EXPECT_EQ(finished, 0);
}

TEST_F(TextEditorTest, SecondDelayedFocusEndsTheFirstAndOnlyTheSecondGetsTheFocus) {
  TZEMTransformer* first = Make(T::ttEditBox);
  TZEMTransformer* second = Make(T::ttEditBox);
  std::vector<std::pair<QObject*, QObject*>> finished;  // field, sender
  first->OnDelayedFocusFinish = [&](QObject* s) { finished.emplace_back(first, s); };
  second->OnDelayedFocusFinish = [&](QObject* s) { finished.emplace_back(second, s); };
  first->SetText("old");
  // Starting the wait drops the old text and shows the message as the prompt in the given colour.
  first->SetDelayedFocus("Wait...", 40, QColor(0xFF, 0, 0));
  EXPECT_EQ(first->GetText(), "");
  EXPECT_EQ(first->GetPrompt(), "Wait...");
  EXPECT_FALSE(first->PromptLabel()->isHidden());
  EXPECT_EQ(first->PromptLabel()->palette().color(QPalette::WindowText), QColor(0xFF, 0, 0));
  EXPECT_TRUE(FocusManager->FocusTimer().isActive());
  // Both fields share one timer, so this call ends the first wait at once. The first field's
  // handler runs before the call returns and gets the second field as sender.
  second->SetDelayedFocus("Now", 40, QColor(0, 0, 0xFF));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0],
            std::make_pair(static_cast<QObject*>(first), static_cast<QObject*>(second)));
  // The second finish comes from the timer, so the event loop has to run.
  ASSERT_TRUE(testing::SpinUntil([&] { return finished.size() == 2; }));
  EXPECT_EQ(finished[1],
            std::make_pair(static_cast<QObject*>(second), static_cast<QObject*>(second)));
  EXPECT_EQ(FocusManager->Component(), second);
  EXPECT_TRUE(second->PromptLabel()->isHidden());
  EXPECT_FALSE(FocusManager->FocusTimer().isActive());
}

TEST_F(TextEditorTest, ClearEmptiesTextAndDisplay) {
  TZEMTransformer* field = Make(T::ttMemo);
  field->SetText("two\nlines");
  EXPECT_EQ(field->EditText()->text(), "two\nlines");
  field->Clear();
  EXPECT_EQ(field->GetText(), "");
  EXPECT_EQ(field->EditText()->text(), "");
}

TEST_F(TextEditorTest, WhiteBoxScrollsItsHtmlPanelByOffsetAndIgnoresTheWheel) {
  TZEMTransformer* box = Make(T::ttWhiteBox, 300);
  box->SetHeight(100);
  auto* panel = new THtPanel(box->Vertical());
  panel->setGeometry(0, 0, 296, 96);
  QString html;
  // Sixty paragraphs make the document far taller than the 96 pixel panel, so an offset of 120 is
  // within reach.
  for (int i = 0; i < 60; ++i)
    html += QString("<p>Line %1 <a href=\"https://example.invalid\">x</a></p>").arg(i);
  panel->setHtml(html);
  panel->show();
  ASSERT_GT(panel->DocumentHeight(), 400);
  box->ScrollBar()->SetMax(panel->DocumentHeight());
  int32_t offset = 120;
  box->VerticallyScrolled(box->ScrollBar(), offset);
  EXPECT_EQ(panel->OffsetY(), 120);
  // The panel stays in place and scrolls its own document, unlike a plain child widget, which is
  // moved.
  EXPECT_EQ(panel->y(), 0);
  EXPECT_EQ(box->OffsetY(), 120);
  bool handled = false;
  box->InternalMouseWheel(box->Vertical(), {}, -120, handled);
  EXPECT_EQ(panel->OffsetY(), 120);
  EXPECT_EQ(box->ScrollBar()->Offset(), 0);
  // A press on a white box starts no drag.
  box->InternalOnMouseDown(box->Vertical(), Qt::LeftButton, {}, 5, 50);
  // Moving from y 50 to y 10 would shift the offset by 40 if the press had begun a drag.
  box->InternalMouseMove(box->Vertical(), {}, 5, 10);
  EXPECT_EQ(panel->OffsetY(), 120);
  // The panel does not follow links by itself, shows no scroll bar of its own, and returns an
  // invalid variant for an image named by a local file address.
  EXPECT_FALSE(panel->openLinks());
  EXPECT_EQ(panel->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(
      panel->loadResource(QTextDocument::ImageResource, QUrl("file:///etc/passwd")).isValid());
}

TEST_F(TextEditorTest, SingleOtherChildMovesUp) {
  TZEMTransformer* box = Make(T::ttWhiteBox);
  auto* child = new QWidget(box->Vertical());
  int32_t offset = 30;
  // A lone child that is not an HTML panel is moved instead: offset 30 puts its top at -30.
  box->VerticallyScrolled(box, offset);
  EXPECT_EQ(child->y(), -30);
}

}  // namespace
}  // namespace taliq::ui
