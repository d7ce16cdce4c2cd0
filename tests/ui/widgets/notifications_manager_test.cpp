// The notifications footer over the real identity store of the signed-in
// fixture: the footer's layout, the unread counter's reordering, the flight
// of a bubble tick by tick, detached bubbles across footer resizes, the chat
// log a bubble loads, incoming texts and the calls from a bubble's buttons.
#include "ui/widgets/notifications_manager.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "tests/ui/widgets/image_store.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/scene.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/plain_text.h"

namespace taliq::ui {
namespace {

using test::SignedInProfile;

// The tests name contacts by their index in the fixture's list, and this turns an index into the
// PIN that the manager's calls take.
QString Pin(size_t contact) {
  return QString::fromStdString(SignedInProfile::Contacts()[contact].pin);
}

// Builds a real manager over a shown window, with the device checks, the warnings and the clock
// supplied by the test. Tests drive the manager directly or through clicks and then read its lists
// of avatars and bubbles.
class NotificationsManagerTest : public testing::QtTest {
 protected:
  // The image store is opened before the widgets are built, since they take their sprites from
  // ResourceBin. The window must also be exposed before a test can send clicks through its native
  // handle.
  NotificationsManagerTest() {
    testing::OpenEmbeddedImageStore();
    CurrentApplicationID = 2;
    background_.resize(1200, 640);
    footer_ = new TImage2D(&background_);
    footer_->SetBounds(0, 600, 420, 28);
    background_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&background_));
    NotificationServices services;
    services.warning = [this](const QString& text) { warnings_.push_back(text.toStdString()); };
    // The device checks read the fixture's flags when they are called, so a test can plug a device
    // in after the manager has been built.
    services.microphone_available = [this] { return microphone_; };
    services.webcam_available = [this] { return webcam_; };
    services.clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
    manager_ = std::make_unique<TZEMNotificationsManager>(footer_, &background_, nullptr,
                                                          std::move(services));
  }
  // The manager goes first, while the window registry and the image store are still filled. Left
  // to member destruction, it would go after both had been emptied.
  ~NotificationsManagerTest() override {
    manager_.reset();
    Windows().Clear();
    ResourceBin.reset();
  }

  tuid& uid() { return profile_.uid(); }
  // Left edges in the order of Notifications(), not sorted, so a list that was reordered without a
  // new layout shows up as a mismatch.
  std::vector<int> AvatarXs() const {
    std::vector<int> xs;
    for (T2DNotification* avatar : manager_->Notifications()) xs.push_back(avatar->x());
    return xs;
  }
  // Gives nullptr when the contact has no bubble, which the tests also use to show that nothing
  // was opened.
  TZEMContactBubble* BubbleOf(const QString& pin) const {
    for (TZEMContactBubble* bubble : manager_->Bubbles()) {
      if (bubble->PIN() == pin) return bubble;
    }
    return nullptr;
  }
  // A left click on the window at the centre of where `w` is drawn.
  void ClickOn(QWidget* w) {
    // A failed ASSERT leaves this helper only; the calling test goes on without the click.
    ASSERT_TRUE(w->isVisible());
    // The click goes to the native window and Qt finds the widget under that point, so a button
    // covered by another widget would not receive it. `w` has to be a descendant of background_
    // for mapTo to work.
    QTest::mouseClick(background_.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      w->mapTo(&background_, w->rect().center()));
  }
  // The texts of a bubble's chat lines, in order.
  static std::vector<std::string> Lines(const TZEMContactBubble& bubble) {
    std::vector<std::string> texts;
    for (const auto& line : bubble.ChatWindow()->Lines()) {
      texts.push_back(line->TextDisplay->Text().toStdString());
    }
    return texts;
  }

  // Declared first, so the signed-in profile exists before the window and the manager and is
  // destroyed after them.
  SignedInProfile profile_;
  QWidget background_;
  TImage2D* footer_ = nullptr;
  std::unique_ptr<TZEMNotificationsManager> manager_;
  std::vector<std::string> warnings_;
  bool microphone_ = false;
  bool webcam_ = false;
};

