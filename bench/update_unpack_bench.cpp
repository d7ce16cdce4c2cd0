// Unpacking a package of real files: the engine's unpacker against Debian's
// unzip on the same archives, in the same run. Two packages are built at
// start from copies of the system's shared libraries and headers (about
// 200 MiB, zipped by the zip program): one with every file as its own
// entry, one with the same bytes as a single entry. Each run prints
// "vs_unzip": unzip's wall time over ours (above 1: ours is faster). Bars: 2
// for many entries (goal 4), 1.5 for one entry.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/ratio.h"
#include "bench/real_files.h"
#include "platform/spawn.h"
#include "setup/engine/package_unpack.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPackageBytes = uint64_t{200} << 20;
constexpr size_t kPackageFiles = 12500;
constexpr uint64_t kLibraryBytes = uint64_t{80} << 20;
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
    for (const taliq::bench::RealFile& file :
         taliq::bench::PickRealFiles(kPackageFiles, kLibraryBytes, kPackageBytes, kLargestFile)) {
      const fs::path copy = tree / file.relative;
      fs::create_directories(copy.parent_path());
      fs::copy_file(file.path, copy);
      // An empty stream would put the bundle in a failed state.
      if (file.size > 0) bundle << std::ifstream(file.path, std::ios::binary).rdbuf();
      bytes_ += file.size;
      ++files;
    }
    bundle.close();
    const std::string many = zip(true);
    const std::string one = zip(false);
    if (taliq::platform::RunProgram(
            "sh", {"-c", "cd \"$1\" && zip -qrX \"$2\" x86_64-linux-gnu include", "sh",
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

// Wall seconds of `unpack` into an emptied `target`, or -1 when it fails.
template <typename Unpack>
double TimeOnce(const fs::path& target, const Unpack& unpack, std::string& error) {
  fs::remove_all(target);
  fs::create_directories(target);
  const double start = taliq::bench::Now(taliq::bench::Clock::kWall);
  error = unpack(target.string());
  return taliq::bench::Now(taliq::bench::Clock::kWall) - start;
}

// Each iteration unpacks the package with unzip and then with the engine,
// so that both meet the same load on a shared machine; the reported time is
// the engine's, and "vs_unzip" compares the sums of the two.
void BM_EngineVsUnzip(benchmark::State& state) {
  const bool many = state.range(0) != 0;
  state.SetLabel(many ? "many entries" : "one entry");
  Packages& packages = Packages::Get();
  if (!packages.error().empty()) return state.SkipWithError(packages.error().c_str());
  const std::string zip = packages.zip(many);
  const auto unzip = [&](const std::string& target) -> std::string {
    return taliq::platform::RunProgram("unzip", {"-qo", zip, "-d", target}) == 0 ? ""
                                                                                 : "unzip failed";
  };
  const auto engine = [&](const std::string& target) {
    return taliq::setup::UnpackPackage(zip, target + "/", kPackageBytes * 2, nullptr, {}).error;
  };
  double unzip_seconds = 0;
  double engine_seconds = 0;
  for (auto _ : state) {
    std::string error;
    unzip_seconds += TimeOnce(packages.dir() / "unzip", unzip, error);
    if (error.empty()) {
      const double seconds = TimeOnce(packages.dir() / "engine", engine, error);
      engine_seconds += seconds;
      state.SetIterationTime(seconds);
    }
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packages.bytes()));
  taliq::bench::Record("unzip", unzip_seconds);
  taliq::bench::ReportRatio(state, "vs_unzip", "unzip", engine_seconds);
  taliq::bench::RecordedSeconds().clear();
}

// Three repetitions of three rounds each, for a median; a first round
// outside them warms the page cache and the program up.
BENCHMARK(BM_EngineVsUnzip)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace
