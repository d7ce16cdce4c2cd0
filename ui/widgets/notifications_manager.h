// `TZEMNotificationsManager`: the contacts window's notification area. A
// footer strip of small contact avatars (24 px, centred, 28 px apart) and one
// floating bubble per avatar (contact_bubble.h) on a background above the
// footer. It opens a request bubble when a stranger asks to be added and a
// chat bubble when a chat starts or a text arrives, counts unread items on
// the avatars, pops a bubble up over its avatar while the pointer is on it,
// keeps dragged (detached) bubbles at their offset from the footer's centre
// and top when the window is resized, flies bubbles to new places in halving
// steps every 32 ms, logs incoming chat texts and starts calls from a
// bubble's buttons.
//
// Lists: Bubbles() and Notifications() run in step (entry i of both belongs
// to one PIN; every avatar's Tag and AvatarTag are its index); ZIndex()
// holds the same bubbles in stacking order, entry 0 the last raised.
//
// Chat from contacts whose "auth" is above 1 (declined, blocked) opens no
// bubble and is not logged: InitChat without pop-up (the incoming path) and
// ChatMessage drop it, as the session dispatcher drops their share texts.
//
// Ownership: the footer, the background and the explorer are the creator's
// and must outlive the manager. The avatars are children of the footer's
// parent, placed over the footer (so their badges are not cut off at its
// edge), and the bubbles are children of the background; the manager frees them only in RemoveByPIN
// (the avatar; the bubble stays with the background, hidden) and Clear.
// It owns the flying timer. Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_NOTIFICATIONS_MANAGER_H_
#define TALIQ_UI_WIDGETS_NOTIFICATIONS_MANAGER_H_

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/chat_view.h"
#include "ui/widgets/contact_bubble.h"

namespace taliq {
class TZEMNetworkSession;
class tuid;
}  // namespace taliq

namespace taliq::ui {

class T2DNotification;
class TScene2D;
class TZEMElementsExplorer;

// What the manager asks of the rest of the program; empty members take
// their defaults.
struct NotificationServices {
  // The media manager's device answers; empty: no device (as offscreen).
  std::function<bool()> microphone_available;
  std::function<bool()> webcam_available;
  // Shows a warning box. Empty: the message-box service over the
  // application's main window, posted to the event loop so that the click
  // that asked for it returns first.
  std::function<void(const QString& text)> warning;
  // Unix seconds now (the chat log's window); empty: the system clock.
  std::function<int64_t()> clock;
  // A new call session, registered with the process's sessions so that the
  // contact's answer finds it; empty: an unregistered one.
  std::function<std::shared_ptr<TZEMNetworkSession>()> new_session;
  // Sends "start_call" for the session to its contact (the dispatcher's
  // StartCall as the caller of a voice or video call); empty: nothing is sent.
  std::function<void(const std::shared_ptr<TZEMNetworkSession>& session, bool video)> start_call;
};

// Footer avatars stand this far apart.
inline constexpr int32_t kFooterAvatarSpacing = 28;
// The flying animation's tick.
inline constexpr int kFlyingIntervalMs = 32;
// The chat log a bubble loads: the last 31 days.
inline constexpr int64_t kBubbleLogSeconds = 2678400;

// One step of a flight along one axis: half the remaining distance, rounded
// to the nearest whole number with halves to the even one; within 1 px of
// the target the coordinate becomes the target.
int32_t FlightStep(int32_t position, int32_t target);

class TZEMNotificationsManager : public QObject, public TZEMBubbleHost {
  Q_OBJECT

 public:
  TZEMNotificationsManager(TScene2D* footer, QWidget* background, TZEMElementsExplorer* explorer,
                           NotificationServices services = {});
  ~TZEMNotificationsManager() override;
  TZEMNotificationsManager(const TZEMNotificationsManager&) = delete;
  TZEMNotificationsManager& operator=(const TZEMNotificationsManager&) = delete;