TEST_F(NotificationsManagerTest, FooterCentresItsAvatars28PixelsApart) {
  struct Case {
    int footer_width;
    size_t avatars;
    std::vector<int> xs;
  };
  // The row starts at half the footer's width less 14 for each avatar: 300 / 2 - 3 * 14 = 108, and
  // 420 / 2 - 4 * 14 = 154. The odd width gives 210.5 - 14 = 196.5, which is expected as 197.
  for (const Case& c : {Case{300, 3, {108, 136, 164}}, Case{420, 4, {154, 182, 210, 238}},
                        Case{421, 1, {197}}}) {
    // Empties the row first, because avatars left from the previous case would count towards the
    // centring.
    manager_->Clear();
    footer_->SetWidth(c.footer_width);
    for (size_t i = 0; i < c.avatars; ++i) manager_->InitChat(Pin(i), false);
    EXPECT_EQ(AvatarXs(), c.xs) << c.footer_width;
    for (size_t i = 0; i < c.avatars; ++i) {
      T2DNotification* avatar = manager_->Notifications()[i];
      EXPECT_EQ(avatar->AvatarTag(), static_cast<int>(i));
      // A 24-pixel avatar placed 2 pixels down leaves 2 pixels below it in the 28-pixel footer.
      EXPECT_EQ(avatar->y(), footer_->y() + 2);
      EXPECT_EQ(avatar->width(), 24);
      // Notifications() and Bubbles() run in parallel: the same index means the same contact in
      // both.
      EXPECT_EQ(manager_->Bubbles()[i]->PIN(), avatar->PIN());
    }
  }
}

TEST_F(NotificationsManagerTest, AnUnreadItemMovesItsAvatarAndBubbleFirst) {
  for (size_t i = 0; i < 3; ++i) manager_->InitChat(Pin(i), false);
  int changes = 0;
  // Set after the three chats are open, so their opening does not add to the count.
  manager_->OnChange = [&changes](TZEMNotificationsManager*) { ++changes; };
  manager_->IncNotifyNumberByPIN(Pin(2));
  ASSERT_EQ(manager_->NotificationsCount(), 3);
  EXPECT_EQ(manager_->Notifications()[0]->PIN(), Pin(2));
  EXPECT_EQ(manager_->Notifications()[0]->NotifyNumber(), 1);
  EXPECT_EQ(manager_->Bubbles()[0]->PIN(), Pin(2));
  // The other avatars keep their order and move one place along, so contact 0 goes from the first
  // slot to the second.
  EXPECT_EQ(manager_->Notifications()[1]->PIN(), Pin(0));
  // The positions belong to the slots, not to the contacts: 420 / 2 - 3 * 14 = 168, then 28 more
  // for each slot.
  EXPECT_EQ(AvatarXs(), (std::vector<int>{168, 196, 224}));
  EXPECT_EQ(changes, 1);
  manager_->IncNotifyNumberByPIN(Pin(2));
  EXPECT_EQ(manager_->Notifications()[0]->NotifyNumber(), 2);
  // Raising the bubble reads the counter.
  manager_->PopZIndexByPIN(Pin(2));
  EXPECT_EQ(manager_->Notifications()[0]->NotifyNumber(), 0);
  EXPECT_EQ(manager_->ZIndex()[0]->PIN(), Pin(2));
}

// The rule the flight follows, written out here from its description.
int ExpectedStep(int x, int target) {
  // nearbyint follows the current rounding mode, by default halves to even, whereas std::round
  // would take 12.5 to 13.
  const int next = x + static_cast<int>(std::nearbyint((target - x) / 2.0));
  // Without this snap a flight would stop one pixel short: from 119 to 120 half the distance is
  // 0.5, which rounds to 0.
  return std::abs(target - next) <= 1 ? target : next;
}

