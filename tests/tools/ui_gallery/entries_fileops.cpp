// Gallery entries of the Actions window and its progress panels, driven by
// real workers on real files in the gallery's HOME.
#include <QCoreApplication>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/visual_process.h"
#include "foundation/application_table.h"
#include "fs/folders.h"
#include "fs/tfs.h"
#include "identity/network_session.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/scene.h"

namespace taliq::gallery {
namespace {

namespace fsys = std::filesystem;
using fileops::TFileProcess;
using fileops::TFilesProcessor;

// Returns <parent>/gallery/<name> and creates what is missing, so calling it again for an existing
// folder changes nothing. parent_path() drops the last component, but on a path ending in a
// separator it drops just that separator, so the result depends on how GetTransactionsFolder()
// ends its string.
std::string Folder(const std::string& name) {
  const fsys::path path =
      fsys::path(folders::GetTransactionsFolder()).parent_path() / "gallery" / name;
  fsys::create_directories(path);
  return path.string();
}

// Replaces the file with `size` bytes built in memory first, so a 24 MiB file needs a block of
// that size for a moment.
void WriteBytes(const std::string& path, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(size, '\0');
  // The low byte of i * 131 repeats every 256 bytes; XOR with i >> 7 makes the repeats differ.
  // Byte 0 is 0, while byte 256 is 0 ^ 2 = 2.
  for (size_t i = 0; i < size; ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 7));
  out << block;
}

// The panel of the process whose worker is `thread_id`: found by its worker each time, as an
// older process that ends moves the later ones up the list.
fileops::TVisualProcess* PanelOfWorker(TFilesProcessor& window, uint32_t thread_id) {
  // An empty index means that no listed process has this worker, and the caller gets null. Look
  // the panel up again after events have run instead of keeping an index.
  const std::optional<size_t> index = window.Processes().IndexOf(thread_id);
  return index ? window.PanelOf(*index) : nullptr;
}

// A copy of three files of 24 MiB that stands still after its second step.
void StartRunningCopy(TFilesProcessor& window, tfs& fs) {
  const std::string source = Folder("Holiday photos");
  std::vector<TAdapterFileInfo> items;
  for (const char* name : {"beach.raw", "harbour.raw", "sunset.raw"}) {
    const std::string path = source + "/" + name;
    // 24u << 20 is 25,165,824 bytes, so the three files come to 75,497,472.
    WriteBytes(path, 24u << 20);
    items.push_back(FileOperationItem(path, fs.LocalAdapter()));
  }
  const std::string target = Folder("Backup");
  // Emptied first, so copies left by an earlier run in a kept HOME cannot meet the new ones.
  fsys::remove_all(target);
  fsys::create_directories(target);
  window.StartProcess(TZEMProcessType::ptCopy, std::move(items), target, 0);
  // The process just started is the last of the list.
  TFileProcess& process = window.Processes().at(window.Processes().size() - 1);
  // Spins until initialisation is over and progress has passed 20 << 20 = 20,971,520, which is
  // less than one file's size, so the copy is caught well before its end.
  ui::testing::SpinUntil(
      [&] { return !process.Initializing && process.TotalProgress > (20 << 20); });
  // Held still for the picture; the panel keeps its running look.
  process.isPaused = true;
  // The pause flag alone is set from this thread; the sleep then gives the worker time to act, and
  // processEvents() runs what was queued for the main thread before the picture is set up.
  process.RequestHandOver();
  QThread::msleep(50);
  QCoreApplication::processEvents();
}

// For a share the third argument of StartProcess is the contact's pin, where a copy passes its
// target folder.
void StartPausedShare(TFilesProcessor& window, tfs& fs, const std::string& pin) {
  const std::string path = Folder("Documents") + "/Quarterly report.pdf";
  WriteBytes(path, 3u << 20);
  window.StartProcess(TZEMProcessType::ptShare, {FileOperationItem(path, fs.LocalAdapter())}, pin,
                      0);
  // The new process is the last in the list, so its panel has index size() - 1. TogglePause finds
  // the operation through that panel's own Pause button.
  window.TogglePause(window.PanelOf(window.Processes().size() - 1)->Pause);
}

// A copy into a folder that stands under a regular file fails at once.
void StartFailingCopy(TFilesProcessor& window, tfs& fs) {
  const std::string base = Folder("Projects");
  const std::string path = base + "/Taliq design notes with a rather long name.md";
  WriteBytes(path, 4096);
  // With a regular file named "archive" in the way, "archive/2024/drafts" cannot be created, so
  // the failure comes from the real file system.
  std::ofstream(base + "/archive") << "a file, not a folder";
  window.StartProcess(TZEMProcessType::ptCopy, {FileOperationItem(path, fs.LocalAdapter())},
                      base + "/archive/2024/drafts", 0);
  // The worker's id is kept instead of the index because the list can shift while SpinUntil runs
  // events. The wait ends when that worker's panel shows its options.
  const uint32_t worker = window.Processes().at(window.Processes().size() - 1).ThreadID();
  ui::testing::SpinUntil([&] {
    fileops::TVisualProcess* panel = PanelOfWorker(window, worker);
    return panel != nullptr && panel->OptionsShown();
  });
}

// `entries` must lie between 0 and 3, as it indexes the three names directly.
void StartReceive(TFilesProcessor& window, const std::string& pin, int entries) {
  std::vector<TAdapterFileInfo> items;
  const char* names[] = {"Concert recording.flac", "Setlist.txt", "Stage photo.jpg"};
  for (int i = 0; i < entries; ++i) {
    // No file is written for a received item; the entry just describes one. The size is 7 << 20 =
    // 7,340,032 bytes, and the contact's pin also serves as the GUID.
    TAdapterFileInfo item;
    item.FileName = names[i];
    item.FileSize = int64_t{7} << 20;
    item.PIN = pin;
    item.GUID = pin;
    items.push_back(item);
  }
  window.StartProcessSession(TZEMProcessType::ptReceive, std::move(items), pin,
                             std::make_shared<TZEMNetworkSession>(), 0);
}

// Brings the panels to their final look without waiting for timers. It has to run after the
// operations have been started, because it touches just the panels that exist now.
void Settle(TFilesProcessor& window) {
  // The panels' two-second fade-in is over, as a person would see them.
  for (fileops::TVisualProcess* panel : window.VisualProcesses()) {
    panel->AppearanceAnimation->Stop();
    panel->Frame->SetOpacity(1);
  }
  window.RealignProcessesVisualy();
  // The work is done in the condition: each call advances the height animation by one step, and
  // the loop ends when a call reports false. Realigning comes first, so that the steps run towards
  // the new layout.
  while (window.AnimateHeightStep()) {
  }
  window.ApplyStyle();
}

// Builds the window, starts the operations the variant names, settles the panels and presents the
// result. `fs` is declared before the window, which holds a pointer to it, and therefore outlives
// it.
void ShowActions(GalleryContext& ctx) {
  CurrentApplicationID = 5;
  tfs fs;
  auto window = std::make_unique<TFilesProcessor>(
      fileops::FileProcessServices{&fs, ctx.profile() ? &ctx.profile()->uid() : nullptr});
  const std::string contact = test::SignedInProfile::Contacts()[0].pin;
  const std::string& v = ctx.variant();
  if (v == "running-copy") {
    StartRunningCopy(*window, fs);
  } else if (v == "paused-share") {
    StartPausedShare(*window, fs, contact);
  } else if (v.starts_with("error")) {
    StartFailingCopy(*window, fs);
    using fileops::TProcessOption;
    // Plain "error" leaves this set empty, so the panel stays as the worker's failure left it. The
    // three longer variants fill it and have the failure raised again.
    fileops::TProcessOptions options;
    if (v == "error-skip") options = {TProcessOption::optCancel};
    if (v == "error-retry-skip") options = {TProcessOption::optTryAgain, TProcessOption::optCancel};
    if (v == "error-overwrite-retry-skip") {
      options = {TProcessOption::optOverwrite, TProcessOption::optTryAgain,
                 TProcessOption::optCancel};
    }
    if (!options.Empty()) {
      // The same real failure, shown with another set of options.
      fileops::TVisualProcess* panel = window->PanelOf(0);
      fileops::ProcessFailure failure;
      failure.options = options;
      failure.error = "Path not found";
      failure.item = window->Processes().at(0).Files.front().FileName;
      // The panel already shows the first failure, so its progress look is restored before the
      // second one is raised on it.
      panel->RestoreProgressLook();
      panel->RaiseProcessError(window->Processes().at(0), failure);
    }
  } else if (v == "receive-one") {
    StartReceive(*window, contact, 1);
  } else if (v == "receive-three") {
    StartReceive(*window, contact, 3);
  } else if (v == "three-operations") {
    // The order gives the panels' order. Each helper addresses its own process as the last in the
    // list, so a helper must finish its setup before the next one starts.
    StartRunningCopy(*window, fs);
    StartPausedShare(*window, fs, contact);
    StartFailingCopy(*window, fs);
  }
  Settle(*window);
  ctx.Present(window.get(), false);
  window->Hide();
  // The window is destroyed while `fs` and the application id it was built under are still in
  // place; the id is cleared afterwards.
  window.reset();
  CurrentApplicationID = 0;
}

// The variant names must match the strings ShowActions compares. A name it does not know would
// start nothing and present the window without an operation.
const GalleryRegistration kActions{
    {.name = "actions-window",
     .summary = "The Actions window with real file operations and their panels",
     .variants = {"running-copy", "paused-share", "error", "error-skip", "error-retry-skip",
                  "error-overwrite-retry-skip", "receive-one", "receive-three", "three-operations"},
     .fixture = Fixture::kSignedIn,
     .show = ShowActions}};

}  // namespace
}  // namespace taliq::gallery
