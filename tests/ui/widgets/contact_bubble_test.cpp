// The contact bubble with the real identity store of the signed-in fixture
// and its recorded supernode sends: both styles, sending on Enter, the
// answers to a contact request, dragging, the fade on the animation's own
// clock, and the buttons' events.
#include "ui/widgets/contact_bubble.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QtTest/QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "identity/tuid.h"
#include "tests/support/build_paths.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "tests/ui/widgets/image_store.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/html_text.h"
#include "ui/framework/scene.h"
#include "ui/framework/text_editor.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/plain_text.h"

namespace taliq::ui {
namespace {

using test::SignedInProfile;

// The footer as the bubble sees it, recording what it is asked.
class RecordingHost : public TZEMBubbleHost {
 public:
  // Recording each call in order, rather than only a flag, lets the tests compare the whole
  // vector, so a second unwanted call fails just as a missing one does.
  void PopZIndexByPIN(const QString& pin) override { raised.push_back(pin); }
  void RemoveByPIN(const QString& pin) override { removed.push_back(pin); }
  // Fixed footer numbers: 540 and 900 must turn up again in the bubble's lastFooterTop and
  // lastFooterWidth once a place is recorded.
  int32_t FooterTop() const override { return 540; }
  int32_t FooterWidth() const override { return 900; }
  std::vector<TZEMContactBubble*> Bubbles() const override { return bubbles; }
  void FlyBubbles() override { ++flights; }

  std::vector<QString> raised;
  std::vector<QString> removed;
  // Not owned. Make() appends each bubble it builds and nothing takes it out when the bubble dies,
  // so a test that destroys one early must clear the list before the host is asked again.
  std::vector<TZEMContactBubble*> bubbles;
  int flights = 0;
};

class ContactBubbleTest : public testing::QtTest {
 protected:
  ContactBubbleTest() {
    testing::OpenEmbeddedImageStore();
    // Keeps each payload instead of sending it and returns true, so the identity store sees a
    // successful send. The lambda captures the fixture, which is why the destructor takes it out
    // again while sent_ still exists.
    uid().SendToSupernodes = [this](uint8_t, const std::string& payload) {
      sent_.push_back(payload);
      return true;
    };
    // The shuffle test counts on this size: it takes 1000 and 600 as the bounds for new places.
    background_.resize(1000, 600);
    background_.show();
    background_.activateWindow();
    // Key events sent to the window reach a field only through the focus, which needs an active
    // window. A fatal assertion cannot be used in a constructor, hence EXPECT.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&background_));
  }
  ~ContactBubbleTest() override {
    uid().SendToSupernodes = nullptr;
    ResourceBin.reset();
  }

  tuid& uid() { return profile_.uid(); }
  static const test::ProfileContact& Contact(size_t i) { return SignedInProfile::Contacts()[i]; }

  // The caller owns the bubble although background_ is its parent. As a local of the test it dies
  // before the fixture, and Qt then drops it from the parent's children, so it is not deleted
  // twice.
  std::unique_ptr<TZEMContactBubble> Make(size_t contact, TZEMContactBubbleStyle style) {
    auto bubble = std::make_unique<TZEMContactBubble>(
        &background_, &host_, "Title", QString::fromStdString(Contact(contact).pin),
        TZEMChatStyle::csOneToOne);
    // A frozen clock makes the time of a sent chat line exact; the sending test compares it with
    // this same number.
    bubble->Clock = [] { return int64_t{1710428400}; };
    bubble->SetStyle(style);
    // The expected arrow and drag positions are all worked out from this corner.
    bubble->SetPosition(100, 100);
    bubble->show();
    host_.bubbles.push_back(bubble.get());
    return bubble;
  }

  // What went to `pin` through the supernodes ("pin;data").
  std::vector<std::string> SentTo(const std::string& pin) const {
    std::vector<std::string> texts;
    for (const std::string& p : sent_) {
      // rfind with start 0 matches only at the very beginning. For pin "p1" the payload
      // "p1;accepted|x" yields "accepted|x", while a payload that merely contains "p1;" further on
      // is skipped.
      if (p.rfind(pin + ";", 0) == 0) texts.push_back(p.substr(pin.size() + 1));
    }
    return texts;
  }

