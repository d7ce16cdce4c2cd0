/*
 * Puts a real Qt editor inside the input field and keeps the field's other parts in step with it.
 * NewEditLayout stacks a prompt label, a display label and either a line editor or a memo. Focus
 * coming in shows the editor and hides the labels; focus going out hides the editor and lets the
 * display label, refreshed at each text change, stand in for it, or the path bar in a path field.
 * The delayed focus runs on one timer shared through FocusManager, so at most one field waits at a
 * time. The mouse code at the end scrolls the field's content.
 */
#include "ui/framework/text_editor.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <cmath>
#include <limits>

#include "ui/framework/drop_down.h"
#include "ui/framework/focus.h"
#include "ui/framework/path_bar.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_frame.h"
#include "ui/framework/transformer_html_panel.h"

namespace taliq::ui {
namespace {

using T = TZEMTransformerType;

const QColor kPromptColor(0xC0, 0xC0, 0xC0);
const QColor kCaretColor(0x00, 0x80, 0x80);

// The field whose delayed focus the shared focus timer serves.
QPointer<TZEMTransformer>& PendingDelayedFocus() {
  // A QPointer turns null when the waiting field is destroyed, so no later call reaches a dead
  // field.
  static QPointer<TZEMTransformer> pending;
  return pending;
}

void SetTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// No background of its own, so the field's white base shows; the caret
// takes the teal of the suite's fields.
void MakeTransparent(QWidget* editor) {
  QPalette palette = editor->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Highlight, kCaretColor);
  editor->setPalette(palette);
  editor->setAutoFillBackground(false);
}

// Leaving the window or opening the editor's own context menu ends no
// edit: the editor gets the focus back afterwards.
bool EndsEdit(const QFocusEvent* event) {
  return event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason;
}

void SendKey(const TKeyHandler& handler, QObject* sender, QKeyEvent* event) {
  if (!handler) return;
  // The handler gets references to these local copies. Setting key to 0 in a handler is seen by
  // the handlers after it in the same chain, but the editor still processes the unchanged event.
  int key = event->key();
  QChar key_char = event->text().isEmpty() ? QChar() : event->text().front();
  handler(sender, key, key_char, event->modifiers());
}

bool IsReturn(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

// Reads as much of a number as it can instead of failing: empty text gives 0, "12ab" gives 12,
// "$FF" gives 255 and "0x1F" gives 31. Spaces are skipped only in front.
int32_t StrToIntLoose(const QString& text) {
  int i = 0;
  const int n = static_cast<int>(text.size());
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A negative number may go one further, so that "-2147483648" is read whole. The value is held
  // in 64 bits, so the test in the loop can multiply before it compares.
  const int64_t limit =
      static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0);
  int64_t value = 0;
  // False when nothing follows the sign or the base prefix, so "0x" alone ends as 0.
  bool complete = i < n;
  for (; i < n; ++i) {
    // isDigit also accepts the digits of other scripts, whose codes minus '0' are no digit values;
    // hence the limit to ASCII.
    const int digit = QChar(text[i]).isDigit() && text[i].unicode() < 128
                          ? text[i].unicode() - '0'
                          : (base == 16 && text[i].toLower() >= 'a' && text[i].toLower() <= 'f'
                                 ? text[i].toLower().unicode() - 'a' + 10
                                 : -1);
    // The digit that would pass the limit is dropped with all that follows: "2147483648" stops
    // before its 8 and gives 214748364.
    if (digit < 0 || value * base + digit > limit) {
      complete = false;
      break;
    }
    value = value * base + digit;
  }
  // The sign is applied only to a number read to its end. The cap is needed for text such as
  // "-2147483648x", where value is one more than an int32_t holds.
  if (!complete) return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
  return static_cast<int32_t>(negative ? -value : value);
}

TTransformerEdit::TTransformerEdit(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setTextMargins(2, 0, 0, 0);
  MakeTransparent(this);
}

void TTransformerEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (OnEnter) OnEnter(this);
}

void TTransformerEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The base class has handled the loss of focus by now, and a loss that does not end the edit
  // never reaches the field.
  if (OnExit && EndsEdit(event)) OnExit(this);
}

void TTransformerEdit::keyPressEvent(QKeyEvent* event) {
  // Runs before the editor takes the key, so a key-down handler still sees the text without it.
  SendKey(OnKeyDown, this, event);
  QLineEdit::keyPressEvent(event);
}

void TTransformerEdit::keyReleaseEvent(QKeyEvent* event) {
  SendKey(OnKeyUp, this, event);
  QLineEdit::keyReleaseEvent(event);
}

TTransformerMemo::TTransformerMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setViewportMargins(2, 0, 0, 0);
  MakeTransparent(this);
  // The viewport is a widget of its own with its own palette, so clearing the memo's background
  // alone would leave it opaque.
  MakeTransparent(viewport());
}

void TTransformerMemo::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  // Happens at each focus whatever its reason, so coming back to the window selects the whole text
  // as well.
  selectAll();
  if (OnEnter) OnEnter(this);
}

void TTransformerMemo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (OnExit && EndsEdit(event)) OnExit(this);
}

void TTransformerMemo::keyPressEvent(QKeyEvent* event) {
  SendKey(OnKeyDown, this, event);
  QPlainTextEdit::keyPressEvent(event);
}

void TTransformerMemo::keyReleaseEvent(QKeyEvent* event) {
  SendKey(OnKeyUp, this, event);
  QPlainTextEdit::keyReleaseEvent(event);
}

// Expects type_ to be set: it decides which of memo_ and edit_ is made, and the other methods tell
// the kinds apart by which pointer is not null.
void TZEMTransformer::NewEditLayout() {
  edit_layout_ = NewArea(false);
  edit_layout_->setCursor(Qt::IBeamCursor);
  edit_layout_->SetHitTest(true);
  prompt_label_ = new QLabel(edit_layout_);
  prompt_label_->move(4, 0);
  prompt_label_->setWordWrap(false);
  // The labels lie over the area that takes the clicks, so they let the mouse through.
  prompt_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetTextColor(prompt_label_, kPromptColor);
  prompt_label_->show();
  edit_text_ = new QLabel(edit_layout_);
  edit_text_->setContentsMargins(4, 0, 0, 0);
  edit_text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  edit_text_->hide();
  QFont font = this->font();
  font.setPixelSize(12);
  if (type_ == T::ttMemo) {
    memo_ = new TTransformerMemo(edit_layout_);
    memo_->setFont(font);
    memo_->OnEnter = [this](QObject* sender) { InternalOnFocus(sender); };
    memo_->OnExit = [this](QObject* sender) { InternalOnExit(sender); };
    QObject::connect(memo_, &QPlainTextEdit::textChanged, this,
                     [this] { InternalOnChange(memo_); });
    // The field's handler is looked up at each key, so it can be assigned or replaced after the
    // editor is made.
    memo_->OnKeyDown = [this](QObject* s, int& k, QChar& c, Qt::KeyboardModifiers m) {
      if (OnKeyDown) OnKeyDown(s, k, c, m);
    };
    memo_->OnKeyUp = [this](QObject* s, int& k, QChar& c, Qt::KeyboardModifiers m) {
      if (OnKeyUp) OnKeyUp(s, k, c, m);
    };
    memo_->show();
    edit_text_->setContentsMargins(4, 2, 0, 0);
    edit_text_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    edit_text_->setWordWrap(true);
    prompt_label_->setContentsMargins(0, 2, 0, 0);
    prompt_label_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  } else {
    edit_ = new TTransformerEdit(edit_layout_);
    edit_->setFont(font);
    edit_->OnEnter = [this](QObject* sender) { InternalOnFocus(sender); };
    edit_->OnExit = [this](QObject* sender) { InternalOnExit(sender); };
    QObject::connect(edit_, &QLineEdit::textChanged, this, [this] { InternalOnChange(edit_); });
    edit_->OnKeyDown = [this](QObject* s, int& k, QChar& c, Qt::KeyboardModifiers m) {
      if (OnKeyDown) OnKeyDown(s, k, c, m);
    };
    // Unlike the memo's, this goes through InternalOnKeyUp, where Return finishes the edit; in a
    // memo Return is ordinary input.
    edit_->OnKeyUp = [this](QObject* s, int& k, QChar& c, Qt::KeyboardModifiers m) {
      InternalOnKeyUp(s, k, c, m);
    };
    edit_->show();
    edit_text_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  }
  // The editor was created after the prompt and would otherwise lie on top of it.
  prompt_label_->raise();
}

