// The wizard in process, offscreen, with the real engine against the local
// HTTPS server: an installation by clicks, a failed download and "Try
// Again", the silent update check with and without an update, and an
// uninstall. Page grabs go to the build folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "foundation/ini_file.h"
#include "tests/setup/wizard_fixture.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_frame.h"
#include "ui/framework/transformer.h"
#include "ui/framework/transformer_html_panel.h"

namespace taliq::setup::test {
namespace {

using taliq::test::ReadFile;
using taliq::test::WriteFile;

// Runs the setup program inside the test process and judges it by its pages, its exit code and the
// files it leaves in a temporary home. A test arranges that home, starts the local server where it
// needs one, and hands RunProgram a step callback, which a timer calls with the wizard until it
// returns true. InstallDriver is such a callback for a whole installation and keeps what it saw
// for checks after the run. FirstPaintWatch listens to paint events beside the steps. Environment,
// lock, message answerer and paint watch must be in place before RunProgram, which returns only
// when the program has ended.
std::string Installed(const fsys::path& ini_path, const std::string& key) {
  IniFile ini;
  ini.Load(ini_path.string());
  // A missing section gives "absent" rather than an empty text, so a test can tell no record from
  // a record without a version. With only [files] version=1.3.0 on disk, "files" gives "1.3.0" and
  // "contacts" gives "absent".
  return ini.SectionExists(key) ? ini.ReadString(key, "version") : "absent";
}

// Clicks through an installation: welcome, licence, install, thank-you.
class InstallDriver {
 public:
  // The prefix begins the name of each picture, so runs do not overwrite one another's: "install"
  // gives install_welcome.png, "try_again" gives try_again_welcome.png.
  explicit InstallDriver(std::string prefix) : prefix_(std::move(prefix)) {}

  // Takes at most one page's action per call and returns at once, leaving the event loop to do the
  // work between calls. True comes only after Finish on the thank-you page and stops the step
  // timer.
  bool operator()(TSetupForm& form) {
    // The handlers are wrapped once. A second pass would wrap the wrappers, and each step text
    // would be recorded twice.
    if (!wrapped_) {
      wrapped_ = true;
      Follow(form);
    }
    const QString page = form.PageOnScreen();
    // One entry per step, so a page that stays up is stored many times, and a step with no page
    // stores an empty name.
    pages_.push_back(page.toStdString());
    // The title is written anew at each step, so the last one seen on a page is the one kept.
    if (!page.isEmpty()) titles_[page.toStdString()] = form.windowTitle().toStdString();
    // The check has to come before the branches below, because the licence branch leaves the page
    // within this same step.
    if (page == "LicenseFrame" && !licence_checked_) {
      licence_checked_ = true;
      CheckLicenceShades(form);
    }
    // While the forward button is disabled no branch matches, and the next step looks again.
    if (page == "WelcomeFrame" && form.ForwardEnabled()) {
      Grab(form, prefix_ + "_welcome");
      form.OnNavigationRightClick();
    } else if (page == "LicenseFrame") {
      EXPECT_FALSE(form.ForwardEnabled());
      Grab(form, prefix_ + "_licence");
      form.LicenseStepCheckBox()->SetChecked(true);
      // The change handler is called by hand after the state is set, as Tick does. The forward
      // button must follow at once, without a turn of the event loop.
      form.LicenseStepCheckBox()->OnChange(form.LicenseStepCheckBox());
      EXPECT_TRUE(form.ForwardEnabled());
      form.OnNavigationRightClick();
    } else if (page == "InstallFrame" && !install_grabbed_) {
      // The install page lasts over many steps; the flag keeps it to one picture.
      install_grabbed_ = true;
      Grab(form, prefix_ + "_install");
    } else if (page == "NetworkErrorFrame" && on_network_error) {
      Grab(form, prefix_ + "_network_error");
      // The picture is taken first because the callback may leave the page. The callback is
      // cleared only after it has returned, so it is not destroyed while running. It answers one
      // error page; a second would get no click and run into the fixture's time limit.
      on_network_error(form);
      on_network_error = nullptr;
    } else if (page == "ThankYouFrame") {
      Grab(form, prefix_ + "_thank_you");
      // The label and the bar are copied before ThankYouFinish, since the test looks at them only
      // after the program has ended.
      status_at_end_ = form.InstallerStepStatus()->GetText().toStdString();
      bar_full_ = form.ProgressValue() == form.ProgressMax();
      form.ThankYouFinish();
      return true;
    }
    return false;
  }

  std::string Title(const std::string& page) const {
    // A page that never came up gives a text no real title matches, so the failed comparison
    // itself tells why.
    auto it = titles_.find(page);
    return it == titles_.end() ? "(page not seen)" : it->second;
  }

  bool Saw(const std::string& page) const {
    // Knows only the pages that were up at the moment of a step; one shown and left between two
    // steps is missed.
    return std::find(pages_.begin(), pages_.end(), page) != pages_.end();
  }

  // Optional: while it is empty, the driver leaves a network error page alone.
  std::function<void(TSetupForm&)> on_network_error;
  // Stays empty when the run never reaches the thank-you page.
  std::string status_at_end_;
  bool bar_full_ = false;
  // Whether the counted bytes had filled the bar when registering began.
  bool bar_full_before_register_ = false;
  // Every step text the run showed.
  std::vector<std::string> steps_;

