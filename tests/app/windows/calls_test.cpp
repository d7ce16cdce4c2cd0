// Two people calling each other through a taliq-supernode on loopback, each
// in a contacts application of their own (own HOME, own address, a test
// camera named by the deployment's camera setting, the supernode's relay as
// the call relay). Bob and Alice sign up and become contacts as a person
// does it. Then Alice, clicking on her window where the controls are drawn:
// - asks for a voice call: there is no microphone here, so the warning says
//   so and nothing rings;
// - places a video call from Bob's entry in her list: her call window rings
//   ("Video Calling"), Bob's shows "Incoming Video Call"; Bob picks up, both
//   windows show the call and count the call-video frames that reach them
//   through the relay for 5 s; Alice hangs up on the call view and both
//   calls end within a second;
// - calls again and Bob declines: her call window closes within a second;
// - calls again and Bob lets it ring: the call ends by itself at the
//   (shortened) time-out, on both sides;
// - once Bob has signed out, sees him offline, and her call from the list
//   warns that he is not online instead of ringing;
// - once Bob has signed in again, sees him online; once he has quit his
//   application (signed in: the quit signs him out), sees him offline, and
//   her call warns again.
// The roles meet through small files in a folder, times in the monotonic
// clock that both processes share.
#include <gtest/gtest.h>
#include <time.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/call_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/suite_application.h"
#include "foundation/application_table.h"
#include "identity/tuid.h"
#include "tests/app/windows/two_people.h"
#include "tests/servers/supernode_server.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/module.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/call_view.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::windows {
namespace {

using namespace walk;

constexpr char kRoleFilter[] = "CallRole.Play";
// Addresses of their own, so other suites' servers on loopback never meet
// these.
constexpr char kSupernodeAddress[] = "127.0.0.131";
constexpr char kAliceAddress[] = "127.0.0.132";
constexpr char kBobAddress[] = "127.0.0.133";
// "realtime" keeps the test picture at its rate, as a camera delivers.
constexpr char kCamera[] = "lavfi:testsrc=size=320x240:rate=15,realtime";
constexpr auto kFrameWindow = 5s;
// The unanswered call's time-out, shorter than a person waits.
constexpr int kShortTimeOut = 3000;
// The explorer's controls of a contact: chat, voice call, video call, share.
constexpr int kVoiceCallControl = 2;
constexpr int kVideoCallControl = 3;

constexpr Account kAlice{"alice", "alice-call-1"};
constexpr Account kBob{"bob", "bob-call-1"};

// The monotonic clock in milliseconds, the same in every process here.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

TConnectForm& ContactsWindow() { return *static_cast<TConnectForm*>(ui::ApplicationMainForm()); }
TCallForm& CallWindow() { return *static_cast<TCallForm*>(ui::Windows().CallForm.get()); }

// The point of `control` in its top-level window.
QPoint OnWindow(QWidget* control) { return control->mapTo(control->window(), control->rect().center()); }

// The pointer over `control`, as a person moves it there.
void PointAt(QWidget* control) { QTest::mouseMove(control->window()->windowHandle(), OnWindow(control)); }

// The picture of the first contact in the list, where the pointer brings its controls.
QWidget* FirstContactPicture() {
  ui::TZEMElementsExplorer* explorer = ContactsWindow().ContactsExplorer;
  if (explorer == nullptr || explorer->VisualItems().empty()) return nullptr;
  ui::TZEMAdvancedSelectableResource* item = explorer->VisualItems().front();
  if (item->Notification != nullptr) return item->Notification;
  return item->Layout;
}

// Points at the first contact; true once its control `index` shows.
bool ContactControlShows(int index) {
  QWidget* picture = FirstContactPicture();
  if (picture == nullptr || !picture->isVisible()) return false;
  PointAt(picture);
  ui::TZEMAdvancedButton* control = ContactsWindow().ContactsExplorer->Control(index);
  return control != nullptr && control->isVisible();
}

// Clicks the first contact's control `index` where it shows, from the event
// loop: a warning box it opens runs its own loop, and the walk goes on in it.
void ClickContactControl(int index) {
  QTimer::singleShot(0, [index] {
    Press(ContactsWindow().ContactsExplorer->Control(index));
  });
}

// The view of the running call; null when none shows.
ui::TTaliqVideo* CallView() {
  const auto& views = Shared().TaliqVideo;
  return views.empty() ? nullptr : views.front();
}

// The call view has slid in and a person sees it.
bool CallShows() {
  ui::TTaliqVideo* view = CallView();
  ui::TZEMGlassMenu* panel = ContactsWindow().TopGlass;
  return view != nullptr && panel != nullptr && !panel->Running() && view->isVisible() &&
         view->visibleRegion().boundingRect().height() > view->height() / 2;
}

bool Ringing(const char* caption) {
  TCallForm& call = CallWindow();
  return call.isVisible() && call.windowTitle() == caption && call.HangUp != nullptr &&
         call.HangUp->isVisible();
}

void Stamp(const fsys::path& folder, const std::string& name) {
  WriteAll(folder / name, std::to_string(NowMs()));
}

// The message box showing `text`, closed with its button once seen.
void AwaitWarning(Walk& walk, const std::string& name, const QString& text) {
  walk.Then("the warning \"" + text.toStdString() + "\"", [name, text] {
    ui::TInfoBoxForm* box = ui::InfoBoxForm;
    if (box == nullptr || !box->isVisible() || box->Description() == nullptr ||
        !box->Description()->GetStrippedHTMLText().contains(text)) {
      return false;
    }
    Grab(box, name);
    return true;
  });
  walk.Do("\"Ok\"", [] {
    if (ui::TZEMButton* ok = ButtonNamed(ui::InfoBoxForm, "Ok")) Press(ok);
  });
  walk.Then("the warning closed", [] { return !ui::InfoBoxForm->isVisible(); });
}

// Counts the call-video frames the call view shows during kFrameWindow and
// writes the count to `folder` as WHO.frames.
void CountFrames(Walk& walk, const std::string& who, const fsys::path& folder) {
  auto start = std::make_shared<std::optional<std::pair<int64_t, int>>>();
  walk.Then("call-video frames counted for 5 s", [who, folder, start] {
    ui::TTaliqVideo* view = CallView();
    if (view == nullptr) return false;
    if (!*start) *start = std::make_pair(NowMs(), view->FramesShown());
    if (NowMs() - (*start)->first < std::chrono::milliseconds(kFrameWindow).count()) return false;
    Grab(ui::ApplicationMainForm(), who + "_in_call");
    WriteAll(folder / (who + ".frames"), std::to_string(view->FramesShown() - (*start)->second));
    return true;
  });
}

// Bob's status in Alice's list: 0 while he is offline to her.
int64_t BobsStatus(const fsys::path& folder) {
  return Store()->GetContactValue(ReadAll(folder / "bob.pin"), "status").AsInt();
}

// Once Bob left (`stamp`, written before he signs out): he turns offline in
// Alice's list, and her call from it warns that he is not online; nothing
// rings. Written to the folder as NAME.warned.
void CallWhileBobIsAway(Walk& walk, const fsys::path& folder, const std::string& stamp,
                        const std::string& name) {
  walk.Then("Bob leaving (" + stamp + ")",
            [folder, stamp] { return fsys::exists(folder / stamp); });
  walk.Then("Bob offline in her list", [folder] { return BobsStatus(folder) == 0; });
  walk.Then("\"Video Call\" on Bob, away", [] { return ContactControlShows(kVideoCallControl); });
  walk.Do("its click", [] { ClickContactControl(kVideoCallControl); });
  AwaitWarning(walk, name, "Contact is not online to perform this operation");
  walk.Then("no call rings", [] { return !CallWindow().isVisible() && CallView() == nullptr; });
  walk.Do("warned", [folder, name] { Stamp(folder, name + ".warned"); });
}

void AliceCalls(Walk& walk, const fsys::path& folder) {
  AliceAsksForBob(walk, kAlice, folder);
  walk.Then("Bob online in her list", [folder] { return BobsStatus(folder) != 0; });
  walk.Pause(1000ms);

  walk.Then("\"Voice Call\" on Bob", [] { return ContactControlShows(kVoiceCallControl); });
  walk.Do("its click", [] { ClickContactControl(kVoiceCallControl); });
  AwaitWarning(walk, "alice_no_microphone", "Microphone is required in order to make calls");
  walk.Then("no call rings", [] { return !CallWindow().isVisible(); });

  walk.Then("\"Video Call\" on Bob", [] { return ContactControlShows(kVideoCallControl); });
  walk.Do("its click", [folder] {
    Stamp(folder, "alice.called");
    ClickContactControl(kVideoCallControl);
  });
  walk.Then("her call window rings", [] {
    if (!Ringing("Video Calling")) return false;
    Grab(&CallWindow(), "alice_calling");
    return true;
  });
  walk.Then("Bob picked up: the call shows", [] { return CallShows() && !CallWindow().isVisible(); });
  CountFrames(walk, "alice", folder);
  walk.Then("Bob has counted his", [folder] { return fsys::exists(folder / "bob.frames"); });
  walk.Do("the pointer on the call", [] { PointAt(CallView()); });
  walk.Then("\"Hang up\" on the call view", [folder] {
    ui::TTaliqVideo* view = CallView();
    if (view == nullptr || !view->video_icon_hangup->isVisible() ||
        view->LineAnimation->Running()) {
      return false;
    }
    Stamp(folder, "alice.hung-up");
    Grab(ui::ApplicationMainForm(), "alice_hang_up");
    Press(view->video_icon_hangup);
    return true;
  });
  walk.Then("her call ended", [folder] {
    if (CallView() != nullptr) return false;
    Stamp(folder, "alice.ended");
    return true;
  });
  walk.Pause(1000ms);

  walk.Then("\"Video Call\" on Bob again", [] { return ContactControlShows(kVideoCallControl); });
  walk.Do("its click", [] { ClickContactControl(kVideoCallControl); });
  walk.Then("her call window rings again", [] { return Ringing("Video Calling"); });
  walk.Then("Bob declined: the call window closed", [folder] {
    if (CallWindow().isVisible()) return false;
    Stamp(folder, "alice.declined");
    return true;
  });
  walk.Then("no call view", [] { return CallView() == nullptr; });

  // Bob lets it ring: the call ends by itself at the time-out (shortened
  // here).
  walk.Do("a short time-out", [] { CallWindow().NoAnswerTimer().setInterval(kShortTimeOut); });
  walk.Then("\"Video Call\" on Bob once more",
            [] { return ContactControlShows(kVideoCallControl); });
  walk.Do("its click", [folder] {
    Stamp(folder, "alice.unanswered-call");
    ClickContactControl(kVideoCallControl);
  });
  walk.Then("her call window rings unanswered", [] { return Ringing("Video Calling"); });
  walk.Then("the time-out ended it", [folder] {
    if (CallWindow().isVisible()) return false;
    Stamp(folder, "alice.unanswered-ended");
    return true;
  });
  walk.Then("no call view", [] { return CallView() == nullptr; });

  // Bob signs out, later quits: each time his sign-out tells her, and a call
  // to him warns instead of ringing.
  CallWhileBobIsAway(walk, folder, "bob.signed-out", "alice_bob_signed_out");
  walk.Then("Bob online again in her list", [folder] {
    if (BobsStatus(folder) == 0) return false;
    Stamp(folder, "alice.sees-bob-back");
    return true;
  });
  CallWhileBobIsAway(walk, folder, "bob.quitting", "alice_bob_quit");
  SignOut(walk, "alice");
}

void BobAnswers(Walk& walk, const fsys::path& folder) {
  BobAcceptsAlice(walk, kBob, folder);
  walk.Then("Alice's call rings", [folder] {
    if (!Ringing("Incoming Video Call") || CallWindow().CallKind != 3) return false;
    Stamp(folder, "bob.prompt");
    Grab(&CallWindow(), "bob_incoming");
    return true;
  });
  walk.Do("\"Pick up\"", [] { Press(CallWindow().PickUp); });
  walk.Then("the call shows", [] { return CallShows() && !CallWindow().isVisible(); });
  CountFrames(walk, "bob", folder);
  walk.Then("Alice hung up: his call ended", [folder] {
    if (CallView() != nullptr) return false;
    Stamp(folder, "bob.ended");
    return true;
  });
  walk.Then("Alice's second call rings", [] { return Ringing("Incoming Video Call"); });
  walk.Do("\"Hang up\"", [folder] {
    Stamp(folder, "bob.declined");
    Press(CallWindow().HangUp);
  });
  walk.Then("his call window closed", [] { return !CallWindow().isVisible(); });
  walk.Then("Alice saw the decline", [folder] { return fsys::exists(folder / "alice.declined"); });
  walk.Then("Alice's third call rings", [] { return Ringing("Incoming Video Call"); });
  walk.Then("unanswered, it ended by itself", [] { return !CallWindow().isVisible(); });
  walk.Then("Alice saw the time-out",
            [folder] { return fsys::exists(folder / "alice.unanswered-ended"); });
  walk.Do("leaving", [folder] { Stamp(folder, "bob.signed-out"); });
  SignOut(walk, "bob");
  walk.Then("Alice was warned he is offline",
            [folder] { return fsys::exists(folder / "alice_bob_signed_out.warned"); });
  SignIn(walk, kBob);
  walk.Then("Alice saw him back",
            [folder] { return fsys::exists(folder / "alice.sees-bob-back"); });
  // The walk's end quits the application, signed in.
  walk.Do("quitting", [folder] { Stamp(folder, "bob.quitting"); });
}

// One application of the scenario, when this program was started with a role.
TEST(CallRole, Play) {
  const std::string role = Env(kRoleVariable);
  if (role.empty()) GTEST_SKIP() << "started by TwoPeopleCall only";
  const fsys::path folder = Env(kFolderVariable);
  ui::testing::EnsureApp();
  GrabPrefix() = "app_windows_calls";
  Walk walk(role);
  if (role == "bob") {
    BobAnswers(walk, folder);
  } else if (role == "alice") {
    AliceCalls(walk, folder);
  } else {
    FAIL() << "no role " << role;
  }
  SuiteOptions options;
  options.on_account = [&walk](TUIDForm&) { walk.Start(); };
  EXPECT_EQ(RunSuiteApplication(2, options), kSuiteExitOrderly);
  ui::StartFramework();
  CurrentApplicationID = 0;
  TargetApplicationID = 0;
}

int64_t Number(const fsys::path& path) {
  const std::string text = ReadAll(path);
  return text.empty() ? -1 : std::stoll(text);
}

TEST(TwoPeopleCall, VideoThroughTheRelayADeclineAnUnansweredCallAndCallsToAnAbsentContact) {
  ui::testing::EnsureApp();
  test::TempDir root;
  test::SupernodeServer supernode;
  ASSERT_EQ(supernode.Start(kSupernodeAddress), "");
  const fsys::path folder = root.path() / "meeting";
  fsys::create_directories(folder);
  const std::string at = std::string(kSupernodeAddress) + ":" + std::to_string(supernode.port());
  const std::vector<std::pair<std::string, std::string>> deployment = {
      {kCameraVariable, kCamera}, {kRtpRelayVariable, kSupernodeAddress}};
  Application bob("bob", root.path() / "bob", kBobAddress, folder, at, kRoleFilter, deployment);
  Application alice("alice", root.path() / "alice", kAliceAddress, folder, at, kRoleFilter,
                    deployment);
  ASSERT_TRUE(alice.Finished(900s)) << alice.Log() << "\n--- bob\n" << bob.Log();
  ASSERT_TRUE(bob.Finished(120s)) << bob.Log();

  const int64_t called = Number(folder / "alice.called");
  const int64_t prompt = Number(folder / "bob.prompt");
  ASSERT_GE(called, 0);
  ASSERT_GE(prompt, called) << "Bob's prompt after Alice's click";
  std::printf("call setup, click to prompt: %lld ms\n", static_cast<long long>(prompt - called));
  // 15 frames a second for 5 s would be 75; frames flow both ways.
  const int64_t alice_frames = Number(folder / "alice.frames");
  const int64_t bob_frames = Number(folder / "bob.frames");
  std::printf("call-video frames in 5 s: Alice %lld, Bob %lld\n",
              static_cast<long long>(alice_frames), static_cast<long long>(bob_frames));
  EXPECT_GE(alice_frames, 10);
  EXPECT_GE(bob_frames, 10);
  EXPECT_LE(Number(folder / "bob.ended") - Number(folder / "alice.hung-up"), 1000)
      << "a hang-up ends the other side's call within a second";
  EXPECT_LE(Number(folder / "alice.declined") - Number(folder / "bob.declined"), 1000)
      << "a decline closes the caller's prompt within a second";
  const int64_t unanswered =
      Number(folder / "alice.unanswered-ended") - Number(folder / "alice.unanswered-call");
  // Qt's coarse timers may fire up to 5% before their interval.
  EXPECT_GE(unanswered, kShortTimeOut * 95 / 100) << "it rang for the time-out";
  EXPECT_LE(unanswered, kShortTimeOut + 2000);
  EXPECT_EQ(supernode.Stop(), 0);
}

}  // namespace
}  // namespace taliq::windows
