// `TZEMContactBubble`: the floating speech-bubble panel that the
// notifications footer shows above a contact's avatar. One bubble belongs to
// one PIN and has one of two styles:
//   - a contact request (420 x 270): the large avatar, the contact's alias,
//     a preview chat and message edit, and "Accept", "Decline", "Block";
//   - a chat (360 x 412): the small avatar, the voice-call, video-call and
//     share buttons, "Shuffle" and "Delete log" (always disabled), the chat
//     view (chat_view.h) and the "Message..." edit; Enter sends.
// A bubble is attached (it pops up over its footer avatar, with an arrow
// pointing down at it) or detached (it stays where the user dragged it).
//
// Accept sends "accepted|" with the store's session text and sets the
// contact's "auth" to 1; Decline and Block set 2 and 3 and send nothing.
// A blank message is not sent. Every name and text from a contact is shown
// as typed.
//
// Ownership: a QWidget child of its owner; owns its parts, except the arrow,
// which lies in the owner beside it (it points below the bubble's edge) and
// is freed with the bubble. The host (the footer) is not owned and must
// outlive the bubble or be null. Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_CONTACT_BUBBLE_H_
#define TALIQ_UI_WIDGETS_CONTACT_BUBBLE_H_

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/framework/control.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/chat_view.h"

namespace taliq::ui {

class T2DNotification;
class TFloatAnimation;
class TImage2D;
class TPlainText;
class TRectangle2D;
class TZEMAdvancedButton;
class TZEMButton;
class TZEMContactBubble;
class TZEMHTMLText;

enum class TZEMContactBubbleStyle : uint8_t { bsRequest, bsChat };

// What a bubble asks of the footer that shows it.
class TZEMBubbleHost {
 public:
  virtual ~TZEMBubbleHost() = default;
  // Raises the bubble of `pin` above the others.
  virtual void PopZIndexByPIN(const QString& pin) = 0;
  // Drops the bubble of `pin` from the footer's lists.
  virtual void RemoveByPIN(const QString& pin) = 0;
  // The footer's rounded top and width.
  virtual int32_t FooterTop() const = 0;
  virtual int32_t FooterWidth() const = 0;
  // Every bubble, in list order.
  virtual std::vector<TZEMContactBubble*> Bubbles() const = 0;
  // Moves the detached bubbles towards their fNewX, fNewY.
  virtual void FlyBubbles() = 0;
};

class TZEMContactBubble : public TTaliq2DControl {
  Q_OBJECT

 public:
  // `title` is plain text (shown as typed). The style stays bsRequest
  // without a size until SetStyle.
  TZEMContactBubble(QWidget* owner, TZEMBubbleHost* manager, const QString& title,
                    const QString& pin, TZEMChatStyle chat_style);
  ~TZEMContactBubble() override;

  bool Attached() const { return attached_; }
  void SetAttached(bool value);
  TZEMContactBubbleStyle Style() const { return style_; }
  // Stores the style and applies its size.
  void SetStyle(TZEMContactBubbleStyle value);
  const QString& PIN() const { return pin_; }

  // Lays out the frame.
  void ApplyStyle();
  // Lays out the frame and the parts of the style (also on every resize).
  void InternalOnResize();

  // Drags: a press (also in the chat view and the edit) detaches the bubble
  // and raises it; moves follow the pointer; the release records the place.
  void InternalOnMouseDown(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                           float x, float y) override;
  void InternalOnMouseUp(TScene2D* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         float x, float y) override;
  virtual void InternalOnMouseMove(TScene2D* sender, float x, float y);
  // Enter in the message edit sends its trimmed text, unless blank.
  virtual void InternalKeyUp(QObject* sender, int& key, QChar& key_char,
                             Qt::KeyboardModifiers shift);

  void MinimizeBubbleClick(QObject* sender);
  void CloseBubbleClick(QObject* sender);
  void AcceptContactClick(QObject* sender);
  void DeclineContactClick(QObject* sender);
  void BlockContactClick(QObject* sender);
  void ShuffleChatButtonClick(QObject* sender);
  void AnimationFinished();

