// The contacts application as a user meets it, in one run:
//
// - Start: taliq-contacts from exec to its painted account window (signed
//   out, a fresh start in a home it has seen before), beside a plain Qt
//   Widgets program showing a window of the same size with two line edits
//   (two_line_edits_window). Both run offscreen, paint the window, take its
//   picture and say so on their standard output, then write the picture as
//   PNG and say that too. A time runs from the exec to the line; the
//   program's end after it is not timed. "start_ratio" is the reference's
//   time to its painted window over ours; the target is at most 2 times its
//   time, a ratio of at least 0.5. "picture_ratio" is the same up to the
//   written picture. With TALIQ_CONTACTS_BEFORE naming an earlier build of
//   taliq-contacts, each round starts it too ("before_s", and
//   "before_over_ours": above 1 this build starts faster); a build that
//   says "account window on" only after writing its picture is timed to
//   that line.
// - Sign-in: in process, the contacts window with the account window over
//   it and a profile at rest with 1,000 accepted contacts (and the
//   fixture's pending, declined and blocked ones), wired as the program
//   wires them; from the click on the sign-in button (the credentials typed
//   beforehand, untimed) until the contacts window lists the 1,000 contacts,
//   painted; beside `gpg --batch --decrypt` of the same profile message with
//   the same key. A sign-in lands on the last three days' history, as the
//   program's does, so the time runs on through the click on the left menu's
//   "All" link until the list of contacts is painted ("signed_in_painted_s"
//   is the part up to the painted window on the history, "listing_s" the
//   rest). "sign_in_ratio" is gpg's time over ours; the target is at most 2
//   times its time, a ratio of at least 0.5. The sign-in waits a fixed
//   255 ms once the store has authorised the account before it signs in:
//   "pause_s" is that wait, and "ours_without_pause_s" and
//   "sign_in_ratio_without_pause" show the rest of the time apart from it;
//   "authorised_s" is the part up to the authorisation and
//   "store_signed_in_s" up to the store's signed-in state.
//   "listed" is the number of contacts the contacts explorer holds at the
//   end.
//
// Each round runs the reference first, then ours (the earlier build of the
// start row before or after ours by turns); rows carry the load average.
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
#include "app/windows/call_window.h"
#include "app/windows/contacts_window.h"
#include "app/windows/suite_application_hooks.h"
#include "bench/alternate_rounds.h"
#include "bench/ratio.h"
#include "bench/run_quiet.h"
#include "foundation/application_table.h"
#include "fs/folders.h"
#include "identity/tuid.h"
#include "tests/support/build_paths.h"
#include "tests/support/signed_in_profile.h"
#include "tests/support/temp_home.h"
#include "tests/ui/widgets/image_store.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/module.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/notifications_manager.h"
#include "ui/widgets/sidebar_links.h"

extern char** environ;

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;

constexpr int kContacts = 1000;
// The store's wait between authorising an account and signing it in.
constexpr double kAuthorisedPauseSeconds = 0.255;

