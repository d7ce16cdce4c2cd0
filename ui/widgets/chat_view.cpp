/*
 * Builds chat lines out of scene controls and places them by hand in the transformer's content
 * widget. Adding a line goes through NewLine, which creates the controls, and then, outside an
 * update, through ScrollToEnd, which has InternalResize work out the geometry and sends the bar to
 * its end. Scrolling does not move the content widget: the bar and the wheel both lead to
 * ChatScrolled, and InternalResize places the lines again from the bar's offset. A resize ends in
 * the same pass. Lines are expected in time order, since each separator depends on the previous
 * time and the caller's label level.
 */
#include "ui/widgets/chat_view.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "foundation/process.h"
#include "identity/tuid.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/widgets/chat_time.h"
#include "ui/widgets/plain_text.h"

namespace taliq::ui {
namespace {

constexpr double kMinimumBoxWidth = 46;
constexpr double kSeparatorLineHeight = 53;
constexpr double kSeparatorBoxOffset = 18;
constexpr double kGroupBoxOffset = 28;
const QColor kOwnFill(0xFA, 0xFA, 0xFA);
const QColor kContactFill(0x30, 0x30, 0x30);
const QColor kSeparatorColour(0xA9, 0xA9, 0xA9);
const QColor kAliasColour(0x80, 0x80, 0x80);
const QColor kTimeColour(0x94, 0x94, 0x94);

// Rounds by the current floating-point mode, which by default takes halves to the even neighbour:
// 2.5 becomes 2 and 3.5 becomes 4.
double Round(double v) { return std::nearbyint(v); }

}  // namespace

QString ChatAuthorAlias(const QString& pin) {
  auto* uid = dynamic_cast<tuid*>(process().uid.get());
  // The cast gives null for a missing store as well as for one of another type, and both count as
  // signed out.
  if (uid == nullptr || !uid->SignedIn()) return "-";
  const std::string p = pin.toStdString();
  if (!uid->contact_exists(p, false)) return {};
  return QString::fromStdString(uid->GetContactValue(p, "alias").AsText());
}

TZEMChatWindow::TZEMChatWindow(QWidget* owner) : TZEMTransformer(owner) {
  scroll_bar_ = new TZEMScrollBar(this);
  scroll_bar_->SetKind(TScrollBarKind::sbVertical);
  // The bar takes a small change only below its large change.
  scroll_bar_->SetParams(0, 0, 0, 12, 8);
  // With the height of height() - 2 set in InternalResize, this leaves one pixel free above and
  // below the bar.
  scroll_bar_->SetY(1);
  scroll_bar_->OnScroll = [this](QObject* sender, int32_t& pos) { ChatScrolled(sender, pos); };
  SetType(TZEMTransformerType::ttWhiteBox);
  if (Vertical() != nullptr) Vertical()->setCursor(Qt::ArrowCursor);
}

// Runs while the content widget still exists. Left to the base destructor, the controls would go
// first and the lines would hold dangling pointers.
TZEMChatWindow::~TZEMChatWindow() { Clear(); }

int64_t TZEMChatWindow::Now() const {
  return Clock ? Clock() : static_cast<int64_t>(std::time(nullptr));
}

// Creates the controls of a line and appends it, without final positions: those need the text
// sizes and the view's width and come from InternalResize. The reference returned lets
// AddContactBubble add the alias before the first layout.
TZEMChatLineBubble& TZEMChatWindow::NewLine(TZEMChatLine type, const QString& text, int64_t time,
                                            int64_t previous_time, uint8_t& level) {
  auto line = std::make_unique<TZEMChatLineBubble>();
  line->LineType = type;
  line->Time = time;
  QWidget* content = Vertical();
  // The layout and the corner image are siblings in the content widget. A contact's corner starts
  // at x 2, left of the layout's edge at 4, and would be clipped as a child of the layout.
  line->Layout = new TScene2D(content);
  line->Layout->SetHitTest(false);
  line->Angle = new TImage2D(content);
  line->Angle->SetHitTest(false);
  line->Angle->SetInterpolation(false);
  UpdateImage(line->Angle, type == TZEMChatLine::clSelf ? "msg_sent" : "msg_received");
  line->Angle->SetSize(6, 7);

  // An empty text still creates the control, so InternalResize keeps room for a separator that
  // shows no words.
  if (const auto separator = ChatLineSeparator(time, previous_time, Now(), level)) {
    line->DateAdded = new TPlainText(line->Layout);
    line->DateAdded->SetFontSize(10);
    line->DateAdded->SetColor(kSeparatorColour);
    line->DateAdded->SetAlignment(Qt::AlignCenter);
    line->DateAdded->SetAutoSize(true);
    line->DateAdded->SetText(QString::fromStdString(*separator));
  }

  const bool own = type == TZEMChatLine::clSelf;
  const bool group_contact = !own && chat_style_ == TZEMChatStyle::csGroup;
  line->Rectangle = new TRectangle2D(line->Layout);
  line->Rectangle->SetHitTest(false);
  line->Rectangle->SetCornerRadius(4);
  line->Rectangle->SetStroke(Qt::black, own ? 0.003 : 0.3);
  line->Rectangle->SetFill(own ? kOwnFill : kContactFill);
  line->Rectangle->SetY(group_contact ? kGroupBoxOffset : 0);

  line->TextDisplay = new TPlainText(line->Rectangle);
  line->TextDisplay->SetPosition(4, 2);
  line->TextDisplay->SetColor(own ? Qt::black : Qt::white);
  line->TextDisplay->SetText(text);

  line->TimeDisplay = new TPlainText(line->Rectangle);
  line->TimeDisplay->SetFontSize(8);
  line->TimeDisplay->SetColor(kTimeColour);
  line->TimeDisplay->SetAutoSize(true);
  line->TimeDisplay->SetText(QString::fromStdString(FormatClockTime(time)));
  return *lines_.emplace_back(std::move(line));
}

void TZEMChatWindow::AddOwnBubble(const QString& text, int64_t time, int64_t previous_time,
                                  uint8_t& level) {
  NewLine(TZEMChatLine::clSelf, text, time, previous_time, level);
  if (!updating_) ScrollToEnd();
}

void TZEMChatWindow::AddContactBubble(const QString& pin, const QString& text, int64_t time,
                                      int64_t previous_time, uint8_t& level) {
  TZEMChatLineBubble& line = NewLine(TZEMChatLine::clContact, text, time, previous_time, level);
  // The style is read when the line is added, so a later SetChatStyle leaves existing lines as
  // they are. The alias must exist before ScrollToEnd, because InternalResize lowers the box when
  // it finds one.
  if (chat_style_ == TZEMChatStyle::csGroup) {
    line.AliasDisplay = new TPlainText(line.Layout);
    line.AliasDisplay->SetColor(kAliasColour);
    line.AliasDisplay->SetPosition(28, 8);
    line.AliasDisplay->SetAutoSize(true);
    line.AliasDisplay->SetText(ChatAuthorAlias(pin));
  }
  if (!updating_) ScrollToEnd();
}

void TZEMChatWindow::EndUpdate() {
  // A plain flag and not a count: one EndUpdate ends the update however many times BeginUpdate was
  // called.
  updating_ = false;
  ScrollToEnd();
}

void TZEMChatWindow::ScrollToEnd() {
  // The layout comes first because it gives the bar its new maximum; otherwise GoDown would stop
  // at the end of the old list.
  InternalResize();
  scroll_bar_->GoDown();
}

void TZEMChatWindow::Clear() {
  for (auto& line : lines_) {
    // Deleting the layout takes its box, texts, alias and separator with it. The corner image lies
    // outside the layout and needs its own delete.
    delete line->Layout;
    delete line->Angle;
  }
  lines_.clear();
}

void TZEMChatWindow::Resized() {
  TZEMTransformer::Resized();
  InternalResize();
}

void TZEMChatWindow::InternalResize() {
  // A call that arrives during a pass, such as one through the bar's OnScroll, returns here
  // instead of starting a nested layout.
  if (in_layout_) return;
  in_layout_ = true;
  TZEMTransformer::InternalResize();
  const double view_w = width();
  const double content_h = Vertical() != nullptr ? Vertical()->height() : height();
  const double max_w = Round(view_w * 90 / 100);
  double y = 4 - scroll_bar_->Offset();
  double total = 0;
  for (const auto& line : lines_) {
    TPlainText* text = line->TextDisplay;
    TPlainText* time = line->TimeDisplay;
    TRectangle2D* box = line->Rectangle;
    const QSizeF one_line = text->TextSize();
    const double text_x = 4;
    const double text_y = 2;
    double text_w = std::ceil(one_line.width());
    double text_h = std::ceil(one_line.height());
    double box_w = 0;
    // With a view 300 wide the limit is 270. A text 20 wide needs 28 and gets the minimum box of
    // 46. A text 700 wide and 16 high is counted as round(2.59) + 1 = 4 rows, so it becomes 270
    // wide and 64 high in a box of 278.
    if (text_w <= max_w) {
      text->SetWordWrap(false);
      box_w = std::max(2 * text_x + text_w, kMinimumBoxWidth);
    } else {
      // An estimate of the wrapped height from how many limits the text is wide.
      text_h = Round(text_h * (Round(one_line.width() / max_w) + 1));
      text_w = max_w;
      text->SetWordWrap(true);
      box_w = 2 * text_x + text_w;
    }
    text->SetBounds(text_x, text_y, text_w, text_h);
    const double time_y = 2 * text_y + text_h;
    const double box_h = Round(time->height() + time_y + text_x);

    // The separator sits above the box (and above a group line's alias), so
    // neither it nor the box hides the other.
    double box_y = line->AliasDisplay != nullptr ? kGroupBoxOffset : 0;
    const double layout_w = view_w - 8;
    double layout_h = Round(box_h + box_y);
    if (line->DateAdded != nullptr) {
      // A box 35 high in a one-to-one chat moves down to 18 and just fills the minimum of 53.
      // Under an alias it starts at 46, and the line becomes 81 high.
      box_y += kSeparatorBoxOffset;
      layout_h = std::max(kSeparatorLineHeight, Round(box_h + box_y));
      line->DateAdded->SetPosition(layout_w / 2 - line->DateAdded->width() / 2.0, 0);
      if (line->AliasDisplay != nullptr) line->AliasDisplay->SetY(8 + kSeparatorBoxOffset);
    }
    box->SetBounds(line->LineType == TZEMChatLine::clContact ? 4 : layout_w - box_w - 6, box_y,
                   box_w, box_h);
    time->SetPosition(box_w - time->width() - 4, time_y);

    line->Layout->SetBounds(4, y, layout_w, layout_h);
    const double corner_x =
        line->LineType == TZEMChatLine::clContact ? 2 : layout_w - line->Angle->width() + 3;
    // The image is 7 high, so it ends 3 above the bottom of the line's area. Sideways it touches a
    // contact's box, which begins at 8 in the content, and overlaps the edge of an own box by one
    // pixel.
    line->Angle->SetPosition(corner_x, layout_h + y - 10);
    // Lines out of sight are hidden, so a long chat paints only what shows.
    const bool shown = y + layout_h >= 0 && y <= content_h;
    line->Layout->setVisible(shown);
    line->Angle->setVisible(shown);
    y += Round(layout_h) + 4;
    total += Round(layout_h) + 4;
  }
  if (!lines_.empty()) scroll_bar_->SetMax(static_cast<int32_t>(total + 4));
  scroll_bar_->SetBounds(view_w - scroll_bar_->width(), scroll_bar_->y(), scroll_bar_->width(),
                         height() - 2);
  scroll_bar_->BringToFront();
  in_layout_ = false;
}

void TZEMChatWindow::InternalMouseWheel(TScene2D*, Qt::KeyboardModifiers, int wheel_delta,
                                        bool& handled) {
  int32_t pos = scroll_bar_->WheelStep(wheel_delta);
  ChatScrolled(scroll_bar_, pos);
  // The wheel event counts as used even when the list could not move any further.
  handled = true;
}

// The position passed in is not needed, since InternalResize reads the offset from the bar itself.
void TZEMChatWindow::ChatScrolled(QObject*, int32_t&) { InternalResize(); }

void TZEMChatWindow::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                         Qt::KeyboardModifiers shift, float x, float y) {
  TZEMTransformer::InternalOnMouseDown(sender, button, shift, x, y);
  if (OnContentMouseDown) OnContentMouseDown(sender, button, shift, x, y);
}

void TZEMChatWindow::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                       Qt::KeyboardModifiers shift, float x, float y) {
  TZEMTransformer::InternalOnMouseUp(sender, button, shift, x, y);
  if (OnContentMouseUp) OnContentMouseUp(sender, button, shift, x, y);
}

void TZEMChatWindow::InternalMouseMove(TScene2D* sender, Qt::KeyboardModifiers shift, float x,
                                       float y) {
  TZEMTransformer::InternalMouseMove(sender, shift, x, y);
  if (OnContentMouseMove) OnContentMouseMove(sender, x, y);
}

}  // namespace taliq::ui