TEST_F(NotificationsManagerTest, AFlightHalvesTheDistanceEveryTickWithHalvesToEven) {
  EXPECT_EQ(FlightStep(93, 100), 97);  // 3.5 goes to 4, not away from zero to 4 by chance:
  EXPECT_EQ(FlightStep(105, 120), 113);  // 7.5 to 8
  EXPECT_EQ(FlightStep(75, 100), 87);    // 12.5 to 12, the even one
  EXPECT_EQ(FlightStep(100, 75), 88);    // -12.5 to -12
  manager_->InitChat(Pin(0), true);
  TZEMContactBubble* bubble = BubbleOf(Pin(0));
  ASSERT_NE(bubble, nullptr);
  bubble->SetAttached(false);
  // Start and target share the same y, so the flight runs along x alone and y has to stay at 100.
  bubble->SetPosition(0, 100);
  bubble->fNewX = 120;
  bubble->fNewY = 100;
  manager_->FlyBubbles();
  ASSERT_NE(manager_->RealignTimer(), nullptr);
  EXPECT_EQ(manager_->RealignTimer()->interval(), kFlyingIntervalMs);
  int x = 0;
  // Caps the loop below: six ticks are expected, so a flight that does not end fails on the
  // recorded path instead of hanging the test.
  int ticks = 0;
  std::vector<int> seen;
  // The timer is the animation's clock: each timeout is one tick.
  while (manager_->RealignTimer()->isActive() && ticks < 20) {
    // The tick is called by hand and no events are processed in the loop, so the real timer cannot
    // add ticks and the result does not depend on the machine's speed.
    manager_->FlyBubblesProcess();
    ++ticks;
    x = ExpectedStep(x, 120);
    EXPECT_EQ(bubble->x(), x) << "tick " << ticks;
    EXPECT_EQ(bubble->y(), 100);
    seen.push_back(bubble->x());
  }
  // From 105 the half distance 7.5 rounds to 8, giving 113; 3.5 rounds to 4, giving 117; 1.5
  // rounds to 2, giving 119, which is within one pixel and so becomes 120.
  EXPECT_EQ(seen, (std::vector<int>{60, 90, 105, 113, 117, 120}));
  EXPECT_FALSE(manager_->RealignTimer()->isActive());
  // The example of the flight from 0 to 100.
  std::vector<int> path;
  // Ends only when a step lands exactly on 100: from 97 the step gives 99, and the snap makes it
  // 100.
  for (int at = 0; at != 100;) path.push_back(at = FlightStep(at, 100));
  EXPECT_EQ(path, (std::vector<int>{50, 75, 87, 93, 97, 100}));
}

TEST_F(NotificationsManagerTest, ADetachedBubbleKeepsItsOffsetFromTheFooterCentre) {
  // The footer starts at x 0, so its centre is at 500 and positions in the footer and in the
  // window agree along x.
  footer_->SetWidth(1000);
  manager_->InitChat(Pin(0), true);
  TZEMContactBubble* bubble = BubbleOf(Pin(0));
  ASSERT_NE(bubble, nullptr);
  bubble->SetAttached(false);
  // 100 px right of the footer's centre.
  bubble->SetPosition(600, 60);
  // These four fields are the reference a realignment measures from. They are set to match the
  // position and the footer just given, so the expected results follow from known numbers.
  bubble->lastOffsetLeft = 600;
  bubble->lastOffsetTop = 60;
  bubble->lastFooterTop = 600;
  bubble->lastFooterWidth = 1000;
  footer_->SetWidth(1100);
  manager_->RealignFooter(true);
  // The centre moves from 500 to 550, and the offset of 100 is kept: 550 + 100 = 650.
  EXPECT_EQ(bubble->x(), 650);
  // The same rule stated for the bubble's own centre; half its width appears on both sides and
  // cancels out.
  EXPECT_EQ(bubble->x() + bubble->width() / 2 - 550, 600 + bubble->width() / 2 - 500);
  EXPECT_EQ(bubble->y(), 60);
  // Too narrow: pulled back inside the footer less 8.
  footer_->SetWidth(700);
  manager_->RealignFooter(true);
  // The offset alone would put the bubble at 350 + 100 = 450, where its right edge would pass the
  // limit.
  EXPECT_EQ(bubble->x(), 700 - bubble->width() - 8);
  // The footer moved up: the bubble keeps its distance from it, at least 32
  // from the top.
  footer_->SetBounds(0, 560, 1000, 28);
  manager_->RealignFooter(true);
  // The bubble was 600 - 60 = 540 above the footer's top, which would now put it at 560 - 540 =
  // 20, so the minimum of 32 applies.
  EXPECT_EQ(bubble->y(), 32);
  // An attached bubble is left where it is.
  bubble->SetAttached(true);
  bubble->SetPosition(5, 5);
  manager_->RealignFooter(true);
  EXPECT_EQ(bubble->pos(), QPoint(5, 5));
}

