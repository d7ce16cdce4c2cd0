// The shared content on the real identity store, a real session dispatcher,
// a real updater and two real file systems, with no window made: every event
// of the wiring tables reaches its handler, Done empties every event again,
// and the handlers of the core behave as the applications rely on.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "overlay/node.h"
#include "overlay/session_dispatcher.h"
#include "overlay/sessions.h"
#include "setup/engine/update_engine.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"

namespace taliq::fileops {
namespace {

// Drives one shared content against the fixture's own store, dispatcher and two file systems, and
// records what comes out of it. The constructor replaces the hooks for tracing, sound, message
// boxes and timers with recorders, so a test raises an event or calls a method and then compares
// the recorded lists. Tests that use shared_ call Init with Services() first, because Init is what
// ties the events to handlers. Timers fire only through FireTimers, so no test waits on a clock.
// The application ids and the window registry are global state, which the fixture sets up and puts
// back around each test.
class SharedContentTest : public ui::testing::QtTest {
 protected:
  SharedContentTest() {
    ui::Windows().Clear();
    CurrentApplicationID = 5;
    TargetApplicationID = 5;
    overlay::DispatcherOptions options;
    options.store = &profile_.uid();
    options.sessions = &sessions_;
    options.manual_ticks = true;
    // The dispatcher keeps working on profile_ and sessions_ through the pointers in the options,
    // so both have to outlive it. The options are moved from here and are not to be read
    // afterwards.
    dispatcher_ = std::make_unique<overlay::SessionDispatcher>(std::move(options));
    shared_.Trace = [this](std::string_view name) { trace_.emplace_back(name); };
    shared_.PlaySound = [this](const std::string& name) { sounds_.push_back(name); };
    shared_.ShowBox = [this](ui::TTaliq2DForm*, ui::TMessageDialogType type, const QString& text) {
      boxes_.emplace_back(type, text.toStdString());
    };
    // Stands in for the real timer: the interval and tick are only stored. The id is incremented
    // before use, so the first timer gets 1 and 0 is never handed out.
    shared_.Timer.start = [this](std::chrono::milliseconds interval, std::function<void()> tick) {
      timers_[++next_timer_] = {interval, std::move(tick)};
      return next_timer_;
    };
    shared_.Timer.stop = [this](platform::TimerId id) { timers_.erase(id); };
  }
  // Done runs in the destructor body, while the services and the recorders still exist. It has to
  // tolerate being called twice, as after the test that calls it itself, and being called without
  // Init, as after the beta flag test, which uses a shared content of its own.
  ~SharedContentTest() override {
    shared_.Done();
    ui::Windows().Clear();
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  // The pointers are borrowed from the fixture's members. The two file systems are separate
  // objects so that a test can tell the file window's handlers from the popup's. A test that needs
  // an updater fills in that field on its copy.
  SharedServices Services() {
    return {.node = nullptr,
            .store = &profile_.uid(),
            .updater = nullptr,
            .sessions = dispatcher_.get(),
            .files = &files_,
            .popup_files = &popup_files_};
  }
  // Fires every armed timer once, as the loop would when their time came.
  void FireTimers() {
    // Iterates over a copy, because a tick may start or stop timers and so change timers_ during
    // the loop. A timer started by a tick is not in the copy and waits for the next call.
    auto armed = timers_;
    for (auto& [id, timer] : armed) {
      // Skips a timer that an earlier tick of the same round has stopped. Firing does not remove
      // the entry, so a timer repeats on each call until its owner stops it.
      if (timers_.count(id) != 0) timer.second();
    }
  }

  // Declaration order matters from here on: scoped_ takes main_, and dispatcher_ holds pointers to
  // profile_ and sessions_. Members are destroyed in reverse, so each user goes before what it
  // uses.
  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kDirect, 5};
  overlay::tsessions sessions_;
  std::unique_ptr<overlay::SessionDispatcher> dispatcher_;
  tfs files_;
  tfs popup_files_;
  TZEMSharedContent shared_;
  // The recorders are declared after shared_ and therefore destroyed before it, which is one more
  // reason why the destructor calls Done explicitly.
  std::vector<std::string> trace_;
  std::vector<std::string> sounds_;
  std::vector<std::pair<ui::TMessageDialogType, std::string>> boxes_;
  // An entry exists exactly as long as its timer is armed, so the map's size is the number of
  // running timers.
  std::map<platform::TimerId, std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
  platform::TimerId next_timer_ = 0;
};

// Raises every event of the identity store's and the dispatcher's tables.
void RaiseContactEvents(tuid& store, overlay::SessionDispatcher& d) {
  // Some events take a session by reference and others a shared pointer, hence two objects. Both
  // are default-constructed, so the handlers also have to cope with a session that has no contact
  // filled in.
  TZEMNetworkSession session;
  overlay::tsessions::SessionPtr ptr = std::make_shared<TZEMNetworkSession>();
  const std::string pin = "PIN";
  // The order is part of the test: the trace is compared element by element with the expected
  // list, so a new event goes in at the same position in both.
  const std::vector<std::function<void()>> raise = {
      [&] { store.OnFileShareRequest(pin); },
      [&] { store.OnFileTransferGUID(pin, "g"); },
      [&] { store.OnFileTransferProgress("id", 1, 2); },
      [&] { store.OnIncomingFileTransfer("a.txt", pin, 3); },
      [&] { store.OnFileTransferCanceled(pin); },
      [&] { store.OnContactHand(pin); },
      [&] { store.OnPinNotFound(pin); },
      [&] { store.OnPinAvailable(pin, "alias"); },
      [&] { d.OnNewContactRequest(pin, "alias"); },
      [&] { store.OnUnimplemented(pin); },
      [&] { d.OnContactDisconnect(pin); },
      [&] { store.OnAvatarChanged(pin, "k"); },
      [&] { store.OnContactsChanged(); },
      [&] { store.OnContactSynchronization(pin); },
      [&] { store.OnContactNameChanged(pin, "n"); },
      [&] { store.OnContactTextChanged(pin, "t"); },
      [&] { store.OnErrorInitiateCall(pin); },
      [&] { store.OnUnknownCommand(pin); },
      [&] { store.OnInputAvailable(); },
      [&] { store.OnProfileModified("contacts"); },
      [&] { d.OnNewAVCall(ptr); },
      [&] { d.OnEndAVCall(ptr); },
      [&] { d.OnCallPauseToggle(session, pin); },
      [&] { d.OnCallMicToggle(session, pin); },
      [&] { d.OnCallVideoToggle(session, pin); },
      [&] { d.OnContactMessage(session, "hi", "1", 5); },
      [&] { d.OnShareFile(ptr); },
      [&] { d.OnFileTransferStart(ptr); },
      [&] { d.OnIncomingCall(session); },
      [&] { d.OnDesktopInit(session); },
      [&] { d.OnDesktopData(session, "frame"); },
      [&] { d.OnDesktopDone(session); },
      [&] { d.OnContactStatusChanged(session, "1"); },
      [&] { d.OnContactAvatarKeyChanged(session, "k"); },
      [&] { d.OnContactAvatarData(session, "data"); },
      [&] { d.OnContactShareRequest(session, "list", 0); },
      [&] { d.OnContactShareRead(session, 0, 10); },
      [&] { d.OnContactShareWrite(session, 0, 1, 1, "x"); },
      [&] { d.OnContactNicknameChanged(session, "nick"); },
      [&] { d.OnContactTextChanged(session, "text"); },
      [&] { d.OnContactSharePause(session, "true"); },
      [&] { d.OnContactShareDone(session, ""); },
      [&] { d.OnContactShareCancel(session, ""); },
      [&] { d.OnLocationOnline(session, "0A1B2C3D4E"); },
      [&] { d.OnToggleFullScreen(ptr); },
  };
  for (const auto& call : raise) call();
}

TEST_F(SharedContentTest, EveryTableEventReachesItsHandlerAndDoneEmptiesThemAll) {
  shared_.Init(nullptr, Services());
  shared_.SetupUID();
  tuid& store = profile_.uid();
  RaiseContactEvents(store, *dispatcher_);
  // These are handler names, which can differ from the event names. The store's OnFileShareRequest
  // reaches OnShareRequest, and the dispatcher's OnContactTextChanged reaches
  // OnContactTextChanged1 because the store's event of that name already leads to
  // OnContactTextChanged.
  const std::vector<std::string> expected = {
      "OnShareRequest",        "OnFileTransferGUID",       "OnFileTransferProgress",
      "OnIncomingFileTransfer", "OnFileTransferCanceled",  "OnContactHand",
      "OnPinNotFound",         "OnPinAvailable",           "OnNewContactRequest",
      "OnUnimplemented",       "OnContactDisconnect",      "OnAvatarChanged",
      "OnContactsChanged",     "OnContactSynchronization", "OnContactNameChanged",
      "OnContactTextChanged",  "OnErrorInitiateCall",      "OnUnknownCommand",
      "OnInputAvailable",      "OnProfileModified",        "OnNewAVCall",
      "OnEndAVCall",           "OnCallPauseToggle",        "OnCallMicToggle",
      "OnCallVideoToggle",     "OnContactMessage",         "OnShareFile",
      "OnFileTransferStart",   "OnIncomingCall",           "OnDesktopInit",
      "OnDesktopData",         "OnDesktopDone",            "OnContactStatusChanged",
      "OnContactAvatarKeyChanged", "OnContactAvatarData",  "OnContactShareRequest",
      "OnContactShareRead",    "OnContactShareWrite",      "OnContactNicknameChanged",
      "OnContactTextChanged1", "OnContactSharePause",      "OnContactShareDone",
      "OnContactShareCancel",  "OnLocationOnline",         "OnToggleFullScreen"};
  // Compares the whole trace, so a handler called twice, or a name traced during Init or SetupUID,
  // fails as well as a missing one.
  EXPECT_EQ(trace_, expected);

  // The account events and both file systems, with no window made: the
  // handlers run and skip the absent windows.
  trace_.clear();
  store.OnLock();
  store.OnUnLock();
  store.OnUnLockFailed();
  files_.OnClear(&files_);
  files_.OnUpdateView(&files_);
  files_.OnDrivesRefresh(&files_);
  // With no window to take the item, the handler has to answer false.
  EXPECT_FALSE(files_.OnItemAvailable("/x"));
  popup_files_.OnClear(&popup_files_);
  EXPECT_FALSE(static_cast<bool>(popup_files_.OnDrivesRefresh))
      << "the popup's drive list is refreshed by the file window";
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        "OnLock", "OnUnLock", "OnUnLockFailed", "TFilesForm.OnFileClear",
                        "TFilesForm.OnUpdateView", "TFilesForm.OnFileDrivesRefresh",
                        "TFilesForm.OnItemAvailable", "TPopupForm.OnFileClear"}));

  shared_.Done();
  EXPECT_FALSE(shared_.Initialized());
  // Each flag is evaluated while the table is built, so the table must come after Done. It samples
  // the store, the dispatcher and both file systems, including events not raised above, such as
  // OnLoginSuccess.
  const std::vector<std::pair<const char*, bool>> empty = {
      {"OnLoginSuccess", !store.OnLoginSuccess},
      {"OnLock", !store.OnLock},
      {"OnUnLock", !store.OnUnLock},
      {"OnUnLockFailed", !store.OnUnLockFailed},
      {"OnFileShareRequest", !store.OnFileShareRequest},
      {"OnPinAvailable", !store.OnPinAvailable},
      {"OnContactsChanged", !store.OnContactsChanged},
      {"OnProfileModified", !store.OnProfileModified},
      {"OnInputAvailable", !store.OnInputAvailable},
      {"OnNewContactRequest", !dispatcher_->OnNewContactRequest},
      {"OnContactDisconnect", !dispatcher_->OnContactDisconnect},
      {"OnNewAVCall", !dispatcher_->OnNewAVCall},
      {"OnContactShareWrite", !dispatcher_->OnContactShareWrite},
      {"OnToggleFullScreen", !dispatcher_->OnToggleFullScreen},
      {"OnLocationOnline", !dispatcher_->OnLocationOnline},
      {"fs.OnNewItemAvailable", !files_.OnNewItemAvailable},
      {"fs.OnDrivesRefresh", !files_.OnDrivesRefresh},
      {"fs.OnLargeIconAvailable", !files_.OnLargeIconAvailable},
      {"popup.OnItemCrypted", !popup_files_.OnItemCrypted},
      {"popup.OnServiceAliasChanged", !popup_files_.OnServiceAliasChanged},
  };
  for (const auto& [name, is_empty] : empty) EXPECT_TRUE(is_empty) << name;
  // A late event finds nobody.
  trace_.clear();
  if (store.OnLock) store.OnLock();
  EXPECT_TRUE(trace_.empty());
}

