// The account window over the real identity store of the profile fixture,
// with the real shared content wired to the store's events: which frame
// ShowLogin opens and how, the eye buttons by the settings, the busy state
// of the logout frame, and the whole account flows typed with QTest (a local
// sign-in with the profile at rest, a refused one, lock and unlock, and a
// sign-out that leaves a profile at rest which decrypts again). No overlay.
#include "app/windows/account_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "fs/folders.h"
#include "identity/profile_at_rest.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "tests/ui/widgets/image_store.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/dialog_styler.h"
#include "ui/framework/focus.h"
#include "ui/framework/loader.h"
#include "ui/framework/qt_main_thread.h"
#include "platform/main_thread.h"
#include "ui/framework/scene.h"
#include "ui/framework/screen_area.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"

namespace taliq::windows {
namespace {

using test::SignedInProfile;

// The program's set-up of the account window, the shared content and the
// store, around one profile fixture.
class AccountHarness {
 public:
  explicit AccountHarness(SignedInProfile::SignIn how)
      : installed_(main_thread_), profile_(how, 5) {
    ui::testing::OpenEmbeddedImageStore();
    CurrentApplicationID = 5;
    TargetApplicationID = 5;
    main_.SetBounds(100, 50, 1000, 700);
    ui::Windows().FilesForm.Set(&main_);
    form_ = std::make_unique<TUIDForm>(&uid(), true);
    ui::Windows().UIDForm.Set(form_.get());
    shared_.Init(nullptr, {.store = &uid()});
    shared_.SetupUID();
    shared_.AccountShowLogin = [this] { form_->ShowLogin(); };
    shared_.AccountChangeFrame = [this](const QString& frame) {
      form_->fCurrentFrame = form_->ChangeFrame(frame);
    };
    form_->ChainStoreEvents();
  }
  ~AccountHarness() {
    shared_.DetachServices();
    shared_.Done();
    form_->SetStore(nullptr);
    form_.reset();
    ui::Windows().Clear();
    ResourceBin.reset();
  }

  tuid& uid() { return profile_.uid(); }
  TUIDForm& form() { return *form_; }
  SignedInProfile& profile() { return profile_; }
  ui::TTaliq2DForm& main() { return main_; }

  // Types into a field as a user would: a click where it is drawn, then
  // the keys, on the window.
  static void Type(ui::TZEMTransformer* field, const std::string& text) {
    ASSERT_NE(field->Edit(), nullptr);
    Click(field);
    QWindow* window = field->window()->windowHandle();
    for (char c : text) QTest::keyClick(window, c);
  }
  // A click on the window where `control` is drawn.
  static void Click(QWidget* control) {
    QWidget* window = control->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      control->mapTo(window, control->rect().center()));
  }
  static bool Pump(const std::function<bool()>& done) { return ui::testing::SpinUntil(done, 60000); }

