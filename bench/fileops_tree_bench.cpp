// A 500 MB tree of 1,992 files (random bytes from a fixed seed, sizes from
// 2 KiB to 4 MiB over 3 levels of folders) copied and deleted by one
// operation of the Actions window on Qt's event loop (offscreen), as a user's
// copy and delete run, against `cp -a` and `rm -rf` of the same tree, in one
// run, alternating. Before timing, our copy is compared with cp's file by
// file. "cp_over_ours" and "rm_over_ours" are the medians over the rounds of
// the tool's time over ours (above 1 ours is faster); the load average is
// printed with them; "cp_cpu_over_ours" and "rm_cpu_over_ours" compare the
// CPU seconds (user and system, every thread) the same way, which a loaded
// machine disturbs less. Aims: the copy at most 1.3 times cp's time (a ratio
// of at least 0.77), the delete at most twice rm's (at least 0.5).
//
// TALIQ_BENCH_TMPFS names the folder the tree lies in (default /dev/shm; any
// folder, a disk's included, serves). HOME is a temporary folder while it
// runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/fileops/files_processor.h"
#include "bench/alternate_rounds.h"
#include "bench/offscreen_app.h"
#include "bench/tmpfs_scratch.h"
#include "foundation/application_table.h"
#include "fs/file_operation_item.h"
#include "fs/tfs.h"
#include "tests/support/temp_home.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;

constexpr int kFiles = 1992;
constexpr int64_t kTotalBytes = 500'000'000;

// xorshift32: the same tree on every machine.
struct Seeded {
  uint32_t x;
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

// The tree: 8 folders of 6 sub-folders each, the files spread over all of
// them; sizes drawn log-uniformly, then scaled to the total.
void MakeTree(const fsys::path& root) {
  Seeded random{20261217};
  std::vector<double> weights;
  double sum = 0;
  for (int i = 0; i < kFiles; ++i) {
    // 2 KiB .. 4 MiB, log-uniform.
    const double weight = std::exp2(11.0 + 11.0 * (random.Next() % 10000) / 10000.0);
    weights.push_back(weight);
    sum += weight;
  }
  std::string block(1 << 20, '\0');
  for (int i = 0; i < kFiles; ++i) {
    const fsys::path folder = root / ("set-" + std::to_string(i % 8)) /
                              ("part-" + std::to_string((i / 8) % 6));
    fsys::create_directories(folder);
    const int64_t size = static_cast<int64_t>(weights[static_cast<size_t>(i)] / sum *
                                              static_cast<double>(kTotalBytes));
    std::ofstream out(folder / ("file-" + std::to_string(i) + ".bin"), std::ios::binary);
    for (int64_t done = 0; done < size;) {
      const int64_t piece = std::min<int64_t>(static_cast<int64_t>(block.size()), size - done);
      for (int64_t k = 0; k < piece; k += 4) {
        const uint32_t word = random.Next();
        std::memcpy(block.data() + k, &word, static_cast<size_t>(std::min<int64_t>(4, piece - k)));
      }
      out.write(block.data(), static_cast<std::streamsize>(piece));
      done += piece;
    }
  }
}

// CPU seconds (user and system, all threads) of this process, or of its
// waited-for children.
double CpuSeconds(int who) {
  rusage usage {};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Adds the CPU seconds `body` takes (of this process and of the children it
// waits for) to `total`.
template <typename Body>
void Counted(double& total, const Body& body) {
  const double before = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
  body();
  total += CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN) - before;
}

bool RunTool(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Quoted(const fsys::path& path) { return "'" + path.string() + "'"; }

bool SameFile(const fsys::path& a, const fsys::path& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  std::string p(1 << 20, '\0');
  std::string q(1 << 20, '\0');
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0) return false;
  }
}

// Whether the two trees hold the same folders and files with the same bytes.
bool SameTree(const fsys::path& a, const fsys::path& b) {
  size_t entries = 0;
  for (const fsys::directory_entry& entry : fsys::recursive_directory_iterator(a)) {
    ++entries;
    const fsys::path other = b / fsys::relative(entry.path(), a);
    if (entry.is_directory()) {
      if (!fsys::is_directory(other)) return false;
    } else if (!fsys::is_regular_file(other) || !SameFile(entry.path(), other)) {
      return false;
    }
  }
  size_t other_entries = 0;
  for ([[maybe_unused]] const auto& entry : fsys::recursive_directory_iterator(b)) ++other_entries;
  return entries == other_entries;
}

class TreeBench {
 public:
  TreeBench() : window_(fileops::FileProcessServices{&fs_, nullptr}) {}