void TZEMTransformer::InternalOnFocus(QObject* sender) {
  TTaliq2DControl::InternalOnFocus(sender);
  if (prompt_label_ != nullptr) prompt_label_->hide();
  // A delayed focus still waiting must not take the focus away from the field the user has just
  // entered.
  if (FocusManager != nullptr) FocusManager->FocusTimer().stop();
  QWidget* editor = edit_ != nullptr ? static_cast<QWidget*>(edit_) : memo_;
  if (editor != nullptr) {
    if (edit_text_ != nullptr) edit_text_->hide();
    // Shown before it is focused, since Qt does not focus a hidden widget until it becomes
    // visible.
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    if (FocusManager != nullptr) FocusManager->SetComponent(this);
  }
  if (type_ == T::ttPathEdit && edit_layout_ != nullptr) edit_layout_->BringToFront();
  if (path_bar_ != nullptr) path_bar_->SetSlideVisible(false);
}

void TZEMTransformer::InternalOnExit(QObject* sender) {
  // Hiding the editor below can make Qt move the focus, which raises the editor's OnExit and leads
  // back here; the flag ends that inner call.
  if (exiting_) return;
  exiting_ = true;
  // The sender is often the inner editor, for which the cast gives null; the list is closed only
  // when a combo box field itself is passed.
  auto* field = qobject_cast<TZEMTransformer*>(sender);
  if (field != nullptr && field->Type() == T::ttComboBox && field->Dropped()) ToggleDrop(sender);
  QWidget* editor = edit_ != nullptr ? static_cast<QWidget*>(edit_) : memo_;
  if (editor != nullptr) {
    const bool empty = edit_ != nullptr ? edit_->text().isEmpty() : memo_->toPlainText().isEmpty();
    if (prompt_label_ != nullptr) {
      if (empty && !prompt_label_->text().isEmpty()) {
        SetTextColor(prompt_label_, kPromptColor);
        prompt_label_->show();
      } else {
        prompt_label_->hide();
      }
    }
    if (edit_text_ != nullptr) edit_text_->show();
    editor->hide();
  }
  // A path field at rest shows its path bar instead of text, so this undoes what the common part
  // above has just shown and puts the edit layer behind.
  if (type_ == T::ttPathEdit) {
    if (edit_ != nullptr) edit_->hide();
    if (edit_text_ != nullptr) edit_text_->hide();
    if (prompt_label_ != nullptr) prompt_label_->hide();
    if (edit_layout_ != nullptr) edit_layout_->lower();
    if (path_bar_ != nullptr) path_bar_->SetSlideVisible(true);
  }
  // Cleared before the handler runs, so an exit that the handler itself causes is handled in full.
  exiting_ = false;
  if (OnExit) OnExit(sender);
}

// Runs for changes made by code as well as by typing, since both editors emit textChanged for
// either; OnChanging is therefore raised by SetText and Clear too.
void TZEMTransformer::InternalOnChange(QObject* sender) {
  if (edit_text_ != nullptr) {
    QString shown =
        edit_ != nullptr ? edit_->text() : (memo_ != nullptr ? memo_->toPlainText() : "");
    // The label draws plain text, so it gets one asterisk per character: "abc" becomes "***".
    // GetText still returns the real text.
    if (is_password_) shown = QString(shown.size(), '*');
    edit_text_->setText(shown);
    edit_text_->update();
  }
  if (OnChanging) OnChanging(sender);
}

