// Gallery entries of the file window and the file popup, with the shared
// content built into them and a real listing of a folder in the gallery's
// HOME, in the dark image set (target application 2) and the light one (5);
// the file window's sidebar from the signed-in profile over two of the
// image store's backgrounds; and the right panel, with waiting lists or with
// a selection.
#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/windows/file_windows.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/loader.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::gallery {
namespace {

namespace fsys = std::filesystem;

std::string ProjectFolder() {
  const fsys::path home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/tmp";
  const fsys::path folder = home / "Projects";
  fsys::create_directories(folder / "Analytical Engine");
  fsys::create_directories(folder / "Correspondence");
  for (const char* name : {"Notes on the engine.md", "Bernoulli numbers.xlsx", "Diagram.png",
                           "Lecture recording.flac", "Budget 1843.ods"}) {
    std::ofstream(folder / name) << name;
  }
  return folder.string();
}

// What an entry does in the listed file window before it is grabbed.
using WindowStep = std::function<void(fileops::TZEMSharedContent&, windows::TFilesForm&, tfs&)>;

// `background`: show the file window's sidebar, tall enough for every
// section of the profile, over that stored background. `step`: run in the
// listed file window; the right panel's slide ends before the grab.
void ShowFileWindow(GalleryContext& ctx, bool popup, const std::string& background = {},
                    const WindowStep& step = {}) {
  CurrentApplicationID = 5;
  TargetApplicationID = ctx.variant() == "dark" ? 2 : 5;
  tuid* store = ctx.profile() != nullptr ? &ctx.profile()->uid() : nullptr;
  // The process's file systems, as the program has them.
  const bool made = process().fs == nullptr;
  if (made) {
    process().fs = std::make_unique<tfs>();
    process().fs_popup = std::make_unique<tfs>();
  }
  tfs& files = *dynamic_cast<tfs*>(process().fs.get());
  tfs& popup_files = *dynamic_cast<tfs*>(process().fs_popup.get());
  {
    fileops::TFilesProcessor actions(fileops::FileProcessServices{&files, store});
    windows::TFilesForm files_form;
    windows::TPopupForm popup_form;
    ui::Windows().FilesProcessor.Set(&actions);
    ui::Windows().FilesForm.Set(&files_form);
    ui::Windows().PopupForm.Set(&popup_form);
    fileops::TZEMSharedContent shared;
    shared.PlaySound = [](const std::string&) {};
    ui::Windows().SharedContent.Set(&shared);
    shared.Init(&files_form,
                {.store = store,
                 .files = &files,
                 .popup_files = &popup_files,
                 .device_id = std::string(test::SignedInProfile::kDeviceId)});
    shared.SetupUID();
    windows::TFileBrowserWindow& window =
        popup ? static_cast<windows::TFileBrowserWindow&>(popup_form) : files_form;
    tfs& fs = popup ? popup_files : files;
    if (!background.empty() || step) window.resize(800, 760);
    window.Show();
    files.DriversRefresh();
    if (!background.empty()) {
      shared.ManageBackgroundChange(background);
      shared.ReloadRemoteServices(&window);
    }
    window.OnMainPathChanged(fs.LocalAdapter(), ProjectFolder());
    ui::testing::SpinUntil(
        [&] {
          for (ui::TZEMTransformer* section : window.Sections) {
            if (section != nullptr && section->height() != section->MaxCollapseHeight()) {
              return false;
            }
          }
          return window.Explorer->VisualItems().size() >= 7;
        },
        5000);
    window.Spinner->Stop();
    window.Spinner->hide();
    if (step) {
      step(shared, files_form, files);
      ui::testing::SpinUntil([&] { return !files_form.RightGlass->Running(); }, 5000);
    }
    ctx.Present(&window, false);
    window.Hide();
    shared.Done();
    ui::Windows().Clear();
  }
  if (made) {
    process().fs_popup.reset();
    process().fs.reset();
  }
  CurrentApplicationID = 0;
  TargetApplicationID = 0;
}

const GalleryRegistration kFilesWindow{
    {.name = "files-window",
     .summary = "The file window listing a folder, in the dark and the light image set",
     .variants = {"dark", "light"},
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) { ShowFileWindow(ctx, false); }}};

const GalleryRegistration kSidebar{
    {.name = "files-sidebar",
     .summary = "The file window's sidebar with the profile's locations, contacts and groups, "
                "over two chosen backgrounds",
     .variants = {"sprite3", "sprite6"},
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) { ShowFileWindow(ctx, false, ctx.variant() + ".png"); }}};

const GalleryRegistration kPopupWindow{
    {.name = "popup-window",
     .summary = "The file popup listing a folder, in the dark and the light image set",
     .variants = {"dark", "light"},
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) { ShowFileWindow(ctx, true); }}};

// Selects the listed entries whose names are given (every entry when none
// are) as the explorer's own gestures leave them, and sums them up in the
// right panel.
void Select(fileops::TZEMSharedContent& shared, windows::TFilesForm& window,
            const std::vector<std::string>& names) {
  for (auto* item : window.Explorer->VisualItems()) {
    item->Selected = names.empty() || std::find(names.begin(), names.end(),
                                                item->FullName.toStdString()) != names.end();
  }
  shared.ConfigureRightMenu(&window);
}

// The selection bar's buttons, as file_actions orders them.
enum SelectionButton : size_t { kEncrypt, kCopy, kMove, kShare, kDelete };

void Click(fileops::TZEMSharedContent& shared, SelectionButton button) {
  ui::TZEMAdvancedButton* control = shared.SelectionBar[button];
  control->OnClick(control);
}

const GalleryRegistration kRightPanel{
    {.name = "files-right-panel",
     .summary = "The file window's right panel with the copy, encrypt and share waiting lists "
                "filled from the selection bar under the last selection, the sidebar's contacts "
                "ready to be ticked for the share",
     .variants = {"light", "dark"},
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) {
       ShowFileWindow(
           ctx, false, {},
           [](fileops::TZEMSharedContent& shared, windows::TFilesForm& window, tfs&) {
             shared.ReloadRemoteServices(&window);
             Select(shared, window, {"Notes on the engine.md", "Diagram.png", "Budget 1843.ods"});
             Click(shared, kCopy);
             Select(shared, window, {"Bernoulli numbers.xlsx"});
             Click(shared, kEncrypt);
             Select(shared, window, {"Lecture recording.flac", "Correspondence"});
             Click(shared, kShare);
           });
     }}};

// The right panel for a selection, which the selection brings in.
void ShowSelection(GalleryContext& ctx, const std::vector<std::string>& names) {
  ShowFileWindow(ctx, false, {},
                 [&](fileops::TZEMSharedContent& shared, windows::TFilesForm& window, tfs&) {
                   Select(shared, window, names);
                   window.RightGlass->SetNewLayout(window.RightPanel);
                   window.RightGlass->Show();
                 });
}

const GalleryRegistration kSelectionPanel{
    {.name = "files-selection-panel",
     .summary = "The right panel for a selection: seven items with their stacked previews, "
                "one file with its system block, one folder",
     .variants = {"seven", "file", "folder"},
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) {
       if (ctx.variant() == "file") {
         ShowSelection(ctx, {"Diagram.png"});
       } else if (ctx.variant() == "folder") {
         ShowSelection(ctx, {"Analytical Engine"});
       } else {
         ShowSelection(ctx, {});
       }
     }}};

}  // namespace
}  // namespace taliq::gallery
