/*
 * Draws one row per file operation and turns it between a progress display and a question to the
 * user. The constructor builds the progress look; RaiseProcessError and ShowReceiveRequest
 * recolour the same labels, enlarge the row and bring up option buttons that are made at first
 * need. While those options show, ShowProgress leaves the row alone, and RestoreProgressLook must
 * run before progress appears again. Frame is the outer box and InfoFrame the coloured part inside
 * it; the control takes its own size from Frame, so changes of height end with FitToFrame. A
 * colour animation pulses InfoFrame for pauses, errors and requests, and a small padded image
 * preview is defined at the end.
 */
#include "app/fileops/visual_process.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "app/fileops/adjust_full_name.h"
#include "app/fileops/core/file_process.h"
#include "identity/network_session.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/round_progress.h"
#include "ui/framework/scene.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::fileops {
namespace {

constexpr char kGrey[] = "#A5A5A5";
constexpr char kWhite[] = "#FFFFFF";

QColor Argb(uint32_t argb) { return QColor::fromRgba(argb); }

// The button belongs to the frame and starts hidden; the methods that ask a question show the ones
// they need.
ui::TZEMButton* MakeOptionButton(QWidget* frame, const QString& caption) {
  auto* button = new ui::TZEMButton(frame);
  button->SetHitTest(true);
  button->SetText(caption);
  button->hide();
  return button;
}

// The switch has no default case, so a compiler can warn when a new type is not handled. The text
// after it serves values outside the list.
QString TypeVerb(TZEMProcessType type) {
  switch (type) {
    case TZEMProcessType::ptCopy:
      return "Copying";
    case TZEMProcessType::ptMove:
      return "Moving";
    case TZEMProcessType::ptDelete:
      return "Deleting";
    case TZEMProcessType::ptEncrypt:
      return "Encrypting";
    case TZEMProcessType::ptDecrypt:
      return "Decrypting";
    case TZEMProcessType::ptShare:
      return "Sharing";
    case TZEMProcessType::ptReceive:
      return "Receiving";
    case TZEMProcessType::ptDownload:
      return "Downloading";
  }
  return "Working on";
}

}  // namespace

// The target is not owned and must live as long as the animation can run. TVisualProcess passes
// InfoFrame as both parent and target, so the two go together.
TColorAnimation::TColorAnimation(QObject* parent, ui::TRectangle2D* target)
    : TAnimation(parent), target_(target) {}

void TColorAnimation::ProcessAnimation(double t) {
  // Blends each channel linearly, alpha included: from 100 to 200 at t 0.25 gives 125. At t 0 and
  // 1 the results are exactly the start and stop colours.
  const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  target_->SetFill(QColor(mix(start_.red(), stop_.red()), mix(start_.green(), stop_.green()),
                          mix(start_.blue(), stop_.blue()), mix(start_.alpha(), stop_.alpha())));
}

// The file list is not touched while items are still being counted. After that, an index outside
// the list falls back to the first file, and an empty list leaves the verb with no name. Only the
// last part of the path is shown.
QString OperationText(const TFileProcess& process) {
  if (process.Initializing) return "Counting items...";
  QString name;
  if (process.FileIndex >= 0 && process.FileIndex < static_cast<int64_t>(process.Files.size())) {
    name = QFileInfo(QString::fromStdString(
                         process.Files[static_cast<size_t>(process.FileIndex)].FileName))
               .fileName();
  } else if (!process.Files.empty()) {
    name = QFileInfo(QString::fromStdString(process.Files.front().FileName)).fileName();
  }
  return TypeVerb(process.Type) + " " + name;
}