// Starts `program` and reads its standard output until a line holding each
// of `markers` has come, in order, then ends it; the seconds from the exec
// to each line, or an empty list when a line never came.
std::vector<double> TimeToLines(const std::string& program,
                                const std::vector<std::string>& markers) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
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
    return {};
  }
  std::vector<double> seconds;
  std::string text;
  size_t searched = 0;
  pollfd wait{out[0], POLLIN, 0};
  while (seconds.size() < markers.size()) {
    const size_t found = text.find(markers[seconds.size()], searched);
    if (found != std::string::npos) {
      seconds.push_back(Now(Clock::kWall) - start);
      searched = found;
      continue;
    }
    if (poll(&wait, 1, 60000) <= 0) break;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  if (seconds.size() < markers.size()) return {};
  return seconds;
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
  const std::vector<std::string> ours_lines = {"account window on", "account window picture"};
  const std::vector<std::string> reference_lines = {"painted", "saved"};
  const char* before_env = std::getenv("TALIQ_CONTACTS_BEFORE");
  const std::string before = before_env != nullptr ? before_env : "";
  // The first start makes the settings; the rounds time the starts after it.
  if (TimeToLines(::taliq::test::BuildPath(TALIQ_CONTACTS_BINARY), ours_lines).empty() ||
      (!before.empty() && TimeToLines(before, {"account window on"}).empty())) {
    unsetenv("TALIQ_ACCOUNT_GRAB");
    state.SkipWithError("taliq-contacts did not show its account window");
    return;
  }
  std::vector<double> ours_painted, ours_picture, reference_painted, reference_picture, ratios,
      picture_ratios, before_times;
  bool failed = false;
  size_t round = 0;
  for (auto _ : state) {
    const std::vector<double> reference =
        TimeToLines(::taliq::test::BuildPath(TALIQ_TWO_LINE_EDITS_WINDOW), reference_lines);
    std::vector<double> earlier;
    if (!before.empty() && round % 2 == 0) earlier = TimeToLines(before, {"account window on"});
    const std::vector<double> ours =
        TimeToLines(::taliq::test::BuildPath(TALIQ_CONTACTS_BINARY), ours_lines);
    if (!before.empty() && round % 2 == 1) earlier = TimeToLines(before, {"account window on"});
    ++round;
    if (reference.empty() || ours.empty() || (!before.empty() && earlier.empty())) {
      failed = true;
      break;
    }
    reference_painted.push_back(reference[0]);
    reference_picture.push_back(reference[1]);
    ours_painted.push_back(ours[0]);
    ours_picture.push_back(ours[1]);
    ratios.push_back(reference[0] / ours[0]);
    picture_ratios.push_back(reference[1] / ours[1]);
    if (!earlier.empty()) before_times.push_back(earlier[0]);
  }
  unsetenv("TALIQ_ACCOUNT_GRAB");
  if (failed) {
    state.SkipWithError("a program did not report its painted window");
    return;
  }
  AlternateTimes times{Median(ours_painted), Median(reference_painted), SummariseRounds(ratios)};
  ReportRounds(state, times, "start_ratio");
  state.counters["picture_ratio"] = SummariseRounds(picture_ratios).median;
  state.counters["ours_picture_s"] = Median(ours_picture);
  state.counters["reference_picture_s"] = Median(reference_picture);
  if (!before_times.empty()) {
    state.counters["before_s"] = Median(before_times);
    state.counters["before_over_ours"] = Median(before_times) / times.ours;
  }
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
// at rest, set up and wired as the program sets them up.
class SignInStage {
 public:
  SignInStage() : installed_(main_thread_) {
    ui::testing::OpenEmbeddedImageStore();
    CurrentApplicationID = 2;
    TargetApplicationID = 2;
    // The fixture's own contacts include a pending, a declined and a blocked
    // one, which the list of all contacts leaves out: kContacts accepted
    // ones are listed.
    int accepted = 0;
    for (const test::ProfileContact& contact : test::SignedInProfile::Contacts()) {
      if (contact.auth == 1) ++accepted;
    }
    for (int i = accepted; i < kContacts; ++i) {
      char pin[16];
      std::snprintf(pin, sizeof pin, "b%07d", i);
      uid().contact_add(pin, "Contact " + std::to_string(i), "A status line", 1, true);
    }
    ui::Windows().ConnectForm.Set(&connect_);
    ui::Windows().CallForm.Set(&call_);
    account_ = std::make_unique<windows::TUIDForm>(&uid(), true);
    ui::Windows().UIDForm.Set(account_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.Init(&connect_, {.store = &uid()});
    shared_.SetupUID();
    connect_.InitNotifications(shared_, {});
    windows::FillSessionHooks({.shared = &shared_,
                               .contacts = &connect_,
                               .call = &call_,
                               .main = &connect_,
                               .store = &uid()});
    uid().OnLogoutComplete = [this] {
      if (ui::TZEMNotificationsManager* footer = connect_.Notifications()) footer->Clear();
      if (connect_.LeftGlass != nullptr) connect_.LeftGlass->ForceHide();
    };
    shared_.AccountShowLogin = [this] { account_->ShowLogin(); };
    shared_.AccountChangeFrame = [this](const QString& frame) {
      account_->fCurrentFrame = account_->ChangeFrame(frame);
    };
    account_->ChainStoreEvents();
    connect_.Show();
  }
  ~SignInStage() {
    uid().OnLogoutComplete = nullptr;
    windows::EmptySessionHooks(shared_);
    shared_.AccountShowLogin = nullptr;
    shared_.AccountChangeFrame = nullptr;
    connect_.DoneNotifications(shared_);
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

  // The sign-in from the button to the painted contacts window on the
  // history, then the "All" link to the painted list of every contact.
  bool SignIn() {
    ui::TZEMButton* button = account_->LoginButton;
    const double start = Now(Clock::kWall);
    QTest::mouseClick(button, Qt::LeftButton, {},
                      QPoint(button->width() / 2, button->height() / 2));
    if (!Spin([&] { return uid().login_elevation_state.load() >= 7; })) return false;
    authorised_times_.push_back(Now(Clock::kWall) - start);
    if (!Spin([&] { return uid().login_elevation_state.load() == 9; })) return false;
    store_times_.push_back(Now(Clock::kWall) - start);
    if (!Spin([&] { return !account_->isVisible(); })) return false;
    connect_.repaint();
    const double painted = Now(Clock::kWall);
    painted_times_.push_back(painted - start);
    ui::T2DLink* all = shared_.LeftMenu().fContactsAll;
    if (all == nullptr) return false;
    const QPoint middle(all->width() / 2, all->height() / 2);
    QTest::mousePress(all, Qt::LeftButton, {}, middle);
    QTest::mouseRelease(all, Qt::LeftButton, {}, middle);
    if (!Spin([&] { return Listed() >= static_cast<size_t>(kContacts); })) return false;
    connect_.repaint();
    listing_times_.push_back(Now(Clock::kWall) - painted);
    return true;
  }

  // Medians of the parts of the sign-ins: from the click until the store had
  // authorised the account (keys, search and decryption), until it was
  // signed in, until the window on the history was painted, and from then
  // until the list was painted.
  double AuthorisedSeconds() const { return Median(authorised_times_); }
  double StoreSeconds() const { return Median(store_times_); }
  double PaintedSeconds() const { return Median(painted_times_); }
  double ListingSeconds() const { return Median(listing_times_); }

  size_t Listed() const {
    return connect_.ContactsExplorer != nullptr ? connect_.ContactsExplorer->VisualItems().size()
                                                : 0;
  }

 private:
  ui::QtMainThread main_thread_;
  platform::ScopedMainThread installed_;
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kLocalSignIn, 2};
  windows::TConnectForm connect_;
  windows::TCallForm call_;
  std::unique_ptr<windows::TUIDForm> account_;
  fileops::TZEMSharedContent shared_;
  std::vector<double> authorised_times_;
  std::vector<double> store_times_;
  std::vector<double> painted_times_;
  std::vector<double> listing_times_;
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
  // Each round's two times again, for the ratio without the fixed pause.
  double started = 0;
  std::vector<double> ours_times, reference_times;
  const AlternateTimes times = AlternateRounds(
      state,
      [&] {
        started = Now(Clock::kWall);
        failed = failed || !stage.SignIn();
        ours_times.push_back(Now(Clock::kWall) - started);
        typed = false;
      },
      [&] {
        started = Now(Clock::kWall);
        failed = failed || RunQuiet(gpg) != 0;
        reference_times.push_back(Now(Clock::kWall) - started);
      },
      [&] {
        if (!typed) typed = stage.SignedOutAndTyped();
        failed = failed || !typed;
      });
  RunQuiet({"gpgconf", "--homedir", gnupg, "--kill", "all"});
  if (failed) {
    state.SkipWithError("a sign-in or a decryption failed");
    return;
  }
  std::vector<double> without_pause, ratios_without_pause;
  for (size_t i = 0; i < ours_times.size() && i < reference_times.size(); ++i) {
    const double rest = ours_times[i] - kAuthorisedPauseSeconds;
    without_pause.push_back(rest);
    if (rest > 0) ratios_without_pause.push_back(reference_times[i] / rest);
  }
  state.counters["authorised_s"] = stage.AuthorisedSeconds();
  state.counters["store_signed_in_s"] = stage.StoreSeconds();
  state.counters["signed_in_painted_s"] = stage.PaintedSeconds();
  state.counters["listing_s"] = stage.ListingSeconds();
  state.counters["listed"] = static_cast<double>(stage.Listed());
  state.counters["pause_s"] = kAuthorisedPauseSeconds;
  state.counters["ours_without_pause_s"] = Median(without_pause);
  state.counters["sign_in_ratio_without_pause"] = SummariseRounds(ratios_without_pause).median;
  ReportRounds(state, times, "sign_in_ratio");
}

BENCHMARK(BM_ContactsStartToAccountWindow)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactsSignInToPaintedWindow)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taliq::bench