 private:
  // The store's steps reach the main thread through Qt's loop, as in the
  // program.
  ui::QtMainThread main_thread_;
  platform::ScopedMainThread installed_;
  SignedInProfile profile_;
  ui::TTaliq2DForm main_;
  std::unique_ptr<TUIDForm> form_;
  fileops::TZEMSharedContent shared_;
};

class AccountWindowTest : public ui::testing::QtTest {};

// The prompt a field shows, and the delay before it takes the focus.
std::string PromptOf(ui::TZEMTransformer* field) {
  return field->PromptLabel() != nullptr ? field->PromptLabel()->text().toStdString() : "";
}

TEST_F(AccountWindowTest, ShowLoginOpensTheFrameTheSignInCallsFor) {
  struct Case {
    const char* name;
    SignedInProfile::SignIn how;
    bool lock;
    bool show_twice;
    const char* frame;
    int32_t position;
    bool fades;
    const char* prompt;  // on the frame's first field; empty: none
  };
  const Case cases[] = {
      {"signed out", SignedInProfile::SignIn::kAtRest, false, false, "LoginFrame", 3, true,
       "Enter your username to login"},
      {"signed in", SignedInProfile::SignIn::kDirect, false, false, "inFrame", 0, true, ""},
      {"signed in and locked", SignedInProfile::SignIn::kDirect, true, false, "UnlockFrame", 5,
       true, "Correct username"},
      {"the frame already shown", SignedInProfile::SignIn::kDirect, false, true, "inFrame", 0,
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountHarness h(c.how);
    TUIDForm& form = h.form();
    if (c.lock) h.uid().flocked = true;
    if (c.show_twice) {
      form.ShowLogin();
      form.InOpacityFloatAnimation->Stop();
      form.CurrentFrame()->SetOpacity(1);
    }
    form.ShowLogin();
    EXPECT_TRUE(form.isVisible());
    ASSERT_NE(form.CurrentFrame(), nullptr);
    EXPECT_EQ(form.CurrentFrame()->objectName().toStdString(), c.frame);
    EXPECT_EQ(form.fCurrentFrame, c.position);
    int visible = 0;
    for (const QString& name : form.FrameNames()) visible += form.Frame(name)->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, 1);
    // The board moved into the frame shown.
    EXPECT_EQ(form.BoardImage->parentWidget(), form.CurrentFrame());
    EXPECT_EQ(form.InOpacityFloatAnimation->Running(), c.fades);
    EXPECT_EQ(form.CurrentFrame()->Opacity() < 1, c.fades);
    // Centred on the main window, halves rounded toward zero, then kept on
    // the screen.
    const QPoint centred(100 + 1000 / 2 - form.width() / 2, 50 + 700 / 2 - form.height() / 2);
    EXPECT_EQ(form.pos(), ui::PlaceInside(QRect(centred, form.size()), form.ShadowSize(),
                                          form.screen()->availableGeometry()));
    EXPECT_EQ(h.uid().login_elevation_state.load(), c.how == SignedInProfile::SignIn::kAtRest ? 0 : 9);
    if (std::string(c.frame) == "inFrame") {
      EXPECT_EQ(form.LoggedInInfo->text().toStdString(), SignedInProfile::kAlias);
    }
    if (*c.prompt != '\0') {
      ui::TZEMTransformer* field = std::string(c.frame) == "LoginFrame" ? form.LoginUsername
                                                                         : form.UnlockInputs[0];
      EXPECT_EQ(PromptOf(field), c.prompt);
      EXPECT_TRUE(field->GetText().isEmpty());
      // The focus comes after 2500 ms, on the focus manager's timer.
      ASSERT_NE(ui::FocusManager, nullptr);
      EXPECT_TRUE(ui::FocusManager->FocusTimer().isActive());
      EXPECT_EQ(ui::FocusManager->FocusTimer().interval(), kAccountPromptMs);
      EXPECT_EQ(field->PromptLabel()->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF,
                kAccountPromptColour.rgb() & 0xFFFFFF);
    }
    form.Hide();
  }
}

TEST_F(AccountWindowTest, EyeButtonsFollowTheSettings) {
  AccountHarness h(SignedInProfile::SignIn::kAtRest);
  TUIDForm& form = h.form();
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown);
    h.uid().SetConfigValue("show_username", Value(shown));
    h.uid().SetConfigValue("show_password", Value(shown));
    form.fCurrentFrame = form.ChangeFrame("LoginFrame");
    form.Show();
    for (ui::TZEMTransformer* field : {form.LoginUsername, form.LoginPassword}) {
      EXPECT_EQ(field->isPassword(), !shown);
      ui::TZEMAdvancedButton* eye = field->EyeButton();
      ASSERT_NE(eye, nullptr);
      const QString skin = shown ? "uid_eye_on" : "uid_eye_off";
      EXPECT_EQ(eye->GetImage(), skin);
      EXPECT_EQ(eye->GetHover(), shown ? "uid_eye_off" : "uid_eye_on");
      // What the button paints is the skin's picture, pixel for pixel.
      ASSERT_NE(eye->RealImage(), nullptr);
      EXPECT_EQ(eye->RealImage()->Bitmap().convertToFormat(QImage::Format_ARGB32),
                ui::LoadSkin(skin).convertToFormat(QImage::Format_ARGB32));
    }
    // What is typed shows as typed only with the setting on.
    form.LoginPassword->SetText("secret");
    EXPECT_EQ(form.LoginPassword->EditText() == nullptr ||
                  form.LoginPassword->EditText()->text() != "******",
              shown);
    form.LoginPassword->Clear();
  }
  // The eye turns the masking over and remembers it.
  form.LoginPassword->EyeButton()->OnClick(form.LoginPassword->EyeButton());
  EXPECT_TRUE(form.LoginPassword->isPassword());
  EXPECT_FALSE(h.uid().GetConfigValue("show_password").AsBool());
}