TEST_F(SharedContentTest, BetaFlagFollowsTheSettingsOnlyWhenUpdatesAreOn) {
  tuid& store = profile_.uid();
  store.SetConfigValue("beta_tester", Value(true));
  // beta_tester stays true in both passes and only app_update changes, so the expected flag equals
  // updates: false in the first pass, true in the second.
  for (const bool updates : {false, true}) {
    SCOPED_TRACE(updates ? "app_update on" : "app_update off");
    store.SetConfigValue("app_update", Value(updates));
    setup::TTaliqUpdate updater;
    SharedServices services = Services();
    services.updater = &updater;
    TZEMSharedContent shared;
    shared.Init(nullptr, services);
    EXPECT_EQ(updater.BetaTester(), updates);
    // The update event is wired in both passes, even with app_update off; only the beta flag
    // depends on the setting.
    EXPECT_TRUE(static_cast<bool>(updater.OnUpdatesAvailable));
    shared.Done();
    EXPECT_FALSE(static_cast<bool>(updater.OnUpdatesAvailable));
  }
}

TEST_F(SharedContentTest, AccountHintFollowsTheSignIn) {
  shared_.Init(nullptr, Services());
  shared_.OnReloadSettings();
  EXPECT_EQ(shared_.AccountHint().toStdString(),
            "Logged on as " + std::string(test::SignedInProfile::kAlias));
  // Changes the sign-in state beneath the shared content; the hint is read again only after
  // another OnReloadSettings.
  profile_.uid().set_fauth(false);
  shared_.OnReloadSettings();
  EXPECT_EQ(shared_.AccountHint().toStdString(), "Login into Omnira");
}