 private:
  // Records the step texts and the bar as the engine's events reach the
  // wizard.
  void Follow(TSetupForm& form) {
    // The engine must exist and already hold the wizard's handlers at the first step: the wrappers
    // keep the handlers found here, and one assigned later would replace its wrapper.
    TTaliqUpdate& engine = *UpdateEngine;
    // Makes a wrapper around the handler it is given. The inner handler runs first, so the label
    // is read with the text for this event and not the one before.
    const auto step = [this, &form](TTaliqUpdate::TNotifyEvent inner) {
      return [this, &form, inner](TTaliqUpdate& sender) {
        inner(sender);
        steps_.push_back(form.InstallerStepStatus()->GetText().toStdString());
      };
    };
    engine.OnDownloadProgress = step(engine.OnDownloadProgress);
    engine.OnInstallProgress = step(engine.OnInstallProgress);
    // Here the bar is read before the inner handler runs, so that nothing the handler does to it
    // can count.
    engine.OnRegister = [this, &form, inner = engine.OnRegister](TTaliqUpdate& sender) {
      // An unset range would compare 0 with 0 and pass for a full bar, hence the check that the
      // maximum is above zero.
      bar_full_before_register_ = form.ProgressMax() > 0 && form.ProgressValue() == form.ProgressMax();
      inner(sender);
    };
  }

  // The licence's first line starts below the white box's top shade, and
  // scrolled to the end its last line stops above the bottom shade; the
  // shades lie over the text, not under it.
  static void CheckLicenceShades(TSetupForm& form) {
    ui::THtPanel* panel = form.LicenseHTMLLayout();
    const int shade = form.LicenseWhiteBox()->VertShadesHeight();
    // With a shade of height 0 the two distance checks below would hold trivially. A failed ASSERT
    // leaves only this function; the driver goes on with its clicks.
    ASSERT_GT(shade, 0);
    // Qt keeps a widget's children in stacking order, a later child lying over an earlier one, so
    // positions in this list tell what covers what.
    const QObjectList stack = form.LicenseWhiteBox()->Vertical()->children();
    // Finds the first shades object, which is the lowest in the stack; when that one lies over the
    // panel, later ones do too.
    const auto shades = std::find_if(stack.begin(), stack.end(), [](const QObject* child) {
      return qobject_cast<const ui::TTransformerShades*>(child) != nullptr;
    });
    ASSERT_NE(shades, stack.end());
    EXPECT_GT(shades - stack.begin(), stack.indexOf(panel));
    QTextDocument* document = panel->document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    panel->DocumentHeight();
    EXPECT_EQ(panel->OffsetY(), 0);
    // At offset 0 the document's coordinates are the viewport's, so the first block's top compares
    // directly with the shade's height.
    EXPECT_GE(layout->blockBoundingRect(document->begin()).top(), shade);
    // Asks for an offset of 1073741824, far past the end, and reads back through OffsetY where the
    // panel really stopped.
    panel->SetOffsetY(1 << 30);
    const double last_bottom = layout->blockBoundingRect(document->lastBlock()).bottom();
    // Taking the offset away turns a document position into a viewport one. With a bottom of 1000,
    // an offset of 720, a viewport of 300 and a shade of 20, the line ends at 280, just at the
    // limit.
    EXPECT_LE(last_bottom - panel->OffsetY(), panel->viewport()->height() - shade);
    // Back to the top, so that the licence picture taken next shows the beginning of the text.
    panel->SetOffsetY(0);
  }

