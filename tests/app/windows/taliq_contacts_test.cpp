// The contacts application, in a temporary HOME: the whole run in process
// (the windows it makes, the contacts window as the main window with the
// account window centred over it while signed out, the call window as the
// session handlers see it, the notifications footer wired to the lists and
// the session handlers and emptied when a sign-out completes, a clean return when a timer ends the loop),
// signed in locally (the left menu slid in with the own name, PIN and
// picture, the own status on the header, the last three days' history),
// the user block and the header following a profile row from
// another device, the header's own status before the node announces one,
// and the built taliq-contacts
// as a person starts it offscreen, ending with 0 on SIGTERM after keeping its geometry.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/fileops/session_hooks.h"
#include "app/fileops/shared_content.h"
#include "app/windows/account_window.h"
#include "app/windows/call_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/file_windows.h"
#include "app/windows/suite_application.h"
#include "app/windows/suite_application_hooks.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/table_store.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/html_text.h"
#include "ui/framework/module.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/scene.h"
#include "ui/framework/screen_area.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/avatar_pictures.h"
#include "ui/widgets/contact_avatar.h"
#include "ui/widgets/history_view.h"
#include "ui/widgets/notifications_manager.h"
#include "tests/support/build_paths.h"

namespace taliq::windows {
namespace {

namespace fsys = std::filesystem;

// The settings file the program made in the temporary HOME's cache folder.
std::string SettingsFile() {
  for (const auto& entry : fsys::directory_iterator(folders::GetApplicationCacheFolder())) {
    if (entry.path().extension() == identity::kDatabaseExtension) return entry.path().string();
  }
  return {};
}

// Runs the contacts application; once its window shows, signs in locally
// from the profile stored in the HOME, as a person does, and looks every
// 20 ms. After the sign-in completes, `signed_in(window, shared, store,
// timed_out)` runs at each look until it answers true; the loop then ends.
// Without a sign-in within 60 s the loop ends without it. Answers the
// application's exit code.
using SignedInStep =
    std::function<bool(TConnectForm&, fileops::TZEMSharedContent&, tuid&, bool timed_out)>;
int RunSignedInLocally(const SignedInStep& signed_in) {
  QTimer poll;
  SuiteOptions options;
  options.on_contacts_shown = [&](TConnectForm& window) {
    fileops::TZEMSharedContent* shared = fileops::SharedContent();
    tuid* store = shared->Services().store;
    ASSERT_NE(store, nullptr);
    TConnectForm* form = &window;
    store->login(test::SignedInProfile::kUser, test::SignedInProfile::kPassword);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The poll outlives this call: what it needs of it is copied.
    QObject::connect(&poll, &QTimer::timeout, [&poll, &signed_in, shared, store, form, deadline] {
      const bool timed_out = std::chrono::steady_clock::now() > deadline;
      if (store->login_elevation_state.load() != 9) {
        if (timed_out) QCoreApplication::exit(0);
        return;
      }
      if (!signed_in(*form, *shared, *store, timed_out)) return;
      poll.stop();
      QCoreApplication::exit(0);
    });
    poll.start(20);
  };
  return RunSuiteApplication(2, options);
}

class ContactsApplicationTest : public ui::testing::QtTest {
 protected:
  ~ContactsApplicationTest() override {
    // The run stops the framework the test program started; later suites
    // of this program need it again.
    ui::StartFramework();
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  test::TempHome home_;
};

TEST_F(ContactsApplicationTest, RunsWithTheContactsWindowAsMainWindowAndReturnsWhenTheLoopEnds) {
  struct Seen {
    bool contacts_shown = false;
    bool contacts_is_main = false;
    bool files_hidden = false;
    bool every_window_made = false;
    bool account_on_login = false;
    bool account_visible = false;
    bool account_animation_shown = false;
    bool call_window_follows = false;
    bool footer_wired = false;
    bool footer_cleared_at_sign_out = false;
    bool avatars_forgotten_at_sign_out = false;
    QRect account_geometry;
    int account_shadow = 0;
    QRect screen_area;
    QRect contacts_geometry;
    uint8_t current = 0;
    uint8_t target = 0;
  } seen;
  QTimer stop;
  stop.setSingleShot(true);
  QImage picture;
  QObject::connect(&stop, &QTimer::timeout, [&picture] {
    if (ui::TTaliq2DForm* main = ui::ApplicationMainForm()) picture = main->grab().toImage();
    QCoreApplication::exit(0);
  });

  SuiteOptions options;
  options.on_account = [&](TUIDForm& account) {
    seen.account_visible = account.isVisible();
    // The image store is open before the window shows its first frame.
    seen.account_animation_shown = ResourceBin != nullptr && account.AnimationImage != nullptr &&
                                   !account.AnimationImage->Bitmap().isNull();
    ui::TFrame2D* frame = account.CurrentFrame();
    seen.account_on_login = frame != nullptr && frame->objectName() == "LoginFrame";
    seen.account_geometry = account.geometry();
    seen.account_shadow = account.ShadowSize();
    seen.screen_area = account.screen()->availableGeometry();
  };
  options.on_contacts_shown = [&](TConnectForm& window) {
    ui::TWindowRegistry& windows = ui::Windows();
    seen.contacts_shown = window.isVisible();
    seen.contacts_is_main =
        ui::ApplicationMainForm() == &window && windows.ConnectForm.get() == &window &&
        fileops::SharedContent() != nullptr && fileops::SharedContent()->MainForm() == &window;
    seen.files_hidden = windows.FilesForm.get() != nullptr && !windows.FilesForm.get()->isVisible();
    seen.every_window_made =
        windows.UIDForm.get() != nullptr && windows.PopupForm.get() != nullptr &&
        windows.CallForm.get() != nullptr && windows.ZEMSettingsForm.get() != nullptr &&
        windows.FilesProcessor.get() != nullptr && ui::InfoBoxForm != nullptr &&
        static_cast<bool>(windows.ShowCall);
    // The session handlers see the call window through the shared content:
    // a call shown counts as showing until their hook hides it.
    fileops::SessionHooks& hooks = fileops::SharedContent()->Session;
    auto call = std::make_shared<TZEMNetworkSession>("call-1");
    call->Outgoing.PIN = "2a3l4a5n";
    const bool idle = hooks.call_window_showing && !hooks.call_window_showing();
    windows.ShowCall(call, 1);
    const bool ringing = hooks.call_window_showing();
    hooks.hide_call_window();
    seen.call_window_follows =
        idle && ringing && !hooks.call_window_showing() && !windows.CallForm.get()->isVisible();
    // The notifications footer answers chats, requests and calls from the
    // lists and the chat texts that arrive.
    fileops::TZEMSharedContent& shared = *fileops::SharedContent();
    seen.footer_wired = window.Notifications() != nullptr && shared.OpenChat &&
                        shared.OpenContactRequest && shared.OpenCall && hooks.init_chat &&
                        hooks.chat_message && hooks.bubble_nickname && hooks.refresh_bubbles;
    // A request bubble open when a sign-out completes is gone afterwards.
    if (seen.footer_wired) {
      shared.OpenContactRequest("5e6f7g8h", "5e6f7g8h", QString());
      const bool opened = window.Notifications()->NotificationsCount() == 1;
      QImage picture(8, 8, QImage::Format_ARGB32);
      picture.fill(Qt::red);
      ui::KeepSharedAvatarPicture("/avatars/5e6f7g8h", ui::AvatarFileStamp{1, 2, 3, 4}, "key",
                                  picture);
      const bool kept = ui::SharedAvatarPictureCount() == 1;
      tuid* store = shared.Services().store;
      if (store != nullptr && store->OnLogoutComplete) store->OnLogoutComplete();
      seen.footer_cleared_at_sign_out =
          opened && window.Notifications()->NotificationsCount() == 0 &&
          window.Notifications()->Bubbles().empty();
      seen.avatars_forgotten_at_sign_out = kept && ui::SharedAvatarPictureCount() == 0;
    }
    seen.contacts_geometry = window.geometry();
    seen.current = CurrentApplicationID.load();
    seen.target = TargetApplicationID.load();
    // The loop ends from a timer, as the program's stop signal ends it.
    stop.start(200);
  };

  EXPECT_EQ(RunSuiteApplication(2, options), kSuiteExitOrderly);

  EXPECT_TRUE(seen.contacts_shown);
  EXPECT_TRUE(seen.contacts_is_main);
  EXPECT_TRUE(seen.files_hidden) << "the file window waits until a location opens it";
  EXPECT_TRUE(seen.every_window_made);
  EXPECT_TRUE(seen.call_window_follows);
  EXPECT_TRUE(seen.footer_wired);
  EXPECT_TRUE(seen.footer_cleared_at_sign_out);
  EXPECT_TRUE(seen.avatars_forgotten_at_sign_out) << "decrypted avatars do not outlive the account";
  EXPECT_EQ(seen.current, 2);
  EXPECT_EQ(seen.target, 2);
  EXPECT_TRUE(seen.account_visible) << "signed out, the account window asks for a sign-in";
  EXPECT_TRUE(seen.account_on_login);
  EXPECT_TRUE(seen.account_animation_shown) << "the sign-in animation's first frame shows";
  const QRect& main = seen.contacts_geometry;
  const QRect& account = seen.account_geometry;
  const QPoint centred(main.x() + main.width() / 2 - account.width() / 2,
                       main.y() + main.height() / 2 - account.height() / 2);
  const QPoint expected =
      ui::PlaceInside(QRect(centred, account.size()), seen.account_shadow, seen.screen_area);
  EXPECT_LE((account.topLeft() - expected).manhattanLength(), 2)
      << "centred on the contacts window, as far as the screen allows";
  // The contacts window as it stood when the loop ended, for a person to
  // look at.
  ASSERT_EQ(picture.size(), QSize(800, 600));
  picture.save("app_windows_taliq_contacts_start.png", "PNG");
  // At the end the windows are gone from the registry and the call window's
  // entry is empty.
  EXPECT_EQ(ui::Windows().ConnectForm.get(), nullptr);
  EXPECT_EQ(ui::Windows().CallForm.get(), nullptr);
  EXPECT_FALSE(static_cast<bool>(ui::Windows().ShowCall));
  EXPECT_EQ(ui::InfoBoxForm, nullptr);
}

// The image store is checked or written while the windows are made; when it
// cannot be put in place, the start ends before any window shows or paints,
// with the runtime stopped and no window left behind.
TEST_F(ContactsApplicationTest, AStoreThatCannotBePutInPlaceEndsTheStartBeforeAnyWindowShows) {
  // A folder where the store's file goes: the copy cannot be renamed over it.
  const fsys::path blocked = fsys::path(folders::GetApplicationFolder()) / "transactions" /
                             "resources.bin";
  fsys::create_directories(blocked);
  std::ofstream(blocked / "keep") << "x";

  // Any widget shown or painted during the run.
  class ShowWatch : public QObject {
   public:
    bool seen = false;

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (watched->isWidgetType() &&
          (event->type() == QEvent::Show || event->type() == QEvent::Paint)) {
        seen = true;
      }
      return false;
    }
  } watch;
  QCoreApplication::instance()->installEventFilter(&watch);
  bool called = false;
  SuiteOptions options;
  options.on_account = [&](TUIDForm&) { called = true; };
  options.on_contacts_shown = [&](TConnectForm&) { called = true; };

