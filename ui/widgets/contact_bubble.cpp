/*
 * Builds and runs a draggable chat bubble for one contact, which takes either the form of a
 * contact request or that of a chat. The constructor creates the children of both forms once;
 * SetStyle picks the size and form, and InternalOnResize then places, shows or hides them on the
 * frame that ApplyStyle lays out. A press detaches the bubble and starts a drag, moves shift it,
 * and the release records its place. Typed messages and request answers go to the profile store,
 * while closing, stacking and shuffling go through the manager, which may be null.
 */
#include "ui/widgets/contact_bubble.h"

#include <QMouseEvent>
#include <cmath>
#include <ctime>

#include "foundation/process.h"
#include "foundation/random.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/focus.h"
#include "ui/framework/html_text.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/plain_text.h"

namespace taliq::ui {
namespace {

// Outer sizes of the two forms. ApplyStyle makes the content frame 36 narrower and 72 lower than
// these: 384 by 198 for a request and 324 by 340 for a chat. The fixed offsets in InternalOnResize
// fit those inner sizes.
constexpr double kRequestWidth = 420;
constexpr double kRequestHeight = 270;
constexpr double kChatWidth = 360;
constexpr double kChatHeight = 412;
const QColor kHeaderColour(0x6B, 0x90, 0xB6);
const QColor kGreyText(0xA5, 0xA5, 0xA5);

// Null when the process has no profile or holds one of another type, because the pointer form of
// dynamic_cast yields null in both cases.
tuid* Store() { return dynamic_cast<tuid*>(process().uid.get()); }

bool KnownContact(const QString& pin) {
  tuid* uid = Store();
  return uid != nullptr && uid->contact_exists(pin.toStdString(), false);
}

// Call this only once KnownContact has returned true for the PIN: the store is used here without a
// null test.
QString ContactAlias(const QString& pin) {
  return QString::fromStdString(Store()->GetContactValue(pin.toStdString(), "alias").AsText());
}

bool IsReturn(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

TZEMContactBubble::TZEMContactBubble(QWidget* owner, TZEMBubbleHost* manager, const QString& title,
                                     const QString& pin, TZEMChatStyle chat_style)
    : TTaliq2DControl(owner), pin_(pin), manager_(manager) {
  OnMouseDown = [this](TScene2D* s, Qt::MouseButton b, Qt::KeyboardModifiers k, float x, float y) {
    InternalOnMouseDown(s, b, k, x, y);
  };
  OnMouseUp = [this](TScene2D* s, Qt::MouseButton b, Qt::KeyboardModifiers k, float x, float y) {
    InternalOnMouseUp(s, b, k, x, y);
  };

  // Fades the opacity between 0 and 1, with the inverse trigger running it backwards. It starts
  // disabled, and AnimationFinished disables it again after each run, so it has to be enabled
  // before every fade.
  appearance_ = new TFloatAnimation(this);
  appearance_->SetPropertyName("Opacity");
  appearance_->SetStartValue(0);
  appearance_->SetStopValue(1);
  appearance_->SetDuration(0.2);
  appearance_->SetTrigger("IsActive=true");
  appearance_->SetTriggerInverse("IsActive=false");
  appearance_->SetEnabled(false);
  appearance_->Setter = [this](double v) { SetOpacity(v); };
  appearance_->OnFinish = [this](TAnimation*) { AnimationFinished(); };

  // Eight pieces form the border and three the header strip. The middle of the frame has no piece
  // of its own, since content_frame_ covers it.
  ib_top_left_ = NewFramePiece("ib_top_left");
  ib_top_right_ = NewFramePiece("ib_top_right");
  ib_top_middle_ = NewFramePiece("ib_top_middle");
  ib_botom_left_ = NewFramePiece("ib_botom_left");
  ib_botom_right_ = NewFramePiece("ib_botom_right");
  ib_botom_middle_ = NewFramePiece("ib_botom_middle");
  ib_center_left_ = NewFramePiece("ib_center_left");
  ib_center_right_ = NewFramePiece("ib_center_right");
  ib_header_left_ = NewFramePiece("ib_header_left");
  ib_header_middle_ = NewFramePiece("ib_header_middle");
  ib_header_right_ = NewFramePiece("ib_header_right");

  left_close_ = NewImageButton(this, 20, 20, "app_hd_window_controls_blank",
                               "app_hd_window_controls_yellow", "Minimize");
  left_close_->OnClick = [this](QObject* sender) { MinimizeBubbleClick(sender); };
  right_close_ = NewImageButton(this, 20, 20, "app_hd_window_controls_blank",
                                "app_hd_window_controls_red", "Close");
  right_close_->OnClick = [this](QObject* sender) { CloseBubbleClick(sender); };

  // The header lies over the header pieces rather than inside the left one,
  // so the stretch of the middle piece does not cut it.
  html_header_ = new TZEMHTMLText(this);
  html_header_->SetAutoSize(false);
  html_header_->SetWordWrap(false);
  html_header_->SetFontColor(kHeaderColour);
  QFont header_font("Arial");
  header_font.setPixelSize(15);
  header_font.setStyleHint(QFont::SansSerif);
  html_header_->SetFont(header_font);
  html_header_->SetVertTextAlign(TTextAlign::Center);
  html_header_->SetHitTest(false);
  html_header_->SetPlainText(title);

  // Without an owner the arrow stays inside the bubble (and out of sight)
  // rather than become a window of its own.
  arrow_ = new TImage2D(owner != nullptr ? owner : static_cast<QWidget*>(this));
  arrow_->SetSize(12, 12);
  arrow_->SetInterpolation(false);
  arrow_->SetHitTest(false);
  UpdateImage(arrow_, "app_hint_arrow_down");

  // The white panel that carries everything below the header. Children created on it are placed in
  // its coordinates, not in those of the bubble.
  content_frame_ = new TRectangle2D(this);
  content_frame_->SetFill(Qt::white);
  content_frame_->SetStroke(Qt::transparent, 0);
  content_frame_->SetHitTest(false);

  nickname_ = new TPlainText(content_frame_);
  nickname_->SetAutoSize(true);
  nickname_->SetColor(kGreyText);
  nickname_->SetHitTest(true);
  nickname_->setCursor(Qt::PointingHandCursor);
  nickname_->OnMouseEnter = [this](TScene2D*) {
    QFont font = nickname_->Font();
    font.setUnderline(true);
    nickname_->SetFont(font);
    nickname_->SetColor(Qt::black);
  };
  nickname_->OnMouseLeave = [this](TScene2D*) {
    QFont font = nickname_->Font();
    font.setUnderline(false);
    nickname_->SetFont(font);
    nickname_->SetColor(kGreyText);
  };

  control1_ = NewImageButton(content_frame_, 29, 21, "chat_call_grey", "chat_call_green",
                             "Voice Call");
  control1_->OnClick = [this](QObject* sender) {
    if (OnControl3Click) OnControl3Click(sender);
  };
  control2_ = NewImageButton(content_frame_, 25, 21, "chat_video_grey", "chat_video_green",
                             "Video Call");
  control2_->OnClick = [this](QObject* sender) {
    if (OnControl2Click) OnControl2Click(sender);
  };
  control3_ =
      NewImageButton(content_frame_, 24, 21, "chat_share_grey", "chat_share_blue", "Share");
  control3_->OnClick = [this](QObject* sender) {
    if (OnControl1Click) OnControl1Click(sender);
  };
  // The click handlers are passed only the sending button, so the PIN travels with it in
  // TagString.
  for (TZEMAdvancedButton* b : {control1_, control2_, control3_}) b->TagString = pin;

  avatar_ = new T2DNotification(content_frame_, pin);

  shuffle_button_ = NewImageButton(content_frame_, 23, 21, "chat_realign_grey",
                                   "chat_realign_blue", "Shuffle");
  shuffle_button_->OnClick = [this](QObject* sender) { ShuffleChatButtonClick(sender); };
  log_button_ = NewImageButton(content_frame_, 18, 21, "chat_trash_grey", "chat_trash_blue",
                               "Delete log");
  log_button_->setEnabled(false);

  first_button_ = new TZEMButton(content_frame_);
  first_button_->SetStyle("blue");
  second_button_ = new TZEMButton(content_frame_);
  second_button_->SetStyle("gray");
  third_button_ = new TZEMButton(content_frame_);
  third_button_->SetStyle("red");
  first_button_->OnClick = [this](TScene2D* sender) { AcceptContactClick(sender); };
  second_button_->OnClick = [this](TScene2D* sender) { DeclineContactClick(sender); };
  third_button_->OnClick = [this](TScene2D* sender) { BlockContactClick(sender); };

  // Enter is handled on key up through InternalKeyUp. By then the memo has already taken the key
  // as a line break, which is why the text is trimmed there.
  chat_message_ = new TZEMTransformer(content_frame_);
  chat_message_->SetType(TZEMTransformerType::ttMemo);
  chat_message_->SetHeight(33);
  chat_message_->SetPrompt("Message...");
  chat_message_->OnKeyUp = [this](QObject* s, int& key, QChar& c, Qt::KeyboardModifiers k) {
    InternalKeyUp(s, key, c, k);
  };
  chat_message_->OnMouseDown = [this](TScene2D* s, Qt::MouseButton b, Qt::KeyboardModifiers k,
                                      float x, float y) { InternalOnMouseDown(s, b, k, x, y); };
  chat_message_->OnMouseUp = [this](TScene2D* s, Qt::MouseButton b, Qt::KeyboardModifiers k,
                                    float x, float y) { InternalOnMouseUp(s, b, k, x, y); };

  // The window asks the bubble for the time on each call instead of keeping a copy of Clock, so a
  // Clock assigned later applies to both and their message times agree.
  chat_window_ = new TZEMChatWindow(content_frame_);
  chat_window_->SetChatStyle(chat_style);
  chat_window_->Clock = [this] { return Now(); };
  // Press, move and release on the chat content are passed on, so the bubble can also be dragged
  // by its conversation. The coordinates are those the content reports; that works because a drag
  // uses only their change since the press.
  chat_window_->OnContentMouseDown = [this](TScene2D* s, Qt::MouseButton b,
                                            Qt::KeyboardModifiers k, float x, float y) {
    InternalOnMouseDown(s, b, k, x, y);
  };
  chat_window_->OnContentMouseUp = [this](TScene2D* s, Qt::MouseButton b,
                                          Qt::KeyboardModifiers k, float x, float y) {
    InternalOnMouseUp(s, b, k, x, y);
  };
  chat_window_->OnContentMouseMove = [this](TScene2D* s, float x, float y) {
    InternalOnMouseMove(s, x, y);
  };

  // Connected only now because the layout dereferences every child created above. The ApplyStyle
  // call below sets just the frame; the children on the content panel get their places from
  // InternalOnResize.
  OnResize = [this](TScene2D*) { InternalOnResize(); };
  SetHitTest(true);
  SetAttached(true);
  ApplyStyle();
}

// The arrow is normally a child of the owner, so destroying the bubble would not take it along.
// Deleting null is harmless.
TZEMContactBubble::~TZEMContactBubble() { delete arrow_.data(); }

// Seconds since the Unix epoch, unless Clock is set and supplies the time instead.
int64_t TZEMContactBubble::Now() const {
  return Clock ? Clock() : static_cast<int64_t>(std::time(nullptr));
}

// Hit testing is off so that a press on the frame counts as a press on the bubble and can start a
// drag. Stretching lets one small image fill whatever length ApplyStyle gives the piece.
TImage2D* TZEMContactBubble::NewFramePiece(const char* skin) {
  auto* piece = new TImage2D(this);
  piece->SetInterpolation(false);
  piece->SetHitTest(false);
  piece->SetWrapMode(TImage2D::TWrapMode::Stretch);
  UpdateImage(piece, skin);
  return piece;
}

TZEMAdvancedButton* TZEMContactBubble::NewImageButton(QWidget* parent, double w, double h,
                                                      const char* image, const char* hover,
                                                      const QString& hint) {
  auto* button = new TZEMAdvancedButton(parent);
  button->setCursor(Qt::PointingHandCursor);
  button->SetTabStop(false);
  button->SetSize(w, h);
  button->SetImage(image);
  button->SetHover(hover);
  button->SetHint(TZEMHintStyle::hsTop, hint);
  return button;
}

// The layout is called directly as well, so a change of style takes effect even when the size
// stays the same and no resize follows.
void TZEMContactBubble::SetStyle(TZEMContactBubbleStyle value) {
  style_ = value;
  if (value == TZEMContactBubbleStyle::bsRequest) {
    SetSize(kRequestWidth, kRequestHeight);
  } else {
    SetSize(kChatWidth, kChatHeight);
  }
  InternalOnResize();
}

// Attached means docked, with the arrow shown below; a drag ends that state. The arrow is shown
// only while the bubble itself is visible, and showEvent applies the stored flag later for a
// bubble that is still hidden.
void TZEMContactBubble::SetAttached(bool value) {
  attached_ = value;
  if (arrow_ != nullptr) arrow_->setVisible(value && isVisible());
}

// Sets the frame from the current size. The order matters, as later pieces read the bounds of
// earlier ones. At 360 by 412 the right pieces start at 334, so the top middle spans 26 to 334,
// and the side pieces are 412 - 61 - 59 = 292 high, ending at 353 where the bottom row begins.
void TZEMContactBubble::ApplyStyle() {
  const double w = width();
  const double h = height();
  ib_top_left_->SetBounds(0, 0, 26, 61);
  ib_top_right_->SetBounds(w - 26, 0, 26, 61);
  ib_top_middle_->SetBounds(26, 0, ib_top_right_->x() - ib_top_left_->width(), 61);
  ib_botom_left_->SetBounds(0, h - 59, 26, 59);
  ib_botom_right_->SetBounds(w - 26, h - 59, 26, 59);
  ib_botom_middle_->SetBounds(26, h - 59, ib_botom_right_->x() - ib_botom_left_->width(), 59);
  ib_center_left_->SetBounds(0, 61, 26, h - ib_top_middle_->height() - ib_botom_middle_->height());
  ib_center_right_->SetBounds(w - 26, ib_center_left_->y(), 26, ib_center_left_->height());
  ib_header_left_->SetBounds(36, 13, 268, 29);
  ib_header_left_->BringToFront();
  // The two header ends are 268 wide each and overlap in a narrow bubble. At width 360 the right
  // one starts at 360 - 268 - 36 - 4 = 52 and ends at 320; the middle piece then covers 62 to 294,
  // which leaves 26 free at either end.
  ib_header_right_->SetBounds(w - 268 - ib_header_left_->x() - 4, ib_header_left_->y(), 268, 29);
  ib_header_middle_->SetBounds(
      ib_header_left_->x() + 26, ib_header_left_->y(),
      ib_header_right_->width() + ib_header_right_->x() - 26 - (ib_header_left_->x() + 26), 29);
  left_close_->SetBounds(11, 18, 20, 20);
  right_close_->SetBounds(w - 34, 18, 20, 20);
  html_header_->SetBounds(
      ib_header_left_->x() + 2, ib_header_left_->y(),
      ib_header_right_->width() + ib_header_right_->x() - ib_header_left_->x() - 2,
      ib_header_left_->height());
  ib_header_left_->BringToFront();
  html_header_->BringToFront();
  // The panel overlaps the inner edges of the frame pieces on purpose: at 360 by 412 it covers x
  // 16 to 340 and y 55 to 395. It must therefore be raised above them, and the close buttons are
  // raised last to stay clickable.
  content_frame_->SetBounds(16, 55, ib_top_right_->x() - 16 + 6, ib_botom_left_->y() - 55 + 42);
  content_frame_->BringToFront();
  left_close_->BringToFront();
  right_close_->BringToFront();
}

// Lays out the whole bubble for the current style. The guard stops a resize raised by the layout
// itself from entering again. ApplyStyle has to come first because the code below measures
// content_frame_. Each branch also hides what the other one shows, so the style can be switched at
// any time.
void TZEMContactBubble::InternalOnResize() {
  if (in_resize_) return;
  in_resize_ = true;
  ApplyStyle();
  const bool known = KnownContact(pin_);
  if (style_ == TZEMContactBubbleStyle::bsRequest) {
    html_header_->SetText("<b>Contact</b> Request");
    for (TZEMAdvancedButton* b : {control1_, control2_, control3_, shuffle_button_, log_button_}) {
      b->hide();
    }
    avatar_->UpdateSize(TZEMNotificationSize::nss128);
    avatar_->SetPosition(16, 16);
    nickname_->SetAutoSize(false);
    nickname_->SetAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (known) nickname_->SetText(ContactAlias(pin_));
    // The text is set before this point because the height is measured from it; rounding up keeps
    // a fractional last pixel row from being cut off.
    nickname_->SetBounds(avatar_->x(), avatar_->height() + avatar_->y() + 16, avatar_->width(),
                         std::ceil(nickname_->TextSize().height()));
    nickname_->show();
    first_button_->setEnabled(true);
    const QString captions[] = {"Accept", "Decline", "Block"};
    TZEMButton* buttons[] = {first_button_, second_button_, third_button_};
    for (int i = 0; i < 3; ++i) {
      buttons[i]->show();
      buttons[i]->SetWidth(64);
      buttons[i]->SetText(captions[i]);
    }
    // With a 128 pixel avatar at 16, the right column starts at 128 + 32 + 4 = 164 and is 384 -
    // 172 = 212 wide. That is exactly the three 64 wide buttons with two gaps of 10 between them.
    chat_window_->SetBounds(avatar_->width() + 2 * avatar_->x() + 4, avatar_->y() - 6,
                            content_frame_->width() - (avatar_->width() + 44), 104);
    chat_message_->SetBounds(chat_window_->x(), chat_window_->height() + chat_window_->y() + 8,
                             chat_window_->width(), chat_message_->height());
    first_button_->SetPosition(chat_window_->x(),
                               chat_message_->height() + chat_message_->y() + 10);
    second_button_->SetPosition(first_button_->width() + first_button_->x() + 10,
                                first_button_->y());
    third_button_->SetPosition(second_button_->width() + second_button_->x() + 10,
                               first_button_->y());
  } else {
    // For an unknown contact the header keeps the text it already has, at first the title given to
    // the constructor.
    if (known) html_header_->SetPlainText(ContactAlias(pin_));
    shuffle_button_->show();
    log_button_->show();
    avatar_->UpdateSize(TZEMNotificationSize::nss48);
    avatar_->SetPosition(12, 12);
    for (TZEMButton* b : {first_button_, second_button_, third_button_}) b->hide();
    // The message field is placed from the bottom up and the chat window fills what is left. With
    // a panel height of 340, a field height of 33 and a 48 pixel avatar, the field starts at 304,
    // and the window runs from 72 for 304 - 48 - 32 = 224 pixels, ending 8 above the field.
    chat_message_->SetBounds(3, content_frame_->height() - chat_message_->height() - 3,
                             width() - 2 * content_frame_->x() - 10, chat_message_->height());
    chat_window_->SetBounds(chat_message_->x(), avatar_->height() + avatar_->y() + 12,
                            chat_message_->width(),
                            chat_message_->y() - avatar_->height() - 32);
    nickname_->hide();
    for (TZEMAdvancedButton* b : {control1_, control2_, control3_}) b->show();
    // Aligns the buttons to the avatar's lower edge, 4 pixels past it: 48 + 12 - 21 + 4 = 43, so a
    // button 21 high ends at 64 beside an avatar ending at 60.
    const double controls_y = avatar_->height() + avatar_->y() - control1_->height() + 4;
    control1_->SetPosition(avatar_->width() + avatar_->x() + 8, controls_y);
    control2_->SetPosition(control1_->width() + control1_->x(), control1_->y());
    control3_->SetPosition(control2_->width() + control2_->x() + 2, control2_->y() - 1);
    shuffle_button_->SetPosition(280,
                                 avatar_->height() + avatar_->y() - shuffle_button_->height() + 4);
    log_button_->SetPosition(log_button_->width() + shuffle_button_->x() + 8,
                             shuffle_button_->y());
  }
  avatar_->Update();
  PlaceArrow();
  ApplyStyle();
  in_resize_ = false;
}

// Does nothing for a bubble without an owner, whose arrow is its own child. Otherwise both share
// the owner's coordinates: a bubble at x 100 and 360 wide puts the 12 wide arrow at 100 + 180 - 6
// = 274.
void TZEMContactBubble::PlaceArrow() {
  if (arrow_ == nullptr || arrow_->parentWidget() == this) return;
  // The arrow lies in the owner, just under the bubble's bottom edge.
  arrow_->SetPosition(x() + width() / 2.0 - arrow_->width() / 2.0, y() + height() + 1);
  arrow_->raise();
}

// The arrow is a sibling, not a child, so Qt does not move it along with the bubble. For the same
// reason the show and hide events below have to switch it by hand.
void TZEMContactBubble::moveEvent(QMoveEvent* event) {
  TTaliq2DControl::moveEvent(event);
  PlaceArrow();
}

void TZEMContactBubble::showEvent(QShowEvent* event) {
  TTaliq2DControl::showEvent(event);
  if (arrow_ != nullptr) arrow_->setVisible(attached_);
  PlaceArrow();
}

void TZEMContactBubble::hideEvent(QHideEvent* event) {
  TTaliq2DControl::hideEvent(event);
  if (arrow_ != nullptr) arrow_->hide();
}

void TZEMContactBubble::InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button,
                                            Qt::KeyboardModifiers shift, float x, float y) {
  TTaliq2DControl::InternalOnMouseDown(sender, button, shift, x, y);
  // Only the left button starts a drag, and a second press during one is ignored so that the saved
  // grab point stays valid.
  if (button != Qt::LeftButton || mouse_down_) return;
  mouse_down_ = true;
  saved_x_ = x;
  saved_y_ = y;
  SetAttached(false);
  if (manager_ != nullptr) manager_->PopZIndexByPIN(pin_);
}

// Moves the bubble by the distance from the grab point. Grabbed at 10 and now at 15, it shifts by
// 5, after which the pointer is at 10 within the bubble again; saved_x_ and saved_y_ must
// therefore stay unchanged during the drag.
void TZEMContactBubble::InternalOnMouseMove(TScene2D*, float x, float y) {
  if (!mouse_down_ || x < 0 || y < 0) return;
  SetPosition(this->x() + x - saved_x_, this->y() + y - saved_y_);
}

void TZEMContactBubble::mouseMoveEvent(QMouseEvent* event) {
  InternalOnMouseMove(this, static_cast<float>(event->position().x()),
                      static_cast<float>(event->position().y()));
  event->accept();
}

// Keeps the footer's position together with the bubble's, so that the two belong to the same
// moment. Without a manager the earlier footer values remain.
void TZEMContactBubble::RecordPlace() {
  lastOffsetLeft = x();
  lastOffsetTop = y();
  if (manager_ != nullptr) {
    lastFooterTop = manager_->FooterTop();
    lastFooterWidth = manager_->FooterWidth();
  }
}

// A release without a drag in progress is ignored and does not reach the base class. The place is
// recorded before the base class handles the event.
void TZEMContactBubble::InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button,
                                          Qt::KeyboardModifiers shift, float x, float y) {
  if (!mouse_down_) return;
  mouse_down_ = false;
  RecordPlace();
  TTaliq2DControl::InternalOnMouseUp(sender, button, shift, x, y);
}

void TZEMContactBubble::InternalKeyUp(QObject*, int& key, QChar&, Qt::KeyboardModifiers) {
  if (!IsReturn(key)) return;
  const QString text = chat_message_->GetText().trimmed();
  if (text.isEmpty()) {
    // The Enter of a blank message leaves only its line break behind.
    chat_message_->Clear();
    return;
  }
  // The trimmed text is both sent and shown, so the contact and the own bubble get the same
  // string.
  if (tuid* uid = Store()) uid->contact_SendMessage(pin_.toStdString(), text.toStdString());
  chat_window_->AddOwnBubble(text, Now(), LastTiming, Level);
  chat_message_->Clear();
  if (FocusManager != nullptr) {
    FocusManager->UnFocus();
    FocusManager->Focus(chat_message_);
  }
}

// The bubble is only hidden, not removed. Being attached again, it gets its arrow back on the next
// show, and ShuffleChatButtonClick passes over it.
void TZEMContactBubble::MinimizeBubbleClick(QObject*) {
  SetAttached(true);
  hide();
}

void TZEMContactBubble::CloseBubbleClick(QObject*) {
  if (manager_ != nullptr) manager_->RemoveByPIN(pin_);
}

// Stores the answer in the contact's "auth" value: 2 for decline, 3 for block. Nothing is written
// for a PIN the profile does not know, but the change callback still runs. Closing comes last so
// that no member is used after the manager was told to remove the bubble.
void TZEMContactBubble::AnswerRequest(int64_t auth) {
  tuid* uid = Store();
  if (uid != nullptr && uid->contact_exists(pin_.toStdString(), false)) {
    uid->SetContactValue(pin_.toStdString(), "auth", Value(auth));
  }
  if (uid != nullptr && uid->OnContactsChanged) uid->OnContactsChanged();
  CloseBubbleClick(this);
}

void TZEMContactBubble::AcceptContactClick(QObject*) {
  if (tuid* uid = Store()) {
    const std::string pin = pin_.toStdString();
    if (uid->contact_exists(pin, false)) {
      uid->contact_accept(pin);
    } else {
      // The answer goes out even for a PIN the profile does not know.
      uid->session.Incoming.PIN = uid->fPersonalPIN;
      // Both PINs must be in the session before GetSerialized runs, as its result is sent after
      // the "accepted|" prefix. The session belongs to the profile, so these values stay set in it
      // afterwards.
      uid->session.Outgoing.PIN = pin;
      uid->send_messages(pin, "accepted|" + uid->session.GetSerialized());
    }
    if (uid->OnContactsChanged) uid->OnContactsChanged();
  }
  CloseBubbleClick(this);
}

void TZEMContactBubble::DeclineContactClick(QObject*) { AnswerRequest(2); }

void TZEMContactBubble::BlockContactClick(QObject*) { AnswerRequest(3); }

// Scatters every detached bubble of the manager, not just this one, within this bubble's parent.
// Targets are first stored for all of them, and FlyBubbles is called once at the end, when each
// target is ready.
void TZEMContactBubble::ShuffleChatButtonClick(QObject*) {
  if (manager_ == nullptr) return;
  QWidget* background = parentWidget();
  const int32_t footer_top = manager_->FooterTop();
  const int32_t footer_width = manager_->FooterWidth();
  for (TZEMContactBubble* bubble : manager_->Bubbles()) {
    if (bubble == nullptr || bubble->Attached()) continue;
    const int32_t span_x =
        background != nullptr ? background->width() - bubble->width() : 0;
    const int32_t span_y =
        background != nullptr ? background->height() - bubble->height() : 0;
    // In a parent 1000 wide, a bubble 360 wide has a span of 640 to draw from. A bubble as large
    // as the parent or larger goes to 0; the test also keeps a negative span from turning into a
    // huge unsigned number.
    bubble->fNewX = span_x > 0 ? static_cast<int32_t>(Random(static_cast<uint32_t>(span_x))) : 0;
    bubble->fNewY = span_y > 0 ? static_cast<int32_t>(Random(static_cast<uint32_t>(span_y))) : 0;
    // The target is recorded as the last place too, just as a drag would do through RecordPlace.
    bubble->lastOffsetLeft = bubble->fNewX;
    bubble->lastOffsetTop = bubble->fNewY;
    bubble->lastFooterTop = footer_top;
    bubble->lastFooterWidth = footer_width;
  }
  manager_->FlyBubbles();
}

// Runs after fades in both directions. Only the inverse one, the fade out, ends by hiding the
// bubble, and hideEvent then hides the arrow as well.
void TZEMContactBubble::AnimationFinished() {
  appearance_->SetEnabled(false);
  if (appearance_->Inverse()) {
    SetOpacity(0);
    hide();
  }
}

}  // namespace taliq::ui
