/*
 * Runs a row of contact avatars along a footer and the chat bubbles that belong to them. Avatars
 * and bubbles are kept in two parallel lists where the same index means the same contact, so code
 * that adds, moves or removes an entry has to treat both alike; a third list holds the bubbles in
 * stacking order. An incoming message first makes sure the pair exists, then is logged and shown,
 * and finally raises the avatar's count and moves the pair to the front. Mouse events on an avatar
 * are turned into its index, which leads to the bubble to fade, raise or detach. Realigning the
 * footer renumbers the entries and must follow changes to the lists. The list entries are guarded
 * pointers that turn null when their widget is deleted, hence the null tests in the loops.
 */
#include "ui/widgets/notifications_manager.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/info_box.h"
#include "ui/framework/scene.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::ui {
namespace {

// While the current application has this ID, new bubbles are visible from the start, and
// InitContact centres its bubble on the background instead of realigning the footer.
constexpr uint8_t kFileApplication = 5;
// A popped-up bubble stands this far above the background's bottom.
constexpr int32_t kPopupBottom = 46;
// Footer avatars stand this far below the footer's top.
constexpr int32_t kAvatarTop = 2;

// Halves go away from zero here (2.5 gives 3), unlike the rounding in FlightStep.
int32_t Round(double value) { return static_cast<int32_t>(std::lround(value)); }

// An entry whose widget is gone comes out as null and is not dropped, so positions in the copy
// match those in the list and the caller must test each pointer.
template <class T>
std::vector<T*> Live(const std::vector<QPointer<T>>& list) {
  std::vector<T*> out;
  out.reserve(list.size());
  for (const QPointer<T>& entry : list) out.push_back(entry.data());
  return out;
}

}  // namespace

// Goes half of the remaining way and snaps to the target once a step ends within one pixel of it.
// From 0 to 100 the positions are 50, 75, 87, 93, 97, 100. Without the snap a distance of 1 would
// never close, because its half, 0.5, rounds to 0.
int32_t FlightStep(int32_t position, int32_t target) {
  if (position == target) return target;
  const double half = (static_cast<double>(target) - position) / 2.0;
  // The default rounding mode of the floating-point environment rounds
  // halves to the even neighbour.
  const int32_t next = position + static_cast<int32_t>(std::nearbyint(half));
  return std::abs(target - next) <= 1 ? target : next;
}

TZEMNotificationsManager::TZEMNotificationsManager(TScene2D* footer, QWidget* background,
                                                   TZEMElementsExplorer* explorer,
                                                   NotificationServices services)
    : footer_(footer), background_(background), explorer_(explorer),
      services_(std::move(services)) {}

TZEMNotificationsManager::~TZEMNotificationsManager() = default;

// The store is looked up anew on each call, so a replaced process user is picked up. The result is
// null when there is none of this type, and callers have to test for it.
tuid* TZEMNotificationsManager::Store() const {
  return dynamic_cast<tuid*>(process().uid.get());
}

int64_t TZEMNotificationsManager::Now() const {
  return services_.clock ? services_.clock() : static_cast<int64_t>(std::time(nullptr));
}

// The footer's corner in the coordinates the avatars use. It is zero when the footer has no
// parent, because NewAvatar then makes them children of the footer itself.
QPoint TZEMNotificationsManager::FooterOrigin() const {
  if (footer_ == nullptr || footer_->parentWidget() == nullptr) return {};
  return footer_->pos();
}

int32_t TZEMNotificationsManager::FooterTop() const {
  return footer_ != nullptr ? footer_->y() : 0;
}

int32_t TZEMNotificationsManager::FooterWidth() const {
  return footer_ != nullptr ? footer_->width() : 0;
}

std::vector<TZEMContactBubble*> TZEMNotificationsManager::Bubbles() const { return Live(bubbles_); }
std::vector<TZEMContactBubble*> TZEMNotificationsManager::ZIndex() const { return Live(z_index_); }
std::vector<T2DNotification*> TZEMNotificationsManager::Notifications() const {
  return Live(notifications_);
}