  EXPECT_EQ(RunSuiteApplication(2, options), kSuiteExitRuntimeFailure);
  QCoreApplication::instance()->removeEventFilter(&watch);

  EXPECT_FALSE(called);
  EXPECT_FALSE(watch.seen) << "no window showed or painted";
  EXPECT_EQ(ResourceBin, nullptr);
  EXPECT_EQ(process().uid, nullptr) << "the runtime's services stopped again";
  EXPECT_EQ(ui::InfoBoxForm, nullptr);
  EXPECT_EQ(ui::Windows().UIDForm.get(), nullptr);
  EXPECT_TRUE(fsys::exists(blocked / "keep"));
}

// Signed in, a profile row from another device (as the dispatcher applies
// a synchronisation text) shows in the contacts window: the new name in the
// left menu's user block, the new status on the header's status button.
TEST_F(ContactsApplicationTest, ProfileRowsFromAnotherDeviceShowInTheUserBlockAndHeader) {
  using test::SignedInProfile;
  // The account's profile at rest in the HOME; the program makes its own
  // identity store and signs in from it.
  SignedInProfile profile(SignedInProfile::SignIn::kAtRest, 2);
  process().uid.reset();

  struct Seen {
    bool signed_in = false;
    std::string name_before;
    std::string name_after;
    std::string status_before;
    std::string status_after;
  } seen;
  QImage picture;
  QImage user_block;
  EXPECT_EQ(RunSignedInLocally([&](TConnectForm& form, fileops::TZEMSharedContent& shared,
                                   tuid& store, bool) {
              // The sign-in made the left menu.
              const fileops::TLeftMenu* menu = shared.LeftMenuIfMade();
              EXPECT_NE(menu, nullptr);
              if (menu == nullptr) return true;
              QLabel* name = menu->UsernameLabel;
              QWidget* user_info = menu->connect_left_user_info;
              EXPECT_NE(name, nullptr);
              if (name == nullptr) return true;
              TApplicationConnectHeader* header = form.ConnectHeader();
              seen.signed_in = true;
              seen.name_before = name->text().toStdString();
              seen.status_before = header->StatusButton->Hint().toStdString();
              const std::string stamp = std::to_string(std::time(nullptr));
              store.DisassembleRowData("profile|1|" + stamp + "|\"alias\"|\"Augusta Ada King\"");
              store.DisassembleRowData("profile|2|" + stamp + "|\"status\"|3");
              seen.name_after = name->text().toStdString();
              seen.status_after = header->StatusButton->Hint().toStdString();
              form.repaint();
              picture = form.grab().toImage();
              user_block = user_info->grab().toImage();
              return true;
            }),
            kSuiteExitOrderly);

  ASSERT_TRUE(seen.signed_in) << "the local sign-in did not complete";
  EXPECT_NE(seen.name_before, "Augusta Ada King");
  EXPECT_EQ(seen.name_after, "Augusta Ada King");
  EXPECT_NE(seen.status_before, "Busy");
  EXPECT_EQ(seen.status_after, "Busy");
  ASSERT_EQ(picture.size(), QSize(800, 600));
  picture.save("app_windows_taliq_contacts_profile_row.png", "PNG");
  ASSERT_FALSE(user_block.isNull());
  user_block.save("app_windows_taliq_contacts_profile_row_user_block.png", "PNG");
}

// A local sign-in from the stored profile, as a person signs in: the
// contacts window slides its left menu in, the user block shows the own
// name, PIN and picture, the header the own status and the body the last
// three days' history.
TEST_F(ContactsApplicationTest, SignedInTheLeftMenuShowsTheUserBlockAndTheHeaderTheOwnStatus) {
  using test::SignedInProfile;
  SignedInProfile profile(SignedInProfile::SignIn::kAtRest, 2);
  process().uid.reset();

  struct Seen {
    bool signed_in = false;
    bool menu_slid_in = false;
    bool menu_visible = false;
    std::string name;
    std::string pin;
    bool pin_visible = false;
    std::string avatar_pin;
    std::string own_pin;
    std::string status_hint;
    bool status_enabled = false;
    std::string footer;
    bool history_shown = false;
    bool on_three_days = false;
  } seen;
  QImage picture;
  EXPECT_EQ(RunSignedInLocally([&](TConnectForm& window, fileops::TZEMSharedContent& shared_ref,
                                   tuid& store, bool timed_out) {
              fileops::TZEMSharedContent* shared = &shared_ref;
              TConnectForm* form = &window;
              seen.signed_in = true;
              // The slide ends before the picture is taken, as a person would see it.
              ui::TZEMGlassMenu* left = form->LeftGlass;
              const bool slid_in = left != nullptr && left->Showing() && !left->Running();
              if (!slid_in && !timed_out) return false;
              const fileops::TContactsControls& c = shared->Contacts;
              // The sign-in made the left menu.
              const fileops::TLeftMenu* menu = shared->LeftMenuIfMade();
              EXPECT_NE(menu, nullptr);
              if (menu == nullptr) return true;
              seen.menu_slid_in = slid_in && left->CurrentLayout() == menu->connect_contacts_menu;
              seen.menu_visible = menu->connect_contacts_menu != nullptr &&
                                  menu->connect_contacts_menu->isVisible();
              seen.name = menu->UsernameLabel->text().toStdString();
              seen.pin = c.PINLabel->text().toStdString();
              seen.pin_visible = c.PINLabel->isVisible();
              seen.avatar_pin = menu->Avatar->PIN().toStdString();
              seen.own_pin = store.fPersonalPIN;
              seen.status_hint = form->ConnectHeader()->StatusButton->Hint().toStdString();
              seen.status_enabled = form->ConnectHeader()->StatusButton->isEnabled();
              seen.footer = form->ConnectFooter()->StatusLabel->GetStrippedHTMLText().toStdString();
              seen.history_shown = c.HistoryDisplay != nullptr && c.HistoryDisplay->isVisible();
              seen.on_three_days = shared->DisplayState == fileops::TDisplayState::fHistory3Days;
              form->repaint();
              picture = form->grab().toImage();
              return true;
            }),
            kSuiteExitOrderly);

  ASSERT_TRUE(seen.signed_in) << "the local sign-in did not complete";
  EXPECT_TRUE(seen.menu_slid_in) << "the left panel did not slide in with the contacts menu";
  EXPECT_TRUE(seen.menu_visible);
  EXPECT_EQ(seen.name, SignedInProfile::kAlias);
  EXPECT_EQ(seen.pin, "PIN: " + seen.own_pin);
  EXPECT_TRUE(seen.pin_visible);
  EXPECT_EQ(seen.avatar_pin, seen.own_pin);
  // The profile keeps no status: the node will announce "online".
  EXPECT_EQ(seen.status_hint, "Online");
  EXPECT_TRUE(seen.status_enabled);
  EXPECT_NE(seen.footer.find("Taliq Network"), std::string::npos) << seen.footer;
  // The body starts on the last three days of the history.
  EXPECT_TRUE(seen.history_shown);
  EXPECT_TRUE(seen.on_three_days);
  ASSERT_EQ(picture.size(), QSize(800, 600));
  picture.save("app_windows_taliq_contacts_signed_in.png", "PNG");
}

// The header's own status before the node announced one is the one it will
// announce: the profile's, online for none, offline or an unknown value;
// once the store holds a status, that one.
TEST(OwnHeaderStatusTest, FollowsTheStoreElseTheProfile) {
  test::SignedInProfile profile;
  tuid& store = profile.uid();
  store.SendToSupernodes = [](uint8_t, const std::string&) { return false; };
  struct Case {
    Value stored;
    TZEMNotificationStatus shown;
  };
  const std::vector<Case> cases = {{Value(std::string()), nsOnline},
                                   {Value(int64_t{0}), nsOnline},
                                   {Value(int64_t{1}), nsOnline},
                                   {Value(int64_t{2}), nsAway},
                                   {Value(int64_t{3}), nsBusy},
                                   {Value(int64_t{4}), Invisible},
                                   {Value(int64_t{9}), nsOnline},
                                   {Value(int64_t{-3}), nsOnline}};
  ASSERT_EQ(store.Status(), osOffline);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.AsText());
    store.SetProfileValue("status", c.stored);
    EXPECT_EQ(OwnHeaderStatus(store), c.shown);
  }
  store.SetStatus(osBusy);
  store.SetProfileValue("status", Value(int64_t{2}));
  EXPECT_EQ(OwnHeaderStatus(store), nsBusy);
}