TEST_F(AccountWindowTest, TheLogoutFrameShowsTheSpinnerAndHidesTheFields) {
  AccountHarness h(SignedInProfile::SignIn::kDirect);
  TUIDForm& form = h.form();
  form.ShowLogin();
  EXPECT_EQ(form.ChangeFrame("LogoutFrame"), 4);
  ASSERT_TRUE(form.fLoader->isVisible());
  const QPointF centre = QRectF(form.fLoader->geometry()).center();
  EXPECT_NEAR(centre.x(), form.width() / 2.0 + 18, 1.0);
  EXPECT_NEAR(centre.y(), form.height() / 2.0 - 16, 1.0);
  EXPECT_TRUE(form.StatusLabel->isVisibleTo(form.Frame("LoginFrame")) ||
              !form.StatusLabel->isHidden());
  // The registration frame has not shown yet: made now, it starts busy too.
  ASSERT_NE(form.Frame("RegisterFrame"), nullptr);
  for (ui::TZEMTransformer* field :
       {form.LoginUsername, form.LoginPassword, form.RegisterInputs[0], form.RegisterInputs[1],
        form.RegisterInputs[2]}) {
    EXPECT_TRUE(field->isHidden());
  }
  // Asking again for the frame shown runs its set-up without a fade.
  form.InOpacityFloatAnimation->Stop();
  EXPECT_EQ(form.ChangeFrame("LogoutFrame"), 4);
  EXPECT_FALSE(form.InOpacityFloatAnimation->Running());
  // Any other frame leaves the busy state.
  form.ChangeFrame("WelcomeFrame");
  EXPECT_FALSE(form.fLoader->isVisible());
  EXPECT_FALSE(form.LoginUsername->isHidden());
}

