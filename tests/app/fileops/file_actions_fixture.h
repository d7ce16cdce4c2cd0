// The file window, its popup, the Actions window and the shared content over
// the signed-in profile's temporary HOME, with the real local adapter and the
// one message-box window, for the suites of the file window's commands.
//
// Message boxes are answered as a person would: a timer waits for the box to
// show, sets its first check box as the next answer says and presses the
// answer's button. Warnings of the shared content go through its ShowBox hook
// into `warnings_`.
#ifndef TALIQ_TESTS_APP_FILEOPS_FILE_ACTIONS_FIXTURE_H_
#define TALIQ_TESTS_APP_FILEOPS_FILE_ACTIONS_FIXTURE_H_

#include <QApplication>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/windows/file_windows.h"
#include "app/windows/private_copies.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/html_text.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::fileops::testing {

namespace fsys = std::filesystem;

inline void Write(const fsys::path& path, const std::string& text) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// How to answer one message box: tick its first check box or not (nothing:
// leave it as it opened), then press button `button` (0 "Yes", 1 "No").
struct BoxAnswer {
  int button = 0;
  std::optional<bool> tick;
};

// What a box showed.
struct ShownBox {
  std::string text;
  bool ticked_at_open = false;
};

class FileActionsTest : public ui::testing::QtTest {
 protected:
  explicit FileActionsTest(uint8_t application = 5) {
    ui::Windows().Clear();
    CurrentApplicationID = application;
    TargetApplicationID = 5;
    setenv("TALIQ_VOLUMES_ROOT", (profile_.home() / "volumes").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (profile_.home() / "run").c_str(), 1);
    fsys::create_directories(profile_.home() / "volumes");
    fsys::create_directories(profile_.home() / "run");
    box_ = std::make_unique<ui::TInfoBoxForm>();
    ui::InfoBoxForm = box_.get();
    actions_ = std::make_unique<TFilesProcessor>(FileProcessServices{&files_, &profile_.uid()});
    files_form_ = std::make_unique<windows::TFilesForm>();
    popup_form_ = std::make_unique<windows::TPopupForm>();
    ui::Windows().FilesProcessor.Set(actions_.get());
    ui::Windows().FilesForm.Set(files_form_.get());
    ui::Windows().PopupForm.Set(popup_form_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.PlaySound = [](const std::string&) {};
    shared_.ShowBox = [this](ui::TTaliq2DForm*, ui::TMessageDialogType, const QString& text) {
      warnings_.push_back(text.toStdString());
    };
    shared_.ShowLogin = [this] { ++logins_; };
    shared_.Init(files_form_.get(),
                 {.store = &profile_.uid(), .files = &files_, .popup_files = &popup_files_});
    shared_.SetupUID();
    answerer_.setInterval(5);
    QObject::connect(&answerer_, &QTimer::timeout, [this] { AnswerShownBox(); });
    answerer_.start();
  }
  ~FileActionsTest() override {
    answerer_.stop();
    shared_.Done();
    popup_form_.reset();
    files_form_.reset();
    actions_.reset();
    ui::InfoBoxForm = nullptr;
    box_.reset();
    ui::Windows().Clear();
    process().fs_popup.reset();
    process().fs.reset();
    windows::ClearPrivateCopies();
    unsetenv("TALIQ_VOLUMES_ROOT");
    unsetenv("XDG_RUNTIME_DIR");
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  static tfs& Install(std::unique_ptr<FileSystemService>& slot) {
    slot = std::make_unique<tfs>();
    return *dynamic_cast<tfs*>(slot.get());
  }

  // Shows `folder` in the file window and waits for its `count` entries.
  void Browse(const fsys::path& folder, size_t count) {
    files_form_->OnMainPathChanged(files_.LocalAdapter(), folder.string());
    ASSERT_TRUE(ui::testing::SpinUntil(
        [&] { return files_form_->Explorer->VisualItems().size() >= count; }));
  }

  // Selects the listed entries whose names are given, as the explorer's own
  // gestures leave them.
  void Select(const std::vector<std::string>& names) {
    for (auto* item : files_form_->Explorer->VisualItems()) {
      item->Selected = std::find(names.begin(), names.end(), item->FullName.toStdString()) !=
                       names.end();
    }
  }

  // Files `count` files "f0.txt" ... under `folder`.
  static std::vector<std::string> MakeFiles(const fsys::path& folder, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back("f" + std::to_string(i) + ".txt");
      Write(folder / names.back(), "content " + std::to_string(i));
    }
    return names;
  }

  bool WaitForActions() {
    return ui::testing::SpinUntil([&] { return actions_->Processes().empty(); });
  }

  // Presses a control as its click would.
  template <class Control>
  static void Click(Control* control) {
    ASSERT_TRUE(control->OnClick);
    control->OnClick(control);
  }

  void AnswerShownBox() {
    if (!ui::InfoBoxManager().Showing() || !box_->isVisible() ||
        ui::InfoBoxManager().Buttons().empty()) {
      return;
    }
    ShownBox shown{box_->Description()->GetStrippedHTMLText().toStdString(), false};
    const auto checks = ui::InfoBoxManager().CheckBoxes();
    if (!checks.empty()) shown.ticked_at_open = checks.front()->isChecked();
    shown_.push_back(shown);
    BoxAnswer answer = answers_.empty() ? BoxAnswer{1, {}} : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    if (answer.tick && !checks.empty()) checks.front()->SetChecked(*answer.tick);
    ui::TZEMButton* button = ui::InfoBoxManager().Buttons().at(static_cast<size_t>(answer.button));
    button->OnClick(button);
  }

  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kDirect, 5};
  tfs& files_ = Install(process().fs);
  tfs& popup_files_ = Install(process().fs_popup);
  std::unique_ptr<ui::TInfoBoxForm> box_;
  std::unique_ptr<TFilesProcessor> actions_;
  std::unique_ptr<windows::TFilesForm> files_form_;
  std::unique_ptr<windows::TPopupForm> popup_form_;
  TZEMSharedContent shared_;
  QTimer answerer_;
  std::deque<BoxAnswer> answers_;
  std::vector<ShownBox> shown_;
  std::vector<std::string> warnings_;
  int logins_ = 0;
};

}  // namespace taliq::fileops::testing

#endif  // TALIQ_TESTS_APP_FILEOPS_FILE_ACTIONS_FIXTURE_H_