  // A left click on the window where `w` is drawn: its centre, or `at` in
  // its own coordinates.
  void ClickOn(QWidget* w, std::optional<QPoint> at = std::nullopt) {
    // A fatal failure here leaves only this helper; the calling test goes on without the click.
    ASSERT_TRUE(w->isVisible());
    const QPoint in_window = w->mapTo(&background_, at.value_or(w->rect().center()));
    // The click goes to the window, not to the widget, so Qt picks the receiver by position. A
    // control covered by another one would not get it.
    QTest::mouseClick(background_.windowHandle(), Qt::LeftButton, Qt::NoModifier, in_window);
  }

  // Keys typed while the window has the keyboard.
  void Type(const std::string& text) {
    for (char c : text) QTest::keyClick(background_.windowHandle(), c);
  }

  // A press, move or release on the window where `at` of `w` is drawn.
  void Press(QWidget* w, QPoint at, QEvent::Type type) {
    // The point is mapped anew on each call. After a drag has moved the bubble, the same `at`
    // therefore means a different place in the window.
    const QPoint in_window = w->mapTo(&background_, at);
    QWindow* window = background_.windowHandle();
    if (type == QEvent::MouseButtonPress) {
      QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, in_window);
    } else if (type == QEvent::MouseMove) {
      QTest::mouseMove(window, in_window);
    } else {
      QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, in_window);
    }
  }

  // Declared first and so destroyed last: the identity store outlives the window, the host and the
  // recorded sends.
  SignedInProfile profile_;
  QWidget background_;
  RecordingHost host_;
  std::vector<std::string> sent_;
};

TEST_F(ContactBubbleTest, ChatStyle) {
  auto bubble = Make(0, TZEMContactBubbleStyle::bsChat);
  EXPECT_EQ(bubble->size(), QSize(360, 412));
  EXPECT_EQ(bubble->Header()->GetStrippedHTMLText(), "Grace Hopper");
  for (QWidget* shown : std::initializer_list<QWidget*>{
           bubble->Control1(), bubble->Control2(), bubble->Control3(), bubble->ShuffleChatButton(),
           bubble->LogChatButton(), bubble->ChatWindow(), bubble->ChatMessage()}) {
    EXPECT_TRUE(shown->isVisible());
  }
  for (QWidget* hidden : std::initializer_list<QWidget*>{
           bubble->FirstButton(), bubble->SecondButton(), bubble->ThirdButton(),
           bubble->Nickname()}) {
    EXPECT_FALSE(hidden->isVisible());
  }
  EXPECT_FALSE(bubble->LogChatButton()->isEnabled());
  EXPECT_EQ(bubble->LogChatButton()->Hint(), "Delete log");
  EXPECT_EQ(bubble->Control1()->Hint(), "Voice Call");
  EXPECT_EQ(bubble->Control2()->Hint(), "Video Call");
  EXPECT_EQ(bubble->Control3()->Hint(), "Share");
  EXPECT_EQ(bubble->Avatar()->Size(), TZEMNotificationSize::nss48);
  EXPECT_EQ(bubble->ChatMessage()->GetPrompt(), "Message...");
  EXPECT_EQ(bubble->ChatMessage()->Type(), TZEMTransformerType::ttMemo);
  // The edit lies at the bottom of the content, the chat between it and the avatar.
  EXPECT_EQ(bubble->ChatMessage()->geometry(),
            QRect(3, bubble->ContentFrame()->height() - 36, 318, 33));
  // A top of 72 and a height of y - 80 put the lower edge at y - 8, eight pixels above the message
  // field.
  EXPECT_EQ(bubble->ChatWindow()->geometry(),
            QRect(3, 72, 318, bubble->ChatMessage()->y() - 80));
  // The arrow points down from the middle of the bottom edge while attached.
  EXPECT_TRUE(bubble->Attached());
  EXPECT_TRUE(bubble->Arrow()->isVisible());
  // In the background's coordinates, not the bubble's: 100 + 180 - 6 = 274 across, and 100 + 412 +
  // 1 = 513 down, one pixel below the bubble's bottom edge.
  EXPECT_EQ(bubble->Arrow()->pos(), QPoint(100 + 180 - 6, 100 + 412 + 1));
}

TEST_F(ContactBubbleTest, RequestStyle) {
  auto bubble = Make(5, TZEMContactBubbleStyle::bsRequest);
  EXPECT_EQ(bubble->size(), QSize(420, 270));
  EXPECT_EQ(bubble->Header()->GetStrippedHTMLText(), "Contact Request");
  EXPECT_EQ(bubble->Nickname()->Text(), "Margaret Hamilton");
  EXPECT_EQ(bubble->Avatar()->Size(), TZEMNotificationSize::nss128);
  const QString captions[] = {"Accept", "Decline", "Block"};
  TZEMButton* buttons[] = {bubble->FirstButton(), bubble->SecondButton(), bubble->ThirdButton()};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(buttons[i]->isVisible());
    EXPECT_EQ(buttons[i]->Text(), captions[i]);
    EXPECT_EQ(buttons[i]->width(), 64);
  }
  // With buttons 64 wide, a step of 74 leaves a gap of 10.
  EXPECT_EQ(bubble->SecondButton()->x(), bubble->FirstButton()->x() + 74);
  for (QWidget* hidden : std::initializer_list<QWidget*>{
           bubble->Control1(), bubble->Control2(), bubble->Control3(), bubble->ShuffleChatButton(),
           bubble->LogChatButton()}) {
    EXPECT_FALSE(hidden->isVisible());
  }
  EXPECT_EQ(bubble->ChatWindow()->geometry(), QRect(164, 10, 212, 104));
}

TEST_F(ContactBubbleTest, EnterSendsOneChatTextAndShowsTheLine) {
  const std::string pin = Contact(0).pin;
  auto bubble = Make(0, TZEMContactBubbleStyle::bsChat);
  TTransformerMemo* memo = bubble->ChatMessage()->Memo();
  ASSERT_NE(memo, nullptr);
  // The message field takes the keyboard from a click where it is drawn.
  ClickOn(bubble->ChatMessage());
  // Typed keys go to whichever widget has the focus, so nothing may be typed before the memo has
  // it.
  ASSERT_TRUE(testing::SpinUntil([&] { return memo->hasFocus(); }, 5000))
      << "the message field taking the focus";

  // A blank message sends nothing and adds no line.
  Type("   ");
  QTest::keyClick(background_.windowHandle(), Qt::Key_Return);
  EXPECT_TRUE(SentTo(pin).empty());
  EXPECT_TRUE(bubble->ChatWindow()->Lines().empty());

  // The count is compared with this starting value, so messages already in the profile's log do no
  // harm.
  const int32_t logged = uid().get_messages_count(pin);
  Type("  See you at <b>ten</b>  ");
  QTest::keyClick(background_.windowHandle(), Qt::Key_Return);
  const std::vector<std::string> texts = SentTo(pin);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("instant_pm|", 0), 0u);
  // The outer blanks are trimmed, while the tags go out exactly as typed. The stored message and
  // the shown line must hold the same text.
  EXPECT_TRUE(texts[0].ends_with("|See you at <b>ten</b>")) << texts[0];
  EXPECT_EQ(uid().get_messages_count(pin), logged + 1);
  const TZEMMessaginResult log = uid().get_messages(pin, "", 0, 4e9);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().Msg, "See you at <b>ten</b>");
  EXPECT_EQ(log.front().FromPIN, profile_.own_pin());
  EXPECT_FALSE(log.front().isread);

  ASSERT_EQ(bubble->ChatWindow()->Lines().size(), 1u);
  // The size assertion above guards this index; the reference stays tied to the chat window's own
  // line.
  const TZEMChatLineBubble& line = *bubble->ChatWindow()->Lines()[0];
  EXPECT_EQ(line.LineType, TZEMChatLine::clSelf);
  EXPECT_EQ(line.TextDisplay->Text(), "See you at <b>ten</b>");
  EXPECT_EQ(line.Time, 1710428400);
  EXPECT_TRUE(bubble->ChatMessage()->GetText().isEmpty());
  EXPECT_EQ(bubble->LastTiming, 0);
}