TEST_F(AccountWindowTest, ALocalSignInTypedByTheUserSignsIn) {
  AccountHarness h(SignedInProfile::SignIn::kAtRest);
  TUIDForm& form = h.form();
  form.ShowLogin();
  ASSERT_EQ(form.CurrentFrame(), form.Frame("LoginFrame"));
  AccountHarness::Type(form.LoginUsername, std::string(SignedInProfile::kUser));
  AccountHarness::Type(form.LoginPassword, std::string(SignedInProfile::kPassword));
  AccountHarness::Click(form.LoginButton);
  // The credentials left the fields as the attempt started.
  EXPECT_TRUE(form.LoginUsername->GetText().isEmpty());
  EXPECT_TRUE(form.LoginPassword->GetText().isEmpty());
  EXPECT_TRUE(form.fLoader->isVisible());
  const bool signed_in = AccountHarness::Pump([&] {
    return h.uid().login_elevation_state.load() == 9 && !form.isVisible();
  });
  ASSERT_TRUE(signed_in) << int(h.uid().login_elevation_state.load()) << " visible "
                         << form.isVisible() << " status " << form.StatusLabel->text().toStdString()
                         << " prompt " << PromptOf(form.LoginPassword) << PromptOf(form.LoginUsername);
  EXPECT_TRUE(h.uid().fauth());
  EXPECT_EQ(form.CurrentFrame(), form.Frame("inFrame"));
  EXPECT_EQ(form.fCurrentFrame, 0);
  EXPECT_EQ(form.LoggedInInfo->text().toStdString(), SignedInProfile::kAlias);
  for (const test::ProfileContact& contact : SignedInProfile::Contacts()) {
    EXPECT_TRUE(h.uid().contact_exists(contact.pin, false)) << contact.alias;
  }

  // Signing out leaves the profile at rest, and it decrypts again.
  form.ShowLogin();
  AccountHarness::Click(form.LogoutButton);
  // With no supernode link to take the profile's upload there is nothing to wait for, and
  // the sign-out may already have ended.
  EXPECT_TRUE(form.CurrentFrame() == form.Frame("LogoutFrame") ||
              form.CurrentFrame() == form.Frame("LoginFrame"));
  ASSERT_TRUE(AccountHarness::Pump([&] {
    return h.uid().login_elevation_state.load() == 0 && !h.uid().fauth() &&
           form.CurrentFrame() == form.Frame("LoginFrame");
  }));
  const std::string at_rest =
      folders::GetSyncFolder() + h.profile().keys().remote_sync_lock[0].PGP + ".pgp";
  ASSERT_TRUE(std::filesystem::exists(at_rest));
  const std::string plain = folders::GetApplicationCacheFolder() + "decrypted-check.db";
  EXPECT_TRUE(identity::OpenProfileFile(at_rest, h.profile().keys().remote_sync_lock[0].Key, plain)
                  .ok());
  std::filesystem::remove(plain);
  // And the same user signs in again.
  AccountHarness::Type(form.LoginUsername, std::string(SignedInProfile::kUser));
  AccountHarness::Type(form.LoginPassword, std::string(SignedInProfile::kPassword));
  AccountHarness::Click(form.LoginButton);
  ASSERT_TRUE(AccountHarness::Pump([&] { return h.uid().login_elevation_state.load() == 9; }));
}

