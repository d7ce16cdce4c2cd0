// Gallery entries of the file window's right panel: the summary of a
// selection with its stacked previews, and the waiting-list blocks filled
// through the selection bar, over a real listing in the gallery's HOME.
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
#include "ui/framework/advanced_button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/loader.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::gallery {
namespace {

namespace fsys = std::filesystem;

// ShowRightPanel picks files by their index here, so a change of order changes the lists and the
// selection. Their number also counts in its wait for the listing.
const std::vector<std::string> kNames = {
    "Notes on the engine.md", "Bernoulli numbers.xlsx", "Diagram.png",
    "Lecture recording.flac", "Budget 1843.ods",        "Letter to Babbage.odt",
    "Punched cards.csv"};

std::string ResearchFolder() {
  const fsys::path home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/tmp";
  const fsys::path folder = home / "Research";
  fsys::create_directories(folder / "Sketches");
  // Writes each file's own name as its content. The temporary stream closes at the end of the
  // statement, and a file from an earlier run is overwritten.
  for (const std::string& name : kNames) std::ofstream(folder / name) << name;
  return folder.string();
}

// Sets the flag on all items, not just the named ones, so each call replaces the selection before
// it and an empty list clears it.
void Select(windows::TFileBrowserWindow& window, const std::vector<std::string>& names) {
  for (auto* item : window.Explorer->VisualItems()) {
    item->Selected =
        std::find(names.begin(), names.end(), item->FullName.toStdString()) != names.end();
  }
}

// Runs the button's handler directly, with the button as its own sender and no mouse events.
void Click(ui::TZEMAdvancedButton* button) { button->OnClick(button); }

// `queues`: fill three waiting lists; otherwise show a selection of three.
void ShowRightPanel(GalleryContext& ctx, bool queues) {
  CurrentApplicationID = 5;
  TargetApplicationID = 5;
  tuid* store = ctx.profile() != nullptr ? &ctx.profile()->uid() : nullptr;
  // Just the first file system is tested, though two are made. Where one exists already, the
  // popup's must exist as well, because both are dereferenced below.
  const bool made = process().fs == nullptr;
  if (made) {
    process().fs = std::make_unique<tfs>();
    process().fs_popup = std::make_unique<tfs>();
  }
  // Both pointers must hold a tfs; for another type the cast would give null.
  tfs& files = *dynamic_cast<tfs*>(process().fs.get());
  tfs& popup_files = *dynamic_cast<tfs*>(process().fs_popup.get());
  {
    fileops::TFilesProcessor actions(fileops::FileProcessServices{&files, store});
    windows::TFilesForm window;
    windows::TPopupForm popup;
    ui::Windows().FilesProcessor.Set(&actions);
    ui::Windows().FilesForm.Set(&window);
    ui::Windows().PopupForm.Set(&popup);
    fileops::TZEMSharedContent shared;
    shared.PlaySound = [](const std::string&) {};
    ui::Windows().SharedContent.Set(&shared);
    shared.Init(&window, {.store = store, .files = &files, .popup_files = &popup_files});
    shared.SetupUID();
    window.Show();
    window.OnMainPathChanged(files.LocalAdapter(), ResearchFolder());
    // Eight items are the seven files and the folder "Sketches". The wait ends as soon as they are
    // listed, or after five seconds.
    ui::testing::SpinUntil([&] { return window.Explorer->VisualItems().size() >= 8; }, 5000);
    // Stopped and hidden by hand, so that the grab doesn't catch it in mid-turn.
    window.Spinner->Stop();
    window.Spinner->hide();
    if (queues) {
      Select(window, {kNames[0], kNames[1], kNames[2]});
      // The handler works on the selection of the moment, so each click must come between its own
      // Select and the next. The three buttons get three, two and two files, which uses up all
      // seven.
      Click(shared.SelectionBar[1]);
      Select(window, {kNames[3], kNames[4]});
      Click(shared.SelectionBar[2]);
      Select(window, {kNames[5], kNames[6]});
      Click(shared.SelectionBar[3]);
      // Clears the selection before the right menu is configured, so the panel isn't set up for
      // the files picked last.
      Select(window, {});
    } else {
      Select(window, {kNames[1], kNames[2], kNames[5]});
    }
    shared.ConfigureRightMenu(&window);
    // Opens the panel by hand if configuring the menu hasn't already done so.
    if (!window.RightGlass->Showing()) {
      window.RightGlass->SetNewLayout(window.RightPanel);
      window.RightGlass->Show();
    }
    // The slide and the blocks' drops run on timers.
    ui::testing::SpinUntil([] { return false; }, 1200);
    ctx.Present(&window, false);
    window.Hide();
    shared.Done();
    ui::Windows().Clear();
  }
  // Runs after the block has closed, since the processor and the shared content hold pointers to
  // both file systems.
  if (made) {
    process().fs_popup.reset();
    process().fs.reset();
  }
  CurrentApplicationID = 0;
  TargetApplicationID = 0;
}

// The lambda supplies the second argument, which tells this entry from the next: true fills the
// lists, false shows the selection.
const GalleryRegistration kQueues{
    {.name = "files-waiting-lists",
     .summary = "The file window's right panel with the copy, move and share lists filled",
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) { ShowRightPanel(ctx, true); }}};

const GalleryRegistration kSelection{
    {.name = "files-selection-panel",
     .summary = "The file window's right panel summing up three selected items",
     .fixture = Fixture::kSignedIn,
     .show = [](GalleryContext& ctx) { ShowRightPanel(ctx, false); }}};

}  // namespace
}  // namespace taliq::gallery