TEST_F(ContactBubbleTest, AnswersToARequest) {
  struct Case {
    const char* name;
    TZEMButton* (TZEMContactBubble::*button)() const;
    int64_t auth;
    bool sends;
  };
  // Each button writes its own auth value, but only accepting tells the other side anything;
  // declining and blocking stay local.
  const Case cases[] = {{"accept", &TZEMContactBubble::FirstButton, 1, true},
                        {"decline", &TZEMContactBubble::SecondButton, 2, false},
                        {"block", &TZEMContactBubble::ThirdButton, 3, false}};
  const std::string pin = Contact(5).pin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round left its answer in the store, so the contact is put back to 0. This comes
    // before OnContactsChanged is set, which keeps the reset out of the count.
    uid().SetContactValue(pin, "auth", Value(int64_t{0}));
    sent_.clear();
    host_.removed.clear();
    int changed = 0;
    // Captures a variable of this round by reference, so it has to be cleared before the round
    // ends.
    uid().OnContactsChanged = [&] { ++changed; };
    auto bubble = Make(5, TZEMContactBubbleStyle::bsRequest);
    if (c.auth == 1) {
      // Saved for looking at, not compared. It is taken before the click, while the request is
      // still unanswered.
      bubble->grab().save(QString(::taliq::test::BuildPath(TALIQ_GRAB_DIR)) +
                          "/ui_widgets_contact_bubble_request.png");
    }
    // unique_ptr has no ->* operator, so the bubble is dereferenced first and the member pointer
    // is called on the result.
    ClickOn(((*bubble).*(c.button))());
    EXPECT_EQ(uid().GetContactValue(pin, "auth").AsInt(), c.auth);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(host_.removed, std::vector<QString>{QString::fromStdString(pin)});
    const std::vector<std::string> texts = SentTo(pin);
    if (c.sends) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], "accepted|" + uid().session.GetSerialized());
      // The bars on both sides make the own pin a whole field of the session, not a piece of a
      // longer value.
      EXPECT_NE(texts[0].find("|" + profile_.own_pin() + "|"), std::string::npos);
    } else {
      EXPECT_TRUE(texts.empty());
    }
    uid().OnContactsChanged = nullptr;
    // The bubble is destroyed at the end of this round, so its pointer must leave the host's list
    // now.
    host_.bubbles.clear();
  }
}

TEST_F(ContactBubbleTest, AcceptAnswersAStrangerWithoutStoringAnything) {
  // Built without Make(), which takes its pin from the known contacts; this pin belongs to none of
  // them.
  auto bubble = std::make_unique<TZEMContactBubble>(&background_, &host_, "Stranger", "9s9t9r9a",
                                                    TZEMChatStyle::csOneToOne);
  bubble->SetStyle(TZEMContactBubbleStyle::bsRequest);
  // Called directly because the bubble was never shown and ClickOn() needs a visible button. With
  // a null sender, the pin can only come from the bubble itself.
  bubble->AcceptContactClick(nullptr);
  EXPECT_EQ(SentTo("9s9t9r9a").size(), 1u);
  EXPECT_FALSE(uid().contact_exists("9s9t9r9a", false));
}

TEST_F(ContactBubbleTest, DraggingDetachesAndRecordsThePlace) {
  auto bubble = Make(0, TZEMContactBubbleStyle::bsChat);
  QWidget* content = bubble->ChatWindow()->Vertical();
  // The press alone detaches the bubble, hides the arrow and raises it once, before any movement.
  Press(content, QPoint(50, 50), QEvent::MouseButtonPress);
  EXPECT_TRUE(bubble->Dragging());
  EXPECT_FALSE(bubble->Attached());
  EXPECT_FALSE(bubble->Arrow()->isVisible());
  EXPECT_EQ(host_.raised, std::vector<QString>{QString::fromStdString(Contact(0).pin)});
  // From (50, 50) to (80, 70) is a shift of 30 and 20, which takes the bubble from (100, 100) to
  // (130, 120).
  Press(content, QPoint(80, 70), QEvent::MouseMove);
  EXPECT_EQ(bubble->pos(), QPoint(130, 120));
  // A point left of the pressed control leaves the bubble where it is.
  Press(content, QPoint(-5, 90), QEvent::MouseMove);
  EXPECT_EQ(bubble->pos(), QPoint(130, 120));
  // The content moved along with the bubble, so (50, 50) is again the point under the pointer and
  // the release adds no shift.
  Press(content, QPoint(50, 50), QEvent::MouseButtonRelease);
  EXPECT_FALSE(bubble->Dragging());
  EXPECT_EQ(bubble->lastOffsetLeft, 130);
  EXPECT_EQ(bubble->lastOffsetTop, 120);
  EXPECT_EQ(bubble->lastFooterTop, 540);
  EXPECT_EQ(bubble->lastFooterWidth, 900);

  // The frame drags too.
  Press(bubble.get(), QPoint(200, 30), QEvent::MouseButtonPress);
  // A shift of -10 and +10 takes (130, 120) to (120, 130).
  Press(bubble.get(), QPoint(190, 40), QEvent::MouseMove);
  Press(bubble.get(), QPoint(200, 30), QEvent::MouseButtonRelease);
  EXPECT_EQ(bubble->pos(), QPoint(120, 130));

  // Minimising attaches it again.
  ClickOn(bubble->MinimizeButton());
  EXPECT_TRUE(bubble->Attached());
  EXPECT_FALSE(bubble->isVisible());
}

