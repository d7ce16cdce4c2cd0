/*
 * Keeps the log lines sorted by time and lays them out as a virtual list. Adding a line stores its
 * data alone; a render pass walks the list from the top with the scroll offset subtracted, builds
 * the controls of a line that comes into sight for the first time, and hides built lines that have
 * left it. The same pass sums the heights into the scroll bar's range and then sets the widths
 * that depend on the view. Wheel, bar and resize all end in that pass, so positions are worked out
 * in one place.
 */
#include "ui/widgets/history_view.h"

#include <cmath>
#include <ctime>

#include "foundation/process.h"
#include "identity/tuid.h"
#include "ui/framework/label.h"
#include "ui/framework/module.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/widgets/asset_names.h"
#include "ui/widgets/chat_time.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/plain_text.h"

namespace taliq::ui {
namespace {

constexpr double kLineHeight = 64;
// The 16 extra over a plain line equal the step by which Render lowers the avatar (14 to 30), so
// the contents under a separator keep their spacing.
constexpr double kSeparatorLineHeight = 80;
// The height of a caption label whose own size is not set.
constexpr double kLabelHeight = 17;
const QColor kAliasColour(0x80, 0x80, 0x80);
const QColor kFaintColour(0xC0, 0xC0, 0xC0);
const QColor kGreyText(0xA5, 0xA5, 0xA5);
const QColor kLinkColour(0x2F, 0x7F, 0xE0);

double Round(double v) { return std::nearbyint(v); }

// One point below the caption font.
constexpr int kSmallFont = 11;

}  // namespace

// The empty PIN is answered before the store is looked at, so system lines have an author even
// when nobody is signed in. For other PINs a missing or signed-out store gives an empty alias.
QString HistoryAuthorAlias(const QString& pin) {
  if (pin.isEmpty()) return "System";
  auto* uid = dynamic_cast<tuid*>(process().uid.get());
  if (uid == nullptr || !uid->SignedIn()) return {};
  const std::string p = pin.toStdString();
  if (p == uid->fPersonalPIN) return QString::fromStdString(uid->GetProfileValue("alias").AsText());
  if (uid->contact_exists(p, false)) {
    return QString::fromStdString(uid->GetContactValue(p, "alias").AsText());
  }
  return {};
}

// The switch has no default, so a kind outside the cases falls through to the empty string and
// BuildLine then loads no icon.
QString HistoryActionImage(TUniversalMessageType action) {
  switch (action) {
    case mtSystem:
      return SkinName("contacts_add_blue");
    case mtChat:
      return SkinName("contacts_favorite_color");
    case mtAvatar:
      return SkinName("copy_control_info_blue");
    case mtGroup:
      return SkinName("groups_business_blue");
    case mtVideoCall:
    case mtLocation:
    case mtRemoteService:
    case mtFile:
    case mtContact:
      return SkinName("contacts_online_blue");
  }
  return {};
}

TZEMHistoryWindow::TZEMHistoryWindow(QWidget* owner) : TZEMTransformer(owner) {
  SetType(TZEMTransformerType::ttWhiteBox);
  SetHitTest(true);
  // The history scrolls by wheel and bar only, never by dragging its content.
  SetMouseEnabled(false);
  Vertical()->setCursor(Qt::ArrowCursor);
  scroll_bar_ = new TZEMScrollBar(Vertical());
  scroll_bar_->SetKind(TScrollBarKind::sbVertical);
  // The bar takes a small change only below its large change.
  scroll_bar_->SetParams(0, 0, 0, 12, 8);
  scroll_bar_->SetY(1);
  scroll_bar_->OnScroll = [this](QObject* sender, int32_t& pos) { HistoryScrolled(sender, pos); };
  note_ = new TPlainText(Vertical());
  note_->SetColor(kGreyText);
  note_->SetAlignment(Qt::AlignCenter);
  // The width 0 is a placeholder: InternalResize sets it to the view's width less the left inset
  // on both sides, so a view 400 wide gives 380.
  note_->SetBounds(10, 12, 0, 16);
  note_->hide();
}

// The scroll bar that Clear resets still exists here, since Qt deletes child widgets in the base
// destructor, after this body.
TZEMHistoryWindow::~TZEMHistoryWindow() { Clear(); }

int64_t TZEMHistoryWindow::Now() const {
  return Clock ? Clock() : static_cast<int64_t>(std::time(nullptr));
}

QString TZEMHistoryWindow::Notes() const { return note_->Text(); }

void TZEMHistoryWindow::SetNotes(const QString& value) {
  note_->SetText(value);
  note_->show();
  note_->BringToFront();
}

void TZEMHistoryWindow::Add(const QString& pin, const QString& data, TUniversalMessageType action,
                            int64_t time, int64_t previous_time) {
  note_->hide();
  auto line = std::make_unique<TZEMHistoryLineBubble>();
  line->PIN = pin;
  line->Data = data;
  line->Action = action;
  line->Time = time;
  // The separator is worked out once, against the clock at the time of adding, and kept as text. A
  // line already in the list keeps its wording when the day changes.
  if (const auto separator = HistoryLineSeparator(time, previous_time, Now())) {
    line->Separator = QString::fromStdString(*separator);
  }
  // Skips the lines that are newer or equally old. With times 300, 200, 100 in the list, a new 200
  // goes after the old 200 and before 100.
  auto at = lines_.begin();
  while (at != lines_.end() && (*at)->Time >= time) ++at;
  lines_.insert(at, std::move(line));
  PlaceScrollBar();
}

// Makes the controls and gives them their texts and fonts; Render and InternalResize place them
// afterwards. They are all children of the line's Layout, so deleting that one widget frees them.
// The alias is looked up here and not again for a line already built.
void TZEMHistoryWindow::BuildLine(TZEMHistoryLineBubble* line) {
  const QString& pin = line->PIN;
  const QString& data = line->Data;
  const TUniversalMessageType action = line->Action;
  const int64_t time = line->Time;
  line->Layout = new TScene2D(Vertical());
  line->Layout->SetHitTest(false);
  TScene2D* layout = line->Layout;

  if (line->Separator) {
    line->DateAdded = new TPlainText(layout);
    line->DateAdded->SetFontSize(10);
    line->DateAdded->SetAlignment(Qt::AlignCenter);
    line->DateAdded->SetAutoSize(true);
    line->DateAdded->SetText(*line->Separator);
  }

  line->Avatar = new T2DNotification(layout, pin, TZEMNotificationSize::nss36);
  line->Avatar->SetHitTest(false);
  line->Avatar->DimmingEnabled = false;
  line->Avatar->Update();

  line->Alias = new TPlainText(layout);
  QFont bold = line->Alias->Font();
  bold.setBold(true);
  line->Alias->SetFont(bold);
  line->Alias->SetColor(kAliasColour);
  line->Alias->SetAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  line->Alias->SetText(HistoryAuthorAlias(pin));
  // This label does not size itself, and Render needs its height to place the row below. The width
  // is rounded up so that a fraction of a pixel does not cut the last letter.
  line->Alias->SetSize(std::ceil(line->Alias->TextSize().width()), kLabelHeight);

  line->ActionImage = new TImage2D(layout);
  line->ActionImage->SetHitTest(false);
  line->ActionImage->SetWrapMode(TImage2D::TWrapMode::Fit);
  line->ActionImage->SetSize(14, 14);
  const QString image = HistoryActionImage(action);
  if (!image.isEmpty()) UpdateImage(line->ActionImage, image);

  line->ActionLabel = new TPlainText(layout);
  line->ActionLabel->SetFontSize(kSmallFont);
  line->ActionLabel->SetColor(kFaintColour);
  line->ActionLabel->SetAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  line->ActionLabel->SetAutoSize(true);
  line->ActionLabel->SetText(QString::fromStdString(UniversalMessageTypeToStr(action)));

  line->Msg = new TZEMLabel(layout);
  // A chat message is what a contact typed; the other kinds are the system's
  // own captions.
  line->Msg->SetText(action == mtChat ? data.toHtmlEscaped() : data);
  line->Msg->HTML()->SetURLColor(kLinkColour);
  line->Msg->SetHitTest(true);
  line->Msg->OnAnchorClick = [](TScene2D*, const QString& anchor) { OpenURL(anchor); };

  line->TimeDisplay = new TPlainText(layout);
  line->TimeDisplay->SetFontSize(kSmallFont);
  line->TimeDisplay->SetColor(kFaintColour);
  line->TimeDisplay->SetAutoSize(true);
  line->TimeDisplay->SetText(QString::fromStdString(FormatClockTimeTight(time)));

  line->Divider = new TRectangle2D(layout);
  line->Divider->SetHitTest(false);
  line->Divider->SetFill(kGreyText);
  line->Divider->SetStroke(Qt::transparent, 0);
  line->Divider->SetOpacity(0.2);
}

void TZEMHistoryWindow::PlaceScrollBar() {
  scroll_bar_->SetBounds(width() - scroll_bar_->width() - 2, scroll_bar_->y(),
                         scroll_bar_->width(), height() - 4);
  scroll_bar_->BringToFront();
}

void TZEMHistoryWindow::Render() {
  // Placing the lines and the bar can lead back here through OnScroll or Resized; such a nested
  // call returns at once instead of walking the list again.
  if (in_render_) return;
  in_render_ = true;
  const double view_w = width();
  const double content_h = Vertical()->height();
  double y = -scroll_bar_->Offset();
  double total = 0;
  for (const auto& line : lines_) {
    const double layout_h = line->Separator ? kSeparatorLineHeight : kLineHeight;
    // A line counts as in sight when it touches the view. With an offset of 100 the first plain
    // line spans -100 to -36 and is hidden, while the second spans -36 to 28 and is shown.
    const bool shown = y + layout_h >= 0 && y <= content_h;
    if (!shown) {
      if (line->Layout != nullptr) line->Layout->hide();
      // Hidden lines still advance y and the total, so the scroll range covers lines that have no
      // controls yet.
      y += layout_h;
      total += Round(layout_h);
      continue;
    }
    if (line->Layout == nullptr) BuildLine(line.get());
    double avatar_y = 14;
    if (line->DateAdded != nullptr) {
      avatar_y = 30;
      line->DateAdded->SetPosition(view_w / 2 - line->DateAdded->width() / 2.0, 2);
    }
    line->Layout->SetBounds(0, y, view_w, layout_h);
    T2DNotification* avatar = line->Avatar;
    avatar->SetPosition(16, avatar_y);
    // Each position follows from the one before. With an avatar 36 wide the alias starts at x 68,
    // the caption at 90 and the message at 178; the icon's y is 17 + 10 + 8 = 35, or 51 under a
    // separator.
    line->Alias->SetPosition(avatar->width() + avatar->x() + 16, avatar->y() - 4);
    const double icon_x = line->Alias->x();
    const double icon_y = line->Alias->height() + line->Alias->y() + 8;
    line->ActionImage->SetPosition(icon_x, icon_y);
    line->ActionLabel->SetPosition(line->ActionImage->width() + icon_x + 8, icon_y - 2);
    line->Msg->SetPosition(line->ActionImage->width() + icon_x + 96, icon_y + 2);
    line->TimeDisplay->SetY(line->Msg->y());
    line->Layout->show();
    y += layout_h;
    total += Round(layout_h);
  }
  // The maximum is the height of all lines together: two plain ones and one with a separator give
  // 64 + 64 + 80 = 208. An empty list keeps the 0 that Clear has set.
  if (!lines_.empty()) scroll_bar_->SetMax(static_cast<int32_t>(total));
  PlaceScrollBar();
  // Has to follow the loop, because the message's width is measured from the x it was given there.
  InternalResize();
  in_render_ = false;
}

// Works from the right edge inwards: the time is placed first, then the message fills the space up
// to 16 pixels before it. In a view 600 wide with a time 50 wide, the time stands at 542 and a
// message at x 178 becomes 348 wide. Lines without controls are skipped.
void TZEMHistoryWindow::InternalResize() {
  const double view_w = width();
  for (const auto& line : lines_) {
    if (line->Layout == nullptr) continue;
    line->Layout->SetWidth(view_w);
    line->TimeDisplay->SetX(view_w - line->TimeDisplay->width() - 8);
    line->Msg->SetWidth(line->TimeDisplay->x() - line->Msg->x() - 16);
    line->Divider->SetBounds(0, line->Layout->height() - 1, view_w, 1);
  }
  note_->SetWidth(view_w - 2 * note_->x());
  TZEMTransformer::InternalResize();
  // The field's own pass raises the content area; the bar stays above it.
  scroll_bar_->BringToFront();
}

void TZEMHistoryWindow::Clear() {
  // Layout is null for a line that was never in sight, and deleting null does nothing. The list is
  // emptied before the bar is reset, so a scroll callback raised by the reset finds no lines
  // instead of deleted ones.
  for (auto& line : lines_) delete line->Layout;
  lines_.clear();
  scroll_bar_->SetParams(0, 0, 0, scroll_bar_->LargeChange(), scroll_bar_->SmallChange());
}

void TZEMHistoryWindow::Resized() {
  TZEMTransformer::Resized();
  Render();
}

// The wheel takes the same path as the bar, and the event is marked handled even if the position
// did not change.
void TZEMHistoryWindow::InternalMouseWheel(TScene2D*, Qt::KeyboardModifiers, int wheel_delta,
                                           bool& handled) {
  int32_t pos = scroll_bar_->WheelStep(wheel_delta);
  HistoryScrolled(scroll_bar_, pos);
  handled = true;
}

// Neither argument is read: Render asks the bar for its offset, so the bar must hold the new
// position by the time this runs.
void TZEMHistoryWindow::HistoryScrolled(QObject*, int32_t&) { Render(); }

}  // namespace taliq::ui