  // The parts, for the footer and for tests.
  T2DNotification* Avatar() const { return avatar_; }
  TZEMChatWindow* ChatWindow() const { return chat_window_; }
  TZEMTransformer* ChatMessage() const { return chat_message_; }
  TZEMHTMLText* Header() const { return html_header_; }
  TPlainText* Nickname() const { return nickname_; }
  TImage2D* Arrow() const { return arrow_; }
  TRectangle2D* ContentFrame() const { return content_frame_; }
  TZEMButton* FirstButton() const { return first_button_; }
  TZEMButton* SecondButton() const { return second_button_; }
  TZEMButton* ThirdButton() const { return third_button_; }
  TZEMAdvancedButton* Control1() const { return control1_; }
  TZEMAdvancedButton* Control2() const { return control2_; }
  TZEMAdvancedButton* Control3() const { return control3_; }
  TZEMAdvancedButton* ShuffleChatButton() const { return shuffle_button_; }
  TZEMAdvancedButton* LogChatButton() const { return log_button_; }
  TZEMAdvancedButton* MinimizeButton() const { return left_close_; }
  TZEMAdvancedButton* CloseButton() const { return right_close_; }
  TFloatAnimation* AppearanceAnimation() const { return appearance_; }
  bool Dragging() const { return mouse_down_; }

  // Raised with the button as sender, crosswise: Control1 (voice call)
  // fires OnControl3Click, Control2 (video call) OnControl2Click and
  // Control3 (share) OnControl1Click. The footer connects 1 to sharing, 2 to
  // video calls and 3 to voice calls.
  std::function<void(QObject* sender)> OnControl1Click;
  std::function<void(QObject* sender)> OnControl2Click;
  std::function<void(QObject* sender)> OnControl3Click;

  // The time of a sent line; empty: the system clock. Tests set it.
  std::function<int64_t()> Clock;

  int32_t fNewX = 0;
  int32_t fNewY = 0;
  // Unix time of the last chat line loaded from the message log (0: none).
  int64_t LastTiming = 0;
  // The chat view's date-label level of this conversation.
  uint8_t Level = 0;
  int32_t lastOffsetLeft = 0;
  int32_t lastOffsetTop = 0;
  int32_t lastFooterTop = 0;
  int32_t lastFooterWidth = 0;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  TImage2D* NewFramePiece(const char* skin);
  TZEMAdvancedButton* NewImageButton(QWidget* parent, double w, double h, const char* image,
                                     const char* hover, const QString& hint);
  void PlaceArrow();
  void AnswerRequest(int64_t auth);
  void RecordPlace();
  int64_t Now() const;

  bool attached_ = false;
  bool mouse_down_ = false;
  float saved_x_ = 0;
  float saved_y_ = 0;
  TImage2D* ib_top_left_ = nullptr;
  TImage2D* ib_top_middle_ = nullptr;
  TImage2D* ib_top_right_ = nullptr;
  TImage2D* ib_botom_left_ = nullptr;
  TImage2D* ib_botom_middle_ = nullptr;
  TImage2D* ib_botom_right_ = nullptr;
  TImage2D* ib_center_left_ = nullptr;
  TImage2D* ib_center_right_ = nullptr;
  TImage2D* ib_header_left_ = nullptr;
  TImage2D* ib_header_middle_ = nullptr;
  TImage2D* ib_header_right_ = nullptr;
  QPointer<TImage2D> arrow_;
  TZEMAdvancedButton* left_close_ = nullptr;
  TZEMAdvancedButton* right_close_ = nullptr;
  TZEMHTMLText* html_header_ = nullptr;
  TZEMButton* first_button_ = nullptr;
  TZEMButton* second_button_ = nullptr;
  TZEMButton* third_button_ = nullptr;
  TZEMAdvancedButton* shuffle_button_ = nullptr;
  TZEMAdvancedButton* log_button_ = nullptr;
  TZEMAdvancedButton* control1_ = nullptr;
  TZEMAdvancedButton* control2_ = nullptr;
  TZEMAdvancedButton* control3_ = nullptr;
  TRectangle2D* content_frame_ = nullptr;
  T2DNotification* avatar_ = nullptr;
  TZEMChatWindow* chat_window_ = nullptr;
  TZEMTransformer* chat_message_ = nullptr;
  TZEMContactBubbleStyle style_ = TZEMContactBubbleStyle::bsRequest;
  QString pin_;
  TZEMBubbleHost* manager_;
  TFloatAnimation* appearance_ = nullptr;
  TPlainText* nickname_ = nullptr;
  bool in_resize_ = false;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_CONTACT_BUBBLE_H_
