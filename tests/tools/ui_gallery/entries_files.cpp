// Gallery entries of the file window and the file popup, with the shared
// content built into them and a real listing of a folder in the gallery's
// HOME, in the dark image set (target application 2) and the light one (5);
// and the file window's sidebar from the signed-in profile over two of the
// image store's backgrounds.
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

// `background`: show the file window's sidebar, tall enough for every
// section of the profile, over that stored background.
void ShowFileWindow(GalleryContext& ctx, bool popup, const std::string& background = {}) {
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
    if (!background.empty()) window.resize(800, 760);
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

}  // namespace
}  // namespace taliq::gallery