// Appends an avatar to the list without showing it or giving it an x; RealignFooter does the
// placing. The caller must add the matching bubble straight afterwards, or the two lists no longer
// share their indexes.
T2DNotification* TZEMNotificationsManager::NewAvatar(const QString& pin) {
  // The avatars stand on the footer but belong to its parent, so the badge
  // above an avatar's corner is not cut off at the footer's top edge.
  QWidget* owner = footer_->parentWidget() != nullptr ? footer_->parentWidget()
                                                      : static_cast<QWidget*>(footer_);
  auto* avatar = new T2DNotification(owner, pin);
  avatar->UpdateSize(TZEMNotificationSize::nss24);
  avatar->SetY(FooterOrigin().y() + kAvatarTop);
  avatar->raise();
  // The handlers pass on the sender and not an index, because an avatar's index changes whenever
  // entries are moved or removed.
  avatar->OnAvatarMouseEnter = [this](TScene2D* sender) { NotificationMouseEnter(sender); };
  avatar->OnAvatarMouseLeave = [this](TScene2D* sender) { NotificationMouseLeave(sender); };
  avatar->OnAvatarMouseDown = [this](TScene2D* sender, Qt::MouseButton button,
                                     Qt::KeyboardModifiers, float, float) {
    NotificationMouseDown(sender, button);
  };
  // A release over an avatar does nothing.
  avatar->OnAvatarMouseUp = [](TScene2D*, Qt::MouseButton, Qt::KeyboardModifiers, float, float) {};
  notifications_.emplace_back(avatar);
  // This number holds until the next RealignFooter, which writes the tags again from the list
  // order.
  const int index = static_cast<int>(notifications_.size()) - 1;
  avatar->TagInteger = index;
  avatar->SetAvatarTag(index);
  return avatar;
}

// Builds a bubble, fills it from the log and appends it, returning its index, which is the last
// one. In the stacking list it goes to the front, the place of the topmost bubble.
int32_t TZEMNotificationsManager::AddBubble(const QString& pin, bool visible,
                                            TZEMContactBubbleStyle style,
                                            TZEMChatStyle chat_style) {
  auto* bubble = new TZEMContactBubble(
      background_, this, chat_style == TZEMChatStyle::csGroup ? "Group Chat" : "Chat", pin,
      chat_style);
  bubble->SetStyle(style);
  bubble->OnControl1Click = [this](QObject* sender) { OnControl1Click(sender); };
  bubble->OnControl2Click = [this](QObject* sender) { OnControl2Click(sender); };
  bubble->OnControl3Click = [this](QObject* sender) { OnControl3Click(sender); };
  LoadChat(*bubble);
  bubbles_.emplace_back(bubble);
  bubble->setVisible(CurrentApplicationID == kFileApplication || visible);
  z_index_.insert(z_index_.begin(), bubble);
  return static_cast<int32_t>(bubbles_.size()) - 1;
}

// Fills the bubble with the chat messages of the last kBubbleLogSeconds. Without a store or any
// logged message the window is left as it is. The update bracket surrounds the whole loop, so each
// early return has to stay ahead of it.
void TZEMNotificationsManager::LoadChat(TZEMContactBubble& bubble) {
  tuid* store = Store();
  if (store == nullptr || store->get_messages_count(store->fPersonalPIN) <= 0) return;
  const int64_t now = Now();
  const TZEMMessaginResult log = store->get_messages(
      bubble.PIN().toStdString(), "", static_cast<double>(now - kBubbleLogSeconds),
      static_cast<double>(now));
  TZEMChatWindow* chat = bubble.ChatWindow();
  chat->BeginUpdate();
  // The result is walked from its last entry to its first. LastTiming hands each line the time of
  // the line added before it, so the order of adding matters.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->Type != mtChat) continue;
    const QString text = QString::fromStdString(it->Msg);
    if (it->FromPIN == store->fPersonalPIN) {
      chat->AddOwnBubble(text, it->Time, bubble.LastTiming, bubble.Level);
    } else {
      // The author is taken from the log entry and not from the bubble, since in a group chat the
      // bubble's PIN is the group's.
      chat->AddContactBubble(QString::fromStdString(it->FromPIN), text, it->Time,
                             bubble.LastTiming, bubble.Level);
    }
    bubble.LastTiming = it->Time;
  }
  chat->EndUpdate();
}