  std::map<std::string, std::string> titles_;
  bool licence_checked_ = false;
  bool wrapped_ = false;
  std::string prefix_;
  std::vector<std::string> pages_;
  bool install_grabbed_ = false;
};

TEST_F(WizardTest, InstallationByClicks) {
  // Must be set before PublishSuite, which reads the flag while it writes the bundle's script into
  // the package.
  real_files_ = true;
  PublishSuite();
  Serve();
  WriteFile(DataFolder() / "sync/keep.txt", "mine");
  InstallDriver driver("install");
  // std::ref is needed because std::function copies what it is given; without it the records would
  // go into a copy and this driver would stay empty.
  EXPECT_EQ(RunProgram({}, std::ref(driver)), kExitOrderly);

  EXPECT_TRUE(driver.Saw("InstallFrame"));
  EXPECT_EQ(driver.status_at_end_, "Registering components...");
  EXPECT_TRUE(driver.bar_full_);
  EXPECT_TRUE(driver.bar_full_before_register_);
  // Two packages (the updater and the files application): steps 1-2 load,
  // 3-4 unpack, each ends at 100% and none passes it.
  ASSERT_FALSE(driver.steps_.empty());
  for (const std::string& text : driver.steps_) {
    // The last parenthesis opens the percentage, and stoi stops at the percent sign: "(100%)"
    // gives 100. A text without one ends the test here instead of reading from a wrong place.
    const size_t open = text.rfind('(');
    ASSERT_NE(open, std::string::npos) << text;
    EXPECT_LE(std::stoi(text.substr(open + 1)), 100) << text;
  }
  // Compares whole texts, so the two checks below need an event at exactly 100%; a step that
  // stopped at 99% fails them.
  const auto shown = [&](const std::string& text) {
    return std::find(driver.steps_.begin(), driver.steps_.end(), text) != driver.steps_.end();
  };
  EXPECT_TRUE(shown("Step 2 of 5: Downloading <b>Taliq</b> files (100%)"));
  EXPECT_TRUE(shown("Step 4 of 5: Installing <b>Taliq</b> files (100%)"));
  // The window's title follows the page's caption.
  EXPECT_EQ(driver.Title("WelcomeFrame"), "Welcome to Taliq Files");
  EXPECT_EQ(driver.Title("LicenseFrame"), "License Agreement");
  EXPECT_EQ(driver.Title("InstallFrame"), "Installing Taliq Files");
  EXPECT_EQ(driver.Title("ThankYouFrame"), "Installation Complete");
  const fsys::path bundle = Desktop() / "Taliq Files.app/Contents/MacOS/Files";
  EXPECT_TRUE(fsys::exists(bundle));
  EXPECT_TRUE(fsys::exists(DataFolder() / "update.app/Contents/MacOS/Setup"));
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "files"), "1.3.0");
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "update"), "1.3.0");
  // This has to be checked before ReleaseLaunched, as the launched program is still held back and
  // cannot yet have written a store of its own into this folder.
  EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/resources.bin"));
  EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/update.xml"));
  EXPECT_EQ(ReadFile(DataFolder() / "sync/keep.txt"), "mine");
  // Finish with the launch box ticked starts the installed file application,
  // which shows its window at the home folder.
  ReleaseLaunched();
  const QString grab = QString::fromStdString((home() / "files-window.png").string());
  QImage window;
  // Waits up to 600 times 50 ms, 30 seconds. A picture still being written fails to load and
  // leaves the image null, so the loop tries again.
  for (int i = 0; i < 600 && window.isNull(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fsys::exists(grab.toStdString())) window.load(grab);
  }
  EXPECT_EQ(window.size(), QSize(800, 600));
  // The bundle's script writes its own process id first and later replaces itself by exec, which
  // keeps the id, so this is the id of taliq-files itself.
  const pid_t files = static_cast<pid_t>(std::stol(ReadFile(home() / "files.pid")));
  // Guards the signal: kill with 0 would reach the test's own process group, 1 is the system's
  // first process, and a negative number names a group.
  ASSERT_GT(files, 1);
  ASSERT_EQ(::kill(files, SIGTERM), 0);
  // Signal 0 delivers nothing and only asks whether the process exists. The loop allows 300 times
  // 100 ms, 30 seconds, for it to end.
  for (int i = 0; i < 300 && ::kill(files, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(::kill(files, 0), 0) << "taliq-files ends on SIGTERM";
}

// The demo's other application: "+app:2" installs the contacts application,
// and Finish opens the real taliq-contacts, which asks for a sign-in.
TEST_F(WizardTest, InstallsAndOpensTheContactsApplication) {
  real_contacts_ = true;
  // Only the updater and the contacts application are offered, so a run that ignored "+app:2"
  // would find no files package to install.
  Publish({0, 2}, "1.3.0");
  Serve();
  InstallDriver driver("install_contacts");
  EXPECT_EQ(RunProgram({"+app:2"}, std::ref(driver)), kExitOrderly);

  EXPECT_EQ(driver.Title("WelcomeFrame"), "Welcome to Taliq Contacts");
  EXPECT_EQ(driver.Title("InstallFrame"), "Installing Taliq Contacts");
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Contacts.app/Contents/MacOS/Contacts"));
  EXPECT_FALSE(fsys::exists(Desktop() / "Taliq Files.app"));
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "contacts"), "1.3.0");
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "files"), "absent");
  EXPECT_FALSE(fsys::exists(DataFolder() / "transactions/resources.bin"));

  ReleaseLaunched();
  const QString grab = QString::fromStdString((home() / "account-window.png").string());
  QImage window;
  for (int i = 0; i < 600 && window.isNull(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fsys::exists(grab.toStdString())) window.load(grab);
  }
  EXPECT_EQ(window.size(), QSize(880, 585)) << "the account window over the contacts window";
  const pid_t contacts = static_cast<pid_t>(std::stol(ReadFile(home() / "contacts.pid")));
  ASSERT_GT(contacts, 1);
  ASSERT_EQ(::kill(contacts, SIGTERM), 0);
  for (int i = 0; i < 300 && ::kill(contacts, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(::kill(contacts, 0), 0) << "taliq-contacts ends on SIGTERM";
}

TEST_F(WizardTest, FailedDownloadShowsTheNetworkErrorAndTryAgainRecovers) {
  PublishSuite();
  // The 404 answers cover only /software/updates/, where the packages lie. The catalogue at
  // /software/update.xml is outside it, so the wizard gets as far as downloading.
  Serve("status:404");
  InstallDriver driver("try_again");
  driver.on_network_error = [this](TSetupForm& form) {
    EXPECT_EQ(form.Caption(), "<b>Problem</b> with Network");
    // The server has to recover before the retry; otherwise the second attempt would meet the same
    // 404, with the driver's callback already used up.
    server_.SetMode("normal");
    form.TryAgainAction();
  };
  EXPECT_EQ(RunProgram({}, std::ref(driver)), kExitOrderly);
  EXPECT_TRUE(driver.Saw("NetworkErrorFrame"));
  // The driver clears the callback after calling it, so an empty one proves that the retry was
  // made.
  EXPECT_FALSE(driver.on_network_error);
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Files.app/Contents/MacOS/Files"));
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "files"), "1.3.0");
}