TEST_F(AccountWindowTest, ARefusedSignInShowsItsReasonInTheField) {
  AccountHarness h(SignedInProfile::SignIn::kAtRest);
  TUIDForm& form = h.form();
  form.ShowLogin();
  struct Case {
    std::string user;
    std::string password;
    ui::TZEMTransformer* field;
    const char* reason;
  };
  const Case cases[] = {
      {"", "x", form.LoginUsername, "Enter your username to login"},
      {"ada.lovelace", "", form.LoginPassword, "Enter your password"},
      // The store refuses a password equal to the user name.
      {"ada.lovelace", "ada.lovelace", form.LoginPassword, "Wrong username or password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    if (!c.user.empty()) AccountHarness::Type(form.LoginUsername, c.user);
    if (!c.password.empty()) AccountHarness::Type(form.LoginPassword, c.password);
    AccountHarness::Click(form.LoginButton);
    EXPECT_EQ(PromptOf(c.field), c.reason);
    EXPECT_EQ(c.field->PromptLabel()->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF,
              kAccountErrorColour.rgb() & 0xFFFFFF);
    EXPECT_EQ(ui::FocusManager->FocusTimer().interval(), kAccountPromptMs);
    EXPECT_TRUE(form.LoginPassword->GetText().isEmpty());
    EXPECT_FALSE(form.fLoader->isVisible());
    EXPECT_EQ(h.uid().login_elevation_state.load(), 0);
    EXPECT_FALSE(h.uid().fauth());
  }
}

TEST_F(AccountWindowTest, LockThenUnlockWithWrongAndRightCredentials) {
  // Unlocking compares with the credentials of the sign-in, so the store signs in itself.
  AccountHarness h(SignedInProfile::SignIn::kLocalSignIn);
  TUIDForm& form = h.form();
  h.main().Show();
  form.ShowLogin();
  AccountHarness::Click(form.LockButton);
  EXPECT_TRUE(h.uid().locked());
  EXPECT_EQ(form.CurrentFrame(), form.Frame("UnlockFrame"));
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(h.main().isVisible());
  AccountHarness::Type(form.UnlockInputs[0], std::string(SignedInProfile::kUser));
  AccountHarness::Type(form.UnlockInputs[1], "not-the-password");
  AccountHarness::Click(form.UnlockButton);
  EXPECT_TRUE(h.uid().locked());
  EXPECT_EQ(PromptOf(form.UnlockInputs[0]), "Wrong username or password");
  EXPECT_TRUE(form.UnlockInputs[1]->GetText().isEmpty());
  AccountHarness::Type(form.UnlockInputs[0], std::string(SignedInProfile::kUser));
  AccountHarness::Type(form.UnlockInputs[1], std::string(SignedInProfile::kPassword));
  AccountHarness::Click(form.UnlockButton);
  EXPECT_FALSE(h.uid().locked());
  EXPECT_TRUE(h.main().isVisible());
  EXPECT_FALSE(form.isVisible());
}

// Wherever the main window stands, the account window opens wholly on the
// screen's available area (its see-through shadow may stand outside).
TEST_F(AccountWindowTest, TheWindowOpensOnTheScreen) {
  AccountHarness h(SignedInProfile::SignIn::kAtRest);
  TUIDForm& form = h.form();
  const QRect area = form.screen()->availableGeometry();
  const QRect mains[] = {QRect(area.topLeft(), QSize(300, 200)),
                         QRect(area.bottomRight() - QPoint(150, 100), QSize(300, 200)),
                         QRect(area.topLeft() - QPoint(400, 300), QSize(300, 200))};
  for (const QRect& main : mains) {
    SCOPED_TRACE(main.x());
    h.main().SetBounds(main.x(), main.y(), main.width(), main.height());
    form.ShowLogin();
    const int s = form.ShadowSize();
    const QRect inner = form.frameGeometry().adjusted(s, s, -s, -s);
    if (inner.width() <= area.width()) {
      EXPECT_GE(inner.left(), area.left());
      EXPECT_LE(inner.right(), area.right());
    } else {
      EXPECT_EQ(inner.left(), area.left());
    }
    if (inner.height() <= area.height()) {
      EXPECT_GE(inner.top(), area.top());
      EXPECT_LE(inner.bottom(), area.bottom());
    } else {
      EXPECT_EQ(inner.top(), area.top());
    }
    form.Hide();
  }
}

// A registration that gets no answer (no supernode reachable) shows what it
// is doing while it waits, and after the time-out says that no answer came,
// on the register frame itself.
TEST_F(AccountWindowTest, ARegistrationWithoutAnAnswerSaysSo) {
  AccountHarness h(SignedInProfile::SignIn::kAtRest);
  TUIDForm& form = h.form();
  form.AnswerTimeoutMs = 300;
  form.ShowLogin();
  form.fCurrentFrame = form.ChangeFrame("RegisterFrame");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  AccountHarness::Type(form.RegisterInputs[0], "grace.hopper");
  AccountHarness::Type(form.RegisterInputs[1], "compiler-1952");
  AccountHarness::Type(form.RegisterInputs[2], "compiler-1952");
  AccountHarness::Click(form.RegisterButton);
  ASSERT_TRUE(form.fLoader->isVisible());
  EXPECT_EQ(h.uid().login_elevation_state.load(), 11);
  // The status line shows on the frame the user looks at.
  EXPECT_TRUE(form.StatusLabel->isVisible());
  EXPECT_EQ(form.StatusLabel->parentWidget(), form.Frame("RegisterFrame"));
  EXPECT_FALSE(form.StatusLabel->text().isEmpty());
  form.grab().save("app_windows_account_registration_waiting.png", "PNG");
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return !form.fLoader->isVisible(); }, 10000))
      << "the wait for an answer running out";
  EXPECT_EQ(PromptOf(form.RegisterInputs[0]), TUIDForm::kNoAnswer);
  EXPECT_EQ(form.CurrentFrame(), form.Frame("RegisterFrame"));
  EXPECT_FALSE(form.RegisterInputs[0]->isHidden());
  form.grab().save("app_windows_account_registration_no_answer.png", "PNG");
  // A late answer still leads on to the welcome frame.
  h.uid().OnRegistered();
  EXPECT_EQ(form.CurrentFrame(), form.Frame("WelcomeFrame"));
}

}  // namespace
}  // namespace taliq::windows
