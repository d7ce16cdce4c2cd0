// The settings window over the signed-in profile's temporary HOME, as the
// file application has it: the file windows with the shared content built
// into them, the process's file systems, an update engine reading the
// HOME's "version.ini", and the settings window stored in the window
// registry. Questions are answered from a queue; started programs are
// recorded instead of run.
#ifndef TALIQ_TESTS_APP_WINDOWS_SETTINGS_FIXTURE_H_
#define TALIQ_TESTS_APP_WINDOWS_SETTINGS_FIXTURE_H_

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <ostream>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/windows/file_windows.h"
#include "app/windows/private_copies.h"
#include "app/windows/settings_page.h"
#include "app/windows/settings_window.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/cloud_registration.h"
#include "fs/folders.h"
#include "fs/ftp_adapter.h"
#include "fs/path_only_adapters.h"
#include "fs/sftp_adapter.h"
#include "fs/tfs.h"
#include "resources/embedded_store.h"
#include "identity/tuid.h"
#include "setup/engine/update_engine.h"
#include "tests/support/signed_in_profile.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/animation.h"
#include "ui/framework/dialog_styler.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace taliq::windows::testing {

// One prompt the settings window raised, recorded by the Ask stub with the exact text and button
// string it was given, so a test can check what was asked.
struct Question {
  QString text;
  QString buttons;
};

// Builds one catalogue element. The name also feeds the full name and the archive name, so (5,
// "files", "1.3.0") yields filename_mac="files.zip". Neither string is escaped, so both must
// already be valid inside an XML attribute. The sizes are the same for each element.
inline std::string CatalogueApp(int id, const std::string& name, const std::string& version) {
  return "<application id=\"" + std::to_string(id) + "\" name=\"" + name +
         "\" fullname=\"<b>Taliq</b> " + name + "\" version=\"" + version +
         "\" filename_mac=\"" + name + ".zip\" size_mac=\"2048\" macsize=\"4096\">"
         "<description>notes</description></application>";
}

// Versions differ on purpose of comparison: contacts is at 1.2.0 and media at 1.0.0, while the
// other entries are at 1.3.0. A test that counts or compares updates depends on these values.
inline const std::string kCatalogue =
    "<software>" + CatalogueApp(0, "update", "1.3.0") + CatalogueApp(100, "libraries", "1.3.0") +
    CatalogueApp(1, "messenger", "1.3.0") + CatalogueApp(2, "contacts", "1.2.0") +
    CatalogueApp(3, "media", "1.0.0") + CatalogueApp(5, "files", "1.3.0") + "</software>";

