// The call window over the signed-in profile and a real dispatcher whose
// supernode sends are recorded: each kind's caption, buttons and looped
// sound (through the interface player, recorded), "Pick up" and "Hang up"
// reaching the dispatcher, the alias shown as typed, and centring on the
// contacts window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTextDocumentFragment>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/call_window.h"
#include "app/windows/contacts_window.h"
#include "foundation/application_table.h"
#include "identity/tuid.h"
#include "overlay/session_dispatcher.h"
#include "overlay/sessions.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/button.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/taliq_audio.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::windows {
namespace {

using test::SignedInProfile;
using ui::testing::SpinUntil;

// Records the media the interface player is asked to open and close.
class RecordingPlayer : public ui::IInterfaceMediaPlayer {
 public:
  explicit RecordingPlayer(std::vector<std::string>* log) : log_(log) {}
  // Both flags are ignored. The log keeps only the order of names opened and closes, which is what
  // the tests compare.
  void OpenMovie(const std::string& name, bool, bool) override { log_->push_back("open " + name); }
  void CloseMovie() override { log_->push_back("close"); }
  // Derived from the last log entry alone, so an empty log, or one a test has just cleared, reads
  // as not playing.
  bool Playing() const override { return !log_->empty() && log_->back() != "close"; }
  void Seek(double) override {}

