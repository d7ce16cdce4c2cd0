// The contacts application as a user meets it, in one run:
//
// - Start: taliq-contacts from exec to its painted account window (signed
//   out, a fresh start in a home it has seen before), beside a plain Qt
//   Widgets program showing a window of the same size with two line edits
//   (two_line_edits_window). Both run offscreen, paint, save a picture of
//   the window and say so on their standard output. "start_ratio" is the
//   reference's time over ours; the target is at most 3 times its time, a
//   ratio of at least 0.33.
// - Sign-in: in process, the contacts window with the account window over
//   it and a profile of 1,000 contacts at rest; from the click on the
//   sign-in button (the credentials typed beforehand, untimed) until the
//   store is signed in, the account window has gone and the contacts window
//   is painted again; beside `gpg --batch --decrypt` of the same profile
//   message with the same key. "sign_in_ratio" is gpg's time over ours; the
//   target is at most 2 times its time, a ratio of at least 0.5. "listed"
//   is the number of contacts the contacts explorer holds at the end.
//
// Each round runs the reference first, then ours; rows carry the load
// average.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/shared_content.h"
#include "app/windows/account_window.h"
#include "app/windows/contacts_window.h"
#include "bench/alternate_rounds.h"
#include "bench/ratio.h"
#include "bench/run_quiet.h"
#include "foundation/application_table.h"
#include "fs/folders.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/support/temp_home.h"
#include "tests/ui/widgets/image_store.h"
#include "ui/framework/button.h"
#include "ui/framework/module.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

extern char** environ;

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;

constexpr int kContacts = 1000;

// Starts `program`, waits for a line holding `marker` on its standard output
// and ends it; the seconds from the exec to the line, or a negative value
// when the line never came.
double TimeToLine(const std::string& program, const std::string& marker) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const double start = Now(Clock::kWall);
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  std::string text;
  pollfd wait{out[0], POLLIN, 0};
  while (text.find(marker) == std::string::npos && poll(&wait, 1, 60000) > 0) {
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  const double seconds = Now(Clock::kWall) - start;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  return text.find(marker) != std::string::npos ? seconds : -1;
}

// The row of one comparison: both medians, the ratio `name` (the
// reference's time over ours) with its low end, and the load.
void ReportRounds(benchmark::State& state, const AlternateTimes& times, const std::string& name) {
  state.counters["ours_s"] = times.ours;
  state.counters["reference_s"] = times.reference;
  state.counters[name] = times.ratio.median;
  state.counters[name + "_low"] = times.ratio.low;
  ReportLoad(state);
  state.SetLabel(LoadAverages());
}

void BM_ContactsStartToAccountWindow(benchmark::State& state) {
  test::TempHome home;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string grab = (home.home().parent_path() / "account.png").string();
  setenv("TALIQ_ACCOUNT_GRAB", grab.c_str(), 1);
  // The first start makes the settings; the rounds time the starts after it.
  if (TimeToLine(TALIQ_CONTACTS_BINARY, "account window on") < 0) {
    state.SkipWithError("taliq-contacts did not show its account window");
    return;
  }
  bool failed = false;
  const AlternateTimes times = AlternateRounds(
      state, [&] { failed = failed || TimeToLine(TALIQ_CONTACTS_BINARY, "account window on") < 0; },
      [&] { failed = failed || TimeToLine(TALIQ_TWO_LINE_EDITS_WINDOW, "painted") < 0; }, [] {});
  unsetenv("TALIQ_ACCOUNT_GRAB");
  if (failed) {
    state.SkipWithError("a program did not report its painted window");
    return;
  }
  ReportRounds(state, times, "start_ratio");
}