// Watches the wizard's paints: whether any came, and whether the welcome page's picture had
// its frame at the first one.
class FirstPaintWatch : public QObject {
 public:
  // A filter on the application object sees the events of its widgets before they do. The watch
  // must therefore be made before the program runs, or the first paint could slip by.
  FirstPaintWatch() { qApp->installEventFilter(this); }
  // The fixture never destroys the application, so it outlives each watch, and the filter is taken
  // off here.
  ~FirstPaintWatch() override { qApp->removeEventFilter(this); }
  FirstPaintWatch(const FirstPaintWatch&) = delete;
  FirstPaintWatch& operator=(const FirstPaintWatch&) = delete;

  bool painted() const { return painted_; }
  // Also false when nothing was painted at all, so it says something only together with painted().
  bool picture_at_first_paint() const { return picture_; }

 protected:
  // Only looks on: it returns false on each path, so the event still reaches its widget.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Paint || painted_ || widget == nullptr) return false;
    // window() climbs to the top-level window, so a paint of any widget inside the wizard counts,
    // while another window such as a message box does not.
    auto* form = qobject_cast<TSetupForm*>(widget->window());
    if (form == nullptr) return false;
    // Set before the picture is looked for, so later paints are ignored and a picture that arrives
    // late cannot change the answer.
    painted_ = true;
    // Searches the welcome page at any depth. The 256 by 256 size singles out the picture, and a
    // null bitmap means that it has not been loaded yet.
    for (auto* image : form->Frame("WelcomeFrame")->findChildren<ui::TImage2D*>()) {
      if (image->size() == QSize(256, 256) && !image->Bitmap().isNull()) picture_ = true;
    }
    return false;
  }

 private:
  bool painted_ = false;
  bool picture_ = false;
};

// The first page never paints before its picture, which comes from the image store that the
// start writes while the window is being made.
TEST_F(WizardTest, TheFirstPaintShowsTheWelcomePicture) {
  unsetenv("TALIQ_UPDATE_HOST");
  FirstPaintWatch watch;
  EXPECT_EQ(RunProgram({}, [&](TSetupForm&) {
              // Steps may come before the window has painted; returning false keeps them coming
              // until it has.
              if (!watch.painted()) return false;
              EndProgram();
              return true;
            }),
            kExitOrderly);
  EXPECT_TRUE(watch.painted());
  EXPECT_TRUE(watch.picture_at_first_paint());
}

// The start wait lets the program that started this one end first: the settings file they share
// and the image store stay untouched until it is over, and the welcome picture, decoded from the
// program's own copy of the store meanwhile, is there at the first paint.
TEST_F(WizardTest, TheSharedFilesWaitForTheStartWait) {
  unsetenv("TALIQ_UPDATE_HOST");
  const auto touched = [&] {
    std::vector<std::string> names;
    for (const char* folder : {"cache", "transactions"}) {
      std::error_code absent;
      // With an error code given, a folder that does not exist yields an empty listing instead of
      // an exception, so it counts as untouched.
      for (const auto& entry : fsys::directory_iterator(DataFolder() / folder, absent)) {
        const std::string name = entry.path().filename().string();
        // The store's copy is made under a name of its own during the wait.
        if (name.ends_with(".vfs") || name == "resources.bin") names.push_back(name);
      }
    }
    return names;
  };
  // Counts the calls of the wait, because the check inside it would prove nothing if the program
  // never called it.
  int waits = 0;
  FirstPaintWatch watch;
  EXPECT_EQ(RunProgram(
                {"+app:5"},
                [&](TSetupForm&) {
                  if (!watch.painted()) return false;
                  EndProgram();
                  return true;
                },
                [&](std::chrono::microseconds) {
                  // The duration is ignored and the call returns at once, so the test does not
                  // spend the real waiting time.
                  ++waits;
                  EXPECT_EQ(touched(), std::vector<std::string>());
                }),
            kExitOrderly);
  EXPECT_EQ(waits, 1);
  // The same listing finds two files after the run, which shows that the empty one during the wait
  // came from looking in the right folders.
  EXPECT_EQ(touched().size(), 2u);
  EXPECT_TRUE(watch.picture_at_first_paint());
}