TEST_F(ContactsApplicationTest, OtherApplicationIdsHaveNoProgram) {
  for (const uint8_t id : {uint8_t{0}, uint8_t{1}, uint8_t{3}, uint8_t{4}, uint8_t{6}}) {
    EXPECT_EQ(RunSuiteApplication(id), kSuiteExitUnknownApplication) << int(id);
  }
  EXPECT_EQ(ui::Windows().ConnectForm.get(), nullptr);
}

// The built program whose store cannot be put in place ends with the reason
// and its failure code, not a crash: the skins it began decoding at its
// start stop with the run, before the application object goes.
TEST(TaliqContactsProgram, AStoreThatCannotBePutInPlaceEndsWithTheReasonAndNoCrash) {
  test::TempHome home;
  const fsys::path blocked = fsys::path(folders::GetApplicationFolder()) / "transactions" /
                             "resources.bin";
  fsys::create_directories(blocked);
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " ignore_noninstrumented_modules=1");
  program.setProcessEnvironment(env);
  program.start(::taliq::test::BuildPath(TALIQ_CONTACTS), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  ASSERT_TRUE(program.waitForFinished(120000)) << "the program's end after its failed start";
  const std::string err = program.readAllStandardError().toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
  EXPECT_EQ(program.exitCode(), kSuiteExitRuntimeFailure) << err;
  EXPECT_NE(err.find("taliq-contacts: the runtime could not start: "), std::string::npos) << err;
  EXPECT_NE(err.find("resources.bin"), std::string::npos) << err;
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_TRUE(fsys::is_directory(blocked));
}