void TZEMTransformer::InternalOnKeyUp(QObject* sender, int& key, QChar& key_char,
                                      Qt::KeyboardModifiers shift) {
  if (IsReturn(key) && type_ == T::ttPathEdit && OnMainPathChanged) {
    // Marks the key as used: OnKeyUp below is still called, but with key 0.
    key = 0;
    OnMainPathChanged(adapter_, edit_ != nullptr ? edit_->text() : QString());
  } else if (IsReturn(key) && type_ == T::ttEditBox && OnEditFinish) {
    key = 0;
    OnEditFinish(sender);
  }
  if (OnKeyUp) OnKeyUp(sender, key, key_char, shift);
}

QString TZEMTransformer::GetText() const {
  if (memo_ != nullptr) return memo_->toPlainText();
  if (edit_ != nullptr) return edit_->text();
  return {};
}

void TZEMTransformer::SetText(const QString& value) {
  // A changed text raises textChanged at once, so OnChanging runs before the visibility of prompt
  // and editor is settled below.
  if (edit_ != nullptr) edit_->setText(value);
  if (memo_ != nullptr) memo_->setPlainText(value);
  const bool show_prompt =
      value.isEmpty() && prompt_label_ != nullptr && !prompt_label_->text().isEmpty();
  if (prompt_label_ != nullptr) {
    if (show_prompt) SetTextColor(prompt_label_, kPromptColor);
    prompt_label_->setVisible(show_prompt);
  }
  if (edit_ != nullptr) edit_->setVisible(!show_prompt);
  if (memo_ != nullptr) memo_->setVisible(!show_prompt);
  // The display label stands in for a hidden editor only; left shown, it
  // would draw the text a second time over the editor.
  if (edit_text_ != nullptr && (edit_ != nullptr || memo_ != nullptr)) edit_text_->hide();
  if (type_ == T::ttPathEdit) {
    if (prompt_label_ != nullptr) prompt_label_->hide();
    // The path bar shows the path; the editor only holds the text until the field gets the focus.
    if (edit_ != nullptr) edit_->hide();
    SetMainPath(edit_ != nullptr ? edit_->text() : QString());
  }
}

QString TZEMTransformer::GetPrompt() const {
  return prompt_label_ != nullptr ? prompt_label_->text() : QString();
}

void TZEMTransformer::SetPrompt(const QString& value) {
  // The label exists only once NewEditLayout has run, so a prompt set earlier is lost.
  if (prompt_label_ == nullptr) return;
  prompt_label_->setText(value);
  prompt_label_->adjustSize();
  if ((edit_ != nullptr && edit_->text().isEmpty()) ||
      (edit_ == nullptr && memo_ != nullptr && memo_->toPlainText().isEmpty())) {
    prompt_label_->show();
  }
  InternalResize();
}

void TZEMTransformer::SetIsPassword(bool value) {
  is_password_ = value;
  if (edit_ == nullptr) return;
  const QString text = edit_->text();
  // The text is emptied and set again to force textChanged, which QLineEdit does not emit for an
  // equal text. is_password_ is already set, so the display label is redrawn in its new form. A
  // field with text raises OnChanging twice here.
  edit_->clear();
  edit_->setEchoMode(value ? QLineEdit::Password : QLineEdit::Normal);
  edit_->setText(text);
}

void TZEMTransformer::Clear() {
  if (edit_ != nullptr) edit_->clear();
  if (memo_ != nullptr) memo_->clear();
  if (edit_text_ != nullptr) {
    edit_text_->clear();
    edit_text_->update();
  }
  // The field that has the focus is focused again after its text is gone.
  if (FocusManager != nullptr && FocusManager->Component() == this) FocusManager->Focus(this);
}

int32_t TZEMTransformer::GetInt() const {
  if (edit_ == nullptr && memo_ == nullptr) return 0;
  return StrToIntLoose(GetText());
}