// A store that cannot be written (a folder in its place) ends the program as a failed start
// does: no window ever paints, and no part of the store stays behind.
TEST_F(WizardTest, AStoreThatCannotBeWrittenEndsWithoutAWindow) {
  unsetenv("TALIQ_UPDATE_HOST");
  const fsys::path transactions = DataFolder() / "transactions";
  // The folder is not empty, so neither a plain remove nor a rename of a file onto it can clear
  // the way.
  fsys::create_directories(transactions / "resources.bin/folder");
  FirstPaintWatch watch;
  // The step never asks for an end, so the program has to stop by itself, with the exit code of a
  // failed start.
  EXPECT_EQ(RunProgram({}, [](TSetupForm&) { return false; }), kExitRuntimeFailure);
  EXPECT_FALSE(watch.painted());
  for (const auto& entry : fsys::directory_iterator(transactions)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

TEST_F(WizardTest, NoServerLeadsToTheNoInternetPage) {
  // Without a host in the environment there is no server to reach, and going on from the welcome
  // page must end on the no-internet page.
  unsetenv("TALIQ_UPDATE_HOST");
  bool saw = false;
  EXPECT_EQ(RunProgram({}, [&](TSetupForm& form) {
              if (form.PageOnScreen() == "WelcomeFrame" && form.ForwardEnabled()) {
                form.OnNavigationRightClick();
              } else if (form.PageOnScreen() == "NoInternetFrame") {
                saw = true;
                Grab(form, "no_internet");
                // The thank-you page is never reached here, so the test ends the program itself.
                EndProgram();
                return true;
              }
              return false;
            }),
            kExitOrderly);
  EXPECT_TRUE(saw);
}

// A repair run of the files application turned into a repair of the whole
// suite: the update page lists the updater, the libraries and the two
// installed applications.
TEST_F(WizardTest, RepairListLeavesAnUntickedApplicationOut) {
  WriteFile(DataFolder() / "version.ini",
            "[setup]\nid=0\nversion=1.3.0\n[libraries]\nid=100\nversion=1.3.0\n"
            "[contacts]\nid=2\nversion=1.3.0\n[files]\nid=5\nversion=1.3.0\n");
  // The catalogue offers the very version that is installed, so the applications are listed for
  // repair and not because something newer exists.
  Publish({0, 100, 2, 5}, "1.3.0");
  Serve();
  bool repair_started = false;
  bool listed = false;
  std::string install_caption;
  EXPECT_EQ(
      RunProgram({"+repair:5"},
                 [&](TSetupForm& form) {
                   const QString page = form.PageOnScreen();
                   // The welcome page is met twice: the first time starts the repair of the suite,
                   // and with the flag set the next step there goes forward.
                   if (page == "WelcomeFrame" && form.ForwardEnabled() && !repair_started) {
                     repair_started = true;
                     form.RepairRun();
                   } else if (page == "WelcomeFrame" && form.ForwardEnabled()) {
                     form.OnNavigationRightClick();
                   } else if (page == "UpdateFrame" && !listed) {
                     listed = true;
                     const std::vector<TUpdateElement>& rows = form.UpdateElements();
                     EXPECT_EQ(rows.size(), 4u);
                     // The step must return a bool, which rules out ASSERT here. Leaving early
                     // avoids indexing missing rows; the run then ends at the fixture's time
                     // limit.
                     if (rows.size() != 4u) return false;
                     std::vector<int> ids;
                     for (const TUpdateElement& row : rows) ids.push_back(row.ID);
                     EXPECT_EQ(ids, (std::vector<int>{0, 100, 2, 5}));
                     // The updater and the libraries show a status label. The updater's row has no
                     // check box, so a user cannot leave it out.
                     EXPECT_NE(rows[0].UpdateStatusLabel, nullptr);
                     EXPECT_NE(rows[1].UpdateStatusLabel, nullptr);
                     EXPECT_EQ(rows[0].UpdateCheckBox, nullptr);
                     if (rows[2].UpdateCheckBox == nullptr || rows[3].UpdateCheckBox == nullptr) {
                       ADD_FAILURE() << "application rows without check boxes";
                       return false;
                     }
                     EXPECT_TRUE(rows[2].UpdateCheckBox->GetText().contains("Repair"));
                     // The first row's notes are shown.
                     EXPECT_TRUE(form.NotesHTMLLayout()->toPlainText().contains("update notes"));
                     // Four rows do not fit the list: the bar scrolls them.
                     EXPECT_TRUE(form.UpdatesScrollBar()->Scrollable());
                     // 32 pixels for each of the four rows and one more make 129.
                     EXPECT_EQ(form.UpdatesScrollBar()->Max(), 1 + 4 * 32);
                     // One wheel notch down scrolls by 8. The first row then lies at 0 - 8 = -8
                     // and the second at 32 - 8 = 24; scrolled back, the first rests at 1.
                     form.InternalMouseWheel(-120);
                     EXPECT_EQ(form.UpdatesScrollBar()->Offset(), 8);
                     EXPECT_EQ(rows[0].UpdateFrame->y(), -8);
                     EXPECT_EQ(rows[1].UpdateFrame->y(), 24);
                     form.InternalMouseWheel(120);
                     EXPECT_EQ(rows[0].UpdateFrame->y(), 1);
                     // Clicking the row itself, not its box, brings up that application's notes.
                     rows[3].UpdateFrame->OnClick(rows[3].UpdateFrame);
                     EXPECT_TRUE(form.NotesHTMLLayout()->toPlainText().contains("files notes"));
                     Grab(form, "repair_update_list");

                     // Ticks the files row first, so that unticking contacts next leaves exactly
                     // one application chosen, which is enough to go on.
                     Tick(rows[3].UpdateCheckBox);
                     rows[2].UpdateCheckBox->SetChecked(false);
                     rows[2].UpdateCheckBox->OnChange(rows[2].UpdateCheckBox);
                     EXPECT_TRUE(form.ForwardEnabled());
                     rows[3].UpdateCheckBox->SetChecked(false);
                     rows[3].UpdateCheckBox->OnChange(rows[3].UpdateCheckBox);
                     // With both applications unticked there is nothing to go on with, although
                     // the updater and the libraries are still listed.
                     EXPECT_FALSE(form.ForwardEnabled());
                     Tick(rows[3].UpdateCheckBox);
                     EXPECT_TRUE(form.ForwardEnabled());
                     form.OnNavigationRightClick();
                   } else if (page == "InstallFrame" && install_caption.empty()) {
                     install_caption = form.Caption().toStdString();
                   } else if (page == "ThankYouFrame") {
                     // Launching is switched off, so that Finish starts no program that would
                     // outlive the test.
                     form.ThankYouLaunchCheckBox()->SetChecked(false);
                     form.ThankYouFinish();
                     return true;
                   }
                   return false;
                 }),
      kExitOrderly);
  EXPECT_TRUE(listed);
  EXPECT_EQ(install_caption, "<b>Updating Taliq</b> Software");
  // The files application was repaired; the unticked contacts package was
  // never unpacked.
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Files.app/Contents/MacOS/Files"));
  EXPECT_FALSE(fsys::exists(Desktop() / "Taliq Contacts.app"));
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "contacts"), "1.3.0");
}