// Stores the bubble's place together with the footer's, so that RealignFooter can later tell how
// far the footer has moved since. Call it after placing a bubble that is to stay where it is.
void TZEMNotificationsManager::RecordPlace(TZEMContactBubble& bubble) const {
  bubble.lastOffsetLeft = bubble.x();
  bubble.lastOffsetTop = bubble.y();
  bubble.lastFooterTop = FooterTop();
  bubble.lastFooterWidth = FooterWidth();
}

// Puts the bubble's middle over the avatar's. For an avatar 24 wide at x 200 and a bubble 300
// wide, x is 200 - (150 - 12) = 62, and both middles are at 212. On a background 800 high, a
// bubble 400 high gets y 800 - 46 - 400 = 354.
void TZEMNotificationsManager::PlaceOverAvatar(TZEMContactBubble& bubble,
                                               const T2DNotification& avatar) const {
  const double x = avatar.x() - (bubble.width() / 2.0 - avatar.width() / 2.0);
  const double y = (background_ != nullptr ? background_->height() : 0) - kPopupBottom -
                   bubble.height();
  bubble.SetPosition(x, y);
}

// Makes an avatar with a count of 1 and a bubble in the request style. Unless forced, it does
// nothing for a user who is not signed in or is anonymous, for the user's own PIN and for a PIN
// that is already a contact.
void TZEMNotificationsManager::InitContact(const QString& pin, const QString&, const QString&,
                                           bool forced) {
  tuid* store = Store();
  if (!forced) {
    if (store == nullptr || store->fPersonalPIN.empty() || store->fPersonalPIN == "anonymous") {
      return;
    }
    const std::string id = pin.toStdString();
    if (id == store->fPersonalPIN || store->contact_exists(id, false)) return;
  }
  T2DNotification* avatar = NewAvatar(pin);
  avatar->SetNotifyCount(1);
  avatar->AvatarImage()->SetHitTest(true);
  avatar->show();
  const int32_t index = AddBubble(pin, false, TZEMContactBubbleStyle::bsRequest,
                                  TZEMChatStyle::csOneToOne);
  TZEMContactBubble* bubble = bubbles_[static_cast<size_t>(index)];
  if (CurrentApplicationID == kFileApplication && background_ != nullptr) {
    bubble->show();
    bubble->SetPosition(background_->width() / 2.0 - bubble->width() / 2.0,
                        background_->height() / 2.0 - bubble->height() / 2.0);
    RecordPlace(*bubble);
  } else {
    RealignFooter(false);
  }
  avatar->Update();
}

// Makes sure that a contact or group has its avatar and bubble; a PIN that is neither is ignored.
// With do_popup the new bubble is also shown above its avatar.
void TZEMNotificationsManager::InitChat(const QString& pin, bool do_popup) {
  tuid* store = Store();
  if (store == nullptr) return;
  const std::string id = pin.toStdString();
  TZEMContactBubbleStyle style = TZEMContactBubbleStyle::bsChat;
  TZEMChatStyle chat_style = TZEMChatStyle::csOneToOne;
  if (store->contact_exists(id, false)) {
    const int64_t auth = store->GetContactValue(id, "auth").AsInt();
    // A contact with an auth above 1 gets nothing unless do_popup is set, so IncomingChat creates
    // no pair for it.
    if (!do_popup && auth > 1) return;
    if (auth == 0) style = TZEMContactBubbleStyle::bsRequest;
  } else if (store->group_exists(id)) {
    chat_style = TZEMChatStyle::csGroup;
  } else {
    return;
  }
  const int32_t found = IndexOfPIN(pin);
  if (found < 0) {
    T2DNotification* avatar = NewAvatar(pin);
    avatar->SetNotifyCount(0);
    avatar->show();
    const int32_t index = AddBubble(pin, do_popup, style, chat_style);
    // Gives the new avatar its x, which PlaceOverAvatar needs below. The place is then recorded
    // before the realign with bubbles, which therefore finds it unchanged and leaves the new
    // bubble alone.
    RealignFooter(false);
    TZEMContactBubble* bubble = bubbles_[static_cast<size_t>(index)];
    if (do_popup) {
      bubble->show();
      PlaceOverAvatar(*bubble, *avatar);
      RecordPlace(*bubble);
    }
    RealignFooter(true);
    avatar->Update();
  } else {
    // The pair exists already, so it is shown again and the style refreshed, as the contact's auth
    // may have changed since. The avatar's index serves for the bubble too.
    notifications_[static_cast<size_t>(found)]->show();
    if (TZEMContactBubble* bubble = bubbles_[static_cast<size_t>(found)]) bubble->SetStyle(style);
  }
  RealignFooter(true);
}