TVisualProcess::TVisualProcess(QWidget* holder, uint32_t process_id) : TTaliq2DControl(holder) {
  // The id is stored as a signed number, so ids from 2147483648 up appear negative; casting back
  // to uint32_t restores them. The pause and stop buttons carry the same tag, which ties a click
  // to its process.
  TagInteger = static_cast<int32_t>(process_id);
  SetHitTest(true);

  Frame = new ui::TRectangle2D(this);
  Frame->SetHitTest(true);
  Frame->SetCornerRadius(4);
  Frame->SetStroke(Qt::transparent, 0);
  Frame->SetFill(Qt::transparent);
  Frame->SetBounds(0, 0, kPanelWidth, kPanelHeight);
  Frame->SetOpacity(1);
  SetPosition(20, 0);

  InfoFrame = new ui::TRectangle2D(Frame);
  InfoFrame->SetHitTest(true);
  InfoFrame->SetCornerRadius(4);
  InfoFrame->SetStroke(Qt::transparent, 0);
  InfoFrame->SetFill(Argb(kWhiteRow));
  InfoFrame->SetBounds(0, 0, kPanelWidth, kPanelHeight);

  Icon = new ui::TZEMRoundProgressBar(InfoFrame);
  Icon->SetBounds(10, 4, 82, 82);
  // There is no total yet; ShowProgress sets the maximum once the process reports a size above
  // zero.
  Icon->SetMax(0);
  Icon->SetHitTest(false);

  Pause = new ui::TZEMAdvancedButton(InfoFrame);
  Pause->SetBounds(3, 3, 13, 13);
  Pause->SetImage("copy_control_pause_gray");
  Pause->SetHover("copy_control_pause_blue");
  Pause->SetHint(ui::TZEMHintStyle::hsTopLeft, "Pause process");
  Pause->TagInteger = TagInteger;

  Stop = new ui::TZEMAdvancedButton(InfoFrame);
  Stop->SetBounds(407, 3, 13, 13);
  Stop->SetImage("copy_control_cancel_gray");
  Stop->SetHover("copy_control_cancel_blue");
  Stop->SetHint(ui::TZEMHintStyle::hsTopRight, "Cancel process");
  Stop->TagInteger = TagInteger;

  Info = new ui::TZEMLabel(InfoFrame);
  Info->SetHitTest(false);
  Info->SetText("...");
  TimeRemainingLabel = new ui::TZEMLabel(InfoFrame);
  TimeRemainingLabel->SetHitTest(false);
  TimeRemainingLabel->SetText("Time remaining:");
  TimeRemaining = new ui::TZEMLabel(InfoFrame);
  TimeRemaining->SetHitTest(false);
  TimeRemaining->SetText("...");
  ItemsRemainingLabel = new ui::TZEMHTMLText(InfoFrame);
  ItemsRemainingLabel->SetHitTest(false);
  ItemsRemainingLabel->SetFontColor(Argb(0xFFA5A5A5));
  ItemsRemainingLabel->SetWordWrap(false);
  ItemsRemainingLabel->SetAutoSize(true);
  ItemsRemainingLabel->SetPlainText("Items remaining:");
  ItemsRemaining = new ui::TZEMLabel(InfoFrame);
  ItemsRemaining->SetHitTest(false);
  ItemsRemaining->SetText("...");
  // Called after all texts are set, because the places are computed from the labels' widths and
  // heights.
  PlaceTexts();

  // No colours are given here. Each state that pulses sets its own start and stop colours before
  // starting the animation.
  PauseAnimation = new TColorAnimation(InfoFrame, InfoFrame);
  PauseAnimation->SetPropertyName("Fill.Color");
  PauseAnimation->SetLoop(true);
  PauseAnimation->SetDuration(1.0);
  PauseAnimation->SetAutoReverse(true);
  PauseAnimation->SetTrigger("IsActive=true");
  PauseAnimation->SetTriggerInverse("IsActive=false");

  AppearanceAnimation = new ui::TFloatAnimation(Frame);
  AppearanceAnimation->SetPropertyName("Opacity");
  AppearanceAnimation->SetDuration(2.0);
  AppearanceAnimation->SetStartValue(0);
  AppearanceAnimation->SetStopValue(1);
  AppearanceAnimation->SetTrigger("IsActive=true");
  AppearanceAnimation->SetTriggerInverse("IsActive=false");
  AppearanceAnimation->SetEnabled(true);
  // The fade goes to Frame, which holds the whole row. The animation is Frame's child, so it is
  // deleted along with the widget it changes.
  AppearanceAnimation->Setter = [this](double value) { Frame->SetOpacity(value); };
  FitToFrame();
}