// Adds the state a silent launch starts from: a record of what is installed and a catalogue
// already on disk, so that the check itself needs no server.
class SilentUpdateTest : public WizardTest {
 protected:
  // Files 1.2.0 and the updater are installed; the catalogue of the silent
  // launch lies in the transactions folder.
  std::vector<std::string> Prepare(const std::string& installed_version) {
    // The files version decides the outcome against the published 1.3.0: "1.2.0" leaves an update
    // to install, "1.3.0" leaves nothing to do. The updater is current in both cases.
    WriteFile(DataFolder() / "version.ini",
              "[setup]\nid=0\nversion=1.3.0\n[files]\nid=5\nversion=" + installed_version + "\n");
    PublishSuite("1.3.0");
    fsys::create_directories(DataFolder() / "transactions");
    // PublishSuite has to have written the catalogue, and the folder has to exist, before this
    // copy; copy_file throws if either is missing.
    fsys::copy_file(Served() / "software/update.xml", DataFolder() / "transactions/update.xml");
    // The closing slash is added by hand because the program's folder strings carry one and file
    // names are appended to them directly.
    return SilentUpdateArguments(5, (DataFolder() / "transactions").string() + "/");
  }
};

TEST_F(SilentUpdateTest, AnUpdateMakesTheWindowVisibleOnTheInstallPage) {
  const std::vector<std::string> arguments = Prepare("1.2.0");
  Serve();
  bool first_visible_on_install = false;
  bool checked_first = false;
  EXPECT_EQ(RunProgram(arguments,
                       [&](TSetupForm& form) {
                         // Looks only at the first step that finds the window visible; pages
                         // passed while it was still hidden do not count.
                         if (!checked_first && form.isVisible()) {
                           checked_first = true;
                           first_visible_on_install = form.PageOnScreen() == "InstallFrame";
                         }
                         // A popup's title stays the product's on every page.
                         if (form.isVisible()) {
                           EXPECT_EQ(form.windowTitle(), "Taliq Update")
                               << form.PageOnScreen().toStdString();
                         }
                         if (form.PageOnScreen() == "ThankYouFrame") {
                           Grab(form, "silent_update_thank_you");
                           form.ThankYouLaunchCheckBox()->SetChecked(false);
                           form.ThankYouFinish();
                           return true;
                         }
                         return false;
                       }),
            kExitOrderly);
  EXPECT_TRUE(first_visible_on_install);
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "files"), "1.3.0");
  // The published bundle's script writes this file when it runs, so its absence shows that the
  // unticked box kept Finish from launching it.
  EXPECT_FALSE(fsys::exists(home() / "launched"));
}

TEST_F(SilentUpdateTest, NothingNewerEndsWithoutAWindow) {
  const std::vector<std::string> arguments = Prepare("1.3.0");
  Serve();
  EXPECT_EQ(RunProgram(arguments, [](TSetupForm&) { return false; }), kExitOrderly);
  // The fixture sets this at any step that finds the window visible, so it covers the whole run
  // and not just its end.
  EXPECT_FALSE(ever_visible_);
  // The answer came from the catalogue on disk alone, without a single request to the server.
  EXPECT_EQ(server_.RequestCount(), 0);
}

// A silent update that finds another program holding the run lock has nobody to tell: it ends
// by itself, showing no message, and installs nothing.
TEST_F(SilentUpdateTest, ARunHeldByAnotherProgramEndsWithoutAMessage) {
  const std::vector<std::string> arguments = Prepare("1.2.0");
  Serve();
  // flock keeps separately opened descriptors apart even within one process, so the test can play
  // the other program. The lock lasts until the descriptor closes at the end of the test.
  const platform::UniqueFd lock = HoldRunLock();
  std::vector<std::string> messages;
  // Should a message appear after all, it is answered and recorded instead of blocking the run.
  // The list is declared before the timer because the timer's handler writes to it and must be
  // gone first.
  const std::unique_ptr<QTimer> answer = AnswerBoxes(messages);
  EXPECT_EQ(RunProgram(arguments, [](TSetupForm&) { return false; }), kExitOrderly);
  EXPECT_EQ(messages, std::vector<std::string>{}) << "a silent run waited for a click";
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "files"), "1.2.0");
}