TEST_F(ContactBubbleTest, FadeRunsOnTheAnimationClock) {
  auto bubble = Make(0, TZEMContactBubbleStyle::bsChat);
  TFloatAnimation* fade = bubble->AppearanceAnimation();
  EXPECT_DOUBLE_EQ(fade->Duration(), 0.2);
  // Starts from fully transparent, so that the fade-in has the whole range to cover.
  bubble->SetOpacity(0);
  bubble->ApplyTriggers("IsActive", true);
  // Setting the time by hand needs no waiting and gives the same result on a slow machine. The
  // duration of 0.2 s is 200 ms, so 100 is exactly half way.
  fade->setCurrentTime(100);
  EXPECT_NEAR(bubble->Opacity(), 0.5, 1e-9);
  fade->setCurrentTime(200);
  EXPECT_DOUBLE_EQ(bubble->Opacity(), 1);
  EXPECT_TRUE(bubble->isVisible());
  bubble->ApplyTriggers("IsActive", false);
  fade->setCurrentTime(50);
  // Fading out runs from 1 down to 0: 1 - 50 / 200 = 0.75.
  EXPECT_NEAR(bubble->Opacity(), 0.75, 1e-9);
  fade->setCurrentTime(200);
  EXPECT_EQ(bubble->Opacity(), 0);
  EXPECT_FALSE(bubble->isVisible());
  EXPECT_FALSE(fade->Enabled());
}

TEST_F(ContactBubbleTest, ButtonsRaiseTheirEventsCrosswise) {
  auto bubble = Make(0, TZEMContactBubbleStyle::bsChat);
  std::vector<std::pair<int, QObject*>> fired;
  bubble->OnControl1Click = [&](QObject* s) { fired.emplace_back(1, s); };
  bubble->OnControl2Click = [&](QObject* s) { fired.emplace_back(2, s); };
  bubble->OnControl3Click = [&](QObject* s) { fired.emplace_back(3, s); };
  for (TZEMAdvancedButton* b : {bubble->Control1(), bubble->Control2(), bubble->Control3()}) {
    EXPECT_EQ(b->TagString.toStdString(), Contact(0).pin);
    ClickOn(b);
  }
  // The outer two are swapped: Control1 raises OnControl3Click and Control3 raises
  // OnControl1Click, while Control2 keeps its own number. The sender is still the button that was
  // clicked.
  const std::vector<std::pair<int, QObject*>> expected = {
      {3, bubble->Control1()}, {2, bubble->Control2()}, {1, bubble->Control3()}};
  EXPECT_EQ(fired, expected);

  // Closing only asks the host to remove the bubble. This host just notes the pin, so the bubble
  // can still be used below.
  ClickOn(bubble->CloseButton());
  EXPECT_EQ(host_.removed, std::vector<QString>{QString::fromStdString(Contact(0).pin)});

  // Shuffling sends only the detached bubbles to new places inside the background.
  auto other = Make(1, TZEMContactBubbleStyle::bsChat);
  other->SetAttached(false);
  // A new place is never negative, so -1 still standing after the shuffle shows that the attached
  // bubble was passed over.
  bubble->fNewX = -1;
  ClickOn(bubble->ShuffleChatButton());
  EXPECT_EQ(host_.flights, 1);
  EXPECT_EQ(bubble->fNewX, -1);
  EXPECT_GE(other->fNewX, 0);
  // The bubble's size is taken off the background's: x stays within 0 to 639 and y within 0 to
  // 187, so the whole bubble fits.
  EXPECT_LT(other->fNewX, 1000 - 360);
  EXPECT_GE(other->fNewY, 0);
  EXPECT_LT(other->fNewY, 600 - 412);
  // The target is recorded as the last place at once, without waiting for a flight; this host only
  // counts the request.
  EXPECT_EQ(other->lastOffsetLeft, other->fNewX);
  EXPECT_EQ(other->lastFooterTop, 540);
}

TEST_F(ContactBubbleTest, NamesFromContactsShowAsTyped) {
  const std::string pin = Contact(0).pin;
  const QString markup = "<b>Grace</b> <a href=\"http://example.invalid/\">H</a>";
  uid().SetContactValue(pin, "alias", Value(markup.toStdString()));
  auto chat = Make(0, TZEMContactBubbleStyle::bsChat);
  // Stripping would turn raw markup into "Grace H". Getting the full text back shows that the
  // alias was escaped before it went into the HTML header.
  EXPECT_EQ(chat->Header()->GetStrippedHTMLText(), markup);
  auto request = Make(0, TZEMContactBubbleStyle::bsRequest);
  EXPECT_EQ(request->Nickname()->Text(), markup);
}

}  // namespace
}  // namespace taliq::ui
