// Unpacking a package of real files: the engine's unpacker against Debian's
// unzip on the same archives, in the same run. Two packages are built at
// start from copies of the system's headers and shared libraries (about
// 12,500 files and 200 MiB, deflating about 3:1, zipped by the zip program):
// one with every file as its own entry, one with the same bytes as a single
// entry. Each of ours prints "vs_unzip": unzip's wall time over ours (above
// 1: ours is faster). Bars: 2 for many entries (goal 4), 1.5 for one entry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/spawn.h"
#include "setup/engine/package_unpack.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPackageBytes = uint64_t{200} << 20;
constexpr size_t kPackageFiles = 12500;
// Single files above this would crowd out the many small ones.
constexpr uint64_t kLargestFile = uint64_t{8} << 20;

// The two packages, for the whole program.
class Packages {
 public:
  static Packages& Get() {
    static Packages packages;
    return packages;
  }
  ~Packages() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir() const { return dir_; }
  std::string zip(bool many) const { return (dir_ / (many ? "many.zip" : "one.zip")).string(); }
  uint64_t bytes() const { return bytes_; }
  const std::string& error() const { return error_; }

 private:
  Packages() {
    char name[] = "/tmp/taliq-unpack-bench-XXXXXX";
    dir_ = ::mkdtemp(name);
    const fs::path tree = dir_ / "tree";
    std::ofstream bundle(dir_ / "bundle.bin", std::ios::binary);
    size_t files = 0;
    for (const char* source : {"/usr/include", "/usr/lib/x86_64-linux-gnu"}) {
      std::vector<fs::path> found;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(
               source, fs::directory_options::skip_permission_denied)) {
        if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() <= kLargestFile) {
          found.push_back(entry.path());
        }
      }
      std::sort(found.begin(), found.end());
      for (const fs::path& path : found) {
        if (files == kPackageFiles || bytes_ + fs::file_size(path) > kPackageBytes) break;
        const fs::path copy = tree / fs::path(source).filename() / fs::relative(path, source);
        fs::create_directories(copy.parent_path());
        fs::copy_file(path, copy);
        std::ifstream in(path, std::ios::binary);
        bundle << in.rdbuf();
        bytes_ += fs::file_size(path);
        ++files;
      }
    }
    bundle.close();
    const std::string many = zip(true);
    const std::string one = zip(false);
    if (taliq::platform::RunProgram(
            "sh", {"-c", "cd \"$1\" && zip -qrX \"$2\" include x86_64-linux-gnu", "sh",
                   tree.string(), many}) != 0 ||
        taliq::platform::RunProgram("sh", {"-c", "cd \"$1\" && zip -qX \"$2\" bundle.bin", "sh",
                                           dir_.string(), one}) != 0) {
      error_ = "zip failed";
    }
    fs::remove_all(tree);
    fs::remove(dir_ / "bundle.bin");
    std::printf("package of %zu files, %.1f MiB, %.1f MiB as many entries, %.1f MiB as one\n",
                files, static_cast<double>(bytes_) / (1 << 20),
                static_cast<double>(fs::file_size(many)) / (1 << 20),
                static_cast<double>(fs::file_size(one)) / (1 << 20));
  }

  fs::path dir_;
  uint64_t bytes_ = 0;
  std::string error_;
};

// Runs `unpack` into an emptied folder per iteration; returns the wall
// seconds per iteration, the emptying left out.
template <typename Unpack>
double Measure(benchmark::State& state, const Unpack& unpack) {
  Packages& packages = Packages::Get();
  if (!packages.error().empty()) {
    state.SkipWithError(packages.error().c_str());
    return 0;
  }
  const fs::path target = packages.dir() / "out";
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    const double start = taliq::bench::Now(taliq::bench::Clock::kWall);
    if (const std::string error = unpack(target); !error.empty()) {
      state.SkipWithError(error.c_str());
      return 0;
    }
    seconds += taliq::bench::Now(taliq::bench::Clock::kWall) - start;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packages.bytes()));
  return seconds / static_cast<double>(state.iterations());
}

std::string Label(bool many) { return many ? "many entries" : "one entry"; }

void BM_Unzip(benchmark::State& state) {
  const bool many = state.range(0) != 0;
  state.SetLabel(Label(many));
  const double seconds = Measure(state, [many](const fs::path& target) -> std::string {
    return taliq::platform::RunProgram(
               "unzip", {"-qo", Packages::Get().zip(many), "-d", target.string()}) == 0
               ? ""
               : "unzip failed";
  });
  taliq::bench::Record(Label(many), seconds);
}

void BM_EngineUnpack(benchmark::State& state) {
  const bool many = state.range(0) != 0;
  state.SetLabel(Label(many));
  const double seconds = Measure(state, [many](const fs::path& target) {
    return taliq::setup::UnpackPackage(Packages::Get().zip(many), target.string() + "/",
                                       kPackageBytes * 2, nullptr, {})
        .error;
  });
  taliq::bench::ReportRatio(state, "vs_unzip", Label(many), seconds);
}

// unzip first, so that ours finds its figure; each three times, for a median.
BENCHMARK(BM_Unzip)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_EngineUnpack)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace
