// The shared content's session handlers on real stores and dispatchers:
// contact B's texts reach A's dispatcher as the supernode relays them, and
// A's shared content turns them into call views, device states, stored
// contact rows, avatar files, delayed warnings and the windows' hooks
// (recorded here in place of the contacts window, call window and
// notifications, which other libraries build).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "identity/account_keys.h"
#include "tests/app/fileops/core/process_fixture.h"
#include "tests/overlay/session_world.h"
#include "tests/support/mutation.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using taliq::test::kPinA;
using taliq::test::kPinB;

using namespace std::string_literals;

// B's session text toward A (B's own side first), with both sides on hold
// when `hold`.
std::string FromB(const std::string& guid, bool hold = false) {
  TZEMNetworkSession s(guid);
  // The text is written from B's point of view, so the sender B is the Incoming side and A the
  // Outgoing one. Tests that build a session by hand keep to the same order.
  s.Incoming.PIN = kPinB;
  s.Outgoing.PIN = kPinA;
  if (hold) s.Incoming.holdState = s.Outgoing.holdState = TStreamStateSession::csActive;
  return s.GetSerialized();
}

// Runs one TZEMSharedContent on A's store, dispatcher and session list. Texts go in through
// Inject, and what comes out is read from `log` (hooks), `boxes` (message boxes) and the texts A
// sent. Delays do not pass by themselves: a test has to call FireTimers. B starts as an accepted
// contact that is offline.
class SessionHandlersTest : public taliq::test::SessionWorld {
 protected:
  void SetUp() override {
    ui::testing::EnsureApp();
    // Application 2 has the calls panel and the header status, which most of these tests need. Two
    // tests switch to 5 to see them left alone, and TearDown sets 0 again.
    CurrentApplicationID = 2;
    SessionWorld::SetUp();
    // The window registry is shared by the process, and some tests put lambdas in it that refer to
    // their own local variables. It is cleared at both ends so that no test starts with another
    // one's hooks.
    ui::Windows().Clear();
    a->PutContact(kPinB, 1, 0);
    a->Dispatcher();
    shared = std::make_unique<TZEMSharedContent>();
    // Starting a timer only records it. Ids count up from 1, and the interval is kept so that a
    // test can check the delay without waiting for it.
    shared->Timer.start = [this](std::chrono::milliseconds interval, std::function<void()> tick) {
      timers[++next_timer] = {interval, std::move(tick)};
      return next_timer;
    };
    shared->Timer.stop = [this](platform::TimerId id) { timers.erase(id); };
    // Message boxes are recorded as type and text, so no dialog opens and waits for a click.
    shared->ShowBox = [this](ui::TTaliq2DForm*, ui::TMessageDialogType type, const QString& text) {
      boxes.emplace_back(type, text.toStdString());
    };
    SessionHooks& h = shared->Session;
    h.manual_view_ticks = true;
    // Each hook holds its own copy of `note`, which writes into this fixture's `log`. The hooks
    // are set before Init and SetupUID, so a call made during these two would be recorded as well.
    // Tests therefore clear `log` before the step they look at.
    const auto note = [this](std::string what) { log.push_back(std::move(what)); };
    h.camera = [note](bool on) { note(on ? "camera on" : "camera off"); };
    h.microphone = [note](bool on) { note(on ? "microphone on" : "microphone off"); };
    h.speaker = [note](bool on) { note(on ? "speaker on" : "speaker off"); };
    h.update_avatars = [note](const std::string& pin) { note("avatars " + pin); };
    h.reload_remote_services = [note] { note("remote services"); };
    h.user_name = [note](const std::string& alias) { note("user " + alias); };
    h.header_status = [note](int64_t status) { note("header " + std::to_string(status)); };
    h.refresh_bubbles = [note] { note("bubbles"); };
    h.change_view = [note] { note("view"); };
    h.init_chat = [note](const std::string& pin) { note("chat " + pin); };
    h.chat_message = [note](const std::string& pin, const std::string& text, uint32_t,
                            const std::string& id) { note("message " + pin + " " + id + " " + text); };
    // Init gets plain pointers to objects that `a` owns. They have to stay alive as long as
    // `shared` does, which decides the order in TearDown.
    shared->Init(nullptr, {.store = a->store.get(),
                           .sessions = a->dispatcher.get(),
                           .session_list = &a->sessions,
                           .device_id = taliq::test::kDeviceA});
    shared->SetupUID();
  }
  void TearDown() override {
    // The shared content goes first, while the store, dispatcher and session list it points to
    // still exist. Leaving it to the destructor would also be too late for the hooks: `shared` is
    // declared before `log`, `boxes` and `timers`, so these would be destroyed before it.
    shared.reset();
    ui::Windows().Clear();
    CurrentApplicationID = 0;
    SessionWorld::TearDown();
  }

  // B starts a call that A's side knows (A asked for it): the session is
  // registered, then B's "call_started" arrives.
  void CallFromB(const std::string& guid) {
    // With true, GUIDToSession registers a session for a GUID that has none; with false, as used
    // further down, it is a plain lookup.
    a->sessions.GUIDToSession(guid, true);
    Inject(*a, kPinB, "call_started|" + FromB(guid));
  }
  // Words of the texts A sent.
  std::vector<std::string> WordsOfA() {
    std::vector<std::string> words;
    for (const std::string& payload : SentBy("A", CMD_CLIENT_SYNC)) {
      // A payload is the receiver's PIN, a semicolon and the text, so "<pin>;status|..." yields
      // "status". Without a semicolon find() gives npos, npos + 1 wraps to 0, and the whole
      // payload is taken as the text.
      const std::string text = payload.substr(payload.find(';') + 1);
      words.push_back(text.substr(0, text.find('|')));
    }
    return words;
  }
  void FireTimers() {
    // The loop runs over a copy because a tick may start or stop timers, which would change the
    // map under the iteration. The copy also keeps a callback alive while it stops its own timer.
    auto armed = timers;
    for (auto& [id, timer] : armed) {
      // A timer stopped by an earlier tick of the same round is skipped. One started during the
      // round is not in the copy and waits for the next call. Firing does not remove a timer; its
      // callback has to stop it.
      if (timers.count(id) != 0) timer.second();
    }
  }

  std::unique_ptr<TZEMSharedContent> shared;
  std::vector<std::string> log;
  std::vector<std::pair<ui::TMessageDialogType, std::string>> boxes;
  // Armed timers by id, as interval and callback. Ids only grow and the map is ordered, so
  // FireTimers runs them in the order they were started.
  std::map<platform::TimerId, std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  platform::TimerId next_timer = 0;
};

TEST_F(SessionHandlersTest, CallViewsFollowTheGrid) {
  struct Case {
    int width, height, calls;
    int cell_width, columns, space_x, rows;
    std::vector<QRect> views;  // a null rectangle: hidden
  };
  // The expected numbers hang together. The space is the width left over by the cells, divided by
  // twice the columns: (1200 - 3 * 306) / 6 = 47, and for a panel narrower than one cell (280 -
  // 306) / 2 = -13. A view is 10 wider than its cell and 50 lower than the panel. The next column
  // starts one view and one space further on, 47 + 316 + 47 = 410, and the second row 10 below the
  // first, 20 + 650 + 10 = 680.
  const std::vector<Case> cases = {
      {1200, 700, 4, 306, 3, 47, 2,
       {{47, 20, 316, 650}, {410, 20, 316, 650}, {773, 20, 316, 650}, {47, 680, 316, 650}}},
      {1000, 600, 3, 320, 2, 90, 2, {{90, 20, 330, 550}, {510, 20, 330, 550}, {90, 580, 330, 550}}},
      {280, 300, 1, 306, 1, -13, 2, {{-13, 20, 316, 250}}},
      {250, 300, 1, 306, 1, -28, 2, {{-28, 20, 316, 250}}},
      // Three rows would be needed; the panel holds two.
      {700, 300, 5, 306, 2, 22, 2,
       {{22, 20, 316, 250}, {360, 20, 316, 250}, {22, 280, 316, 250}, {360, 280, 316, 250}, {}}},
  };
  // The counter runs on through the cases, so no GUID of an ended call is used again.
  int next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.calls) + " calls in " + std::to_string(c.width));
    // The panel gets its size before the calls arrive, since the grid is worked out from that
    // size.
    shared->CallsMenu()->resize(c.width, c.height);
    for (int i = 0; i < c.calls; ++i) CallFromB("G-CALL-" + std::to_string(next++));
    // This has to be an ASSERT: the loop below indexes the views by call number and would run past
    // the end if one were missing.
    ASSERT_EQ(shared->TaliqVideo.size(), static_cast<size_t>(c.calls));
    EXPECT_EQ(shared->FCellWidth, c.cell_width);
    EXPECT_EQ(shared->ViewColumns, c.columns);
    EXPECT_EQ(shared->FCellSpaceX, c.space_x);
    EXPECT_EQ(shared->ViewRows, c.rows);
    for (size_t i = 0; i < c.views.size(); ++i) {
      ui::TTaliqVideo* view = shared->TaliqVideo[i];
      // The empty braces at the end of the last case give a null QRect. Five calls in two columns
      // need three rows, so the fifth view exists but stays hidden.
      if (c.views[i].isNull()) {
        EXPECT_TRUE(view->isHidden()) << i;
      } else {
        EXPECT_FALSE(view->isHidden()) << i;
        EXPECT_EQ(view->geometry(), c.views[i]) << i;
      }
    }
    // Each call ends as B ends it: its view goes and so does the session.
    while (!shared->TaliqVideo.empty()) {
      // The GUID is copied out first because the view goes away with the call. The loop depends on
      // this too: it ends only if every stop_call really removes a view.
      const std::string guid = shared->TaliqVideo.front()->GUID().toStdString();
      Inject(*a, kPinB, "stop_call|" + FromB(guid));
      EXPECT_FALSE(a->sessions.GUIDSessionExists(guid));
    }
  }
}

TEST_F(SessionHandlersTest, EndCallFreesItsViewAndSwitchesTheDevicesOff) {
  shared->CallsMenu()->resize(1000, 600);
  CallFromB("G-1");
  CallFromB("G-2");
  ASSERT_EQ(shared->TaliqVideo.size(), 2u);
  // The camera mode is on before the call ends, so the later check for false shows a real change.
  EXPECT_TRUE(shared->VideoCamMode);
  log.clear();
  Inject(*a, kPinB, "stop_call|" + FromB("G-1"));
  ASSERT_EQ(shared->TaliqVideo.size(), 1u);
  EXPECT_EQ(shared->TaliqVideo[0]->GUID(), "G-2");
  EXPECT_FALSE(a->sessions.GUIDSessionExists("G-1"));
  EXPECT_TRUE(a->sessions.GUIDSessionExists("G-2"));
  EXPECT_FALSE(shared->VideoCamMode);
  // The devices go off although G-2 is still there, in the fixed order camera, microphone,
  // speaker. The refresh of A's own avatar comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"camera off", "microphone off", "speaker off",
                                           std::string("avatars ") + kPinA}));
  // Calls end for good: every device off.
  log.clear();
  // StopP2P switches the same three devices off but asks for no avatar refresh, unlike the end of
  // a single call.
  shared->StopP2P();
  EXPECT_EQ(log, (std::vector<std::string>{"camera off", "microphone off", "speaker off"}));
  // Another application has no calls panel: the view stays.
  CurrentApplicationID = 5;
  Inject(*a, kPinB, "stop_call|" + FromB("G-2"));
  EXPECT_EQ(shared->TaliqVideo.size(), 1u);
}

TEST_F(SessionHandlersTest, TogglesFollowWhoToggled) {
  shared->CallsMenu()->resize(1000, 600);
  CallFromB("G-1");
  ui::TTaliqVideo* view = shared->TaliqVideo.at(0);
  // A handle on the registered session itself. The handlers work on that same session, so the
  // checks below read their results through it.
  const auto session = a->sessions.GUIDToSession("G-1", false);
  ASSERT_TRUE(session);

  // B holds: A's own hold button is disabled until B releases it, and the
  // devices are off meanwhile.
  log.clear();
  // The PIN at the end names who toggled. The session text describes the state before the toggle:
  // here it says idle and A ends up at csActive, while the next text says csActive and A ends up
  // at csIdle.
  Inject(*a, kPinB, "call_pause_toggle|" + FromB("G-1") + "|" + kPinB);
  EXPECT_FALSE(view->video_icon_hold->isEnabled());
  EXPECT_EQ(session->Incoming.holdState, TStreamStateSession::csActive);
  EXPECT_EQ(log, (std::vector<std::string>{"camera off", "microphone off", "speaker off"}));
  Inject(*a, kPinB, "call_pause_toggle|" + FromB("G-1", true) + "|" + kPinB);
  EXPECT_TRUE(view->video_icon_hold->isEnabled());
  EXPECT_EQ(session->Incoming.holdState, TStreamStateSession::csIdle);

  // A video toggle by B only shows the avatar; the own camera stays.
  const bool camera = shared->VideoCamMode;
  // The avatar is hidden first; otherwise the check that B's toggle shows it could pass without
  // anything having happened.
  view->EnableDisableAvatar(false);
  Inject(*a, kPinB, "call_video_toggle|" + FromB("G-1") + "|" + kPinB);
  EXPECT_FALSE(view->Avatar->isHidden());
  EXPECT_EQ(shared->VideoCamMode, camera);
  EXPECT_EQ(session->Incoming.videoState, TStreamStateSession::csIdle);
  // A microphone toggle by B changes nothing here; A's own one flips it.
  Inject(*a, kPinB, "call_microphone_toggle|" + FromB("G-1") + "|" + kPinB);
  EXPECT_EQ(session->Incoming.micState, TStreamStateSession::csIdle);
  log.clear();
  a->dispatcher->ToggleCallMicrophone(session);
  Drain();
  EXPECT_EQ(session->Incoming.micState, TStreamStateSession::csActive);
  // One toggle sets all three devices again, so the camera and speaker report "off" too although
  // only the microphone changed.
  EXPECT_EQ(log, (std::vector<std::string>{"camera off", "microphone on", "speaker off"}));
  a->dispatcher->ToggleCallVideo(session);
  Drain();
  EXPECT_EQ(session->Incoming.videoState, TStreamStateSession::csActive);
  EXPECT_TRUE(shared->VideoCamMode);
  // A session without a view changes nothing.
  a->sessions.GUIDToSession("G-NONE", true);
  Inject(*a, kPinB, "call_pause_toggle|" + FromB("G-NONE") + "|" + kPinB);
  EXPECT_EQ(a->sessions.GUIDToSession("G-NONE", false)->Incoming.holdState,
            TStreamStateSession::csIdle);
}

// B's "call_tunnel" and "call_started" carry B's session: A's camera and
// microphone follow what B's text says of A's side, A's speaker what it says
// of B's own audio, and a hold on B's side switches all three off.
TEST_F(SessionHandlersTest, ACallsTunnelAndStartTurnTheDevicesToItsStates) {
  constexpr auto kOn = TStreamStateSession::csActive;
  struct Case {
    const char* name;
    bool video, mic, audio, hold;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"quiet", false, false, false, false, {"camera off", "microphone off", "speaker off"}},
      {"video and sound", true, true, true, false, {"camera on", "microphone on", "speaker on"}},
      {"sound only", false, true, true, false, {"camera off", "microphone on", "speaker on"}},
      {"held", true, true, true, true, {"camera off", "microphone off", "speaker off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is part of the GUID, so each case starts with a session of its own and carries
    // over no state from the one before.
    TZEMNetworkSession s(std::string("G-DEV-") + c.name);
    s.Incoming.PIN = kPinB;
    s.Outgoing.PIN = kPinA;
    if (c.video) s.Outgoing.videoState = kOn;
    if (c.mic) s.Outgoing.micState = kOn;
    if (c.audio) s.Incoming.audioState = kOn;
    // Only B's side is put on hold here, unlike FromB, which holds both. That alone has to be
    // enough to silence the devices A would otherwise turn on.
    if (c.hold) s.Incoming.holdState = kOn;
    // A's side registered the call when it asked for it.
    a->sessions.GUIDToSession(s.GUID(), true);
    log.clear();
    Inject(*a, kPinB, "call_tunnel|" + s.GetSerialized() + "|7|9");
    EXPECT_EQ(log, c.expected) << "call_tunnel";
    log.clear();
    Inject(*a, kPinB, "call_started|" + s.GetSerialized());
    // A started call may log more after the device states, so only the first three entries are
    // compared. The size is asserted first because the range below would otherwise run past the
    // end of `log`.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), c.expected)
        << "call_started";
  }
}

TEST_F(SessionHandlersTest, StatusFromAnOfflineContactIsAnswered) {
  // A's own change of status may send texts by itself. They are delivered and cleared away here,
  // so that only the answer to B is counted below.
  a->store->SetStatus(osAway);
  Drain();
  ClearRelayed();
  log.clear();
  // The fields after the session are the status, a key, the alias and the status text. "Online" is
  // stored as 1, "Bee" and "busy bee" as the contact's alias and text.
  Inject(*a, kPinB, "status|" + FromB("G-S") + "|Online|k|Bee|busy bee");
  EXPECT_EQ(a->store->GetContactValue(kPinB, "status").AsInt(), 1);
  EXPECT_GT(a->store->GetContactValue(kPinB, "sync").AsInt(), 0);
  std::vector<std::string> answers;
  // Only status texts addressed to B count as answers, since A may send other texts in the same
  // step.
  for (const std::string& payload : SentBy("A", CMD_CLIENT_SYNC)) {
    if (payload.starts_with(std::string(kPinB) + ";status|")) answers.push_back(payload);
  }
  ASSERT_EQ(answers.size(), 1u);
  // The answer carries A's own status, Away, and not the one B sent.
  EXPECT_NE(answers[0].find("|Away|"), std::string::npos) << answers[0];
  EXPECT_EQ(log.back(), std::string("avatars ") + kPinB);
  // The same status again sends nothing but still refreshes.
  ClearRelayed();
  log.clear();
  // B is no longer offline, so no answer goes out. If every status were answered, two contacts
  // that are both online would keep answering each other.
  Inject(*a, kPinB, "status|" + FromB("G-S") + "|Online|k|Bee|busy bee");
  const std::vector<std::string> words = WordsOfA();
  EXPECT_EQ(std::find(words.begin(), words.end(), "status"), words.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "remote services"), log.end());
  EXPECT_EQ(a->store->GetContactValue(kPinB, "alias").AsText(), "Bee");
  EXPECT_EQ(a->store->GetContactValue(kPinB, "text").AsText(), "busy bee");
}

TEST_F(SessionHandlersTest, AvatarDataIsTakenOnlyFromTheContactItNames) {
  const std::string file = a->store->SyncFolder() + identity::PINToAvatar(kPinB) + ".pgp";
  // The picture holds a zero byte, two separators and a 0xFF byte. Everything after the key has to
  // arrive unchanged, neither split at '|' nor cut at the zero. The s suffix keeps the zero byte
  // in the string.
  const std::string picture = "\x89PGP\x00|bytes|\xff"s + std::string(1000, 'a');
  struct Case {
    const char* name;
    std::string pin;
    std::string key;
    size_t size;
    int64_t auth;
    bool taken;
  };
  // The refused cases each spoil one thing and have to come before the taken ones: they check that
  // the stored key is not their own, and once "its own avatar" has stored "key-1" that check would
  // fail. The limit is 8 << 20 = 8388608 bytes: exactly that is taken, one byte more is not. The
  // last case uses "key-2" to tell its result from the case before.
  const std::vector<Case> cases = {
      {"another PIN", "9z9z9z9z", "key-1", picture.size(), 1, false},
      {"own PIN", kPinA, "key-1", picture.size(), 1, false},
      {"a pending contact", kPinB, "key-1", picture.size(), 0, false},
      {"a key with a newline", kPinB, "key\n1", picture.size(), 1, false},
      {"past 8 MiB", kPinB, "key-1", (size_t{8} << 20) + 1, 1, false},
      {"its own avatar", kPinB, "key-1", picture.size(), 1, true},
      {"at 8 MiB", kPinB, "key-2", size_t{8} << 20, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because the pending one lowers it to 0 and the next cases need an
    // accepted contact.
    a->store->SetContactValue(kPinB, "auth", Value(c.auth));
    std::string bytes = picture;
    // No case is shorter than the picture, so this only pads with 'x' and leaves the special bytes
    // at the front.
    bytes.resize(c.size, 'x');
    const std::string before = fsys::exists(file) ? taliq::test::ReadFile(file) : "";
    Inject(*a, kPinB, "avatar|" + FromB("G-V") + "|" + c.pin + "|" + c.key + "|" + bytes);
    if (c.taken) {
      EXPECT_EQ(taliq::test::ReadFile(file), bytes);
      EXPECT_EQ(a->store->GetContactValue(kPinB, "avatar_key").AsText(), c.key);
    } else {
      // A refused avatar must leave the file as it was; a file that does not exist counts as empty
      // on both sides.
      EXPECT_EQ(fsys::exists(file) ? taliq::test::ReadFile(file) : "", before);
      EXPECT_NE(a->store->GetContactValue(kPinB, "avatar_key").AsText(), c.key);
    }
  }
  // Nothing but the avatar itself is left in the folder.
  for (const auto& entry : fsys::directory_iterator(a->store->SyncFolder())) {
    // A name with ".part" would be a half-written file left behind.
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  }
  // A symlink planted at the avatar's name is replaced, not followed.
  const fsys::path outside = home() / "outside.txt";
  taliq::test::WriteFile(outside, "keep");
  // The last case left an avatar here, and create_symlink fails on a name that is already taken.
  fsys::remove(file);
  fsys::create_symlink(outside, file);
  Inject(*a, kPinB, "avatar|" + FromB("G-V") + "|" + kPinB + "|key-3|" + picture);
  EXPECT_EQ(taliq::test::ReadFile(outside), "keep");
  EXPECT_FALSE(fsys::is_symlink(file));
}

TEST_F(SessionHandlersTest, FailedCallsWarnAfterTheDelay) {
  // The store's callback only arms a timer. The box has to appear after 100 ms and not at once,
  // hence the check for no boxes before FireTimers.
  a->store->OnErrorInitiateCall(kPinB);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers.begin()->second.first, std::chrono::milliseconds(100));
  EXPECT_TRUE(boxes.empty());
  FireTimers();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, ui::TMessageDialogType::mtWarning);
  EXPECT_EQ(boxes[0].second, std::string("Contact <b>alias ") + kPinB +
                                 "</b> isn't securely connected. Unable to complete the call.");
  // An unknown contact gets the general text; a contact's alias shows as
  // plain text.
  a->store->OnUnknownCommand("9z9z9z9z");
  FireTimers();
  // The box text is markup, as its <b> shows, so an alias with tags of its own has to be escaped
  // or it would change how the warning looks.
  a->store->SetContactValue(kPinB, "alias", Value("<i>B</i>"));
  a->store->OnUnknownCommand(kPinB);
  FireTimers();
  // Three rounds of FireTimers gave exactly three boxes, so each warning stops its timer after one
  // showing. One that stayed armed would add its box again in the next round.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].first, ui::TMessageDialogType::mtTaliq);
  EXPECT_EQ(boxes[1].second,
            "Some of your contacts are using newer version of Taliq Software. Please consider "
            "updating to enjoy newer features not available in your version of the program.");
  EXPECT_EQ(boxes[2].second,
            "Contact <b>&lt;i&gt;B&lt;/i&gt;</b> using newer version of Taliq Software. Please "
            "consider updating to enjoy newer features not available in your version of the "
            "program.");
  // An unknown contact's failed call shows nothing.
  a->store->OnErrorInitiateCall("9z9z9z9z");
  FireTimers();
  EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(SessionHandlersTest, ProfileTablesReachTheirViews) {
  a->store->SetProfileValue("alias", Value("Ada"));
  a->store->SetProfileValue("status", Value(int64_t{2}));
  // An empty list means that a change of this table calls none of the recorded hooks. A table name
  // nobody knows is ignored in the same way.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"profile", {"user Ada", "header 2"}},
      {"message", {"bubbles", "view"}},
      {"location", {}},
      {"contact", {}},
      {"crypto", {}},
      {"no such table", {}},
  };
  for (const auto& [table, expected] : cases) {
    // Cleared for each table, which also drops whatever the two SetProfileValue calls above may
    // have logged.
    log.clear();
    a->store->OnProfileModified(table);
    EXPECT_EQ(log, expected) << table;
  }
  CurrentApplicationID = 5;
  log.clear();
  a->store->OnProfileModified("profile");
  // The user name is passed on in the other application too; only the header status is left out.
  EXPECT_EQ(log, std::vector<std::string>{"user Ada"});
}

TEST_F(SessionHandlersTest, ContactRowsFollowTheirTexts) {
  // Chat from a contact opens its chat; from a stranger nothing.
  Inject(*a, kPinB, "instant_pm|" + FromB("G-M") + "|m1|hello there");
  // The log is searched and not compared as a whole, since a message may cause other entries as
  // well.
  EXPECT_NE(std::find(log.begin(), log.end(), std::string("chat ") + kPinB), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), std::string("message ") + kPinB + " m1 hello there"),
            log.end());
  // Synchronisation accepts a pending contact; a hand marks it online.
  a->store->SetContactValue(kPinB, "auth", Value(int64_t{0}));
  a->store->OnContactSynchronization(kPinB);
  EXPECT_EQ(a->store->GetContactValue(kPinB, "auth").AsInt(), 1);
  a->store->OnContactHand(kPinB);
  EXPECT_EQ(a->store->GetContactValue(kPinB, "status").AsInt(), 1);
  // Another device of the user renamed the account: the profile follows
  // once.
  int changed = 0;
  a->store->OnContactsChanged = [&] { ++changed; };
  TZEMNetworkSession mine("G-O");
  // With A's own PIN as the other side, the session stands for another device of the same account,
  // so the profile is changed and not a contact row.
  mine.Outgoing.PIN = kPinA;
  for (int i = 0; i < 2; ++i) shared->OnContactNicknameChanged(mine, "Ada L.");
  shared->OnContactTextChanged1(mine, "Away for lunch");
  EXPECT_EQ(a->store->GetProfileValue("alias").AsText(), "Ada L.");
  EXPECT_EQ(a->store->GetProfileValue("text").AsText(), "Away for lunch");
  // One change for the alias and one for the text. The second, equal alias must not count, or this
  // would be 3.
  EXPECT_EQ(changed, 2);
  // An own device's location comes online; this device's own row is left.
  a->PutLocation("CCCC000000000003", false);
  a->PutLocation(taliq::test::kDeviceA, false);
  TZEMNetworkSession own("G-L");
  shared->OnLocationOnline(own, "CCCC000000000003");
  // Both rows start offline and both calls are alike, so only the rule about this device's own row
  // can make the results differ.
  shared->OnLocationOnline(own, taliq::test::kDeviceA);
  EXPECT_TRUE(a->store->GetLocationValue("CCCC000000000003", "online").AsBool());
  EXPECT_FALSE(a->store->GetLocationValue(taliq::test::kDeviceA, "online").AsBool());
}

TEST_F(SessionHandlersTest, IncomingCallsPromptTheCallWindow) {
  std::vector<std::pair<std::string, int>> prompts;
  // The kind is kept as an int so that a failed comparison prints a number and not a character.
  ui::Windows().ShowCall = [&](std::shared_ptr<TZEMNetworkSession> session, uint8_t kind) {
    prompts.emplace_back(session->GUID(), kind);
  };
  a->store->SetContactValue(kPinB, "status", Value(int64_t{1}));
  for (const bool video : {false, true}) {
    TZEMNetworkSession s(video ? "G-VIDEO" : "G-VOICE");
    s.Incoming.PIN = kPinB;
    s.Outgoing.PIN = kPinA;
    // B asks for A's camera: A's own side, as B writes it, has video on.
    if (video) s.Outgoing.videoState = TStreamStateSession::csActive;
    Inject(*a, kPinB, "start_call|" + s.GetSerialized());
  }
  // A voice call prompts with kind 1 and a video call with kind 3. Nothing reports a showing call
  // window here, so the second start prompts as well although the first was not answered.
  EXPECT_EQ(prompts, (std::vector<std::pair<std::string, int>>{{"G-VOICE", 1}, {"G-VIDEO", 3}}));
  // The prompt gets the registered session, which the call window answers.
  EXPECT_TRUE(a->sessions.GUIDSessionExists("G-VIDEO"));

  // Without a sound_card_available hook the check counts as no sound card and shows the box. Once
  // the hook answers true, the check passes and adds no box.
  EXPECT_FALSE(shared->SoundCardCheck());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].second, "No sound card detected in order to make calls");
  shared->Session.sound_card_available = [] { return true; };
  EXPECT_TRUE(shared->SoundCardCheck());
  EXPECT_EQ(boxes.size(), 1u);
}

// One call at a time: a start that comes while a prompt shows (or a call
// view) opens no second prompt, is not kept and leaves a line in the log.
TEST_F(SessionHandlersTest, AStartWhileACallShowsIsDroppedWithALogLine) {
  std::vector<std::string> prompts;
  ui::Windows().ShowCall = [&](std::shared_ptr<TZEMNetworkSession> session, uint8_t) {
    prompts.push_back(session->GUID());
  };
  bool showing = false;
  // The hook refers to the local flag, so setting the flag later changes its answer without
  // installing the hook again.
  shared->Session.call_window_showing = [&showing] { return showing; };
  a->store->SetContactValue(kPinB, "status", Value(int64_t{1}));
  const auto start = [&](const std::string& guid) {
    TZEMNetworkSession s(guid);
    s.Incoming.PIN = kPinB;
    s.Outgoing.PIN = kPinA;
    Inject(*a, kPinB, "start_call|" + s.GetSerialized());
  };
  start("G-FIRST");
  ASSERT_EQ(prompts, std::vector<std::string>{"G-FIRST"});
  showing = true;
  // The capture begins just before the second start, so the text holds only what that start wrote.
  testing::internal::CaptureStderr();
  start("G-SECOND");
  // This local `log` hides the fixture's member of the same name; it is the text from stderr, not
  // the recorded hooks.
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(prompts, std::vector<std::string>{"G-FIRST"});
  EXPECT_FALSE(a->sessions.GUIDSessionExists("G-SECOND"));
  EXPECT_TRUE(a->sessions.GUIDSessionExists("G-FIRST"));
  EXPECT_NE(log.find("session dispatcher: start_call from " + std::string(kPinB) +
                     " while a call runs ignored"),
            std::string::npos)
      << log;
}

