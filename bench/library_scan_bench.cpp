// A whole library run (walk, per-file steps, hashing at "index_priority" 5, metadata files)
// over a tree in tmpfs, beside sha1sum over the same files; "vs_sha1sum" is sha1sum's time over
// ours (at least 0.8 wanted). The tree's size is TALIQ_LIBRARY_BENCH_BYTES (default 2 GiB).
// A second benchmark hashes 1 MiB at the default priority and reports its rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "library/hashing.h"
#include "library/library_scan.h"
#include "library/metadata_files.h"
#include "overlay/node.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "transfer/phash_format.h"

namespace {

namespace fs = std::filesystem;

// Times a full library run against sha1sum on the same generated files, then the throttled hashing
// of one small file. The first benchmark to call TheTree() builds the files, and the later ones
// reuse them until the process exits. BM_Sha1sum records its time under "sha1sum" and
// BM_LibraryRun turns that into a ratio, so the sha1sum benchmark has to run first. Before each
// library run the saved results are deleted, so that it cannot reuse what the run before it
// stored.
constexpr double kWarmUpSeconds = 0.5;
constexpr int64_t kFileBytes = 64 << 20;

// The tree in tmpfs, with HOME pointed at it; removed at exit.
struct Tree {
  Tree() {
    root = "/dev/shm/taliq-library-bench-" + std::to_string(getpid());
    fs::create_directories(root + "/home");
    // Set before GetSyncFolder() is called below, so that a folder taken from these variables
    // falls under root and goes with it.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      setenv(name, (root + "/home").c_str(), 1);
    }
    int64_t total = int64_t{2} << 30;
    if (const char* bytes = getenv("TALIQ_LIBRARY_BENCH_BYTES")) total = std::stoll(bytes);
    const std::string folder = taliq::folders::GetSyncFolder() + "bench/";
    fs::create_directories(folder);
    std::string block(1 << 20, '\0');
    uint32_t x = 1;
    // The last file takes what is left: a total of 100 MiB gives one file of 64 MiB and one of 36
    // MiB.
    for (int64_t done = 0, n = 0; done < total; done += kFileBytes, ++n) {
      const std::string path = folder + "file" + std::to_string(n) + ".zip";
      FILE* out = fopen(path.c_str(), "wb");
      for (int64_t left = std::min(kFileBytes, total - done); left > 0;) {
        // The generator's state runs on from block to block and file to file, so the files differ
        // in content, while the fixed seed makes them the same on every run. Unsigned overflow
        // wraps by definition; the first byte is 1015568748 >> 24 = 60.
        for (char& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(left, int64_t(block.size())));
        fwrite(block.data(), 1, chunk, out);
        left -= static_cast<int64_t>(chunk);
      }
      fclose(out);
      files += " '" + path + "'";
    }
  }
  ~Tree() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code error;
    fs::remove_all(root, error);
  }
  std::string root;
  std::string files;
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

// The device id must match the one given to the scan in BM_LibraryRun, or the wrong metadata files
// would be removed. Files that do not exist yet are no error.
void ForgetLibrary() {
  const auto paths = taliq::library::MetadataFilePaths("BENCHDEVICE00000");
  std::error_code error;
  fs::remove(paths.cached, error);
  fs::remove(paths.trusted, error);
  fs::remove(taliq::transfer::IndexDbPath(), error);
}

void BM_Sha1sum(benchmark::State& state) {
  const std::string command = "sha1sum" + TheTree().files + " > /dev/null";
  const auto run = [&] {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha1sum failed");
  };
  // One untimed run comes before the measured ones.
  run();
  taliq::bench::Record("sha1sum", taliq::bench::TimeLoop(state, run, taliq::bench::Clock::kWall));
}

void BM_LibraryRun(benchmark::State& state) {
  TheTree();
  taliq::platform::PlainLoop loop;
  taliq::platform::ScopedMainThread scoped(loop);
  taliq::tprocess process;
  taliq::overlay::NodeOptions node_options;
  node_options.host_name = [] { return std::string(); };
  taliq::overlay::tzelk node(process, std::move(node_options));
  node.connect();
  node.init_network_lists();
  node.create_network_lists();
  taliq::transfer::tindex index;
  const auto run = [&] {
    ForgetLibrary();
    std::atomic<bool> finished{false};
    // Set anew on each run because it captures that run's own flag, which is gone once the run
    // returns.
    process.OnIndexingFinished = [&](void*) { finished = true; };
    taliq::library::LibraryScanOptions options;
    options.index = &index;
    options.index_location = [] { return false; };
    options.index_priority = [] { return int64_t{5}; };
    options.device_id = "BENCHDEVICE00000";
    taliq::library::tsync scan(node, options);
    scan.Resume();
    loop.RunUntil([&] { return finished.load(); }, std::chrono::hours(1));
    scan.WaitFor();
  };
  const auto start = std::chrono::steady_clock::now();
  // The time is checked only between runs, so a run longer than half a second is done once.
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kWarmUpSeconds)) {
    run();
  }
  const double seconds = taliq::bench::TimeLoop(state, run, taliq::bench::Clock::kWall);
  taliq::bench::ReportRatio(state, "vs_sha1sum", "sha1sum", seconds);
  taliq::TMyList* shared = node.lista_shared();
  // Going from the last entry down keeps the remaining indexes valid as entries are deleted; a
  // null list starts at -1 and skips the loop.
  for (int i = shared ? shared->Count() - 1 : -1; i >= 0; --i) {
    delete static_cast<taliq::transfer::record_file_library*>(shared->Get(i));
    shared->Delete(i);
  }
  node.disconnect();
}

// The hashing rate at the default "index_priority" (1): 25 ms per 10 KiB.
void BM_DefaultPriorityRate(benchmark::State& state) {
  const std::string path = TheTree().root + "/rate.bin";
  {
    FILE* out = fopen(path.c_str(), "wb");
    const std::string bytes(1 << 20, 'r');
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }
  taliq::transfer::tindex index;
  index.ICH_init_phash_indexs();
  // At 25 ms per 10 KiB, 1 MiB takes about 102.4 × 25 ms = 2.56 s, some 400 KiB/s, hence the
  // single iteration.
  for (auto _ : state) {
    benchmark::DoNotOptimize(taliq::library::hash_compute(
        index, path, 1 << 20, taliq::library::HashThrottleFromPriority(1), {}));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}

// Benchmarks run in the order registered here. Real time is used because sha1sum works in a child
// process, whose processor time would not be counted.
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibraryRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DefaultPriorityRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