TEST_F(WizardTest, UninstallRemovesTheBundleAndTheRecordButKeepsUserFolders) {
  WriteFile(Desktop() / "Taliq Files.app/Contents/MacOS/Files", "#!/bin/sh\n");
  // The files application is the only one on record, so its removal takes the updater and the
  // record with it.
  WriteFile(DataFolder() / "version.ini", "[files]\nid=5\nversion=1.3.0\n");
  WriteFile(DataFolder() / "update.app/Contents/MacOS/Setup", "#!/bin/sh\n");
  WriteFile(DataFolder() / "sync/keep.txt", "mine");
  bool thank_you_without_boxes = false;
  EXPECT_EQ(RunProgram({"+uninstall:5"},
                       [&](TSetupForm& form) {
                         const QString page = form.PageOnScreen();
                         // In an uninstall the forward button stays disabled until the box is
                         // ticked, so this branch matches only before the tick and runs once.
                         if (page == "WelcomeFrame" && !form.ForwardEnabled()) {
                           Grab(form, "uninstall_welcome");
                           Tick(form.WelcomeUninstallCheckBox());
                           EXPECT_TRUE(form.ForwardEnabled());
                           form.OnNavigationRightClick();
                         } else if (page == "ThankYouFrame") {
                           Grab(form, "uninstall_thank_you");
                           // Read before Finish, while the page and its boxes still exist.
                           thank_you_without_boxes = !form.ThankYouLaunchCheckBox()->Visible() &&
                                                     !form.ThankYouFirewallCheckBox()->Visible();
                           form.ThankYouFinish();
                           return true;
                         }
                         return false;
                       }),
            kExitOrderly);
  EXPECT_TRUE(thank_you_without_boxes);
  EXPECT_FALSE(fsys::exists(Desktop() / "Taliq Files.app"));
  EXPECT_FALSE(fsys::exists(DataFolder() / "version.ini"));
  EXPECT_FALSE(fsys::exists(DataFolder() / "update.app"));
  EXPECT_EQ(ReadFile(DataFolder() / "sync/keep.txt"), "mine");
  EXPECT_TRUE(fsys::exists(DataFolder() / "cache"));
}

// The keys of a launcher's "[Desktop Entry]" group; a line outside a
// "key=value" or group form is kept under "?".
std::map<std::string, std::string> DesktopEntry(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string group;
  for (std::string line; std::getline(in, line);) {
    // Blank lines are dropped first, which also makes the calls of front() here and below valid.
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      group = line;
      continue;
    }
    const size_t equals = line.find('=');
    // A line before the first group header, or a key inside another group, also counts as
    // unexpected here.
    if (group != "[Desktop Entry]" || equals == std::string::npos) {
      keys["?"] += line;
      continue;
    }
    // Splits at the first equals sign, so a value may hold more of them: "Exec=a=b" gives the key
    // "Exec" with "a=b". A repeated key keeps its last value.
    keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

// The wizard's install writes a launcher beside the bundle on the Desktop
// that starts the installed program and shows its icon; the uninstall
// removes it, and a launcher that is not the suite's stays.
TEST_F(WizardTest, InstallAndUninstallKeepALauncherBesideTheBundle) {
  PublishSuite();
  Serve();
  InstallDriver driver("launcher");
  EXPECT_EQ(RunProgram({}, std::ref(driver)), kExitOrderly);
  const fsys::path launcher = Desktop() / "Taliq Files.desktop";
  ASSERT_TRUE(fsys::is_regular_file(launcher));
  const std::map<std::string, std::string> keys = DesktopEntry(ReadFile(launcher));
  // The message is built only when the check fails, that is when the "?" key exists, so at() does
  // not throw on a good launcher.
  EXPECT_EQ(keys.count("?"), 0u) << keys.at("?");
  EXPECT_EQ(keys.at("Type"), "Application");
  EXPECT_EQ(keys.at("Name"), "Taliq Files");
  EXPECT_EQ(keys.at("X-Taliq-Application"), "files");
  const fsys::path executable = Desktop() / "Taliq Files.app/Contents/MacOS/Files";
  // The path holds a space ("Taliq Files.app"), so without the quotes the command would be split
  // into two words.
  EXPECT_EQ(keys.at("Exec"), "\"" + executable.string() + "\"");
  EXPECT_EQ(::access(executable.c_str(), X_OK), 0);
  const fsys::path icon = keys.at("Icon");
  ASSERT_TRUE(fsys::is_regular_file(icon));
  QImage picture;
  EXPECT_TRUE(picture.load(QString::fromStdString(icon.string()), "PNG"));
  EXPECT_EQ(picture.size(), QSize(128, 128));
  EXPECT_EQ(fsys::status(launcher).permissions() & fsys::perms::owner_exec, fsys::perms::owner_exec);
  // The freedesktop validator, where the machine has it.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    // The single quotes keep the launcher's path, which contains a space, as one argument for the
    // shell.
    const std::string command = "desktop-file-validate '" + launcher.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  } else {
    std::printf("note: desktop-file-validate is not installed; the entry was checked here\n");
  }

  // Named as the suite's own launcher would be, but without the X-Taliq-Application key that the
  // installed one carries, so a matching name alone must not get it removed.
  WriteFile(Desktop() / "Taliq Contacts.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
  EXPECT_EQ(UninstallFiles(), kExitOrderly);
  EXPECT_FALSE(fsys::exists(Desktop() / "Taliq Files.app"));
  EXPECT_FALSE(fsys::exists(launcher));
  EXPECT_FALSE(fsys::exists(icon));
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Contacts.desktop"));
}

// A record that cannot be read (a NUL byte) stops the uninstall before anything is removed:
// the two error boxes report it, and the bundle and the record both stay.
TEST_F(WizardTest, UninstallWithAnUnreadableRecordRemovesNothing) {
  WriteFile(Desktop() / "Taliq Files.app/Contents/MacOS/Files", "#!/bin/sh\n");
  // The length is given because a string made from the pointer alone would end at the first zero
  // byte. The 29 characters are 27 of text, the zero written out and the literal's own closing
  // zero.
  const std::string record = std::string("[files]\nid=5\nversion=1.3.0\n\0", 29);
  WriteFile(DataFolder() / "version.ini", record);
  std::vector<std::string> reports;
  const std::unique_ptr<QTimer> answer = AnswerBoxes(reports);
  EXPECT_EQ(RunProgram({"+uninstall:5"},
                       [&](TSetupForm& form) {
                         const QString page = form.PageOnScreen();
                         if (page == "WelcomeFrame" && !form.ForwardEnabled()) {
                           Tick(form.WelcomeUninstallCheckBox());
                           // The error boxes open inside this call, and the step timer waits
                           // meanwhile; the separate timer from AnswerBoxes is what closes them.
                           form.OnNavigationRightClick();
                         } else if (reports.size() == 2) {
                           // The stopped uninstall brings no thank-you page, so the test ends the
                           // program once both boxes have been answered.
                           EndProgram();
                           return true;
                         }
                         return false;
                       }),
            kExitOrderly);
  // ASSERT, since the lines below index both reports.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "Exception class name = filesystem_error");
  EXPECT_NE(reports[1].find("version.ini"), std::string::npos) << reports[1];
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Files.app/Contents/MacOS/Files"));
  // Compares the whole content, zero bytes included, so even a rewritten record with the same
  // readable text would show.
  EXPECT_EQ(ReadFile(DataFolder() / "version.ini"), record);
}

TEST_F(WizardTest, UninstallKeepsTheSuiteWhileAnotherApplicationIsInstalled) {
  WriteFile(Desktop() / "Taliq Files.app/Contents/MacOS/Files", "#!/bin/sh\n");
  // Only the record names the contacts application; no bundle of it lies on the Desktop. The entry
  // alone must keep the suite.
  WriteFile(DataFolder() / "version.ini",
            "[contacts]\nid=2\nversion=1.3.0\n[files]\nid=5\nversion=1.3.0\n");
  EXPECT_EQ(UninstallFiles(), kExitOrderly);
  EXPECT_FALSE(fsys::exists(Desktop() / "Taliq Files.app"));
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "files"), "absent");
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "contacts"), "1.3.0");
}