  // A contact-request avatar and bubble for `pin`, when `forced`, or when
  // signed in and `pin` is neither the own PIN nor a known contact.
  void InitContact(const QString& pin, const QString& alias, const QString& text, bool forced);
  // The chat avatar and bubble of a known contact or an existing group
  // (made when missing, else shown); `do_popup` shows the bubble above its
  // avatar. Without pop-up (a text arrived) a declined or blocked contact
  // gets nothing.
  void InitChat(const QString& pin, bool do_popup);
  // An incoming chat text for every bubble of `pin`: logged (unless from
  // the own PIN), added as a contact line, and OnInstantMessage raised.
  void ChatMessage(const QString& pin, const QString& message, const QString& msg_id,
                   uint32_t time);
  // What the session handlers do with a chat text: the chat opened without
  // pop-up, the text added, and one more unread item on the avatar.
  void IncomingChat(const QString& pin, const QString& message, const QString& msg_id,
                    uint32_t time);
  // Calls `pin` (a known contact): a new session (new_session) with both
  // sides' audio and microphone on, and video too for a video call, shown in
  // the call window as voice (kind 0) or video (kind 2) calling, then its
  // "start_call" sent (start_call).
  void InitVoiceCall(const QString& pin);
  void InitVideoCall(const QString& pin);

  // Lays the footer out; with `realign_bubbles` detached bubbles keep their
  // offset from the footer's centre and top. Raises OnChange.
  void RealignFooter(bool realign_bubbles);
  void RemoveByPIN(const QString& pin) override;
  void IncNotifyNumberByPIN(const QString& pin);
  void PopZIndexByPIN(const QString& pin) override;
  void BringToFront();
  // Reloads every bubble's chat from the log (the view is cleared first, so
  // no line shows twice).
  void RefreshBubbles();
  void FlyBubbles() override;
  // The flying timer's tick.
  void FlyBubblesProcess();
  void Clear();
  int32_t NotificationsCount() const { return static_cast<int32_t>(notifications_.size()); }

  int32_t FooterTop() const override;
  int32_t FooterWidth() const override;
  std::vector<TZEMContactBubble*> Bubbles() const override;
  std::vector<TZEMContactBubble*> ZIndex() const;
  std::vector<T2DNotification*> Notifications() const;
  TScene2D* Footer() const { return footer_; }
  QWidget* Background() const { return background_; }
  TZEMElementsExplorer* Explorer() const { return explorer_; }
  // Null until the first FlyBubbles.
  QTimer* RealignTimer() const { return realign_timer_.get(); }

  // Footer avatar events (the avatar's index selects the bubble).
  void NotificationMouseEnter(TScene2D* sender);
  void NotificationMouseLeave(TScene2D* sender);
  void NotificationMouseDown(TScene2D* sender, Qt::MouseButton button);
  // Bubble buttons: share, video call, voice call.
  void OnControl1Click(QObject* sender);
  void OnControl2Click(QObject* sender);
  void OnControl3Click(QObject* sender);

  std::function<void(TZEMNotificationsManager* sender)> OnChange;
  std::function<void(const QString& pin, const QString& message)> OnInstantMessage;

 private:
  int32_t AddBubble(const QString& pin, bool visible, TZEMContactBubbleStyle style,
                    TZEMChatStyle chat_style);
  T2DNotification* NewAvatar(const QString& pin);
  // Appends the log's chat lines of the last 31 days, oldest first.
  void LoadChat(TZEMContactBubble& bubble);
  void PlaceOverAvatar(TZEMContactBubble& bubble, const T2DNotification& avatar) const;
  void RecordPlace(TZEMContactBubble& bubble) const;
  int32_t IndexOfAvatar(TScene2D* sender) const;
  int32_t IndexOfPIN(const QString& pin) const;
  void Warn(const QString& text);
  void StartCall(const QString& pin, bool video);
  int64_t Now() const;
  tuid* Store() const;
  // Where the footer's top left lies in the avatars' owner.
  QPoint FooterOrigin() const;

  QPointer<TScene2D> footer_;
  QPointer<QWidget> background_;
  TZEMElementsExplorer* explorer_;
  NotificationServices services_;
  std::vector<QPointer<TZEMContactBubble>> bubbles_;
  std::vector<QPointer<TZEMContactBubble>> z_index_;
  std::vector<QPointer<T2DNotification>> notifications_;
  std::unique_ptr<QTimer> realign_timer_;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_NOTIFICATIONS_MANAGER_H_