  // One operation of the Actions window to its end.
  void Run(TZEMProcessType type, const fsys::path& item, const fsys::path& destination) {
    platform::ScopedMainThread installed(loop_);
    ui::Windows().StartProcess(type, {FileOperationItem(item.string(), fs_.LocalAdapter())},
                               destination.empty() ? std::string() : destination.string() + "/",
                               0);
    while (!window_.Processes().empty()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
  }

 private:
  ui::QtMainThread loop_;
  tfs fs_;
  fileops::TFilesProcessor window_;
};

void BM_CopyTreeAgainstCp(benchmark::State& state) {
  OffscreenApp("fileops_tree_bench");
  CurrentApplicationID = 0;
  test::TempHome home;
  TmpfsScratch scratch;
  const fsys::path tree = scratch.path() / "tree";
  MakeTree(tree);
  const fsys::path ours_out = scratch.path() / "ours";
  const fsys::path cp_out = scratch.path() / "cp";
  ui::Windows().Clear();
  {
    TreeBench bench;
    ResetFolder(ours_out);
    ResetFolder(cp_out);
    bench.Run(TZEMProcessType::ptCopy, tree, ours_out);
    if (!RunTool("cp -a " + Quoted(tree) + " " + Quoted(cp_out) + "/") ||
        !SameTree(ours_out / "tree", cp_out / "tree") || !SameTree(tree, ours_out / "tree")) {
      state.SkipWithError("our copy differs from cp's");
      return;
    }
    double ours_cpu = 0;
    double cp_cpu = 0;
    const AlternateTimes times = AlternateRounds(
        state,
        [&] { Counted(ours_cpu, [&] { bench.Run(TZEMProcessType::ptCopy, tree, ours_out); }); },
        [&] {
          Counted(cp_cpu, [&] { RunTool("cp -a " + Quoted(tree) + " " + Quoted(ours_out) + "/"); });
        },
        [&] { ResetFolder(ours_out); });
    ReportAlternate(state, times, "cp_over_ours");
    // CPU time is what a loaded machine disturbs least.
    state.counters["cp_cpu_over_ours"] = ours_cpu > 0 ? cp_cpu / ours_cpu : 0;
  }
  ui::Windows().Clear();
}

void BM_DeleteTreeAgainstRm(benchmark::State& state) {
  OffscreenApp("fileops_tree_bench");
  CurrentApplicationID = 0;
  test::TempHome home;
  TmpfsScratch scratch;
  const fsys::path tree = scratch.path() / "tree";
  MakeTree(tree);
  const fsys::path work = scratch.path() / "work";
  ui::Windows().Clear();
  {
    TreeBench bench;
    auto reset = [&] {
      ResetFolder(work);
      RunTool("cp -a " + Quoted(tree) + " " + Quoted(work) + "/");
    };
    reset();
    bench.Run(TZEMProcessType::ptDelete, work / "tree", fsys::path());
    if (fsys::exists(work / "tree")) {
      state.SkipWithError("our delete left the tree");
      return;
    }
    double ours_cpu = 0;
    double rm_cpu = 0;
    const AlternateTimes times = AlternateRounds(
        state,
        [&] {
          Counted(ours_cpu,
                  [&] { bench.Run(TZEMProcessType::ptDelete, work / "tree", fsys::path()); });
        },
        [&] { Counted(rm_cpu, [&] { RunTool("rm -rf " + Quoted(work / "tree")); }); }, reset);
    ReportAlternate(state, times, "rm_over_ours");
    state.counters["rm_cpu_over_ours"] = ours_cpu > 0 ? rm_cpu / ours_cpu : 0;
  }
  ui::Windows().Clear();
}

BENCHMARK(BM_CopyTreeAgainstCp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DeleteTreeAgainstRm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace taliq::bench