TEST(TaliqContactsProgram, ShowsTheAccountWindowSignedOutAndEndsCleanlyOnSigterm) {
  test::TempHome home;
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Under the thread sanitizer the program gets the widget suites' view of
  // Qt's own threads, which it cannot see into.
  env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " ignore_noninstrumented_modules=1");
  const fsys::path account_grab = home.home() / "account-window.png";
  env.insert("TALIQ_ACCOUNT_GRAB", QString::fromStdString(account_grab.string()));
  program.setProcessEnvironment(env);
  program.start(::taliq::test::BuildPath(TALIQ_CONTACTS), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  std::string out;
  for (int i = 0; i < 600 && out.find("account window picture") == std::string::npos; ++i) {
    program.waitForReadyRead(100);
    out += program.readAllStandardOutput().toStdString();
  }
  EXPECT_NE(out.find("taliq-contacts: account window on LoginFrame"), std::string::npos)
      << out << program.readAllStandardError().toStdString();
  EXPECT_NE(out.find("taliq-contacts: account window picture saved"), std::string::npos) << out;
  const QImage account(QString::fromStdString(account_grab.string()));
  ASSERT_FALSE(account.isNull());
  EXPECT_EQ(account.size(), QSize(880, 585));
  std::set<QRgb> colours;
  for (int y = 0; y < account.height(); y += 7) {
    for (int x = 0; x < account.width(); x += 7) colours.insert(account.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 20u) << "the sign-in frame shows its content, not a blank area";

  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

  // The settings kept the contacts window's size under the contacts id.
  const std::string settings = SettingsFile();
  ASSERT_FALSE(settings.empty());
  ui::QtMainThread main;
  platform::ScopedMainThread scoped(main);
  tuid store(IdentityOptions{.settings_file = settings, .application_id = 2});
  EXPECT_EQ(store.GetConfigValue("width_2").AsInt(), 800);
  EXPECT_EQ(store.GetConfigValue("height_2").AsInt(), 600);
}

}  // namespace
}  // namespace taliq::windows