TEST_F(SessionHandlersTest, DesktopPicturesShowInTheFirstView) {
  shared->CallsMenu()->resize(1000, 600);
  TZEMNetworkSession desktop("G-DESK");
  desktop.Outgoing.PIN = kPinA;
  // The picture comes before OnDesktopInit has made a view. It must be dropped without creating
  // one, as the count of one view after the init shows.
  shared->OnDesktopData(desktop, "no view yet");
  shared->OnDesktopInit(desktop);
  ASSERT_EQ(shared->TaliqVideo.size(), 1u);
  ui::TTaliqVideo* view = shared->TaliqVideo[0];
  QImage picture(320, 200, QImage::Format_RGB32);
  picture.fill(QColor(30, 160, 90));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  // Not a picture, then a picture past the size limit: nothing shows.
  shared->OnDesktopData(desktop, "\x89PNG garbage");
  // A valid PNG that is one pixel too wide, so only the size limit can refuse it. A height of 2
  // keeps it small in memory.
  QImage huge(ui::kCallFrameMaxSide + 1, 2, QImage::Format_RGB32);
  huge.fill(Qt::white);
  QByteArray huge_png;
  QBuffer huge_buffer(&huge_png);
  huge_buffer.open(QIODevice::WriteOnly);
  huge.save(&huge_buffer, "PNG");
  shared->OnDesktopData(desktop, huge_png.toStdString());
  // Still empty after the garbage and the oversized picture, so the size checked next can only
  // come from the valid one.
  EXPECT_TRUE(view->OutputBitmapSource.isNull());
  shared->OnDesktopData(desktop, png.toStdString());
  EXPECT_EQ(view->OutputBitmapSource.size(), QSize(320, 200));
  EXPECT_TRUE(view->Avatar->isHidden());
  shared->OnDesktopDone(desktop);
  EXPECT_TRUE(shared->TaliqVideo.empty());
}

// Adds nothing to the fixture; the name of its own lets the mutation run be selected or left out
// by a test filter.
class SessionHandlersMutationTest : public SessionHandlersTest {};

TEST_F(SessionHandlersMutationTest, MutatedSessionTextsChangeOnlyWhatTheyMay) {
  shared->CallsMenu()->resize(1000, 600);
  // Both calls are registered beforehand, as in CallFromB, so that the unchanged call_started
  // texts have sessions to work on.
  for (const char* guid : {"G-1", "G-2"}) a->sessions.GUIDToSession(guid, true);
  const std::string avatar = "\x89PGP\x00\xff"s + std::string(3000, 'p');
  // Correct texts for the handlers tested above, as the starting point of the mutations. The set
  // covers both togglers, both hold states and a message with a separator in its text.
  const std::vector<std::string> valid = {
      "call_started|" + FromB("G-1"),
      "call_started|" + FromB("G-2"),
      "call_pause_toggle|" + FromB("G-1") + "|" + kPinB,
      "call_pause_toggle|" + FromB("G-1", true) + "|" + kPinA,
      "call_microphone_toggle|" + FromB("G-2") + "|" + kPinA,
      "call_video_toggle|" + FromB("G-2") + "|" + kPinB,
      "stop_call|" + FromB("G-1"),
      "status|" + FromB("G-S") + "|Online|key-1|Bee|busy bee",
      "status|" + FromB("G-S") + "|Offline",
      "avatar|" + FromB("G-V") + "|" + kPinB + "|key-1|" + avatar,
      "instant_pm|" + FromB("G-M") + "|m1|hello|there",
      "start_call|" + FromB("G-C"),
  };
  const std::string sync = a->store->SyncFolder();
  const std::string avatar_file = sync + identity::PINToAvatar(kPinB) + ".pgp";
  taliq::test::RunMutations(
      valid,
      [&](const std::string& text) {
        Inject(*a, kPinB, text);
        // Fired after each text, so that a delayed warning caused by a mutated text runs within
        // the same step.
        FireTimers();
        // Only the contact's own avatar lands in the sync folder, bounded.
        for (const auto& entry : fsys::directory_iterator(sync)) {
          const std::string path = entry.path().string();
          if (path.ends_with(".pgp")) {
            // A changed PIN in the text must not lead to a file under another name. State carries
            // over from text to text, so these checks are rules that hold at any time and not
            // exact results.
            EXPECT_EQ(path, avatar_file);
            EXPECT_LE(fsys::file_size(entry.path()), size_t{8} << 20);
          } else {
            EXPECT_EQ(path.find(".part"), std::string::npos) << path;
          }
        }
        // Every call view belongs to a live session or was just made.
        EXPECT_LE(shared->TaliqVideo.size(), a->sessions.Count() + 1);
      },
      600);
}

}  // namespace
}  // namespace taliq::fileops