// The check box is made first and its pointer stands for the whole set, so repeated calls do
// nothing and other methods test only that pointer before using any option control. Both question
// methods call this before touching a button.
void TVisualProcess::MakeOptions() {
  if (CheckBox != nullptr) return;
  CheckBox = new ui::TZEMCheckBox(Frame);
  CheckBox->SetX(Info->x());
  CheckBox->SetStyle(ui::TCheckBoxStyle::cbsBlack);
  CheckBox->hide();

  Accept = MakeOptionButton(Frame, "Accept");
  Overwrite = MakeOptionButton(Frame, "Overwrite");
  Retry = MakeOptionButton(Frame, "Try again");
  Skip = MakeOptionButton(Frame, "Skip");
  Cancel = MakeOptionButton(Frame, "Cancel");
  for (ui::TZEMButton* button : {Accept, Overwrite, Retry, Skip, Cancel}) {
    button->TagInteger = TagInteger;
  }
  // Runs at most once per row, when all the option controls exist, so the callback can use any of
  // them without a null test.
  if (OnOptionsMade) OnOptionsMade(*this);
}

// The order matters, as each label is placed from ones already placed. Info starts right of the
// icon, at 10 + 82 + 20 = 112 with the constructor's bounds, and the two value labels share one x
// so that they form a column.
void TVisualProcess::PlaceTexts() {
  Info->SetPosition(Icon->width() + Icon->x() + 20, 16);
  TimeRemainingLabel->SetPosition(Info->x(), Info->height() + Info->y() + 12);
  TimeRemaining->SetPosition(TimeRemainingLabel->width() + TimeRemainingLabel->x() + 6,
                             TimeRemainingLabel->y());
  ItemsRemainingLabel->SetPosition(TimeRemainingLabel->x(),
                                   TimeRemainingLabel->height() + TimeRemainingLabel->y());
  ItemsRemaining->SetPosition(TimeRemaining->x(), ItemsRemainingLabel->y());
}

// Size flows from Frame to the control and never back: Resized only returns Frame to the corner.
// Changing Frame's height without calling this leaves the control at its old size.
void TVisualProcess::FitToFrame() { SetSize(Frame->width(), Frame->height()); }

void TVisualProcess::Resized() {
  TTaliq2DControl::Resized();
  // Frame can be absent while the row is being built. If it has been given another parent, its
  // position is that parent's concern and is left alone.
  if (Frame != nullptr && Frame->parentWidget() == this) Frame->SetPosition(0, 0);
}

bool TVisualProcess::OptionsShown() const {
  // The check box alone is not enough, since a receive request for several files hides it but
  // shows Accept. isHidden reports the control's own state, so the answer holds even when the
  // row's window is not visible.
  return CheckBox != nullptr && (!CheckBox->isHidden() || !Accept->isHidden());
}

