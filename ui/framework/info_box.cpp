/*
 * Runs one message box at a time and waits for its answer inside the call, processing events
 * meanwhile. The typed overloads and the Show shortcuts all lead to one MessageDialog, which sizes
 * the description, makes the check boxes and buttons, has AdjustElements lay them out in two
 * passes, then shows the form and polls it. The form and the manager are reused from box to box,
 * so sizes are reset first and the old elements freed. Code that runs from an event during the
 * wait can end it through EndWaitingBox, which only sets a flag the loop tests.
 */
#include "ui/framework/info_box.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <cmath>

#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/form.h"
#include "ui/framework/html_text.h"
#include "ui/framework/scene.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/taliq_audio.h"
#include "ui/framework/window_registry.h"

namespace taliq::ui {
namespace {

constexpr int kButtonWidth = 70;
constexpr double kMinFrameWidth = 250;
// Compared with the one-line width of the description: 400 exactly stays on one line, anything
// wider is made narrower.
constexpr double kNarrowFrom = 400;
// Added to the frame's size to get the window's: a frame of 250 by 196 gives a window of 290 by
// 276.
constexpr int kWindowExtraWidth = 40;
constexpr int kWindowExtraHeight = 80;

// Round to the nearest whole number, halves to even.
double RoundEven(double v) { return std::nearbyint(v); }

// With no reader installed every setting counts as on, so the sounds play.
bool SettingOn(const std::string& key) {
  return !InfoBoxSettingReader || InfoBoxSettingReader(key);
}

// Clears the waiting mark however the wait ends.
class ShowingGuard {
 public:
  explicit ShowingGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~ShowingGuard() { flag_ = false; }
  ShowingGuard(const ShowingGuard&) = delete;
  ShowingGuard& operator=(const ShowingGuard&) = delete;