 private:
  std::vector<std::string>* log_;
};

// Wires both windows, the shared content and a real dispatcher to one signed-in profile. Sounds,
// supernode sends and trace names land in the vectors below, which the tests clear or measure just
// before the step they check.
class CallWindowTest : public ui::testing::QtTest {
 protected:
  CallWindowTest() {
    ui::Windows().Clear();
    CurrentApplicationID = 2;
    TargetApplicationID = 2;
    // The sound card answer and the player factory are in place before the sound player is
    // created, so the looped sounds reach the recorder on a machine without audio.
    ui::SoundCardAvailable = [] { return true; };
    ui::MakeInterfaceMediaPlayer = [this] { return std::make_unique<RecordingPlayer>(&sound_); };
    ui::CreateInterfaceSoundPlayer();
    // Returning true reports each send as delivered, so the dispatcher carries on as if a
    // supernode had taken the message.
    profile_.uid().SendToSupernodes = [this](uint8_t, const std::string& payload) {
      sent_.push_back(payload);
      return true;
    };
    overlay::DispatcherOptions options;
    options.store = &profile_.uid();
    options.sessions = &sessions_;
    options.manual_ticks = true;
    dispatcher_ = std::make_unique<overlay::SessionDispatcher>(std::move(options));
    connect_ = std::make_unique<TConnectForm>();
    call_ = std::make_unique<TCallForm>();
    ui::Windows().ConnectForm.Set(connect_.get());
    ui::Windows().CallForm.Set(call_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.PlaySound = [](const std::string&) {};
    shared_.Trace = [this](std::string_view name) { trace_.emplace_back(name); };
    shared_.Init(connect_.get(), {.store = &profile_.uid(), .sessions = dispatcher_.get()});
  }
  ~CallWindowTest() override {
    // The shared content lets go first, because it was given the contacts window and the
    // dispatcher that are destroyed next.
    shared_.Done();
    call_.reset();
    connect_.reset();
    dispatcher_.reset();
    // The callback captures this fixture and writes to sent_, which is destroyed before profile_.
    // Left in place, a send during the profile's own teardown would touch a dead vector. The
    // global factory below is cleared for the same reason: it would outlive the fixture it
    // captures.
    profile_.uid().SendToSupernodes = nullptr;
    ui::FreeInterfaceSoundPlayer();
    ui::MakeInterfaceMediaPlayer = nullptr;
    ui::SoundCardAvailable = nullptr;
    ui::Windows().Clear();
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  // A call session with the contact at `index` as the other side.
  overlay::tsessions::SessionPtr Session(size_t index) {
    // The user's own PIN goes into Incoming and the contact's into Outgoing whatever the kind of
    // call. The direction shown comes only from the kind passed to ShowCall.
    auto session = sessions_.CreateSession();
    session->Incoming.PIN = profile_.uid().fPersonalPIN;
    session->Outgoing.PIN = SignedInProfile::Contacts()[index].pin;
    return session;
  }

  // Declaration order matters here: members are destroyed in reverse, so the main thread outlives
  // its scoped installation, and the profile and sessions outlive the dispatcher that holds
  // pointers to them.
  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  SignedInProfile profile_{SignedInProfile::SignIn::kDirect, 2};
  overlay::tsessions sessions_;
  std::unique_ptr<overlay::SessionDispatcher> dispatcher_;
  std::unique_ptr<TConnectForm> connect_;
  std::unique_ptr<TCallForm> call_;
  fileops::TZEMSharedContent shared_;
  std::vector<std::string> sound_;
  std::vector<std::string> sent_;
  std::vector<std::string> trace_;
};

TEST_F(CallWindowTest, EachKindShowsItsCaptionButtonsAndLoopedSound) {
  struct Case {
    uint8_t kind;
    const char* caption;
    const char* sound;
    bool pick_up;
  };
  // The odd kinds are the incoming ones, and only they offer "Pick up"; an outgoing call can only
  // be hung up.
  const std::vector<Case> cases = {{0, "Calling...", "outgoing", false},
                                   {1, "Incoming Voice Call", "incoming", true},
                                   {2, "Video Calling", "outgoing", false},
                                   {3, "Incoming Video Call", "incoming", true}};
  // With these bounds a 340 by 322 call window belongs at x = 100 + 400 - 170 = 330 and y = 60 +
  // 300 - 161 = 199.
  connect_->SetBounds(100, 60, 800, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    sound_.clear();
    auto session = Session(1);
    ui::Windows().ShowCall(session, c.kind);
    EXPECT_EQ(call_->CallKind, c.kind);
    EXPECT_EQ(call_->windowTitle(), c.caption);
    EXPECT_EQ(call_->Title->GetStrippedHTMLText(), c.caption);
    EXPECT_EQ(call_->size(), QSize(340, 322));
    EXPECT_EQ(call_->Picture->PIN(), QString::fromStdString(SignedInProfile::Contacts()[1].pin));
    EXPECT_EQ(call_->NameLabel->GetText(), "Alan Turing");
    ASSERT_NE(ui::TaliqAudio, nullptr);
    EXPECT_TRUE(ui::TaliqAudio->Looping());
    ASSERT_FALSE(sound_.empty());
    EXPECT_EQ(sound_.back(), "open " + ui::TaliqAudio->StreamName());
    EXPECT_EQ(call_->PickUp->isHidden(), !c.pick_up);
    EXPECT_EQ(call_->HangUp->Text(), "Hang up");
    EXPECT_EQ(call_->PickUp->Text(), "Pick up");
    const QRect picture = call_->Picture->geometry();
    // QRect::bottom() is the last row inside the rectangle, hence the 1. A picture at y 100 with
    // height 80 has bottom() 179, so the buttons start at 234.
    const int buttons_y = picture.bottom() + 1 + 54;
    EXPECT_EQ(call_->HangUp->y(), buttons_y);
    if (c.pick_up) {
      // Two buttons reach 22 pixels past the picture on either side: "Pick up" by its left edge,
      // "Hang up" by its right.
      EXPECT_EQ(call_->PickUp->pos(), QPoint(picture.x() - 22, buttons_y));
      EXPECT_EQ(call_->HangUp->x(), picture.x() + picture.width() - call_->HangUp->width() + 22);
    } else {
      // A lone "Hang up" is centred under the picture. Each width is halved separately as an
      // integer, so odd widths round before the subtraction.
      EXPECT_EQ(call_->HangUp->x(), picture.x() + picture.width() / 2 - call_->HangUp->width() / 2);
    }
    // Centred on the contacts window; the show timer brings it up.
    EXPECT_EQ(call_->x(), connect_->x() + connect_->width() / 2 - call_->width() / 2);
    EXPECT_EQ(call_->y(), connect_->y() + connect_->height() / 2 - call_->height() / 2);
    // Checked before the event loop runs again, while the timer is still pending.
    EXPECT_TRUE(call_->ShowTimer().isActive());
    SpinUntil([&] { return call_->isVisible(); }, 2000);
    EXPECT_TRUE(call_->isVisible());
    // Ends this call so that the next kind starts from a closed window.
    call_->HangUpClick();
  }
}

TEST_F(CallWindowTest, PickUpAnswersAndTurnsTheDevicesOn) {
  std::vector<std::string> devices;
  call_->TurnDevicesOn = [&](const TZEMNetworkSession& s) { devices.push_back(s.GUID()); };
  auto session = Session(0);
  call_->ShowCall(session, 1);
  SpinUntil([&] { return call_->isVisible(); }, 2000);
  ASSERT_FALSE(sound_.empty());
  EXPECT_NE(sound_.back(), "close") << "playing before the answer";
  // The log only grows from here, so the entries from this index on are exactly what the click
  // caused.
  const size_t before = sound_.size();
  sent_.clear();
  trace_.clear();
  // The point is in the button's own coordinates. Nothing spins the event loop afterwards, so the
  // checks below require the answer, the hiding and the sound's end to happen within the click
  // itself.
  QTest::mouseClick(call_->PickUp, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(call_->isVisible());
  EXPECT_EQ(std::vector<std::string>(sound_.begin() + before, sound_.end()),
            std::vector<std::string>{"close"})
      << "the looped sound stops";
  ASSERT_EQ(sent_.size(), 1u) << "one answer to the caller";
  EXPECT_NE(sent_[0].find("answer_call|" + session->GUID()), std::string::npos) << sent_[0];
  EXPECT_EQ(devices, std::vector<std::string>{session->GUID()});
  // Answering must not pass through the end of a call, which the shared content would have traced
  // under this name.
  EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "OnEndAVCall"), 0);
}

TEST_F(CallWindowTest, HangUpEndsTheCall) {
  auto session = Session(0);
  // Kind 3 is an incoming video call, so hanging up here declines a call that was never answered.
  call_->ShowCall(session, 3);
  SpinUntil([&] { return call_->isVisible(); }, 2000);
  const size_t before = sound_.size();
  sent_.clear();
  trace_.clear();
  QTest::mouseClick(call_->HangUp, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(call_->isVisible());
  EXPECT_EQ(std::vector<std::string>(sound_.begin() + before, sound_.end()),
            std::vector<std::string>{"close"});
  ASSERT_EQ(sent_.size(), 1u) << "one stop to the caller";
  EXPECT_NE(sent_[0].find("stop_call|" + session->GUID()), std::string::npos) << sent_[0];
  EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "OnEndAVCall"), 1)
      << "the dispatcher raised the end of the call";
}

TEST_F(CallWindowTest, AnAliasWithMarkupShowsAsTyped) {
  const std::string pin = SignedInProfile::Contacts()[2].pin;
  // Stored before ShowCall, which fills the label. Were the tags taken as markup, the plain text
  // checked below would lose them and keep little more than the name.
  profile_.uid().SetContactValue(pin, "alias", Value(std::string("<b>Edsger</b> <a href=\"x\">")));
  auto session = Session(2);
  call_->ShowCall(session, 0);
  // What the label renders is the alias's own characters.
  EXPECT_EQ(QTextDocumentFragment::fromHtml(call_->NameLabel->GetText()).toPlainText(),
            "<b>Edsger</b> <a href=\"x\">");
  call_->HangUpClick();
}

}  // namespace
}  // namespace taliq::windows