void TVisualProcess::ShowWrappedObject(const QString& text, const QString& check,
                                       bool check_shown) {
  // Auto size is off while the width is fixed and the text wrapped, then on again so that the
  // label's height fits the text before it is read below. The 512 is only a working height.
  ItemsRemainingLabel->SetAutoSize(false);
  ItemsRemainingLabel->SetWordWrap(true);
  ItemsRemainingLabel->SetSize(kErrorPathWidth, 512);
  ItemsRemainingLabel->SetPlainText(text);
  ItemsRemainingLabel->SetFontColor(Argb(0xFFFFFFFF));
  ItemsRemainingLabel->SetAutoSize(true);
  ItemsRemaining->hide();
  // The information area grows with the wrapped text; the check box and the
  // buttons go below it.
  InfoFrame->SetHeight(
      std::max(ItemsRemainingLabel->height() + ItemsRemainingLabel->y() + 16, kPanelHeight));
  // The extra 80 is the strip for the check box and buttons. With an information area 176 high,
  // the frame becomes 256 and the check box sits at y 190.
  Frame->SetHeight(InfoFrame->height() + 80);
  CheckBox->SetText(check);
  CheckBox->setVisible(check_shown);
  CheckBox->SetY(InfoFrame->height() + 14);
  // Checked is the starting state for every question; ShowReceiveRequest clears it afterwards, so
  // it has to do so after this call.
  CheckBox->SetChecked(true);
}

// Turns the row into an error question. Buttons whose options are missing are not hidden here:
// they are expected to be hidden already, from their creation or from RestoreProgressLook.
void TVisualProcess::RaiseProcessError(const TFileProcess& process, const ProcessFailure& failure) {
  MakeOptions();
  // Widths come before placing, because each button's x is computed from its own width.
  Overwrite->SetWidth(80);
  Retry->SetWidth(80);
  Skip->SetWidth(70);
  InfoFrame->SetFill(Argb(kErrorFill));
  Info->SetFontColor(kWhite);
  TimeRemainingLabel->SetFontColor(kWhite);
  TimeRemainingLabel->SetText("Error:");
  TimeRemaining->SetFontColor(kWhite);
  TimeRemaining->SetText(
      DisplayText(AdjustFullName(QString::fromStdString(failure.error), kErrorTextWidth)));
  TimeRemaining->SetX(TimeRemainingLabel->width() + TimeRemainingLabel->x() + 4);

  ShowWrappedObject(QString::fromStdString(failure.item), "Apply this action to all objects", true);

  // The options stand at the bottom right, right to left, 8 apart.
  double x = std::round(double(Frame->width()));
  // x holds the left edge of the last button placed, so a missing option leaves no gap. From a
  // right edge of 430, Skip at width 70 lands at 352, then Retry and Overwrite at width 80 land at
  // 264 and 176. This must follow ShowWrappedObject, which sets the frame height used for y.
  const auto place = [&](ui::TZEMButton* button, const char* style) {
    button->SetStyle(style);
    button->show();
    button->TagInteger = static_cast<int32_t>(process.ThreadID());
    button->SetPosition(x - button->width() - 8, Frame->height() - button->height() - 8);
    x = std::round(double(button->x()));
  };
  // The cancel option is offered through the Skip button; the button named Cancel is used only for
  // receive requests.
  if (failure.options.Contains(TProcessOption::optCancel)) place(Skip, "gray");
  if (failure.options.Contains(TProcessOption::optTryAgain)) place(Retry, "green");
  if (failure.options.Contains(TProcessOption::optOverwrite)) place(Overwrite, "red");

  Pause->hide();
  // The old pulse is stopped before the colours change, so it cannot go on with those of a pause.
  // The new one starts from the fill already set above.
  PauseAnimation->Stop();
  PauseAnimation->SetStartValue(Argb(kErrorFill));
  PauseAnimation->SetStopValue(Argb(kErrorPulse));
  PauseAnimation->SetEnabled(true);
  PauseAnimation->Start();
  FitToFrame();
}

