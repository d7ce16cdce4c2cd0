// The contacts window's notifications footer as the program wires it, over
// the signed-in profile and a real session dispatcher: chat texts that the
// dispatcher takes reach a bubble and its unread counter (not for declined
// or blocked contacts), a "Chat" from the contacts list pops that contact's
// bubble up, a stranger's contact request opens a request bubble, the strip
// follows the window's size, typing in the search field filters the list,
// and once the footer is done the hooks are empty again.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/call_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/file_windows.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "overlay/session_dispatcher.h"
#include "overlay/sessions.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/scene.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/chat_view.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/contact_bubble.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/notifications_manager.h"
#include "ui/widgets/plain_text.h"

namespace taliq::windows {
namespace {

using test::SignedInProfile;
using ui::testing::SpinUntil;

const std::string& PinOf(size_t contact) { return SignedInProfile::Contacts()[contact].pin; }

class ContactsNotificationsTest : public ui::testing::QtTest {
 protected:
  ContactsNotificationsTest() {
    ui::Windows().Clear();
    CurrentApplicationID = 2;
    TargetApplicationID = 2;
    connect_ = std::make_unique<TConnectForm>();
    ui::Windows().ConnectForm.Set(connect_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.PlaySound = [](const std::string&) {};

    // As the runtime's list does, sessions read from a text turn so that
    // the outgoing side is the other end.
    sessions_.SetOwnPinSource([this] { return profile_.own_pin(); });
    overlay::DispatcherOptions options;
    options.store = &profile_.uid();
    options.sessions = &sessions_;
    options.manual_ticks = true;
    dispatcher_ = std::make_unique<overlay::SessionDispatcher>(std::move(options));
    dispatcher_->Hook();
    shared_.Init(connect_.get(), {.store = &profile_.uid(),
                                  .sessions = dispatcher_.get(),
                                  .files = &files_,
                                  .popup_files = &popup_files_,
                                  .session_list = &sessions_});
    shared_.SetupUID();
    ui::NotificationServices services;
    services.warning = [this](const QString& text) { warnings_.push_back(text.toStdString()); };
    connect_->InitNotifications(shared_, std::move(services));
    connect_->Show();
    connect_->FormResize();
    // The list of all contacts, as its link in the left menu shows it.
    shared_.DisplayState = fileops::TDisplayState::dsAllContacts;
    shared_.ChangeView();
  }
  ~ContactsNotificationsTest() override {
    connect_->DoneNotifications(shared_);
    shared_.Done();
    dispatcher_->Unhook();
    connect_.reset();
    ui::Windows().Clear();
    process().fs_popup.reset();
    process().fs.reset();
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  static tfs& Install(std::unique_ptr<FileSystemService>& slot) {
    slot = std::make_unique<tfs>();
    return *dynamic_cast<tfs*>(slot.get());
  }
  ui::TZEMNotificationsManager& Manager() { return *connect_->Notifications(); }
  ui::TZEMContactBubble* BubbleOf(const std::string& pin) {
    for (ui::TZEMContactBubble* bubble : Manager().Bubbles()) {
      if (bubble->PIN() == QString::fromStdString(pin)) return bubble;
    }
    return nullptr;
  }
  ui::T2DNotification* AvatarOf(const std::string& pin) {
    for (ui::T2DNotification* avatar : Manager().Notifications()) {
      if (avatar->PIN() == QString::fromStdString(pin)) return avatar;
    }
    return nullptr;
  }
  static std::vector<std::string> Lines(const ui::TZEMContactBubble& bubble) {
    std::vector<std::string> texts;
    for (const auto& line : bubble.ChatWindow()->Lines()) {
      texts.push_back(line->TextDisplay->Text().toStdString());
    }
    return texts;
  }
  // A text as the overlay hands it to the store: from `pin` to this user
  // (the sender's own side first).
  std::string From(const std::string& command, const std::string& pin, const std::string& guid,
                    const std::string& rest) {
    TZEMNetworkSession session(guid);
    session.Incoming.PIN = pin;
    session.Outgoing.PIN = profile_.own_pin();
    return command + "|" + session.GetSerialized() + "|" + rest;
  }
  std::vector<std::string> ListedPins() {
    std::vector<std::string> pins;
    for (const auto* item : connect_->ContactsExplorer->VisualItems()) {
      pins.push_back(item->PIN.toStdString());
    }
    std::sort(pins.begin(), pins.end());
    return pins;
  }

  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  SignedInProfile profile_{SignedInProfile::SignIn::kDirect, 2};
  tfs& files_ = Install(process().fs);
  tfs& popup_files_ = Install(process().fs_popup);
  std::unique_ptr<TConnectForm> connect_;
  overlay::tsessions sessions_;
  std::unique_ptr<overlay::SessionDispatcher> dispatcher_;
  fileops::TZEMSharedContent shared_;
  std::vector<std::string> warnings_;
};

TEST_F(ContactsNotificationsTest, ChatTextsFromTheDispatcherReachABubbleAndItsCounter) {
  tuid& store = profile_.uid();
  struct Case {
    size_t contact;
    const char* id;
    const char* text;
    bool bubble;  // accepted contacts get one; declined and blocked do not
    int unread;
  };
  const std::vector<Case> cases = {
      {0, "M1", "Are you there?", true, 1},
      {0, "M2", "The moth is back", true, 2},
      {1, "M3", "Bombe is ready", true, 1},
      {6, "M4", "From a declined contact", false, 0},
      {7, "M5", "From a blocked contact", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string& pin = PinOf(c.contact);
    store.contact_ReceiveMessage(pin, From("instant_pm", pin, std::string("G-") + c.id,
                                           std::string(c.id) + "|" + c.text));
    // The store hands texts to the dispatcher through the main loop.
    SpinUntil(
        [&] {
          const ui::TZEMContactBubble* shown = BubbleOf(pin);
          return shown != nullptr && !Lines(*shown).empty() && Lines(*shown).back() == c.text;
        },
        c.bubble ? 5000 : 300);
    ui::TZEMContactBubble* bubble = BubbleOf(pin);
    ASSERT_EQ(bubble != nullptr, c.bubble);
    ui::T2DNotification* avatar = AvatarOf(pin);
    ASSERT_EQ(avatar != nullptr, c.bubble);
    if (!c.bubble) continue;
    EXPECT_EQ(Lines(*bubble).back(), c.text);
    EXPECT_EQ(avatar->NotifyNumber(), c.unread);
    // The latest text's avatar comes first in the footer.
    EXPECT_EQ(Manager().Notifications().front(), avatar);
    EXPECT_FALSE(bubble->isVisible()) << "an arriving text does not pop its bubble up";
  }
  EXPECT_EQ(Manager().NotificationsCount(), 2);
  // The same text again (a resend) is shown once.
  store.contact_ReceiveMessage(PinOf(1), From("instant_pm", PinOf(1), "G-M3", "M3|Bombe is ready"));
  SpinUntil([] { return false; }, 300);
  const std::vector<std::string> lines = Lines(*BubbleOf(PinOf(1)));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Bombe is ready"), 1);
}

TEST_F(ContactsNotificationsTest, ChatFromTheContactsListPopsThatContactsBubbleUp) {
  ui::TZEMElementsExplorer* explorer = connect_->ContactsExplorer;
  ASSERT_TRUE(SpinUntil([&] { return !explorer->VisualItems().empty(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(connect_.get()));
  const auto& items = explorer->VisualItems();
  const auto found = std::find_if(items.begin(), items.end(), [](const auto* item) {
    return item->PIN.toStdString() == PinOf(1);
  });
  ASSERT_NE(found, items.end());
  ui::TZEMAdvancedSelectableResource& item = **found;
  ASSERT_NE(item.Layout, nullptr);
  // The pointer over the contact brings its controls; the first is "Chat".
  const QWidget* picture = item.Notification != nullptr ? static_cast<QWidget*>(item.Notification)
                                                        : item.Layout;
  const QPoint over = picture->mapTo(connect_.get(), picture->rect().center());
  QTest::mouseMove(connect_->windowHandle(), over);
  ASSERT_EQ(explorer->Holder()->parentWidget(), item.Layout);
  ui::TZEMAdvancedButton* chat = explorer->Control(1);
  ASSERT_TRUE(chat->isVisible());
  QTest::mouseClick(connect_->windowHandle(), Qt::LeftButton, {},
                    chat->mapTo(connect_.get(), chat->rect().center()));

  ui::TZEMContactBubble* bubble = BubbleOf(PinOf(1));
  ASSERT_NE(bubble, nullptr);
  ui::T2DNotification* avatar = AvatarOf(PinOf(1));
  ASSERT_NE(avatar, nullptr);
  EXPECT_TRUE(bubble->isVisible());
  EXPECT_EQ(bubble->Style(), ui::TZEMContactBubbleStyle::bsChat);
  // Over its avatar, above the footer strip.
  EXPECT_EQ(bubble->y(), connect_->Background->height() - 46 - bubble->height());
  EXPECT_LT(std::abs(bubble->geometry().center().x() - avatar->geometry().center().x()), 2);
  EXPECT_EQ(avatar->NotifyNumber(), 0);

  // A text arriving while the chat is open shows in it and is not counted
  // as unread.
  const std::string pin = PinOf(1);
  profile_.uid().contact_ReceiveMessage(pin,
                                        From("instant_pm", pin, "G-OPEN", "OPEN|Seen at once"));
  ASSERT_TRUE(SpinUntil([&] {
    return !Lines(*bubble).empty() && Lines(*bubble).back() == "Seen at once";
  })) << "the text reaching the open chat";
  EXPECT_TRUE(bubble->isVisible());
  EXPECT_EQ(avatar->NotifyNumber(), 0);
}

// "Video Call" on a contact of the list, clicked where it is drawn: the call
// window rings ("Video Calling") for a session registered where the
// contact's answer looks for it, and "start_call" with that session goes to
// the contact; the contact's decline ("stop_call") closes the prompt.
TEST_F(ContactsNotificationsTest, AVideoCallFromTheContactsListRingsUntilTheContactDeclines) {
  TCallForm call;
  ui::Windows().CallForm.Set(&call);
  shared_.Session.call_window_showing = [&call] {
    return call.isVisible() || call.ShowTimer().isActive();
  };
  shared_.Session.hide_call_window = [&call] { call.Hide(); };
  shared_.Session.sound_card_available = [] { return true; };
  shared_.Session.webcam_available = [] { return true; };
  // The call texts this user sends (presence and the like go out too).
  std::vector<std::string> sent;
  profile_.uid().SendToSupernodes = [&sent](uint8_t, const std::string& payload) {
    if (payload.find("_call|") != std::string::npos) sent.push_back(payload);
    return true;
  };
  const std::string& pin = PinOf(1);
  profile_.uid().SetContactValue(pin, "status", Value(int64_t{1}));

  ui::TZEMElementsExplorer* explorer = connect_->ContactsExplorer;
  ASSERT_TRUE(SpinUntil([&] { return !explorer->VisualItems().empty(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(connect_.get()));
  const auto& items = explorer->VisualItems();
  const auto found = std::find_if(items.begin(), items.end(),
                                  [&](const auto* item) { return item->PIN.toStdString() == pin; });
  ASSERT_NE(found, items.end());
  const QWidget* picture = (*found)->Notification != nullptr
                               ? static_cast<QWidget*>((*found)->Notification)
                               : (*found)->Layout;
  ui::TZEMAdvancedButton* video = explorer->Control(3);
  // The list may still be flying its items in: the pointer follows the contact.
  ASSERT_TRUE(SpinUntil(
      [&] {
        QTest::mouseMove(connect_->windowHandle(),
                         picture->mapTo(connect_.get(), picture->rect().center()));
        return video->isVisible();
      },
      2000))
      << "the pointer over the contact shows its controls";
  QTest::mouseClick(connect_->windowHandle(), Qt::LeftButton, {},
                    video->mapTo(connect_.get(), video->rect().center()));

  ASSERT_TRUE(SpinUntil([&] { return call.isVisible(); }, 2000)) << "the call window rings";
  EXPECT_EQ(call.CallKind, 2);
  EXPECT_EQ(call.windowTitle(), "Video Calling");
  const std::shared_ptr<TZEMNetworkSession> session = call.Session();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(sessions_.GUIDSessionExists(session->GUID()));
  EXPECT_EQ(session->Outgoing.PIN, pin);
  EXPECT_EQ(session->Incoming.PIN, profile_.own_pin());
  EXPECT_EQ(session->Incoming.videoState, TStreamStateSession::csActive);
  EXPECT_EQ(session->Outgoing.videoState, TStreamStateSession::csActive);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("start_call|" + session->GetSerialized()), std::string::npos) << sent[0];
  EXPECT_TRUE(call.NoAnswerTimer().isActive()) << "it rings for a limited time";

  profile_.uid().contact_ReceiveMessage(pin, From("stop_call", pin, session->GUID(), ""));
  EXPECT_TRUE(SpinUntil([&] { return !call.isVisible(); }, 2000)) << "the decline closes it";
  profile_.uid().SendToSupernodes = nullptr;
  ui::Windows().CallForm.Set(nullptr);
}

// The bubble's "Video Call" and "Voice Call", clicked where they are drawn:
// video rings the contact with "start_call" for a registered session; voice
// finds no microphone here and warns instead.
TEST_F(ContactsNotificationsTest, TheBubblesCallButtonsRingOrWarn) {
  TCallForm call;
  ui::Windows().CallForm.Set(&call);
  std::vector<std::string> sent;
  profile_.uid().SendToSupernodes = [&sent](uint8_t, const std::string& payload) {
    if (payload.find("_call|") != std::string::npos) sent.push_back(payload);
    return true;
  };
  shared_.Session.webcam_available = [] { return true; };
  const std::string& pin = PinOf(1);
  profile_.uid().SetContactValue(pin, "status", Value(int64_t{1}));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(connect_.get()));
  shared_.OpenChat(pin);
  ui::TZEMContactBubble* bubble = BubbleOf(pin);
  ASSERT_NE(bubble, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return bubble->isVisible() && bubble->Control2()->isVisible(); }));
  const auto click = [this](QWidget* control) {
    QTest::mouseClick(connect_->windowHandle(), Qt::LeftButton, {},
                      control->mapTo(connect_.get(), control->rect().center()));
  };

  click(bubble->Control1());
  ASSERT_TRUE(SpinUntil([&] { return !warnings_.empty(); }, 2000));
  EXPECT_EQ(warnings_, std::vector<std::string>{"Microphone is required in order to make calls"});
  EXPECT_TRUE(sent.empty());

  click(bubble->Control2());
  ASSERT_TRUE(SpinUntil([&] { return call.isVisible(); }, 2000)) << "the call window rings";
  EXPECT_EQ(call.windowTitle(), "Video Calling");
  ASSERT_NE(call.Session(), nullptr);
  EXPECT_TRUE(sessions_.GUIDSessionExists(call.Session()->GUID()));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("start_call|" + call.Session()->GetSerialized()), std::string::npos);
  call.HangUpClick();
  profile_.uid().SendToSupernodes = nullptr;
  ui::Windows().CallForm.Set(nullptr);
}

// Unanswered, the outgoing call hangs up by itself: "stop_call" goes to the
// contact and the prompt closes.
TEST_F(ContactsNotificationsTest, AnUnansweredCallEndsAtTheTimeOut) {
  TCallForm call;
  ui::Windows().CallForm.Set(&call);
  shared_.Session.call_window_showing = [&call] {
    return call.isVisible() || call.ShowTimer().isActive();
  };
  shared_.Session.hide_call_window = [&call] { call.Hide(); };
  // The call texts this user sends (presence and the like go out too).
  std::vector<std::string> sent;
  profile_.uid().SendToSupernodes = [&sent](uint8_t, const std::string& payload) {
    if (payload.find("_call|") != std::string::npos) sent.push_back(payload);
    return true;
  };
  const std::string& pin = PinOf(0);
  profile_.uid().SetContactValue(pin, "status", Value(int64_t{1}));
  EXPECT_EQ(call.NoAnswerTimer().interval(),
            static_cast<int>(kNoAnswerTimeout.count()));
  shared_.OpenCall(pin, false);
  ASSERT_TRUE(SpinUntil([&] { return call.isVisible(); }, 10000)) << "the prompt shows";
  EXPECT_EQ(call.windowTitle(), "Calling...");
  const std::string guid = call.Session()->GUID();
  // The wait is the program's; the test only shortens what is left of it once the prompt
  // shows, so a slow first paint cannot eat the whole of it.
  ASSERT_TRUE(call.NoAnswerTimer().isActive()) << "the prompt waits for an answer";
  call.NoAnswerTimer().start(200);
  EXPECT_TRUE(SpinUntil([&] { return !call.isVisible(); }, 10000)) << "the time-out hangs up";
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("start_call|" + guid), std::string::npos) << sent[0];
  EXPECT_NE(sent[1].find("stop_call|" + guid), std::string::npos) << sent[1];
  profile_.uid().SendToSupernodes = nullptr;
  ui::Windows().CallForm.Set(nullptr);
}

TEST_F(ContactsNotificationsTest, AStrangersContactRequestOpensARequestBubble) {
  const std::string stranger = "5e6f7g8h";
  profile_.uid().contact_ReceiveMessage(stranger,
                                        From("request", stranger, "G-REQUEST", "Online|k|a|t"));
  ASSERT_TRUE(SpinUntil([&] { return BubbleOf(stranger) != nullptr; }));
  ui::TZEMContactBubble* bubble = BubbleOf(stranger);
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->Style(), ui::TZEMContactBubbleStyle::bsRequest);
  ui::T2DNotification* avatar = AvatarOf(stranger);
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->NotifyNumber(), 1);
  EXPECT_TRUE(avatar->isVisible());
}

// A request stays until it is answered: its sender repeats it, its greeting
// comes as a chat text into the request bubble, and a new start shows it
// again.
TEST_F(ContactsNotificationsTest, AnUnansweredRequestShowsItsGreetingAndComesBackAtStart) {
  const std::string stranger = "5e6f7g8h";
  const auto request = [&](const char* guid) {
    profile_.uid().contact_ReceiveMessage(stranger, From("request", stranger, guid, "Online|k|a|t"));
  };
  request("G-REQUEST");
  ASSERT_TRUE(SpinUntil([&] { return BubbleOf(stranger) != nullptr; }));
  // The sender's next ticks repeat the request: still one avatar and bubble.
  request("G-REQUEST-2");
  request("G-REQUEST-3");
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(Manager().NotificationsCount(), 1);
  EXPECT_EQ(Manager().Bubbles().size(), 1u);
  // The greeting arrives as the sender resends it.
  const std::string sent = std::to_string(std::time(nullptr) - 60);
  profile_.uid().contact_ReceiveMessage(
      stranger, From("instant_sync", stranger, "G-GREETING", "G1|" + sent + "|Hi, I'm Ada, may I add you?"));
  ASSERT_TRUE(SpinUntil([&] {
    const ui::TZEMContactBubble* bubble = BubbleOf(stranger);
    return bubble != nullptr && !Lines(*bubble).empty() &&
           Lines(*bubble).back() == "Hi, I'm Ada, may I add you?";
  }));
  EXPECT_EQ(BubbleOf(stranger)->Style(), ui::TZEMContactBubbleStyle::bsRequest);

  // The next start of the contacts window: the footer is new and empty, the
  // request is shown again from the profile, greeting and all.
  connect_->DoneNotifications(shared_);
  connect_->InitNotifications(shared_, {});
  ASSERT_EQ(Manager().NotificationsCount(), 0);
  shared_.ShowPendingRequests();
  ui::TZEMContactBubble* bubble = BubbleOf(stranger);
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->Style(), ui::TZEMContactBubbleStyle::bsRequest);
  EXPECT_EQ(bubble->FirstButton()->Text(), "Accept");
  ASSERT_FALSE(Lines(*bubble).empty());
  EXPECT_EQ(Lines(*bubble).back(), "Hi, I'm Ada, may I add you?");
  // Answered requests are not shown again.
  profile_.uid().SetContactValue(stranger, "auth", Value(int64_t{1}));
  connect_->DoneNotifications(shared_);
  connect_->InitNotifications(shared_, {});
  shared_.ShowPendingRequests();
  EXPECT_EQ(BubbleOf(stranger), nullptr);
  EXPECT_EQ(AvatarOf(stranger), nullptr);
}

// The share button of a chat bubble opens the file popup to pick a file for
// that bubble's contact.
TEST_F(ContactsNotificationsTest, TheShareButtonOfAChatBubbleOpensTheFilePopupForItsContact) {
  TPopupForm popup(true);
  ui::Windows().PopupForm.Set(&popup);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(connect_.get()));
  shared_.OpenChat(PinOf(1));
  ui::TZEMContactBubble* bubble = BubbleOf(PinOf(1));
  ASSERT_NE(bubble, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return bubble->isVisible(); }));
  ui::TZEMAdvancedButton* share = bubble->Control3();
  ASSERT_TRUE(share->isVisible());
  const QPoint at = share->mapTo(connect_.get(), share->rect().center());
  QTest::mouseClick(connect_->windowHandle(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(SpinUntil([&] { return popup.isVisible(); }, 2000)) << "the file popup opens";
  EXPECT_EQ(popup.SharePin(), PinOf(1));
  EXPECT_FALSE(popup.FolderChoice());
  popup.Hide();
  ui::Windows().PopupForm.Set(nullptr);
}

// The strip runs along the background's bottom edge under the footer bar;
// its avatars stay centred on it as the window changes size.
TEST_F(ContactsNotificationsTest, TheStripFollowsTheWindowSize) {
  for (size_t contact : {0, 1, 2}) {
    shared_.OpenChat(PinOf(contact));
  }
  for (const QSize size : {QSize(800, 600), QSize(1100, 700), QSize(640, 480)}) {
    SCOPED_TRACE(size.width());
    connect_->resize(size);
    connect_->FormResize();
    const ui::TScene2D* strip = Manager().Footer();
    QWidget* background = connect_->Background;
    EXPECT_EQ(strip->geometry(), QRect(0, background->height() - connect_->FooterBarHeight(),
                                       background->width(), connect_->FooterBarHeight()));
    const std::vector<ui::T2DNotification*> avatars = Manager().Notifications();
    ASSERT_EQ(avatars.size(), 3u);
    const int left = static_cast<int>(std::lround(strip->width() / 2.0 - 3 * 28 / 2.0));
    for (size_t i = 0; i < avatars.size(); ++i) {
      EXPECT_EQ(avatars[i]->x(), left + 28 * static_cast<int>(i));
      EXPECT_EQ(avatars[i]->y(), strip->y() + 2);
    }
    // The footer bar's top line lies on the strip's top.
    const QPoint bar = connect_->ConnectFooter()->Bar->mapTo(connect_.get(), QPoint(0, 0));
    EXPECT_EQ(background->mapTo(connect_.get(), strip->pos()).y(), bar.y());
  }
  connect_->resize(800, 600);
  connect_->FormResize();
  QImage picture = connect_->grab().toImage();
  picture.save("app_windows_contacts_notifications_footer.png", "PNG");
}

TEST_F(ContactsNotificationsTest, TypingInTheSearchFieldFiltersTheList) {
  ui::TZEMElementsExplorer* explorer = connect_->ContactsExplorer;
  ASSERT_TRUE(SpinUntil([&] { return !explorer->VisualItems().empty(); }));
  const std::vector<std::string> all = ListedPins();
  ASSERT_GT(all.size(), 2u);
  QLineEdit* field = connect_->ConnectHeader()->TextField;
  QTest::keyClicks(field, "tur");
  ASSERT_TRUE(SpinUntil([&] { return ListedPins() == std::vector<std::string>{PinOf(1)}; }))
      << ListedPins().size();
  EXPECT_EQ(shared_.SearchFilter, "tur");
  // Emptied again, the whole list is back.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_TRUE(SpinUntil([&] { return ListedPins() == all; }));
  // A text the program sets is no search.
  field->setText("Online");
  EXPECT_TRUE(shared_.SearchFilter.isEmpty());
}

TEST_F(ContactsNotificationsTest, DoneEmptiesTheHooks) {
  connect_->DoneNotifications(shared_);
  EXPECT_EQ(connect_->Notifications(), nullptr);
  EXPECT_FALSE(static_cast<bool>(shared_.OpenChat));
  EXPECT_FALSE(static_cast<bool>(shared_.OpenContactRequest));
  EXPECT_FALSE(static_cast<bool>(shared_.OpenCall));
  EXPECT_FALSE(static_cast<bool>(shared_.Session.init_chat));
  EXPECT_FALSE(static_cast<bool>(shared_.Session.chat_message));
  EXPECT_FALSE(static_cast<bool>(shared_.Session.bubble_nickname));
  EXPECT_FALSE(static_cast<bool>(shared_.Session.refresh_bubbles));
  // A text arriving now reaches nobody and breaks nothing.
  profile_.uid().contact_ReceiveMessage(PinOf(0),
                                        From("instant_pm", PinOf(0), "G-LATE", "L1|late"));
  SpinUntil([] { return false; }, 300);
  connect_->FormResize();
}

}  // namespace
}  // namespace taliq::windows