 private:
  // A reference to the caller's flag, which must outlive the guard.
  bool& flag_;
};

}  // namespace

// mtNone and mtTaliq have no title of their own and leave the switch for the general one.
QString InfoBoxTitle(TMessageDialogType type) {
  switch (type) {
    case TMessageDialogType::mtQuestion:
      return "Confirmation";
    case TMessageDialogType::mtWarning:
      return "Warning";
    case TMessageDialogType::mtError:
      return "Error";
    case TMessageDialogType::mtNone:
    case TMessageDialogType::mtTaliq:
      break;
  }
  return "Information";
}

// Empty for mtNone; AdjustElements asks for a folder only for the other kinds.
QString InfoBoxIconFolder(TMessageDialogType type) {
  switch (type) {
    case TMessageDialogType::mtTaliq:
      return "taliq128";
    case TMessageDialogType::mtQuestion:
      return "question128";
    case TMessageDialogType::mtWarning:
      return "warning128";
    case TMessageDialogType::mtError:
      return "error128";
    case TMessageDialogType::mtNone:
      break;
  }
  return {};
}

// An empty list gives no pieces, since splitting it yields one empty piece, which is dropped. Only
// one empty piece at the end goes, and before trimming: "Yes,No," gives two pieces, while
// "Yes,,No" keeps its empty middle one, so the positions used as tags still match the caller's
// list.
QStringList SplitInfoBoxList(const QString& list, QChar separator) {
  QStringList pieces = list.split(separator);
  if (pieces.last().isEmpty()) pieces.removeLast();
  for (QString& piece : pieces) piece = piece.trimmed();
  return pieces;
}

TInfoBoxManager& InfoBoxManager() {
  static TInfoBoxManager manager;
  return manager;
}

// Skips buttons that were destroyed together with their parent frame. The list outlasts the wait:
// it is emptied only when the next box is built.
std::vector<TZEMButton*> TInfoBoxManager::Buttons() const {
  std::vector<TZEMButton*> live;
  for (const QPointer<TZEMButton>& button : buttons_) {
    if (button) live.push_back(button);
  }
  return live;
}

std::vector<TZEMCheckBox*> TInfoBoxManager::CheckBoxes() const {
  std::vector<TZEMCheckBox*> live;
  for (const QPointer<TZEMCheckBox>& check : check_boxes_) {
    if (check) live.push_back(check);
  }
  return live;
}

// Does nothing when no box is up, so that a stray call cannot end a later one. The waiting
// MessageDialog sees the flag after its current round of events, not during this call.
void TInfoBoxManager::EndWaitingBox() {
  if (showing_) ending_ = true;
}

// Ends the present box and also makes later MessageDialog calls return kInfoBoxNoAnswer at once,
// until AllowBoxes.
void TInfoBoxManager::EndAllBoxes() {
  boxes_ended_ = true;
  EndWaitingBox();
}

void TInfoBoxManager::AllowBoxes() { boxes_ended_ = false; }

// Elements already destroyed with their parent read as null here, and deleting null does nothing.
void TInfoBoxManager::FreeElements() {
  for (const QPointer<TZEMButton>& button : buttons_) delete button.data();
  for (const QPointer<TZEMCheckBox>& check : check_boxes_) delete check.data();
  buttons_.clear();
  check_boxes_.clear();
}

// Sounds by InfoBoxDialogType, so the type must be set before. mtNone and mtTaliq are silent.
void TInfoBoxManager::PlaySound() {
  switch (InfoBoxDialogType) {
    case TMessageDialogType::mtQuestion:
      if (SettingOn("audio_infobox_question")) PlayInterfaceSound("question", false);
      break;
    case TMessageDialogType::mtWarning:
      if (SettingOn("audio_infobox_warning")) PlayInterfaceSound("warning", false);
      break;
    case TMessageDialogType::mtError:
      if (SettingOn("audio_infobox_error")) PlayInterfaceSound("error", false);
      break;
    case TMessageDialogType::mtNone:
    case TMessageDialogType::mtTaliq:
      break;
  }
}

// Gives the description its size, on which AdjustElements then bases the frame. Line breaks in the
// string are removed with nothing in their place, so "one\ntwo" reads "onetwo"; breaks have to
// come from BR markup.
void TInfoBoxManager::BuildDescription(const QString& description) {
  TZEMHTMLText* text = InfoBoxForm->Description();
  QString flat = description;
  flat.remove('\n');
  flat.remove('\r');
  text->SetText(flat);
  // Sized to the text on one line.
  text->SetWidth(std::ceil(text->GetTextWidth()));
  // GetTextWidth is the unwrapped width whatever the control's size, so it still measures the
  // whole line here.
  text->SetAutoSize(true);
  const double measured = text->GetTextWidth();
  if (measured > kNarrowFrom) {
    // A long line becomes a block about half as wide, wrapped.
    text->SetAutoSize(false);
    // For a measured width of 600 the loop takes 300 steps and ends at width 300. With word wrap
    // on, the height counted up here is provisional: switching AutoSize on again keeps the width
    // and takes the height from the laid-out text.
    double w = text->width();
    double h = text->height();
    while (w > measured / 2) {
      w -= 1;
      h += 1;
    }
    text->SetSize(w, h);
    text->SetHorzTextAlign(TTextAlign::Leading);
    text->SetVertTextAlign(TTextAlign::Leading);
    text->SetAutoSize(true);
  }
}

// The kind of box is read from InfoBoxDialogType, which this overload does not set. A refused call
// returns before anything is touched, so the check box results of the earlier box stay.
int32_t TInfoBoxManager::MessageDialog(TTaliq2DForm* parent, const QString& title,
                                       const QString& description, const QString& checks,
                                       const QString& buttons, int32_t default_button,
                                       int32_t default_check,
                                       TMessageDialogSysButtons system_buttons) {
  // Showing covers the building too: a failure reported while the box is
  // built (its icon's frames, say) asks for an error box, which must not
  // rebuild the one under construction.
  if (showing_ || boxes_ended_) return kInfoBoxNoAnswer;
  // Must come after the test above: a guard made before it would clear the outer box's mark when a
  // nested call is refused.
  ShowingGuard building(showing_);
  ending_ = false;
  check_boxes_result_.clear();
  FreeElements();
  PlaySound();
  if (InfoBoxForm == nullptr) return kInfoBoxNoAnswer;
  // Guarded, because the events processed during the wait may destroy the form.
  QPointer<TInfoBoxForm> form = InfoBoxForm;

  TRectangle2D* frame = form->ContentFrame();
  TZEMHTMLText* text = form->Description();
  TScene2D* area = form->CheckBoxArea();
  // The form still has the last box's sizes, and AdjustElements only ever widens the frame, so it
  // has to start small. AutoSize goes off first, or the text would override the size given to it.
  frame->SetSize(128, 128);
  text->SetAutoSize(false);
  text->SetSize(1024, 16);
  form->ModalResult = default_button;
  form->HTMLHeader()->SetText(title);
  // The title may carry markup, which a window caption would show literally.
  form->setWindowTitle(form->HTMLHeader()->GetStrippedHTMLText());
  form->SetSystemButtons(system_buttons);
  BuildDescription(description);

  area->SetSize(text->GetTextWidth(), 0);
  const QStringList check_captions = SplitInfoBoxList(checks, '|');
  for (qsizetype i = 0; i < check_captions.size(); ++i) {
    auto* check = new TZEMCheckBox(area);
    check->SetParentInternal(area);
    check->SetText(check_captions[i]);
    check->SetStyle(TCheckBoxStyle::cbsBlack);
    check->Tag = static_cast<int>(i);
    check->SetCanFocus(true);
    // The area's height serves as the running position: check boxes 20 high land at 0, 24 and 48
    // and leave the area 72 high.
    check->SetY(area->height());
    // A count, not an index: 2 checks the first two boxes, 0 or -1 checks none.
    check->SetChecked(i < default_check);
    area->SetHeight(area->height() + check->height() + 4);
    check_boxes_.push_back(check);
  }
  const QStringList button_captions = SplitInfoBoxList(buttons, ',');
  for (qsizetype i = 0; i < button_captions.size(); ++i) {
    auto* button = new TZEMButton(frame);
    button->SetParentInternal(frame);
    button->SetStyle("gray");
    button->Tag = static_cast<int>(i);
    // Captures the guarded pointer, so a click that arrives after the form is gone does nothing.
    button->OnClick = [form](TScene2D* sender) {
      if (form) form->ClickHandle(sender);
    };
    button->SetText(button_captions[i]);
    button->SetWidth(kButtonWidth);
    buttons_.push_back(button);
  }

  // This pass finds the frame's size from the content; the one after the window's resize places
  // the elements by the size that results.
  AdjustElements();
  if (frame->width() < kMinFrameWidth) frame->SetWidth(kMinFrameWidth);
  form->resize(static_cast<int>(RoundEven(frame->width())) + kWindowExtraWidth,
               static_cast<int>(RoundEven(frame->height())) + kWindowExtraHeight);
  // Qt holds the resize event of a hidden window back until it shows.
  form->FormResize();
  AdjustElements();

  // Without a parent the box is built but not shown, and there is no answer to wait for.
  if (parent == nullptr) {
    QThread::msleep(1);
    return kInfoBoxNoAnswer;
  }
  // Reset before Show, so that the previous box's answer cannot end this wait.
  form->ResponseAvailable = false;
  form->Tag = kInfoBoxNoAnswer;
  form->Show();
  CentreOn(form, parent);
  form->raise();
  // The box's own events first, so an answer that is already there ends
  // the wait at once; then 1 ms of rest between rounds.
  while (form && !form->ResponseAvailable && !ending_) {
    QCoreApplication::processEvents();
    if (form && !form->ResponseAvailable && !ending_) QThread::msleep(1);
  }
  // The form was destroyed while waiting: neither it nor its check boxes may be read, and the
  // results stay empty.
  if (!form) return kInfoBoxNoAnswer;
  ending_ = false;
  form->EndWithoutAnswer();
  for (size_t i = 0; i < check_boxes_.size(); ++i) {
    if (check_boxes_[i] && check_boxes_[i]->isChecked()) {
      // Numbered from 1, unlike the tags: the first and third boxes checked give "1" and "3".
      check_boxes_result_ << QString::number(i + 1);
    }
  }
  return form->Tag;
}

int32_t TInfoBoxManager::MessageDialog(TTaliq2DForm* parent, const QString& title,
                                       const QString& description, const QString& buttons,
                                       int32_t default_button) {
  return MessageDialog(parent, title, description, QString(), buttons, default_button, -1,
                       TMessageDialogSysButtons::sbCloseClose);
}

int32_t TInfoBoxManager::MessageDialog(TTaliq2DForm* parent, TMessageDialogType type,
                                       const QString& description, const QString& checks,
                                       const QString& buttons, int32_t default_button,
                                       int32_t default_check) {
  InfoBoxDialogType = type;
  return MessageDialog(parent, InfoBoxTitle(type), description, checks, buttons, default_button,
                       default_check, TMessageDialogSysButtons::sbCloseClose);
}

int32_t TInfoBoxManager::MessageDialog(TTaliq2DForm* parent, TMessageDialogType type,
                                       const QString& description, const QString& buttons,
                                       int32_t default_button) {
  return MessageDialog(parent, type, description, QString(), buttons, default_button, -1);
}

// Defines two overloads for each kind, without and with check boxes. Both show a single "Ok"
// button and drop the returned answer; the checked boxes can still be read from
// check_boxes_result_.
#define TALIQ_INFO_BOX_SHORTCUT(NAME, TYPE)                                                   \
  void TInfoBoxManager::NAME(TTaliq2DForm* parent, const QString& msg) {                      \
    MessageDialog(parent, TMessageDialogType::TYPE, msg, "Ok", 0);                            \
  }                                                                                           \
  void TInfoBoxManager::NAME(TTaliq2DForm* parent, const QString& msg, const QString& checks, \
                             int32_t default_check) {                                         \
    MessageDialog(parent, TMessageDialogType::TYPE, msg, checks, "Ok", 0, default_check);     \
  }

TALIQ_INFO_BOX_SHORTCUT(ShowMessage, mtNone)
TALIQ_INFO_BOX_SHORTCUT(ShowTaliq, mtTaliq)
TALIQ_INFO_BOX_SHORTCUT(ShowQuestion, mtQuestion)
TALIQ_INFO_BOX_SHORTCUT(ShowWarning, mtWarning)
TALIQ_INFO_BOX_SHORTCUT(ShowError, mtError)

#undef TALIQ_INFO_BOX_SHORTCUT

void TInfoBoxManager::BringToFront() {
  if (InfoBoxForm != nullptr) InfoBoxForm->raise();
}

// Lays out boxes of one or two live buttons: one button puts the icon above the text, two put it
// to the left. With any other number nothing is placed or resized, and only the icon's animation
// is set.
void TInfoBoxManager::AdjustElements() {
  if (InfoBoxForm == nullptr) return;
  TRectangle2D* frame = InfoBoxForm->ContentFrame();
  TImage2D* icon = InfoBoxForm->IconLayout();
  TZEMHTMLText* text = InfoBoxForm->Description();
  TScene2D* area = InfoBoxForm->CheckBoxArea();
  const TMessageDialogType kind = InfoBoxDialogType;
  const bool typed = kind != TMessageDialogType::mtNone;
  const std::vector<TZEMButton*> buttons = Buttons();
  const size_t n = buttons.size();
  // Taken before this pass changes the frame, so the buttons are placed by the old size. From a
  // height of 128 a button lands at 96; if the frame then grows to 196, only the next pass moves
  // it to 164.
  const double fw = frame->width();
  const double fh = frame->height();

  if (n == 1) {
    TZEMButton* button = buttons[0];
    if (typed) {
      icon->SetY(4);
      icon->SetHeight(128);
      icon->SetWidth(icon->height());
      icon->SetX(RoundEven(fw / 2 - icon->width() / 2.0 + 1));
    } else {
      icon->SetHeight(0);
    }
    button->SetPosition(RoundEven(fw / 2 - button->width() / 2.0) + 2, RoundEven(fh - 32));
    // With a typed icon, text 16 high, a button 24 high and no check boxes this is 128 + 4 + 16 +
    // 48 = 196. Twice the button's height leaves room for the button row and the gaps.
    frame->SetHeight(icon->height() + icon->y() + text->height() + 2 * button->height() +
                     area->height());
    if (text->width() + 32 > frame->width()) frame->SetWidth(text->width() + 32);
  } else if (n == 2) {
    if (typed) {
      icon->SetY(8);
      icon->SetHeight(64);
      icon->SetX(8);
    } else {
      icon->SetHeight(0);
    }
    buttons[0]->SetPosition(8, RoundEven(fh - 32));
    buttons[1]->SetPosition(RoundEven(fw - 2 - buttons[1]->width()), RoundEven(fh - 32));
    icon->SetWidth(icon->height());
    // Icon and text stand side by side, so the taller column counts; the check boxes belong to the
    // text's column.
    frame->SetHeight(std::max<double>(icon->height(), text->height() + area->height()) + icon->y() +
                     2 * buttons[0]->height());
    const double wanted = icon->width() + text->width() + 2 * icon->x();
    if (wanted > frame->width()) frame->SetWidth(wanted);
  }

  if (typed) InfoBoxForm->Icon3D()->SetAnimation(icon, InfoBoxIconFolder(kind));

  if (n == 1) {
    // Comes after the general call, so a one-button box asks for this larger set last, in place of
    // "taliq128".
    if (kind == TMessageDialogType::mtTaliq) InfoBoxForm->Icon3D()->SetAnimation(icon, "taliq256");
    // Uses the frame's width as just updated, not fw. Below a typed icon the text starts at 128 +
    // 8 + 6 = 142.
    text->SetPosition(RoundEven(frame->width() / 2 - text->width() / 2.0),
                      RoundEven(icon->height() + 2 * icon->y()) + 6);
    // Only a text low enough to be a single line is centred; a taller one keeps the alignment it
    // has.
    if (text->height() < 20) text->SetHorzTextAlign(TTextAlign::Center);
    text->SetVertTextAlign(TTextAlign::Center);
  } else if (n == 2) {
    text->SetPosition(RoundEven(icon->width() + 2 * icon->x()), RoundEven(icon->y()));
    text->SetHorzTextAlign(TTextAlign::Leading);
    text->SetVertTextAlign(TTextAlign::Leading);
  }
  // Follows the text's final position, so it must come last: text at 142 and 16 high puts the
  // check boxes at 166.
  if (n == 1 || n == 2) area->SetPosition(text->x(), text->height() + text->y() + 8);
}

}  // namespace taliq::ui