// Builds the whole environment per test. The member initializers run first, giving the profile and
// both file systems; the constructor body then creates the forms and the updater, wires them into
// the services and registers them. The destructor undoes the process-wide state, so the next test
// starts from empty registries and slots.
class SettingsTest : public ui::testing::QtTest {
 protected:
  explicit SettingsTest(uint8_t current = 5, uint8_t target = 5) {
    ui::Windows().Clear();
    OpenImageStore();
    CurrentApplicationID = current;
    TargetApplicationID = target;
    // Points the runtime directory into the temporary home, replacing any inherited value; the
    // destructor unsets it.
    setenv("XDG_RUNTIME_DIR", (profile_.home() / "run").c_str(), 1);
    std::filesystem::create_directories(profile_.home() / "run");
    actions_ = std::make_unique<fileops::TFilesProcessor>(
        fileops::FileProcessServices{&files_, &profile_.uid()});
    files_form_ = std::make_unique<TFilesForm>();
    files_form_->setGeometry(100, 80, 800, 600);
    popup_form_ = std::make_unique<TPopupForm>();
    // The engine reads "version.ini" of the HOME at each query; its thread
    // ends at once, as the tests drive it alone.
    updater_ = std::make_unique<setup::TTaliqUpdate>();
    updater_->ProcessXMLInput(kCatalogue);
    updater_->Terminate();
    updater_->SetBetaTester(true);
    // Blocks until the updater's thread has ended, so nothing runs beside the test once the
    // settings window is given the engine.
    updater_->WaitFor();
    // The storage services' adapter classes, as the program registers them.
    RegisterFtpAdapter(RemoteStorageOptions{.connect_timeout_ms = 10000, .stall_seconds = 10});
    RegisterSftpAdapter(RemoteStorageOptions{.connect_timeout_ms = 10000, .stall_seconds = 10});
    RegisterStorageServiceAdapters();
    RegisterPathOnlyAdapters();
    SettingsServices services;
    services.updater = updater_.get();
    services.store = &profile_.uid();
    services.files = &files_;
    services.device_id = std::string(test::SignedInProfile::kDeviceId);
    // Reads camera_ at each call, so a test can flip the flag after the window has been built.
    services.WebcamAvailable = [this] { return camera_; };
    // Flattens each start into one list: program "a" with arguments "b" and "c" appends three
    // entries. Returning true makes the caller see a successful start.
    services.Spawn = [this](const std::string& program, const std::vector<std::string>& args) {
      spawned_.push_back(program);
      for (const std::string& arg : args) spawned_.push_back(arg);
      return true;
    };
    services.SetupProgram = "/opt/taliq/Setup";
    // The question is recorded before the queue is looked at, so an unanswered one still shows up
    // in questions_. With no answer queued the result is -1.
    services.Ask = [this](ui::TTaliq2DForm*, ui::TMessageDialogType, const QString& text,
                          const QString& buttons, int) {
      questions_.push_back({text, buttons});
      if (answers_.empty()) return -1;
      const int answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
    services_ = services;
    settings_ = std::make_unique<TZEMSettingsForm>(services);
    // The registry gets plain pointers; ownership stays with the fixture's unique_ptr members.
    ui::Windows().FilesProcessor.Set(actions_.get());
    ui::Windows().FilesForm.Set(files_form_.get());
    ui::Windows().PopupForm.Set(popup_form_.get());
    ui::Windows().ZEMSettingsForm.Set(settings_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.PlaySound = [](const std::string&) {};
    shared_.Init(files_form_.get(), {.store = &profile_.uid(),
                                     .files = &files_,
                                     .popup_files = &popup_files_});
    shared_.SetupUID();
    shared_.ShowSetting = [](const std::string& page, bool) {
      OpenSettings(QString::fromStdString(page));
    };
  }
  ~SettingsTest() override {
    settings_->hide();
    // The shared content was initialised with the files form, so it is shut down before that form
    // is destroyed.
    shared_.Done();
    // The window's services hold a raw pointer to the updater, so the window goes first and the
    // updater last.
    settings_.reset();
    popup_form_.reset();
    files_form_.reset();
    actions_.reset();
    updater_.reset();
    ui::Windows().Clear();
    // From here files_ and popup_files_ refer to destroyed objects, so no later teardown step may
    // use them.
    process().fs_popup.reset();
    process().fs.reset();
    ClearPrivateCopies();
    ResourceBin.reset();
    // Overwrites the adapter of each location type with an empty one, undoing the constructor's
    // registrations.
    for (size_t type = 0; type < kLocationTypeNames.size(); ++type) {
      RegisterLocationAdapter(TZEMLocationType(type), {});
    }
    unsetenv("XDG_RUNTIME_DIR");
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  // The program's packed image store, as the program finds it.
  static void OpenImageStore() {
    const std::string path = folders::GetTransactionsFolder() + std::string(kResourcesBinFile);
    const auto bytes = resources::EmbeddedStore();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Open reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ResourceBin = std::make_unique<TResources>();
    ResourceBin->Open(path);
  }

  // Puts a concrete file system into a process slot and returns it by its concrete type. The slot
  // owns the object, so the reference lasts only until the slot is reset.
  static tfs& Install(std::unique_ptr<FileSystemService>& slot) {
    slot = std::make_unique<tfs>();
    return *dynamic_cast<tfs*>(slot.get());
  }

  // Ends the fade of the page last brought up and those of the navigation
  // plates.
  void FinishFade() {
    ui::TZEMDialogStyler* styler = settings_->DialogStyler();
    for (ui::TFloatAnimation* fade :
         {settings_->InOpacityFloatAnimation(), styler->LeftShower(), styler->LeftHider(),
          styler->RightShower(), styler->RightHider()}) {
      // Jumps a running animation to its end instead of waiting for it; idle ones are left alone.
      if (fade->Running()) fade->setCurrentTime(fade->totalDuration());
    }
    QCoreApplication::processEvents();
  }

  // The pages that show.
  QStringList VisiblePages() const {
    QStringList names;
    for (TSettingsPage* page : settings_->Pages()) {
      // isVisibleTo ignores whether the window itself is shown, so pages are reported even while
      // the window is hidden.
      if (page->isVisibleTo(settings_.get())) names << page->objectName();
    }
    return names;
  }

  // A grab of the window as it stands, left in the build folder.
  void SaveGrab(const QString& name) {
    FinishFade();
    settings_->repaint();
    const QString dir = QCoreApplication::applicationDirPath() + "/..";
    settings_->grab().save(dir + "/app_windows_settings_" + name + ".png");
  }

  tuid& store() { return profile_.uid(); }

  // Declaration order matters from here: scoped_ takes main_, and the file systems are installed
  // only after the profile exists.
  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kDirect, 5};
  tfs& files_ = Install(process().fs);
  tfs& popup_files_ = Install(process().fs_popup);
  std::unique_ptr<fileops::TFilesProcessor> actions_;
  std::unique_ptr<TFilesForm> files_form_;
  std::unique_ptr<TPopupForm> popup_form_;
  std::unique_ptr<setup::TTaliqUpdate> updater_;
  SettingsServices services_;
  std::unique_ptr<TZEMSettingsForm> settings_;
  fileops::TZEMSharedContent shared_;
  bool camera_ = false;
  std::vector<std::string> spawned_;
  // Consumed from the front, one per question, so answers must be queued in the order the
  // questions will come.
  std::deque<int> answers_;
  std::vector<Question> questions_;
};

}  // namespace taliq::windows::testing

#endif  // TALIQ_TESTS_APP_WINDOWS_SETTINGS_FIXTURE_H_
