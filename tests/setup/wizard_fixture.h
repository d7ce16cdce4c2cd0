// The wizard suites' fixture: an offscreen QApplication, a temporary home,
// a catalogue with packages of our own served by the local HTTPS server,
// and a driver that steps the real program's wizard from its event loop.
//
// Thread safety: the test's main thread only.
#ifndef TALIQ_TESTS_SETUP_WIZARD_FIXTURE_H_
#define TALIQ_TESTS_SETUP_WIZARD_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "setup/program.h"
#include "setup/setup_form.h"
#include "platform/unique_fd.h"
#include "setup/setup_state.h"
#include "tests/servers/https_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_maker.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/progress_slider.h"
#include "tests/support/build_paths.h"

namespace taliq::setup::test {

namespace fsys = std::filesystem;

using taliq::test::MakeZip;
using taliq::test::ZipItem;

// Saves a picture of the window as <name>.png among the build's grabs.
inline void Grab(TSetupForm& form, const std::string& name) {
  fsys::create_directories(::taliq::test::BuildPath(TALIQ_TEST_OUTPUT_DIR));
  form.grab().save(
      QString::fromStdString(std::string(::taliq::test::BuildPath(TALIQ_TEST_OUTPUT_DIR)) + "/" + name + ".png"));
}

class WizardTest : public taliq::test::TempHomeTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (QApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "setup_test";
      static char* argv[] = {name, nullptr};
      // Never destroyed: Qt's input devices cannot be freed at exit once a
      // second window (the message box) has shown.
      new QApplication(argc, argv);
    }
    AnimationsDisabled = true;
  }

  void TearDown() override {
    unsetenv("TALIQ_UPDATE_HOST");
    unsetenv("TALIQ_UPDATE_CA");
  }

  fsys::path Served() const { return root_.path(); }
  fsys::path DataFolder() const { return home() / ".local/share/Taliq"; }
  fsys::path Desktop() const { return home() / "Desktop"; }

  // Publishes the files application (a bundle whose executable writes
  // "launched" into HOME) and the updater, each version `version`.
  void PublishSuite(const std::string& version = "1.3.0") { Publish({0, 5}, version); }

  // Publishes the applications `ids` of the table (0 the updater, 100 the
  // run-time libraries), each version `version`, in that order.
  void Publish(const std::vector<int>& ids, const std::string& version) {
    const fsys::path updates = Served() / "software/updates";
    std::string catalogue = "<software>";
    for (const int id : ids) {
      const std::string key = id == 0 ? "update" : id == 100 ? "libraries" : Key(id);
      const std::string file = key + ".zip";
      std::vector<ZipItem> items;
      if (id == 0) {
        items = {{"Setup.app/Contents/MacOS/Setup", "#!/bin/sh\n", 0100755}};
      } else if (id == 100) {
        items = {{"libraries/README.txt", "run-time libraries\n" + std::string(40000, 'r')}};
      } else {
        const std::string stem = Stem(id);
        // With real_files_ the file application is the built taliq-files,
        // which leaves a picture of its first listing and its process id.
        // With real_contacts_ the contacts application is the built
        // taliq-contacts, which leaves a picture of its account window.
        // Either waits for the file "go" in HOME (ReleaseLaunched), so the
        // test can look at what the setup program left before the launched
        // program writes its own image store into the same folder.
        const std::string wait = "while [ ! -e \"$HOME/go\" ]; do sleep 0.05; done\n";
        const std::string files = ::taliq::test::BuildPath(TALIQ_FILES);
        const std::string contacts = ::taliq::test::BuildPath(TALIQ_CONTACTS);
        const std::string program =
            id == 5 && real_files_
                ? "#!/bin/sh\necho $$ > \"$HOME/files.pid\"\n" + wait +
                      "TALIQ_FILES_GRAB=\"$HOME/files-window.png\" exec \"" + files + "\" \"$@\"\n"
            : id == 2 && real_contacts_
                ? "#!/bin/sh\necho $$ > \"$HOME/contacts.pid\"\n" + wait +
                      "TALIQ_ACCOUNT_GRAB=\"$HOME/account-window.png\" exec \"" + contacts +
                      "\" \"$@\"\n"
                : "#!/bin/sh\necho " + key + " > \"$HOME/launched\"\n";
        items = {{stem + ".app/Contents/MacOS/" + stem, program, 0100755},
                 {stem + ".app/Contents/Resources/data.bin", std::string(300000, 'd')},
                 {stem + ".app/Contents/Info.plist",
                  "<plist><dict><key>CFBundleExecutable</key><string>" + stem +
                      "</string></dict></plist>"}};
      }
      MakeZip(updates / file, items);
      size_t unpacked = 0;
      for (const ZipItem& item : items) unpacked += item.content.size();
      catalogue += "<application id=\"" + std::to_string(id) + "\" name=\"" + key +
                   "\" fullname=\"&lt;b&gt;Taliq&lt;/b&gt; " + key + "\" version=\"" + version +
                   "\" filename_mac=\"" + file + "\" size_mac=\"" +
                   std::to_string(fsys::file_size(updates / file)) + "\" macsize=\"" +
                   std::to_string(unpacked) + "\"><description>&lt;b&gt;" + key +
                   "&lt;/b&gt; notes</description></application>";
    }
    taliq::test::WriteFile(Served() / "software/update.xml", catalogue + "</software>");
  }

  // Whether the published file (contacts) application is the real program.
  // Lets the program that Finish launched go on (see Publish).
  void ReleaseLaunched() { taliq::test::WriteFile(home() / "go", ""); }

  bool real_files_ = false;
  bool real_contacts_ = false;

  static std::string Key(int id) { return std::string(FindApplication(uint8_t(id))->key); }
  // The bundle's stem in the table ("Files" for "Files.app").
  static std::string Stem(int id) {
    std::string bundle(FindApplication(uint8_t(id))->bundle);
    return bundle.substr(0, bundle.size() - 4);
  }

  void Serve(const std::string& mode = "normal") {
    taliq::test::HttpsTestServer::Config config;
    config.root = Served().string();
    config.mode = mode;
    config.mode_path = "/software/updates/";
    ASSERT_EQ(server_.Start(config), "");
    setenv("TALIQ_UPDATE_HOST", server_.host().c_str(), 1);
    setenv("TALIQ_UPDATE_CA", taliq::test::HttpsCertificates::Get().ca().c_str(), 1);
  }

  // Runs the program with `parameters`; `step` is called every 20 ms from the
  // loop with the wizard and returns true once the test needs no more steps
  // (the program must then end by itself). Gives up after 60 s. `wait`, when given, stands for
  // the program's start wait; by default the program does not wait.
  int RunProgram(const std::vector<std::string>& parameters,
                 const std::function<bool(TSetupForm&)>& step,
                 std::function<void(std::chrono::microseconds)> wait = {}) {
    QTimer timer;
    timer.setInterval(20);
    const auto started = std::chrono::steady_clock::now();
    ProgramOptions options;
    options.wait = wait ? std::move(wait) : [](std::chrono::microseconds) {};
    options.on_wizard = [&](TSetupForm& form) {
      QObject::connect(&timer, &QTimer::timeout, [&, form_ptr = &form] {
        ever_visible_ = ever_visible_ || form_ptr->isVisible();
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
          ADD_FAILURE() << "the wizard did not finish on page "
                        << form_ptr->PageOnScreen().toStdString();
          timer.stop();
          EndProgram();
          return;
        }
        if (step(*form_ptr)) timer.stop();
      });
      timer.start();
    };
    return RunSetupProgram(parameters, options);
  }

  // Holds the run lock of the transactions folder as another setup program running an update
  // would; closing the descriptor lets it go.
  platform::UniqueFd HoldRunLock() const {
    fsys::create_directories(DataFolder() / "transactions");
    const std::string path = (DataFolder() / "transactions/update.lock").string();
    platform::UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT, 0600));
    EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    return lock;
  }

  // Answers every message box with its first button from a timer of its own (a box opens
  // inside a step of the program, whose timer then waits); the boxes' texts go to `texts`.
  // Runs while the returned timer lives.
  static std::unique_ptr<QTimer> AnswerBoxes(std::vector<std::string>& texts) {
    auto answer = std::make_unique<QTimer>();
    answer->setInterval(20);
    QObject::connect(answer.get(), &QTimer::timeout, [&texts] {
      if (!taliq::ui::InfoBoxManager().Showing() || taliq::ui::InfoBoxForm == nullptr ||
          !taliq::ui::InfoBoxForm->isVisible() || taliq::ui::InfoBoxManager().Buttons().empty()) {
        return;
      }
      texts.push_back(taliq::ui::InfoBoxForm->Description()->GetText().toStdString());
      taliq::ui::TZEMButton* ok = taliq::ui::InfoBoxManager().Buttons().front();
      ok->OnClick(ok);
    });
    answer->start();
    return answer;
  }

  // Uninstalls the file application through the wizard as a user does: ticks the welcome
  // page's uninstall box, goes on, and finishes on the thank-you page.
  int UninstallFiles() {
    return RunProgram({"+uninstall:5"}, [](TSetupForm& form) {
      const QString page = form.PageOnScreen();
      if (page == "WelcomeFrame" && !form.ForwardEnabled()) {
        Tick(form.WelcomeUninstallCheckBox());
        form.OnNavigationRightClick();
      } else if (page == "ThankYouFrame") {
        form.ThankYouFinish();
        return true;
      }
      return false;
    });
  }

  static void Tick(taliq::ui::TZEMCheckBox* box) {
    box->SetChecked(true);
    if (box->OnChange) box->OnChange(box);
  }

  taliq::test::TempDir root_;
  taliq::test::HttpsTestServer server_;
  bool ever_visible_ = false;
};

}  // namespace taliq::setup::test

#endif  // TALIQ_TESTS_SETUP_WIZARD_FIXTURE_H_
