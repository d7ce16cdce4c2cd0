// The file window, the file popup and the Actions window with the shared
// content built into them, over the signed-in profile's temporary HOME (file
// application, light image set) and the program's embedded image store.
// Message boxes that only inform are recorded; questions show for real.
#ifndef TALIQ_TESTS_APP_FILEOPS_FILE_WINDOW_FIXTURE_H_
#define TALIQ_TESTS_APP_FILEOPS_FILE_WINDOW_FIXTURE_H_

#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/windows/file_windows.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/ui/framework/answer_box.h"
#include "tests/ui/framework/qt_app.h"
#include "tests/ui/widgets/image_store.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::fileops::testing {

namespace fsys = std::filesystem;
using ui::testing::SpinUntil;

class FileWindowFixture : public ui::testing::QtTest {
 protected:
  FileWindowFixture() {
    ui::Windows().Clear();
    CurrentApplicationID = 5;
    TargetApplicationID = 5;
    ui::testing::OpenEmbeddedImageStore();
    box_form_ = std::make_unique<ui::TInfoBoxForm>();
    ui::InfoBoxForm = box_form_.get();
    actions_ = std::make_unique<TFilesProcessor>(FileProcessServices{&files_, &profile_.uid()});
    files_form_ = std::make_unique<windows::TFilesForm>();
    popup_form_ = std::make_unique<windows::TPopupForm>();
    ui::Windows().FilesProcessor.Set(actions_.get());
    ui::Windows().FilesForm.Set(files_form_.get());
    ui::Windows().PopupForm.Set(popup_form_.get());
    ui::Windows().SharedContent.Set(&shared_);
    shared_.PlaySound = [](const std::string&) {};
    shared_.ShowBox = [this](ui::TTaliq2DForm*, ui::TMessageDialogType type, const QString& text) {
      boxes_.emplace_back(type, text.toStdString());
    };
    shared_.Init(files_form_.get(), {.store = &profile_.uid(),
                                     .files = &files_,
                                     .popup_files = &popup_files_,
                                     .device_id = std::string(test::SignedInProfile::kDeviceId)});
    shared_.SetupUID();
  }
  ~FileWindowFixture() override {
    shared_.Done();
    popup_form_.reset();
    files_form_.reset();
    actions_.reset();
    ui::InfoBoxForm = nullptr;
    box_form_.reset();
    ui::Windows().Clear();
    process().fs_popup.reset();
    process().fs.reset();
    ResourceBin.reset();
    CurrentApplicationID = 0;
    TargetApplicationID = 0;
  }

  static tfs& Install(std::unique_ptr<FileSystemService>& slot) {
    slot = std::make_unique<tfs>();
    return *dynamic_cast<tfs*>(slot.get());
  }

  static void Write(const fsys::path& path, const std::string& text) {
    fsys::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Shows `folder` in the file window and waits for its `expected` entries.
  void List(const fsys::path& folder, size_t expected) {
    files_form_->OnMainPathChanged(files_.LocalAdapter(), folder.string());
    ASSERT_TRUE(SpinUntil([&] { return files_form_->Explorer->VisualItems().size() >= expected; }))
        << folder;
  }

  // The position of the listed element named `name`; -1 when none.
  int32_t IndexOf(const std::string& name) const {
    const auto& items = files_form_->Explorer->VisualItems();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i]->FullName.toStdString() == name) return static_cast<int32_t>(i);
    }
    return -1;
  }

  // An element button as the explorer hands it out: its position in the
  // visible elements in TagInteger.
  ui::TZEMAdvancedButton* Button(int32_t index) {
    button_.TagInteger = index;
    return &button_;
  }

  // Presses answer `index` of the next question box once it shows.
  void AnswerNextBox(size_t index) {
    ui::testing::AnswerNextBox(box_form_.get(), index, &question_);
  }

  bool WaitActionsIdle() {
    return SpinUntil([&] { return actions_->Processes().empty(); }, 20000);
  }

  ui::QtMainThread main_;
  platform::ScopedMainThread scoped_{main_};
  test::SignedInProfile profile_{test::SignedInProfile::SignIn::kDirect, 5};
  tfs& files_ = Install(process().fs);
  tfs& popup_files_ = Install(process().fs_popup);
  std::unique_ptr<ui::TInfoBoxForm> box_form_;
  std::unique_ptr<TFilesProcessor> actions_;
  std::unique_ptr<windows::TFilesForm> files_form_;
  std::unique_ptr<windows::TPopupForm> popup_form_;
  TZEMSharedContent shared_;
  ui::TZEMAdvancedButton button_;
  std::vector<std::pair<ui::TMessageDialogType, std::string>> boxes_;
  std::string question_;
};

}  // namespace taliq::fileops::testing

#endif  // TALIQ_TESTS_APP_FILEOPS_FILE_WINDOW_FIXTURE_H_
