// 2,000 files of 16 KiB (random bytes) selected in the shown file window's
// explorer, queued with the selection bar's copy button and copied with the
// copy list's "Process" into another folder: one operation of the Actions
// window on Qt's event loop (offscreen). The reference copies the same list
// into the same folder with `xargs cp`. One tmpfs, the two alternating in one
// run; the timed part of ours is the click on the copy button, the change of
// folder, the click on "Process" and the copy up to the operation's end.
// "xargs_over_queue" is the median over the rounds of the reference's time
// over ours (above 1 ours is faster); the load average is printed with it.
// Bar: ours at most 3 times the reference's (a ratio of at least 0.33).
// "queue_s" (copy button to the list shown) and "process_s" ("Process" to the
// operation's end) are the medians of the two parts of ours.
//
// TALIQ_BENCH_TMPFS names the tmpfs folder (default /dev/shm). HOME is a
// temporary folder while it runs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "app/fileops/shared_content.h"
#include "app/windows/file_windows.h"
#include "bench/alternate_rounds.h"
#include "bench/offscreen_app.h"
#include "bench/ratio.h"
#include "bench/tmpfs_scratch.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "tests/support/temp_home.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;

constexpr int kFiles = 2000;
constexpr int64_t kFileBytes = 16 * 1024;

void BM_CopyListOfTwoThousandFiles(benchmark::State& state) {
  OffscreenApp("fileops_queue_copy_bench");
  CurrentApplicationID = 5;
  TargetApplicationID = 5;
  test::TempHome home;
  TmpfsScratch scratch;
  const fsys::path in = scratch.path() / "in";
  const fsys::path out = scratch.path() / "out";
  fsys::create_directories(in);
  const fsys::path list = scratch.path() / "list";
  {
    std::ofstream names(list, std::ios::binary);
    for (int i = 0; i < kFiles; ++i) {
      const fsys::path path = in / ("sample-" + std::to_string(i) + ".bin");
      WriteRandomFile(path, kFileBytes);
      names << path.string() << '\0';
    }
  }

  ui::QtMainThread qt_loop;
  platform::ScopedMainThread installed(qt_loop);
  process().fs = std::make_unique<tfs>();
  tfs& fs = *dynamic_cast<tfs*>(process().fs.get());
  process().fs_popup = std::make_unique<tfs>();
  ui::Windows().Clear();
  {
    fileops::TFilesProcessor actions(fileops::FileProcessServices{&fs, nullptr});
    windows::TFilesForm files;
    windows::TPopupForm popup;
    fileops::TZEMSharedContent shared;
    ui::Windows().FilesProcessor.Set(&actions);
    ui::Windows().FilesForm.Set(&files);
    ui::Windows().PopupForm.Set(&popup);
    ui::Windows().SharedContent.Set(&shared);
    shared.PlaySound = [](const std::string&) {};
    shared.Init(&files, {.files = &fs,
                         .popup_files = dynamic_cast<tfs*>(process().fs_popup.get())});

    // The user's window is on screen: the right panel has its real height.
    files.show();
    const auto browse = [&](const fsys::path& folder, size_t count) {
      files.OnMainPathChanged(fs.LocalAdapter(), folder.string());
      // Each turn sleeps until the next event and looks again, as the
      // user's next click can come as soon as the folder is listed (the
      // form with a time limit never sleeps: it spins through the loop).
      while (files.Explorer->VisualItems().size() < count || !fs.RefreshList().empty()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
    };
    const auto wait_for_actions = [&] {
      while (!actions.Processes().empty()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
      QCoreApplication::processEvents();
    };
    std::vector<double> queue_times;
    std::vector<double> process_times;
    auto through_the_queue = [&] {
      const double start = Now(Clock::kWall);
      ui::TZEMAdvancedButton* copy = shared.SelectionBar[1];
      copy->OnClick(copy);
      queue_times.push_back(Now(Clock::kWall) - start);
      browse(out, 0);
      const double process_start = Now(Clock::kWall);
      ui::TZEMButton* process = shared.QueueGroupProcess[0];
      process->OnClick(process);
      wait_for_actions();
      process_times.push_back(Now(Clock::kWall) - process_start);
    };
    auto with_xargs = [&] {
      const std::string command =
          "xargs -0 -a '" + list.string() + "' cp -t '" + out.string() + "'";
      if (std::system(command.c_str()) != 0) state.SkipWithError("xargs cp failed");
    };
    auto reset = [&] {
      ResetFolder(out);
      browse(in, kFiles);
      for (auto* item : files.Explorer->VisualItems()) item->Selected = true;
    };
    // The first listing and layout of the window are not what is measured.
    reset();
    through_the_queue();
    queue_times.clear();
    process_times.clear();
    const AlternateTimes times = AlternateRounds(state, through_the_queue, with_xargs, reset);
    for (int i = 0; i < kFiles; ++i) {
      const fsys::path copy = out / ("sample-" + std::to_string(i) + ".bin");
      if (!fsys::exists(copy) || fsys::file_size(copy) != kFileBytes) {
        state.SkipWithError("a copy is incomplete");
        break;
      }
    }
    shared.Done();
    ui::Windows().Clear();
    ReportAlternate(state, times, "xargs_over_queue");
    state.counters["queue_s"] = Median(queue_times);
    state.counters["process_s"] = Median(process_times);
  }
  process().fs_popup.reset();
  process().fs.reset();
}

BENCHMARK(BM_CopyListOfTwoThousandFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
}  // namespace taliq::bench