void TVisualProcess::ShowReceiveRequest(const TFileProcess& process, const QString& alias) {
  MakeOptions();
  // Escaping turns < into &lt;, so tags in an alias show as plain characters. An empty alias
  // leaves the label's present text in place.
  if (!alias.isEmpty()) TimeRemaining->SetText(alias.toHtmlEscaped());
  Overwrite->SetWidth(80);
  Retry->SetWidth(80);
  Skip->SetWidth(70);
  InfoFrame->SetFill(Argb(kReceiveFill));
  Info->SetFontColor(kWhite);
  Info->SetText(QString("Receiving %1 item%2")
                    .arg(process.Files.size())
                    .arg(process.Files.size() == 1 ? "" : "s"));
  TimeRemainingLabel->SetFontColor(kWhite);
  TimeRemainingLabel->SetText("Contact:");
  TimeRemaining->SetX(TimeRemainingLabel->x() + TimeRemainingLabel->width() + 4);
  TimeRemaining->SetFontColor(kWhite);

  // Only the first file is named, however many there are. The offer to open it appears for fewer
  // than two files, so with several files Accept is what tells OptionsShown that a question is
  // open.
  ShowWrappedObject(
      "Object: " + (process.Files.empty() ? QString()
                                          : QString::fromStdString(process.Files.front().FileName)),
      "Open object after receive is completed", process.Files.size() < 2);
  // Opening what a contact sent is the user's choice, never the default.
  CheckBox->SetChecked(false);

  const double w = std::round(double(Frame->width()));
  // Accept and Cancel are tied to the session through TagString, unlike the error buttons, which
  // use the process id. Without a session both get an empty tag.
  const QString guid =
      process.Session != nullptr ? QString::fromStdString(process.Session->GUID()) : QString();
  Cancel->show();
  Cancel->TagString = guid;
  Cancel->SetStyle("red");
  Cancel->SetPosition(w - Cancel->width() - 8, Frame->height() - Cancel->height() - 8);
  Accept->show();
  Accept->TagString = guid;
  Accept->SetStyle("green");
  Accept->SetPosition(std::round(double(Cancel->x())) - Accept->width() - 8,
                      Frame->height() - Accept->height() - 8);

  Pause->hide();
  PauseAnimation->Stop();
  PauseAnimation->SetStartValue(Argb(kReceiveFill));
  PauseAnimation->SetStopValue(Argb(kReceivePulse));
  PauseAnimation->SetEnabled(true);
  PauseAnimation->Start();
  FitToFrame();
}

// Undoes what either question changed: heights, texts, colours, wrapping and buttons. The pulse
// stops first so that it no longer paints InfoFrame. The row's fill is not restored here;
// SetRowColour or ShowPaused does that, and the values return with the next ShowProgress.
void TVisualProcess::RestoreProgressLook() {
  PauseAnimation->Stop();
  PauseAnimation->SetEnabled(false);
  // The icon comes back only when an avatar had taken its place. Clearing the pointer keeps a
  // second call from deleting the avatar again.
  if (Avatar != nullptr) {
    delete Avatar;
    Avatar = nullptr;
    Icon->show();
  }
  Pause->show();
  Frame->SetHeight(kPanelHeight);
  InfoFrame->SetHeight(kPanelHeight);
  TimeRemainingLabel->SetText("Time remaining:");
  TimeRemaining->SetX(TimeRemainingLabel->x() + TimeRemainingLabel->width() + 4);
  Info->SetFontColor(kGrey);
  TimeRemainingLabel->SetFontColor(kGrey);
  TimeRemaining->SetFontColor(kGrey);
  ItemsRemainingLabel->SetFontColor(Argb(0xFFA5A5A5));
  ItemsRemainingLabel->SetWordWrap(false);
  ItemsRemainingLabel->SetPlainText("Items remaining:");
  ItemsRemainingLabel->SetAutoSize(true);
  ItemsRemainingLabel->show();
  ItemsRemaining->show();
  // Hiding Accept and the check box is also what lets ShowProgress write to the row again. A row
  // that never asked anything has no options to hide.
  if (CheckBox != nullptr) {
    for (ui::TZEMButton* button : {Accept, Overwrite, Retry, Skip, Cancel}) button->hide();
    CheckBox->hide();
  }
  FitToFrame();
}

void ShowText(ui::TZEMLabel* label, const QString& text) {
  // Progress updates often repeat the same text, and skipping those spares the label needless
  // work.
  if (label->GetText() != text) label->SetText(text);
}