QApplication& Application() {
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "contacts_app_bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

bool Spin(const std::function<bool()>& done) {
  const double end = Now(Clock::kWall) + 60;
  while (!done()) {
    if (Now(Clock::kWall) > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// The contacts application's windows around a profile of kContacts contacts
// at rest, as the program sets them up.
class SignInStage {
 public:
  SignInStage() : installed_(main_thread_) {
    ui::testing::OpenEmbeddedImageStore();
    CurrentApplicationID = 2;
    TargetApplicationID = 2;
    for (int i = static_cast<int>(test::SignedInProfile::Contacts().size()); i < kContacts; ++i) {
      char pin[16];
      std::snprintf(pin, sizeof pin, "b%07d", i);
      uid().contact_add(pin, "Contact " + std::to_string(i), "A status line", 1, true);
    }
    ui::Windows().ConnectForm.Set(&connect_);
    account_ = std::make_unique<windows::TUIDForm>(&uid(), true);
    ui::Windows().UIDForm.Set(account_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.Init(&connect_, {.store = &uid()});
    shared_.SetupUID();
    shared_.AccountShowLogin = [this] { account_->ShowLogin(); };
    shared_.AccountChangeFrame = [this](const QString& frame) {
      account_->fCurrentFrame = account_->ChangeFrame(frame);
    };
    account_->ChainStoreEvents();
    connect_.Show();
  }
  ~SignInStage() {
    shared_.DetachServices();
    shared_.Done();
    account_->SetStore(nullptr);
    account_.reset();
    ui::Windows().Clear();
    ResourceBin.reset();
  }
  SignInStage(const SignInStage&) = delete;
  SignInStage& operator=(const SignInStage&) = delete;

  tuid& uid() { return profile_.uid(); }
  const test::SignedInProfile& profile() const { return profile_; }
  std::string AtRest() const {
    return folders::GetSyncFolder() + profile_.keys().remote_sync_lock[0].PGP + ".pgp";
  }

  // Signs out (the profile goes to rest) and types the credentials into the
  // account window's sign-in frame.
  bool SignedOutAndTyped() {
    if (uid().fauth()) {
      if (!uid().StartLogout()) return false;
      if (!Spin([&] { return uid().login_elevation_state.load() == 0 && !uid().fauth(); })) {
        return false;
      }
    }
    account_->ShowLogin();
    for (const auto& [field, text] :
         {std::pair{account_->LoginUsername, test::SignedInProfile::kUser},
          std::pair{account_->LoginPassword, test::SignedInProfile::kPassword}}) {
      field->Edit()->setFocus();
      field->SetText(QString());
      QTest::keyClicks(field->Edit(),
                       QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    }
    return true;
  }

  // The sign-in from the button to the painted contacts window.
  bool SignIn() {
    ui::TZEMButton* button = account_->LoginButton;
    const double start = Now(Clock::kWall);
    QTest::mouseClick(button, Qt::LeftButton, {},
                      QPoint(button->width() / 2, button->height() / 2));
    if (!Spin([&] { return uid().login_elevation_state.load() == 9; })) return false;
    store_times_.push_back(Now(Clock::kWall) - start);
    if (!Spin([&] { return !account_->isVisible(); })) return false;
    connect_.repaint();
    return true;
  }

  // The median time from the click until the store was signed in.
  double StoreSeconds() const { return Median(store_times_); }

  size_t Listed() const {
    return connect_.ContactsExplorer != nullptr ? connect_.ContactsExplorer->VisualItems().size()
                                                : 0;
  }

 private:
  ui::QtMainThread main_thread_;
  platform::ScopedMainThread installed_;
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kLocalSignIn, 2};
  windows::TConnectForm connect_;
  std::unique_ptr<windows::TUIDForm> account_;
  fileops::TZEMSharedContent shared_;
  std::vector<double> store_times_;
};

void BM_ContactsSignInToPaintedWindow(benchmark::State& state) {
  Application();
  ui::FrameworkModule framework;
  SignInStage stage;
  // The first sign-out puts the 1,000 contacts at rest; one untimed sign-in
  // follows.
  if (!stage.SignedOutAndTyped() || !stage.SignIn()) {
    state.SkipWithError("the sign-in did not complete");
    return;
  }
  const std::string gnupg = (stage.profile().home().parent_path() / "gnupg").string();
  fsys::create_directories(gnupg);
  fsys::permissions(gnupg, fsys::perms::owner_all);
  const std::string plain = (stage.profile().home().parent_path() / "profile.plain").string();
  // The key goes to gpg in a file only this user reads.
  const fsys::path key_file = fsys::path(gnupg) / "profile.key";
  std::ofstream(key_file) << stage.profile().keys().remote_sync_lock[0].Key;
  fsys::permissions(key_file, fsys::perms::owner_read | fsys::perms::owner_write);
  const std::vector<std::string> gpg = {"gpg",
                                        "--homedir",
                                        gnupg,
                                        "--batch",
                                        "--yes",
                                        "--no-symkey-cache",
                                        "--pinentry-mode",
                                        "loopback",
                                        "--passphrase-file",
                                        key_file.string(),
                                        "--output",
                                        plain,
                                        "--decrypt",
                                        stage.AtRest()};
  // Whether the account window waits with the credentials typed.
  bool typed = stage.SignedOutAndTyped();
  if (!typed || RunQuiet(gpg) != 0) {
    state.SkipWithError("gpg could not decrypt the profile at rest");
    return;
  }
  bool failed = false;
  const AlternateTimes times = AlternateRounds(
      state,
      [&] {
        failed = failed || !stage.SignIn();
        typed = false;
      },
      [&] { failed = failed || RunQuiet(gpg) != 0; },
      [&] {
        if (!typed) typed = stage.SignedOutAndTyped();
        failed = failed || !typed;
      });
  RunQuiet({"gpgconf", "--homedir", gnupg, "--kill", "all"});
  if (failed) {
    state.SkipWithError("a sign-in or a decryption failed");
    return;
  }
  state.counters["store_signed_in_s"] = stage.StoreSeconds();
  state.counters["listed"] = static_cast<double>(stage.Listed());
  ReportRounds(state, times, "sign_in_ratio");
}

BENCHMARK(BM_ContactsStartToAccountWindow)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactsSignInToPaintedWindow)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taliq::bench
