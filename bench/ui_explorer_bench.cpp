// The element explorer over one folder of 10,000 entries (files and folders
// with mixed names) on tmpfs, against Qt's QListView in icon mode over a
// QFileSystemModel of the same folder, in one run and alternating, on the
// offscreen platform:
// - from SetPath to the first painted grid (ours: the real file system
//   facade's listing fed into the explorer, then a grab; theirs: the model's
//   root path set until the view holds every row, then a grab). Bar: at
//   most 2 times theirs (ratio 0.5);
// - scrolling the grid from top to bottom in 20 steps, grabbing each step.
//   Bar: at most 3 times theirs (ratio 0.33).
// Cells are made for the items in view only and lent again as the view
// scrolls; both rows watch that. Reports ours, theirs, the ratio (theirs over ours: above 1 ours is
// faster) and the load average.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QListView>
#include <QScrollBar>
#include <QTimer>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench/ratio.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "platform/main_thread.h"
#include "tests/support/temp_home.h"
#include "ui/framework/module.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/scroll_bar.h"
#include "ui/widgets/element_explorer.h"

namespace {

using taliq::bench::Clock;
using taliq::bench::Now;

constexpr int kEntries = 10000;
constexpr int kScrollSteps = 20;

struct World {
  World() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "ui_explorer_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    taliq::ui::StartFramework();
    loop = std::make_unique<taliq::ui::QtMainThread>();
    scoped = std::make_unique<taliq::platform::ScopedMainThread>(*loop);
    home = std::make_unique<taliq::test::TempHome>();
    taliq::process().fs = std::make_unique<taliq::tfs>();
    folder = "/dev/shm/taliq-explorer-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    static const char* const kWords[] = {"Report", "notes", "Zebra", "alpha", "Budget",
                                         "photo",  "Draft", "music", "Quarter", "index"};
    for (int i = 0; i < kEntries; ++i) {
      const std::string stem = std::string(kWords[i % 10]) + " " + std::to_string(i * 7919 % 10007);
      if (i % 10 == 3) {
        std::filesystem::create_directory(folder + "/" + stem);
      } else {
        std::ofstream(folder + "/" + stem + (i % 2 == 0 ? ".txt" : ".dat")) << i;
      }
    }
  }
  ~World() {
    std::filesystem::remove_all(folder);
    taliq::process().fs.reset();
    home.reset();
    scoped.reset();
    loop.reset();
  }

  std::unique_ptr<QApplication> app;
  std::unique_ptr<taliq::ui::QtMainThread> loop;
  std::unique_ptr<taliq::platform::ScopedMainThread> scoped;
  std::unique_ptr<taliq::test::TempHome> home;
  std::string folder;
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

// Serves events until `done`, sleeping between them as the program's own
// event loop does (a listing hands each entry over to the main thread, which
// must wake for it at once); a 1 ms timer wakes it to look at `done`.
void Spin(const std::function<bool()>& done) {
  QTimer look;
  look.start(1);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Ours {
  taliq::ui::TZEMElementsExplorer explorer{nullptr, taliq::ui::TZEMExplorerType::etFileStructure};

  Ours() {
    explorer.resize(1024, 768);
    explorer.show();
  }

  // From SetPath to the first painted grid.
  void List(const std::string& folder) {
    taliq::tfs& fs = *taliq::MainFS();
    explorer.Clear();
    fs.OnNewItemAvailable = [this](taliq::tfs_taliq_adapter* adapter, void*,
                                   taliq::TMacShell* shell, const std::string& picture) {
      explorer.InternalResourceAvailable(adapter, taliq::ui::LocalListingEntry(*shell, picture));
    };
    explorer.SetAdapter(fs.LocalAdapter());
    fs.SetPath(folder);
    Spin([&] { return fs.RefreshList().empty(); });
    explorer.SetThumbSize(explorer.GetSize());
    benchmark::DoNotOptimize(explorer.grab());
    if (explorer.VisualItems().size() != kEntries) std::abort();
  }

  void Scroll() {
    taliq::ui::TZEMScrollBar* bar = explorer.VerticalBar();
    const int32_t end = bar->Max();
    for (int step = 0; step <= kScrollSteps; ++step) {
      bar->SetOffset(end * step / kScrollSteps);
      explorer.Update();
      benchmark::DoNotOptimize(explorer.grab());
    }
    bar->SetOffset(0);
  }
};

struct Theirs {
  std::unique_ptr<QFileSystemModel> model;
  QListView view;

  Theirs() {
    view.setViewMode(QListView::IconMode);
    view.setIconSize(QSize(128, 128));
    view.setGridSize(QSize(188, 248));
    view.setUniformItemSizes(true);
    view.resize(1024, 768);
    view.show();
  }

  void List(const std::string& folder) {
    view.setModel(nullptr);
    model = std::make_unique<QFileSystemModel>();
    view.setModel(model.get());
    const QModelIndex root = model->setRootPath(QString::fromStdString(folder));
    view.setRootIndex(root);
    Spin([&] { return model->rowCount(root) == kEntries; });
    benchmark::DoNotOptimize(view.grab());
  }

  void Scroll() {
    QScrollBar* bar = view.verticalScrollBar();
    const int end = bar->maximum();
    for (int step = 0; step <= kScrollSteps; ++step) {
      bar->setValue(end * step / kScrollSteps);
      benchmark::DoNotOptimize(view.grab());
    }
    bar->setValue(0);
  }
};

// Runs theirs and ours alternately per iteration, each timed apart on the
// wall clock (both wait in event loops), and reports both and the ratio.
template <typename Theirs, typename Ours>
void Alternate(benchmark::State& state, const Theirs& theirs, const Ours& ours) {
  double ours_seconds = 0;
  double their_seconds = 0;
  for (auto _ : state) {
    double start = Now(Clock::kWall);
    theirs();
    their_seconds += Now(Clock::kWall) - start;
    start = Now(Clock::kWall);
    ours();
    ours_seconds += Now(Clock::kWall) - start;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1000 * ours_seconds / n;
  state.counters["qlistview_ms"] = 1000 * their_seconds / n;
  state.counters["vs_qlistview"] = their_seconds / ours_seconds;
  taliq::bench::ReportLoad(state);
}

void BM_FirstPaintedGrid(benchmark::State& state) {
  World& world = TheWorld();
  Ours ours;
  Theirs theirs;
  Alternate(state, [&] { theirs.List(world.folder); }, [&] { ours.List(world.folder); });
}
BENCHMARK(BM_FirstPaintedGrid)->UseRealTime()->Iterations(3);

void BM_ScrollTopToBottom(benchmark::State& state) {
  World& world = TheWorld();
  Ours ours;
  Theirs theirs;
  ours.List(world.folder);
  theirs.List(world.folder);
  Alternate(state, [&] { theirs.Scroll(); }, [&] { ours.Scroll(); });
}
BENCHMARK(BM_ScrollTopToBottom)->UseRealTime()->Iterations(5);

}  // namespace