void TVisualProcess::ShowProgress(const TFileProcess& process, const TransferEstimate& estimate) {
  // A question uses the same labels, so an update arriving now would overwrite the error or the
  // contact's name.
  if (OptionsShown()) return;
  ShowText(Info, DisplayText(AdjustFullName(OperationText(process), 280)));
  // A total of zero leaves the ring as it was. Progress is capped at the total, so 120 done of 100
  // shows as 100.
  if (process.TotalSize > 0 && !process.Initializing) {
    Icon->SetMax(process.TotalSize);
    Icon->SetProgress(std::min(process.TotalProgress, process.TotalSize));
    Icon->SetSpeed(std::min(process.TotalProgress, process.TotalSize));
  }
  // A negative index counts as nothing done. The current file still counts as remaining: index 3
  // of 10 gives 7, and an index past the end gives 0. During counting the label shows the number
  // of items reported so far.
  const int64_t done = std::max<int64_t>(process.FileIndex, 0);
  const int64_t left =
      process.Initializing ? process.FilesCount : std::max<int64_t>(process.FilesCount - done, 0);
  ShowText(ItemsRemaining, QString::number(left));
  ShowText(
      TimeRemaining,
      QString::fromStdString(process.Initializing ? std::string("...")
                                                  : estimate.TimeRemainingText(process.TotalSize)));
}

// Even rows get the light colour and odd rows white. Both boxes are filled because Frame shows
// below InfoFrame when the row is enlarged.
void TVisualProcess::SetRowColour(int index) {
  const QColor row = Argb(index % 2 == 0 ? kLightRow : kWhiteRow);
  Frame->SetFill(row);
  InfoFrame->SetFill(row);
}

void TVisualProcess::ShowPaused(bool paused, int index) {
  const QColor row = Argb(index % 2 == 0 ? kLightRow : kWhiteRow);
  // The pulse is stopped before the fills are set, so it cannot paint over the row colour. The
  // button's image shows what the next click will do, so a running process gets the pause sign and
  // a paused one the play sign.
  if (!paused) {
    Pause->SetImage("copy_control_pause_gray");
    Pause->SetHover("copy_control_pause_blue");
    Pause->SetHint(ui::TZEMHintStyle::hsTopLeft, "Pause process");
    PauseAnimation->Stop();
    PauseAnimation->SetEnabled(false);
    PauseAnimation->SetStartValue(row);
    PauseAnimation->SetStopValue(Argb(kPausePulse));
    Frame->SetFill(row);
    InfoFrame->SetFill(row);
    return;
  }
  Pause->SetImage("copy_control_play_blue");
  Pause->SetHover("copy_control_play_black");
  Pause->SetHint(ui::TZEMHintStyle::hsTopLeft, "Restart process");
  // The pulse runs between the row's own colour and the pause colour, so it starts without a jump
  // from the fill set below.
  PauseAnimation->SetStartValue(row);
  PauseAnimation->SetStopValue(Argb(kPausePulse));
  InfoFrame->SetFill(row);
  PauseAnimation->SetEnabled(true);
  PauseAnimation->Start();
}

TPreviewElement::TPreviewElement(QWidget* owner) : TScene2D(owner) {
  preview_ = new ui::TImage2D(this);
  preview_->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
  preview_->SetHitTest(false);
  // Gives the image its first bounds. A base class constructor cannot reach this class's override,
  // so the call has to be made here, once preview_ exists.
  Resized();
}

void TPreviewElement::Resized() {
  TScene2D::Resized();
  // Padding 8 on every side.
  if (preview_ != nullptr) {
    // The clamp keeps small sizes from going negative: a width of 10 gives 0 and not -6, while 100
    // gives 84.
    preview_->SetBounds(8, 8, std::max(0, width() - 16), std::max(0, height() - 16));
  }
}

}  // namespace taliq::fileops
