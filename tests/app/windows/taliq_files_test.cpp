// taliq-files as a person starts it, offscreen in a temporary HOME: it lists
// the home folder, shows its window with the account window over it (signed
// out), and ends with 0 on SIGTERM after
// keeping its geometry in the settings.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "foundation/application_table.h"
#include "fs/folders.h"
#include "identity/table_store.h"
#include "identity/tuid.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/qt_main_thread.h"
#include "tests/support/build_paths.h"

namespace taliq::windows {
namespace {

namespace fsys = std::filesystem;

TEST(TaliqFilesProgram, ListsTheHomeFolderAndEndsCleanlyOnSigterm) {
  test::TempHome home;
  for (const char* name : {"Ada notes.txt", "Engine plans.pdf", "Letters"}) {
    if (std::string(name) == "Letters") {
      fsys::create_directories(home.home() / name);
    } else {
      std::ofstream(home.home() / name) << name;
    }
  }
  const fsys::path grab = home.home() / "first-listing.png";
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Under the thread sanitizer the program gets the widget suites' view of
  // Qt's own threads, which it cannot see into.
  env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " ignore_noninstrumented_modules=1");
  env.insert("TALIQ_FILES_GRAB", QString::fromStdString(grab.string()));
  const fsys::path account_grab = home.home() / "account-window.png";
  env.insert("TALIQ_ACCOUNT_GRAB", QString::fromStdString(account_grab.string()));
  env.insert("TALIQ_VOLUMES_ROOT", QString::fromStdString((home.home() / "volumes").string()));
  fsys::create_directories(home.home() / "volumes/Backup Disk");
  program.setProcessEnvironment(env);
  program.start(::taliq::test::BuildPath(TALIQ_FILES), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  std::string out;
  for (int i = 0; i < 600 && (out.find("listed") == std::string::npos ||
                              out.find("account window picture") == std::string::npos);
       ++i) {
    program.waitForReadyRead(100);
    out += program.readAllStandardOutput().toStdString();
  }
  ASSERT_NE(out.find("taliq-files: listed"), std::string::npos)
      << out << program.readAllStandardError().toStdString();
  EXPECT_NE(out.find(" in " + home.home().string()), std::string::npos) << out;
  const size_t items = std::stoul(out.substr(out.find("listed ") + 7));
  EXPECT_GE(items, 3u) << out;

  const QImage picture(QString::fromStdString(grab.string()));
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(800, 600));
  std::set<QRgb> colours;
  for (int y = 0; y < picture.height(); y += 7) {
    for (int x = 0; x < picture.width(); x += 7) colours.insert(picture.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 20u) << "the window shows its content, not a blank area";

  // Signed out, the account window asks for a sign-in over the file window.
  EXPECT_NE(out.find("taliq-files: account window on LoginFrame"), std::string::npos) << out;
  EXPECT_NE(out.find("taliq-files: account window picture saved"), std::string::npos) << out;
  const QImage account(QString::fromStdString(account_grab.string()));
  ASSERT_FALSE(account.isNull());
  EXPECT_EQ(account.size(), QSize(880, 585));

  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

  // The settings kept the window's size for the next start.
  std::string settings;
  for (const auto& entry : fsys::directory_iterator(folders::GetApplicationCacheFolder())) {
    if (entry.path().extension() == identity::kDatabaseExtension) settings = entry.path().string();
  }
  ASSERT_FALSE(settings.empty());
  ui::QtMainThread main;
  platform::ScopedMainThread scoped(main);
  tuid store(IdentityOptions{.settings_file = settings, .application_id = 5});
  EXPECT_EQ(store.GetConfigValue("width_5").AsInt(), 800);
  EXPECT_EQ(store.GetConfigValue("height_5").AsInt(), 600);
}

}  // namespace
}  // namespace taliq::windows
