// Gallery entry of the file window's sidebar: the signed-in profile's
// locations, contacts and groups as links, over two of the chosen window
// backgrounds of the image store.
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/windows/file_windows.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/loader.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"

namespace taliq::gallery {
namespace {

// Presents the file window with its sidebar filled from the profile, over the background the
// variant names. Both application ids are set before any window is built and cleared after the
// windows are gone.
void ShowSidebar(GalleryContext& ctx) {
  CurrentApplicationID = 5;
  TargetApplicationID = 5;
  tuid* store = ctx.profile() != nullptr ? &ctx.profile()->uid() : nullptr;
  // Remembers whether the file systems were created here, so that ones that already existed are
  // left alone at the end.
  const bool made = process().fs == nullptr;
  if (made) {
    process().fs = std::make_unique<tfs>();
    process().fs_popup = std::make_unique<tfs>();
  }
  // Both casts are dereferenced at once: file systems that already exist must both be set and be
  // of type tfs.
  tfs& files = *dynamic_cast<tfs*>(process().fs.get());
  tfs& popup_files = *dynamic_cast<tfs*>(process().fs_popup.get());
  {
    // The inner block ends the windows, the shared content and the processor before the file
    // systems they use are reset below.
    fileops::TFilesProcessor actions(fileops::FileProcessServices{&files, store});
    windows::TFilesForm files_form;
    windows::TPopupForm popup_form;
    ui::Windows().FilesProcessor.Set(&actions);
    ui::Windows().FilesForm.Set(&files_form);
    ui::Windows().PopupForm.Set(&popup_form);
    fileops::TZEMSharedContent shared;
    shared.PlaySound = [](const std::string&) {};
    shared.DeviceId = [] { return std::string(test::SignedInProfile::kDeviceId); };
    // The registry receives addresses of locals, which is why Clear() must run before this block
    // ends.
    ui::Windows().SharedContent.Set(&shared);
    shared.Init(&files_form, {.store = store, .files = &files, .popup_files = &popup_files});
    shared.SetupUID();
    // Tall enough for every section of the profile's sidebar.
    files_form.resize(800, 760);
    files_form.Show();
    // The variant is the stored image's name without its extension: "sprite3" asks for
    // "sprite3.png".
    shared.ManageBackgroundChange(ctx.variant() + ".png");
    shared.ReloadRemoteServices(&files_form);
    const char* home = std::getenv("HOME");
    files_form.OnMainPathChanged(files.LocalAdapter(), home != nullptr ? home : "/");
    // Waits until each section has reached its full height, so none is pictured half open. The
    // wait is limited to 3000, after which the window is presented as it stands.
    ui::testing::SpinUntil(
        [&] {
          for (ui::TZEMTransformer* section : files_form.Sections) {
            if (section->height() != section->MaxCollapseHeight()) return false;
          }
          return true;
        },
        3000);
    files_form.Spinner->Stop();
    files_form.Spinner->hide();
    ctx.Present(&files_form, false);
    files_form.Hide();
    // The shared content is shut down while the windows and registry entries are still there; the
    // registry is emptied next.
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

const GalleryRegistration kSidebar{
    {.name = "files-sidebar",
     .summary = "The file window's sidebar with the profile's locations, contacts and groups, "
                "over two chosen backgrounds",
     .variants = {"sprite3", "sprite6"},
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) { ShowSidebar(ctx); }}};

}  // namespace
}  // namespace taliq::gallery