TEST_F(WizardTest, ARunHeldByAnotherProgramShowsTheOtherInstanceMessage) {
  PublishSuite();
  Serve();
  // Not const, unlike in the silent test, because the lock is let go by assigning an empty
  // descriptor right after the run.
  platform::UniqueFd lock = HoldRunLock();
  InstallDriver driver("other_run");
  std::vector<std::string> messages;
  const std::unique_ptr<QTimer> answer = AnswerBoxes(messages);
  // The driver never gets to a thank-you page here, so the program has to end by itself after its
  // message was answered.
  EXPECT_EQ(RunProgram({}, std::ref(driver)), kExitOrderly);
  lock = platform::UniqueFd();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Taliq Update is currently running"), std::string::npos)
      << messages[0];
  // A held lock must not be reported as a missing connection.
  EXPECT_FALSE(driver.Saw("NoInternetFrame"));
  EXPECT_FALSE(fsys::exists(Desktop() / "Taliq Files.app"));
}

// The served catalogue lists only the files application; the record still
// names the contacts application, so the suite stays.
TEST_F(WizardTest, UninstallDecidesFromTheRecordNotFromTheCatalogue) {
  WriteFile(Desktop() / "Taliq Files.app/Contents/MacOS/Files", "#!/bin/sh\n");
  WriteFile(Desktop() / "Taliq Contacts.app/Contents/MacOS/Contacts", "#!/bin/sh\n");
  WriteFile(DataFolder() / "version.ini",
            "[update]\nid=0\nversion=1.3.0\n[contacts]\nid=2\nversion=1.3.0\n"
            "[files]\nid=5\nversion=1.3.0\n");
  WriteFile(DataFolder() / "update.app/Contents/MacOS/Setup", "#!/bin/sh\n");
  WriteFile(DataFolder() / "libraries/README.txt", "libraries\n");
  Publish({5}, "1.3.0");
  Serve();
  EXPECT_EQ(RunProgram({"+uninstall:5"},
                       [&](TSetupForm& form) {
                         const QString page = form.PageOnScreen();
                         // Waits until the engine has finished its check, so the catalogue that
                         // lacks the contacts application is known when the uninstall decides;
                         // otherwise the test would prove nothing about it.
                         if (page == "WelcomeFrame" && !form.ForwardEnabled() &&
                             UpdateEngine->CheckedForUpdates()) {
                           Tick(form.WelcomeUninstallCheckBox());
                           form.OnNavigationRightClick();
                         } else if (page == "ThankYouFrame") {
                           form.ThankYouFinish();
                           return true;
                         }
                         return false;
                       }),
            kExitOrderly);
  // A global of the program that can still be read after the run; false means that the uninstall
  // was limited to the one application.
  EXPECT_FALSE(FullUninstall);
  EXPECT_FALSE(fsys::exists(Desktop() / "Taliq Files.app"));
  EXPECT_TRUE(fsys::exists(Desktop() / "Taliq Contacts.app/Contents/MacOS/Contacts"));
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "files"), "absent");
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "contacts"), "1.3.0");
  // The updater's record, its bundle and the libraries all have to outlast the removal, since the
  // contacts application is still installed.
  EXPECT_EQ(Installed(DataFolder() / "version.ini", "update"), "1.3.0");
  EXPECT_TRUE(fsys::exists(DataFolder() / "update.app/Contents/MacOS/Setup"));
  EXPECT_TRUE(fsys::exists(DataFolder() / "libraries/README.txt"));
}

}  // namespace
}  // namespace taliq::setup::test