void TZEMTransformer::SetDelayedFocus(const QString& tmp_prompt, int32_t delay_ms,
                                      const QColor& initial_color) {
  QPointer<TZEMTransformer>& pending = PendingDelayedFocus();
  // Another delayed focus is still waiting on the shared timer. It is ended early: its field gets
  // its finish handler now, with this field as the sender, and will not be focused by the timer.
  // pending is cleared first, so the handler finds no field waiting.
  if (FocusManager != nullptr && pending != nullptr && FocusManager->FocusTimer().isActive()) {
    TZEMTransformer* earlier = pending.data();
    pending = nullptr;
    FocusManager->FocusTimer().stop();
    if (earlier->OnDelayedFocusFinish) earlier->OnDelayedFocusFinish(this);
  }
  if (FocusManager != nullptr) FocusManager->UnFocus();
  // The prompt lies over the editor, so the old text has to go before the temporary prompt is
  // shown.
  if (edit_ != nullptr && !edit_->text().isEmpty()) edit_->clear();
  if (memo_ != nullptr && !memo_->toPlainText().isEmpty()) memo_->clear();
  if (prompt_label_ != nullptr) {
    prompt_label_->setText(tmp_prompt);
    SetTextColor(prompt_label_, initial_color);
    prompt_label_->adjustSize();
    prompt_label_->show();
    InternalResize();
  }
  // Without a focus manager there is no timer: the prompt is shown, but no focus follows.
  if (FocusManager == nullptr) return;
  QTimer& timer = FocusManager->FocusTimer();
  timer.stop();
  // Removes every timeout connection, whichever field made it; otherwise earlier fields would be
  // focused as well, and repeated calls would add up.
  QObject::disconnect(&timer, &QTimer::timeout, nullptr, nullptr);
  timer.setInterval(delay_ms);
  QObject::connect(&timer, &QTimer::timeout, this, [this] { SetDelayedTimer(); });
  pending = this;
  timer.start();
}

void TZEMTransformer::SetDelayedTimer() {
  // The timer repeats by default, so it is stopped at its first timeout.
  if (FocusManager != nullptr) FocusManager->FocusTimer().stop();
  if (PendingDelayedFocus() == this) PendingDelayedFocus() = nullptr;
  if (OnDelayedFocusFinish) OnDelayedFocusFinish(this);
  // The finish handler may already have moved the focus here, and then nothing is left to do.
  if (FocusManager != nullptr && FocusManager->Component() != this) {
    FocusManager->UnFocus();
    FocusManager->Focus(this);
  }
}

// Ends the wait without focusing the field; the result tells the caller whether a handler was
// there to run.
bool TZEMTransformer::InternalDelayedFocusFinished(QObject* sender) {
  if (PendingDelayedFocus() == this) PendingDelayedFocus() = nullptr;
  if (!OnDelayedFocusFinish) return false;
  OnDelayedFocusFinish(sender);
  return true;
}

void TZEMTransformer::InternalHidePrompt() {
  // Relies on the order of the enum: a kind inserted between ttEditBox and ttPathEdit counts as an
  // editing kind here and in InternalOnMouseDown. ttMemo lies outside that range and is tested by
  // itself.
  const bool editing_kind = (type_ >= T::ttEditBox && type_ <= T::ttPathEdit) || type_ == T::ttMemo;
  if (editing_kind && prompt_label_ != nullptr) prompt_label_->hide();
}

