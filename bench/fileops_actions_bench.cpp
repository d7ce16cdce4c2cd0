// 200 copies of 64 KiB files, each its own operation started at once through
// the window registry's StartProcess, as every widget starts one: the Actions
// window runs them with a progress panel each on Qt's event loop (offscreen).
// The reference runs the same 200 operations the way fileops_probe runs one:
// the operation list on the plain main-thread loop, no window. One tmpfs, the
// two alternating in one run. "probe_over_window" is the median over the
// rounds of the reference's time over ours (above 1 ours is faster); the load
// average is printed with it. Bar: the window's time at most 1.5 times the
// reference's (a ratio of at least 0.67).
//
// TALIQ_BENCH_TMPFS names the tmpfs folder (default /dev/shm). HOME is a
// temporary folder while it runs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/fileops/core/process_list.h"
#include "app/fileops/files_processor.h"
#include "bench/alternate_rounds.h"
#include "bench/offscreen_app.h"
#include "bench/tmpfs_scratch.h"
#include "foundation/application_table.h"
#include "fs/file_operation_item.h"
#include "fs/tfs.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;

constexpr int kCopies = 200;
constexpr int64_t kFileBytes = 64 * 1024;

void BM_TwoHundredCopiesWithPanels(benchmark::State& state) {
  OffscreenApp("fileops_actions_bench");
  CurrentApplicationID = 0;
  test::TempHome home;
  TmpfsScratch scratch;
  std::vector<std::string> sources;
  fsys::create_directories(scratch.path() / "in");
  for (int i = 0; i < kCopies; ++i) {
    const fsys::path path = scratch.path() / "in" / ("photo-" + std::to_string(i) + ".bin");
    WriteRandomFile(path, kFileBytes);
    sources.push_back(path.string());
  }
  const fsys::path out = scratch.path() / "out";
  const std::string destination = out.string() + "/";

  ui::QtMainThread qt_loop;
  platform::PlainLoop plain_loop;
  tfs fs;
  const fileops::FileProcessServices services{&fs, nullptr};
  ui::Windows().Clear();
  fileops::TFilesProcessor window(services);

  auto through_window = [&] {
    platform::ScopedMainThread installed(qt_loop);
    for (const std::string& source : sources) {
      ui::Windows().StartProcess(TZEMProcessType::ptCopy,
                                 {FileOperationItem(source, fs.LocalAdapter())}, destination, 0);
    }
    while (!window.Processes().empty()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The ended workers are joined by calls posted to the loop.
    QCoreApplication::processEvents();
  };
  auto as_the_probe = [&] {
    platform::ScopedMainThread installed(plain_loop);
    fileops::FileProcessList list(services);
    for (const std::string& source : sources) {
      list.StartProcess(TZEMProcessType::ptCopy, {FileOperationItem(source, fs.LocalAdapter())},
                        destination, 0);
    }
    plain_loop.RunUntil([&] { return list.empty(); }, std::chrono::minutes(10));
    plain_loop.ProcessEvents();
  };
  auto reset = [&] { ResetFolder(out); };
  // The window's first showing (placement, fonts, skins) is not what is measured.
  reset();
  through_window();
  const AlternateTimes times = AlternateRounds(state, through_window, as_the_probe, reset);
  for (const std::string& source : sources) {
    if (fsys::file_size(out / fsys::path(source).filename()) != kFileBytes) {
      state.SkipWithError("a copy is incomplete");
    }
  }
  ui::Windows().Clear();
  ReportAlternate(state, times, "probe_over_window");
}

BENCHMARK(BM_TwoHundredCopiesWithPanels)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseRealTime();

}  // namespace
}  // namespace taliq::bench