TEST_F(NotificationsManagerTest, ABubbleLoadsTheLast31DaysOfChatOldestFirst) {
  const int64_t now = std::time(nullptr);
  const std::string pin = Pin(0).toStdString();
  // Both messages are logged before the bubble is opened, since opening it is what loads the log.
  // One lies outside the 31 days and the other just inside.
  uid().log_message(2, pin, uid().fPersonalPIN, "forty days ago", static_cast<uint32_t>(now - 40 * 86400),
                    mtChat, true, "old-1");
  uid().log_message(2, pin, uid().fPersonalPIN, "thirty days ago",
                    static_cast<uint32_t>(now - 30 * 86400), mtChat, true, "old-2");
  // What the store holds in the window, chat only, oldest first.
  std::vector<std::string> expected;
  // The result comes newest first, so it is walked backwards to get the order in which the bubble
  // shows its lines.
  const TZEMMessaginResult log = uid().get_messages(pin, "", 0, static_cast<double>(now));
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->Type == mtChat && it->Time >= now - kBubbleLogSeconds) expected.push_back(it->Msg);
  }
  // Makes sure the window holds more than the message added above, so that the comparison of order
  // means something.
  ASSERT_GE(expected.size(), 3u);
  manager_->InitChat(Pin(0), true);
  TZEMContactBubble* bubble = BubbleOf(Pin(0));
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(Lines(*bubble), expected);
  EXPECT_NE(std::find(expected.begin(), expected.end(), "thirty days ago"), expected.end());
  EXPECT_EQ(std::find(expected.begin(), expected.end(), "forty days ago"), expected.end());
  EXPECT_TRUE(bubble->isVisible());
  // Refreshing twice shows every line once, the one that arrived as well.
  manager_->ChatMessage(Pin(0), "just now", "msg-now", static_cast<uint32_t>(now));
  // The new line belongs at the end, since it carries the latest time.
  expected.push_back("just now");
  EXPECT_EQ(Lines(*bubble), expected);
  manager_->RefreshBubbles();
  manager_->RefreshBubbles();
  EXPECT_EQ(Lines(*bubble), expected);
}

TEST_F(NotificationsManagerTest, IncomingChatReachesTheBubbleAndItsCounter) {
  std::vector<std::string> messages;
  manager_->OnInstantMessage = [&messages](const QString& pin, const QString& text) {
    messages.push_back(pin.toStdString() + ":" + text.toStdString());
  };
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // Every message gets the same timestamp and its own id, so the two from contact 1 must count as
  // separate messages even though their times are equal.
  const auto feed = [&](size_t contact, const std::string& id, const std::string& text) {
    manager_->IncomingChat(Pin(contact), QString::fromStdString(text), QString::fromStdString(id),
                           now);
  };
  // The contact may already have logged messages in the fixture, so the test checks the increase
  // and not the total.
  const int32_t logged_before = uid().get_messages_count(SignedInProfile::Contacts()[1].pin);
  feed(1, "m-1", "Hello Ada");
  ASSERT_EQ(manager_->NotificationsCount(), 1);
  EXPECT_EQ(manager_->Notifications()[0]->PIN(), Pin(1));
  EXPECT_EQ(manager_->Notifications()[0]->NotifyNumber(), 1);
  TZEMContactBubble* bubble = BubbleOf(Pin(1));
  ASSERT_NE(bubble, nullptr);
  // An incoming text creates the bubble and fills it but does not pop it up; the counter is what
  // tells the user.
  EXPECT_FALSE(bubble->isVisible());
  EXPECT_EQ(Lines(*bubble).back(), "Hello Ada");
  EXPECT_EQ(messages, (std::vector<std::string>{Pin(1).toStdString() + ":Hello Ada"}));
  EXPECT_EQ(uid().get_messages_count(SignedInProfile::Contacts()[1].pin), logged_before + 1);
  feed(1, "m-2", "Are you there?");
  EXPECT_EQ(manager_->Notifications()[0]->NotifyNumber(), 2);
  // Declined (6) and blocked (7) contacts open nothing and log nothing.
  for (size_t contact : {size_t{6}, size_t{7}}) {
    const int32_t before = uid().get_messages_count(SignedInProfile::Contacts()[contact].pin);
    feed(contact, "x-" + std::to_string(contact), "let me in");
    EXPECT_EQ(BubbleOf(Pin(contact)), nullptr);
    EXPECT_EQ(uid().get_messages_count(SignedInProfile::Contacts()[contact].pin), before);
  }
  // Contact 1 is still the only entry, so the refused contacts added no avatar either.
  EXPECT_EQ(manager_->NotificationsCount(), 1);
}