void TZEMTransformer::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                          Qt::KeyboardModifiers shift, float x, float y) {
  TTaliq2DControl::InternalOnMouseDown(sender, button, shift, x, y);
  if (button != Qt::LeftButton || type_ == T::ttWhiteBox || (mouse_down_ && mouse_enabled_)) return;
  mouse_down_ = true;
  // The grabbed point in content coordinates: a press at y 50 with the content scrolled by 30
  // saves 80, so a drag to y 40 asks the scroll bar for offset 40.
  saved_y_ = y + static_cast<float>(offset_y_);
  if (OnMouseDown) OnMouseDown(sender, button, shift, x, y);
  QWidget* editor = nullptr;
  if (type_ >= T::ttEditBox && type_ <= T::ttPathEdit) editor = edit_;
  if (type_ == T::ttMemo) editor = memo_;
  if (editor != nullptr) {
    if (prompt_label_ != nullptr) prompt_label_->hide();
    editor->show();
    // The editor's focus-in event then leads to InternalOnFocus, which does the rest of the switch
    // to editing.
    editor->setFocus(Qt::MouseFocusReason);
  }
}

void TZEMTransformer::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                        Qt::KeyboardModifiers shift, float x, float y) {
  if (OnMouseUp) OnMouseUp(sender, button, shift, x, y);
  // A release counts only after a press taken here, unless the mouse is disabled for the field;
  // OnMouseUp above is raised in either case.
  if (type_ != T::ttWhiteBox && (mouse_down_ || !mouse_enabled_)) {
    mouse_down_ = false;
    TTaliq2DControl::InternalOnMouseUp(sender, button, shift, x, y);
  }
}

void TZEMTransformer::InternalMouseMove(TScene2D*, Qt::KeyboardModifiers, float, float y) {
  if (!mouse_down_ || vertical_layout_ == nullptr || !mouse_enabled_) return;
  int32_t offset = 0;
  if (vertical_scroll_bar_ != nullptr) {
    vertical_scroll_bar_->SetOffset(static_cast<int32_t>(std::floor(saved_y_ - y)));
    // Read back from the bar, so the content follows the value the bar holds rather than the one
    // requested.
    offset = vertical_scroll_bar_->Offset();
  } else {
    offset = static_cast<int32_t>(std::floor(saved_y_ - y - static_cast<float>(offset_y_)));
  }
  VerticallyScrolled(this, offset);
}

void TZEMTransformer::InternalMouseWheel(TScene2D*, Qt::KeyboardModifiers, int wheel_delta, bool&) {
  if (vertical_scroll_bar_ == nullptr || !mouse_enabled_ || type_ == T::ttWhiteBox) return;
  TZEMScrollBar* bar = vertical_scroll_bar_;
  // One wheel event moves by this sum whatever the size of its delta: changes of 10 and 50 give
  // 60. Only the sign of the delta is used, and a negative one scrolls towards the end.
  const int32_t step = bar->SmallChange() + bar->LargeChange();
  bar->SetOffset(wheel_delta < 0 ? bar->Offset() + step : bar->Offset() - step);
  int32_t offset = bar->Offset();
  VerticallyScrolled(bar, offset);
}

void TZEMTransformer::VerticallyScrolled(QObject*, int32_t& offset) {
  if (vertical_layout_ == nullptr) return;
  std::vector<QWidget*> children;
  for (QObject* child : vertical_layout_->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // The shades stay in place while the content moves beneath them, and must not count as a
    // second child below.
    if (widget != nullptr && widget != shades_) children.push_back(widget);
  }
  if (children.size() == 1) {
    if (auto* panel = qobject_cast<THtPanel*>(children.front())) {
      // An HTML panel scrolls its own content, so the widget stays where it is and only repaints.
      panel->SetOffsetY(offset);
      panel->viewport()->update();
    } else {
      children.front()->move(children.front()->x(), -offset);
    }
  } else {
    for (QWidget* child : children) {
      auto* row = qobject_cast<TTransformerItemSelector*>(child);
      // Tag holds the child's unscrolled top: 48 at offset 30 gives y 18. Working from it rather
      // than from the current position keeps repeated scrolling from adding up. A child that is no
      // row and has no "Tag" property counts as 0.
      const int32_t tag = row != nullptr ? row->Tag : child->property("Tag").toInt();
      child->move(child->x(), tag - offset);
    }
  }
  // Kept for the next press, which adds it to the mouse position.
  offset_y_ = offset;
}

}  // namespace taliq::ui