TEST_F(SharedContentTest, SignInPlaysTheIntroOnce) {
  shared_.Init(nullptr, Services());
  // Raises the event directly. Comparing the whole list also shows that Init played nothing,
  // although the profile was already signed in.
  profile_.uid().OnLoginSuccess();
  EXPECT_EQ(sounds_, std::vector<std::string>{"intro"});
}

TEST_F(SharedContentTest, DelayedMessageShowsOnceAndTheLatestWins) {
  shared_.Init(nullptr, Services());
  shared_.DelayedMessage("first", ui::TMessageDialogType::mtWarning, nullptr);
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(timers_.begin()->second.first, std::chrono::milliseconds(100));
  shared_.DelayedMessage("second", ui::TMessageDialogType::mtError, nullptr);
  EXPECT_EQ(timers_.size(), 1u) << "one message pending at a time";
  EXPECT_TRUE(boxes_.empty()) << "nothing shows before the tick";
  FireTimers();
  FireTimers();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, ui::TMessageDialogType::mtError);
  EXPECT_EQ(boxes_[0].second, "second");
  EXPECT_TRUE(timers_.empty());
  // A tick with nothing pending shows nothing.
  shared_.DelayedMessageTimerTimer();
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(SharedContentTest, OfflineOrUnknownContactsAreWarnedAbout) {
  shared_.Init(nullptr, Services());
  std::string online, offline;
  for (const test::ProfileContact& c : test::SignedInProfile::Contacts()) {
    // Considers only contacts whose auth is 1, and takes the first with a nonzero status as online
    // and the first with status 0 as offline.
    if (c.auth != 1) continue;
    if (c.status != 0 && online.empty()) online = c.pin;
    if (c.status == 0 && offline.empty()) offline = c.pin;
  }
  // Guards the test data: without one contact of each kind, the checks below would run on an empty
  // pin.
  ASSERT_FALSE(online.empty());
  ASSERT_FALSE(offline.empty());
  EXPECT_TRUE(shared_.CheckUserOnlineStatus(online));
  EXPECT_TRUE(boxes_.empty());
  // A pin missing from the contacts must end in the same warning as a known contact who is
  // offline.
  for (const std::string& pin : {offline, std::string("NO-SUCH-PIN")}) {
    boxes_.clear();
    EXPECT_FALSE(shared_.CheckUserOnlineStatus(pin)) << pin;
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].first, ui::TMessageDialogType::mtWarning);
    EXPECT_EQ(boxes_[0].second, "Contact is not online to perform this operation");
  }
}

}  // namespace
}  // namespace taliq::fileops