TEST_F(NotificationsManagerTest, CallsNeedTheirDevicesAndReachTheCallWindow) {
  std::vector<std::pair<std::string, int>> calls;
  // Stands in for the call window and records who is called and how: kind 0 is a voice call and
  // kind 2 a video call.
  Windows().ShowCall = [&calls](std::shared_ptr<TZEMNetworkSession> session, uint8_t kind) {
    EXPECT_EQ(session->Incoming.audioState, TStreamStateSession::csActive);
    EXPECT_EQ(session->Outgoing.micState, TStreamStateSession::csActive);
    // Comparing the two conditions checks both directions: video is active for a video call and
    // inactive for a voice call.
    EXPECT_EQ(session->Incoming.videoState == TStreamStateSession::csActive, kind == 2);
    calls.emplace_back(session->Outgoing.PIN, kind);
  };
  manager_->InitChat(Pin(0), true);
  TZEMContactBubble* bubble = BubbleOf(Pin(0));
  ASSERT_NE(bubble, nullptr);
  // The bubble's voice button (Control1) and video button (Control2).
  ClickOn(bubble->Control1());
  ClickOn(bubble->Control2());
  // Both devices are missing, yet the video click brings up only the webcam warning, so each click
  // warns once.
  EXPECT_EQ(warnings_, (std::vector<std::string>{"Microphone is required in order to make calls",
                                                 "Webcam is required to make video calls"}));
  EXPECT_TRUE(calls.empty());
  microphone_ = webcam_ = true;
  ClickOn(bubble->Control1());
  ClickOn(bubble->Control2());
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{Pin(0).toStdString(), 0},
                                                             {Pin(0).toStdString(), 2}}));
  // A stranger is not called.
  manager_->InitVoiceCall("0z0z0z0z");
  // The count stays at the two calls made by the clicks.
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(NotificationsManagerTest, AContactRequestOpensOnceForAStranger) {
  manager_->InitContact(Pin(0), "", "", false);  // a known contact
  // The user's own PIN is not a stranger either, so it opens no request.
  manager_->InitContact(QString::fromStdString(uid().fPersonalPIN), "", "", false);
  EXPECT_EQ(manager_->NotificationsCount(), 0);
  manager_->InitContact("9s9t9r9a", "", "", false);
  ASSERT_EQ(manager_->NotificationsCount(), 1);
  // A request counts as one unread item from the start, while its bubble stays hidden until the
  // avatar is hovered.
  EXPECT_EQ(manager_->Notifications()[0]->NotifyNumber(), 1);
  EXPECT_EQ(manager_->Bubbles()[0]->Style(), TZEMContactBubbleStyle::bsRequest);
  EXPECT_FALSE(manager_->Bubbles()[0]->isVisible());
  // Hovering the avatar pops its bubble up over it; leaving fades it out.
  T2DNotification* avatar = manager_->Notifications()[0];
  // The handler is called directly, so the test does not depend on where the real pointer is.
  manager_->NotificationMouseEnter(avatar);
  TZEMContactBubble* bubble = manager_->Bubbles()[0];
  EXPECT_TRUE(bubble->isVisible());
  // The bubble's bottom edge lies 46 above the window's bottom, at 594, which leaves 6 pixels
  // above the footer at 600.
  EXPECT_EQ(bubble->y(), background_.height() - 46 - bubble->height());
  // Puts the middle of the bubble over the middle of the avatar.
  EXPECT_EQ(bubble->x(), avatar->x() - (bubble->width() / 2 - avatar->width() / 2));
  manager_->RemoveByPIN("9s9t9r9a");
  // Removal has to clear all three lists, the stacking order included, or one would keep an entry
  // for a contact that is gone.
  EXPECT_EQ(manager_->NotificationsCount(), 0);
  EXPECT_TRUE(manager_->Bubbles().empty());
  EXPECT_TRUE(manager_->ZIndex().empty());
}

}  // namespace
}  // namespace taliq::ui