// Logs and shows a message in the bubble of its PIN. Both happen inside the loop, so without such
// a bubble the message is neither logged nor shown. A contact with an auth above 1 is dropped
// first, even if its bubble is still there.
void TZEMNotificationsManager::ChatMessage(const QString& pin, const QString& message,
                                           const QString& msg_id, uint32_t time) {
  tuid* store = Store();
  const std::string id = pin.toStdString();
  if (store != nullptr && store->contact_exists(id, false) &&
      store->GetContactValue(id, "auth").AsInt() > 1) {
    return;
  }
  // Loops over a copy, because the OnInstantMessage handler may add or remove bubbles while the
  // loop runs.
  for (const QPointer<TZEMContactBubble>& bubble : std::vector(bubbles_)) {
    if (bubble == nullptr || bubble->PIN() != pin) continue;
    if (store != nullptr && id != store->fPersonalPIN) {
      store->log_message(CurrentApplicationID.load(), id, store->fPersonalPIN,
                         message.toStdString(), time, mtChat, true, msg_id.toLatin1().toStdString());
    }
    bubble->ChatWindow()->AddContactBubble(pin, message, time, bubble->LastTiming, bubble->Level);
    if (OnInstantMessage) OnInstantMessage(pin, message);
  }
}

// The order matters: InitChat creates the pair that ChatMessage writes to, and the count comes
// last because it moves the pair to the front. If there is still no avatar after InitChat, the
// message goes no further.
void TZEMNotificationsManager::IncomingChat(const QString& pin, const QString& message,
                                            const QString& msg_id, uint32_t time) {
  InitChat(pin, false);
  if (IndexOfPIN(pin) < 0) return;
  ChatMessage(pin, message, msg_id, time);
  IncNotifyNumberByPIN(pin);
}

// Centres the avatars on the footer, renumbers avatars and bubble buttons by list position and, if
// asked, moves the detached bubbles along with the footer. OnChange is called at the end, whether
// or not anything moved.
void TZEMNotificationsManager::RealignFooter(bool realign_bubbles) {
  if (footer_ == nullptr) return;
  const int32_t count = NotificationsCount();
  // Half of the row lies on each side of the middle, so four avatars start two spacings to the
  // left of it.
  const int32_t left = Round(footer_->width() / 2.0 - count * kFooterAvatarSpacing / 2.0);
  for (int32_t i = 0; i < count; ++i) {
    T2DNotification* avatar = notifications_[static_cast<size_t>(i)];
    if (avatar == nullptr) continue;
    avatar->SetPosition(FooterOrigin().x() + left + kFooterAvatarSpacing * i,
                        FooterOrigin().y() + kAvatarTop);
    avatar->TagInteger = i;
    avatar->SetAvatarTag(i);
    avatar->AvatarImage()->SetHitTest(true);
    avatar->Update();
  }
  for (size_t i = 0; i < bubbles_.size(); ++i) {
    TZEMContactBubble* bubble = bubbles_[i];
    if (bubble == nullptr) continue;
    for (TTaliq2DControl* button : {static_cast<TTaliq2DControl*>(bubble->FirstButton()),
                                    static_cast<TTaliq2DControl*>(bubble->SecondButton()),
                                    static_cast<TTaliq2DControl*>(bubble->ThirdButton())}) {
      if (button != nullptr) button->TagInteger = static_cast<int>(i);
    }
    if (bubble->Avatar() != nullptr) bubble->Avatar()->Update();
  }
  if (realign_bubbles) {
    const int32_t footer_top = FooterTop();
    const int32_t footer_width = FooterWidth();
    for (const QPointer<TZEMContactBubble>& bubble : bubbles_) {
      if (bubble == nullptr || bubble->Attached()) continue;
      // Neither the bubble nor the footer has changed since the place was recorded, so there is
      // nothing to follow.
      if (bubble->x() == bubble->lastOffsetLeft && bubble->y() == bubble->lastOffsetTop &&
          footer_top == bubble->lastFooterTop && footer_width == bubble->lastFooterWidth) {
        continue;
      }
      // Keeps the distance to the footer's middle and top. A bubble recorded at x 300 over a
      // footer 1000 wide goes to 300 + 600 - 500 = 400 when the footer is 1200 wide, 200 left of
      // the middle both times. The record itself is not updated here, so repeated resizes add up
      // no rounding error and a bubble returns to its place when the old size does.
      int32_t x = bubble->lastOffsetLeft + Round(footer_width / 2.0) - bubble->lastFooterWidth / 2;
      int32_t y = bubble->lastOffsetTop - bubble->lastFooterTop + footer_top;
      x = std::max(x, 16);
      y = std::max(y, 32);
      // The right and lower limits are applied after the minimums of 16 and 32, so they win when a
      // bubble does not fit.
      if (x + bubble->width() + 8 > footer_width) x = footer_width - bubble->width() - 8;
      if (y + bubble->height() + 40 > footer_top) y = footer_top - bubble->height() - 40;
      bubble->SetPosition(x, y);
    }
  }
  if (OnChange) OnChange(this);
}

// Gives the first avatar with this PIN, or -1. The index is valid for the bubble list as well, as
// long as the two are kept parallel.
int32_t TZEMNotificationsManager::IndexOfPIN(const QString& pin) const {
  for (size_t i = 0; i < notifications_.size(); ++i) {
    if (notifications_[i] != nullptr && notifications_[i]->PIN() == pin) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// An event can name the avatar or the image inside it as its sender, so both are compared.
int32_t TZEMNotificationsManager::IndexOfAvatar(TScene2D* sender) const {
  for (size_t i = 0; i < notifications_.size(); ++i) {
    T2DNotification* avatar = notifications_[i];
    if (avatar != nullptr && (sender == avatar || sender == avatar->AvatarImage())) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Deletes the avatar but only hides the bubble and takes it out of both lists, so the bubble
// object outlives this call. The closing realign fills the gap in the row and renumbers the rest.
void TZEMNotificationsManager::RemoveByPIN(const QString& pin) {
  const int32_t index = IndexOfPIN(pin);
  if (index >= 0) {
    delete notifications_[static_cast<size_t>(index)].data();
    notifications_.erase(notifications_.begin() + index);
  }
  const auto same_pin = [&pin](const QPointer<TZEMContactBubble>& bubble) {
    return bubble != nullptr && bubble->PIN() == pin;
  };
  if (auto it = std::find_if(bubbles_.begin(), bubbles_.end(), same_pin); it != bubbles_.end()) {
    (*it)->hide();
    bubbles_.erase(it);
  }
  if (auto it = std::find_if(z_index_.begin(), z_index_.end(), same_pin); it != z_index_.end()) {
    z_index_.erase(it);
  }
  RealignFooter(false);
}

void TZEMNotificationsManager::IncNotifyNumberByPIN(const QString& pin) {
  const int32_t index = IndexOfPIN(pin);
  if (index < 0) return;
  QPointer<T2DNotification> avatar = notifications_[static_cast<size_t>(index)];
  // The count is held at 255, since it is stored in 8 bits and 256 would wrap to 0.
  avatar->SetNotifyCount(static_cast<uint8_t>(std::min(255, avatar->NotifyNumber() + 1)));
  // Avatar and bubble move from the same index to the front together, which keeps the lists
  // paired. The pointer is copied out before the erase, as the erase shifts the entries.
  notifications_.erase(notifications_.begin() + index);
  notifications_.insert(notifications_.begin(), avatar);
  if (static_cast<size_t>(index) < bubbles_.size()) {
    QPointer<TZEMContactBubble> bubble = bubbles_[static_cast<size_t>(index)];
    bubbles_.erase(bubbles_.begin() + index);
    bubbles_.insert(bubbles_.begin(), bubble);
  }
  RealignFooter(false);
}

// Marks the contact as read and raises its bubble. If the PIN has no bubble it returns early, and
// the count stays.
void TZEMNotificationsManager::PopZIndexByPIN(const QString& pin) {
  const auto it = std::find_if(z_index_.begin(), z_index_.end(),
                               [&pin](const QPointer<TZEMContactBubble>& bubble) {
                                 return bubble != nullptr && bubble->PIN() == pin;
                               });
  if (it == z_index_.end()) return;
  for (const QPointer<T2DNotification>& avatar : notifications_) {
    if (avatar != nullptr && avatar->PIN() == pin) avatar->SetNotifyCount(0);
  }
  // The bubble changes places with the first one, and the others keep theirs: A, B, C becomes C,
  // B, A when C is popped.
  std::iter_swap(it, z_index_.begin());
  z_index_.front()->BringToFront();
  RealignFooter(true);
}

// Raises from the back of the list to the front, so the first entry is raised last and ends on
// top.
void TZEMNotificationsManager::BringToFront() {
  for (auto it = z_index_.rbegin(); it != z_index_.rend(); ++it) {
    if (*it != nullptr) (*it)->BringToFront();
  }
}

void TZEMNotificationsManager::RefreshBubbles() {
  for (const QPointer<TZEMContactBubble>& bubble : bubbles_) {
    if (bubble == nullptr) continue;
    // Starting over is the only way to be sure no line shows twice: lines
    // added by ChatMessage or sent from the bubble are in the log as well.
    bubble->ChatWindow()->Clear();
    // Both are reset before loading, so the first line is not grouped with one that has just been
    // cleared.
    bubble->LastTiming = 0;
    bubble->Level = 0;
    LoadChat(*bubble);
  }
}

// The timer is made on first use. Restarting it means that several calls in quick succession lead
// to one pass, after the last of them.
void TZEMNotificationsManager::FlyBubbles() {
  if (realign_timer_ == nullptr) {
    realign_timer_ = std::make_unique<QTimer>();
    realign_timer_->setInterval(kFlyingIntervalMs);
    realign_timer_->setSingleShot(true);
    connect(realign_timer_.get(), &QTimer::timeout, this, [this] { FlyBubblesProcess(); });
  }
  realign_timer_->stop();
  realign_timer_->start();
}

// Moves each detached bubble one FlightStep towards its fNewX and fNewY and starts the single-shot
// timer again until all have arrived. FlightStep ends exactly on its target, which lets the
// comparison for equality come true and the flight stop.
void TZEMNotificationsManager::FlyBubblesProcess() {
  if (realign_timer_ != nullptr) realign_timer_->stop();
  bool all_arrived = true;
  for (const QPointer<TZEMContactBubble>& bubble : std::vector(z_index_)) {
    if (bubble == nullptr || bubble->Attached()) continue;
    if (bubble->x() != bubble->fNewX || bubble->y() != bubble->fNewY) {
      bubble->SetPosition(FlightStep(bubble->x(), bubble->fNewX),
                          FlightStep(bubble->y(), bubble->fNewY));
      if (bubble->x() != bubble->fNewX || bubble->y() != bubble->fNewY) all_arrived = false;
    }
    bubble->BringToFront();
  }
  if (!all_arrived && realign_timer_ != nullptr) realign_timer_->start();
}

// The stacking list refers to the same bubbles, so it is emptied without deletes of its own. An
// entry that is already null is harmless to delete.
void TZEMNotificationsManager::Clear() {
  for (size_t i = 0; i < notifications_.size(); ++i) {
    delete notifications_[i].data();
    if (i < bubbles_.size()) delete bubbles_[i].data();
  }
  notifications_.clear();
  bubbles_.clear();
  z_index_.clear();
}

// An attached bubble is placed over its avatar and faded in; a detached one stays where it is and
// is just raised. The opacity is set to 0 before the bubble is shown, so it does not flash up
// before the fade begins.
void TZEMNotificationsManager::NotificationMouseEnter(TScene2D* sender) {
  const int32_t index = IndexOfAvatar(sender);
  if (index < 0 || static_cast<size_t>(index) >= bubbles_.size()) return;
  TZEMContactBubble* bubble = bubbles_[static_cast<size_t>(index)];
  if (bubble == nullptr) return;
  if (bubble->Attached()) {
    bubble->SetOpacity(0);
    bubble->show();
    bubble->AppearanceAnimation()->SetEnabled(true);
    bubble->AppearanceAnimation()->SetInverse(false);
    bubble->AppearanceAnimation()->Start();
    PlaceOverAvatar(*bubble, *notifications_[static_cast<size_t>(index)]);
  }
  bubble->BringToFront();
}

// Plays the fade backwards for an attached bubble. A detached one is left alone, so it stays open
// when the pointer moves away.
void TZEMNotificationsManager::NotificationMouseLeave(TScene2D* sender) {
  const int32_t index = IndexOfAvatar(sender);
  if (index < 0 || static_cast<size_t>(index) >= bubbles_.size()) return;
  TZEMContactBubble* bubble = bubbles_[static_cast<size_t>(index)];
  if (bubble == nullptr || !bubble->Attached()) return;
  bubble->AppearanceAnimation()->SetEnabled(true);
  bubble->AppearanceAnimation()->SetInverse(true);
  bubble->AppearanceAnimation()->Start();
}

void TZEMNotificationsManager::NotificationMouseDown(TScene2D* sender, Qt::MouseButton button) {
  if (button != Qt::LeftButton) return;
  const int32_t index = IndexOfAvatar(sender);
  if (index < 0 || static_cast<size_t>(index) >= bubbles_.size()) return;
  TZEMContactBubble* bubble = bubbles_[static_cast<size_t>(index)];
  if (bubble == nullptr) return;
  // Recorded before detaching, because PopZIndexByPIN ends in a realign that moves detached
  // bubbles from their recorded place. With a fresh record the bubble stays under the pointer's
  // avatar as it was.
  RecordPlace(*bubble);
  bubble->SetAttached(false);
  PopZIndexByPIN(bubble->PIN());
}

void TZEMNotificationsManager::OnControl1Click(QObject* sender) {
  // The button's tag names the bubble's contact.
  auto* control = qobject_cast<TTaliq2DControl*>(sender);
  if (control == nullptr || control->TagString.isEmpty()) return;
  if (tuid* store = Store(); store != nullptr && store->OnFileShareRequest) {
    store->OnFileShareRequest(control->TagString.toStdString());
  }
}

void TZEMNotificationsManager::OnControl2Click(QObject* sender) {
  auto* control = qobject_cast<TTaliq2DControl*>(sender);
  // An unset webcam_available counts as no webcam and leads to the warning.
  if (services_.webcam_available && services_.webcam_available()) {
    if (control != nullptr) InitVideoCall(control->TagString);
  } else {
    Warn("Webcam is required to make video calls");
  }
}

void TZEMNotificationsManager::OnControl3Click(QObject* sender) {
  auto* control = qobject_cast<TTaliq2DControl*>(sender);
  if (services_.microphone_available && services_.microphone_available()) {
    if (control != nullptr) InitVoiceCall(control->TagString);
  } else {
    Warn("Microphone is required in order to make calls");
  }
}

void TZEMNotificationsManager::Warn(const QString& text) {
  if (services_.warning) {
    services_.warning(text);
    return;
  }
  // The box is put off to the next turn of the event loop, so the click handler has returned
  // before it opens. The text is captured by value because the reference would be gone by then.
  QTimer::singleShot(0, [text] { InfoBoxManager().ShowWarning(ApplicationMainForm(), text); });
}

void TZEMNotificationsManager::InitVoiceCall(const QString& pin) { StartCall(pin, false); }
void TZEMNotificationsManager::InitVideoCall(const QString& pin) { StartCall(pin, true); }

// Starts a call with a contact; any other PIN is ignored. Both sides get the same stream states,
// with audio and microphone active and the picture active for a video call alone. The window and
// start_call share one session, and the window is asked for first.
void TZEMNotificationsManager::StartCall(const QString& pin, bool video) {
  tuid* store = Store();
  const std::string id = pin.toStdString();
  if (store == nullptr || !store->contact_exists(id, false)) return;
  std::shared_ptr<TZEMNetworkSession> session =
      services_.new_session ? services_.new_session() : nullptr;
  // Covers both an unset new_session and one that returned null, so the code below can rely on
  // having a session.
  if (!session) session = std::make_shared<TZEMNetworkSession>();
  const TStreamStateSession picture = video ? TStreamStateSession::csActive
                                            : TStreamStateSession::csIdle;
  for (TSessionSide* side : {&session->Incoming, &session->Outgoing}) {
    side->videoState = picture;
    side->audioState = TStreamStateSession::csActive;
    side->micState = TStreamStateSession::csActive;
  }
  session->Incoming.PIN = store->fPersonalPIN;
  session->Outgoing.PIN = id;
  if (Windows().ShowCall) Windows().ShowCall(session, video ? 2 : 0);
  if (services_.start_call) services_.start_call(session, video);
}

}  // namespace taliq::ui
