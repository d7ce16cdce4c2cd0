// Unpacking a package: the engine's unpacker against Debian's unzip and
// libarchive's bsdtar on the same archives, in the same run. Two packages are
// generated at start from a fixed seed (bench/generated_files.h), so that
// every machine unpacks the same bytes: one of 12,000 files (about 200 MiB
// of text-like, random and binary-like files of a few bytes to a few MiB,
// zipped by the zip program), one of a single 200 MiB entry of the same
// mixed bytes. The outputs of the three are compared before any round is
// timed. Each round unpacks with unzip, then bsdtar, then the engine, so
// all meet the same load; "vs_unzip" and "vs_bsdtar" are their wall times
// over ours (above 1: ours is faster), and "cpu_s", "unzip_cpu_s",
// "bsdtar_cpu_s" the processor seconds each spent on one unpacking (user
// and system, every thread), with the load average beside them. Bars: many
// entries at least 2 against unzip; one entry at least 1.1 against bsdtar,
// with no more processor time than bsdtar.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "bench/generated_files.h"
#include "bench/ratio.h"
#include "platform/spawn.h"
#include "setup/engine/package_unpack.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kEntryBytes = uint64_t{200} << 20;
constexpr size_t kPackageFiles = 12000;
constexpr uint64_t kSeed = 20261217;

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
  // The bytes the package unpacks to.
  uint64_t bytes(bool many) const { return bytes_[many]; }
  const std::string& error() const { return error_; }

 private:
  Packages() {
    char name[] = "/tmp/taliq-unpack-bench-XXXXXX";
    dir_ = ::mkdtemp(name);
    const fs::path tree = dir_ / "tree";
    bytes_[1] = taliq::bench::WriteGeneratedFiles(tree, kPackageFiles, kSeed);
    bytes_[0] = kEntryBytes;
    taliq::bench::WriteGeneratedBundle(dir_ / "bundle.bin", kEntryBytes, kPackageFiles, kSeed);
    const std::string many = zip(true);
    const std::string one = zip(false);
    if (taliq::platform::RunProgram(
            "sh", {"-c", "cd \"$1\" && zip -qrX \"$2\" .", "sh", tree.string(), many}) != 0 ||
        taliq::platform::RunProgram("sh", {"-c", "cd \"$1\" && zip -qX \"$2\" bundle.bin", "sh",
                                           dir_.string(), one}) != 0) {
      error_ = "zip failed";
    }
    fs::remove_all(tree);
    fs::remove(dir_ / "bundle.bin");
    if (!error_.empty()) return;
    std::printf(
        "%zu files of %.1f MiB zipped to %.1f MiB; one entry of %.1f MiB zipped to %.1f MiB\n",
        kPackageFiles, static_cast<double>(bytes_[1]) / (1 << 20),
        static_cast<double>(fs::file_size(many)) / (1 << 20),
        static_cast<double>(bytes_[0]) / (1 << 20),
        static_cast<double>(fs::file_size(one)) / (1 << 20));
  }

  fs::path dir_;
  uint64_t bytes_[2] = {0, 0};
  std::string error_;
};

// The processor seconds (user and system) of this process, or of its
// children that ended, so far.
double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

// The wall and processor seconds of `unpack` into an emptied `target`;
// `who` says whose processor time counts (RUSAGE_SELF or
// RUSAGE_CHILDREN).
template <typename Unpack>
Timing TimeOnce(const fs::path& target, int who, const Unpack& unpack, std::string& error) {
  fs::remove_all(target);
  fs::create_directories(target);
  const double cpu = CpuSeconds(who);
  const double start = taliq::bench::Now(taliq::bench::Clock::kWall);
  error = unpack(target.string());
  return {taliq::bench::Now(taliq::bench::Clock::kWall) - start, CpuSeconds(who) - cpu};
}

// Each round unpacks the package with unzip, bsdtar and then the engine;
// the reported time is the engine's, and the ratios compare the sums.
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
  const auto bsdtar = [&](const std::string& target) -> std::string {
    return taliq::platform::RunProgram("bsdtar", {"-xf", zip, "-C", target}) == 0 ? ""
                                                                                  : "bsdtar failed";
  };
  const auto engine = [&](const std::string& target) {
    return taliq::setup::UnpackPackage(zip, target + "/", packages.bytes(many) * 2, nullptr, {})
        .error;
  };
  Timing unzip_sum, bsdtar_sum, engine_sum;
  const auto add = [](Timing& sum, const Timing& one) {
    sum.wall += one.wall;
    sum.cpu += one.cpu;
  };
  // Google Benchmark has no timed warm-up for a fixed iteration count.
  static bool warm[2] = {false, false};
  if (!std::exchange(warm[many], true)) {
    std::string error;
    for (const auto& [folder, unpack] :
         {std::pair<const char*, std::function<std::string(const std::string&)>>{"unzip", unzip},
          {"bsdtar", bsdtar},
          {"engine", engine}}) {
      if (error.empty()) TimeOnce(packages.dir() / folder, RUSAGE_SELF, unpack, error);
    }
    // The three outputs must match before their times mean anything.
    for (const char* other : {"unzip", "bsdtar"}) {
      if (error.empty() &&
          taliq::platform::RunProgram("diff", {"-rq", (packages.dir() / "engine").string(),
                                               (packages.dir() / other).string()}) != 0) {
        error = std::string("the engine's output differs from ") + other + "'s";
      }
    }
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  for (auto _ : state) {
    std::string error;
    add(unzip_sum, TimeOnce(packages.dir() / "unzip", RUSAGE_CHILDREN, unzip, error));
    if (error.empty()) {
      add(bsdtar_sum, TimeOnce(packages.dir() / "bsdtar", RUSAGE_CHILDREN, bsdtar, error));
    }
    if (error.empty()) {
      const Timing ours = TimeOnce(packages.dir() / "engine", RUSAGE_SELF, engine, error);
      add(engine_sum, ours);
      state.SetIterationTime(ours.wall);
    }
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packages.bytes(many)));
  state.counters["vs_unzip"] = unzip_sum.wall / engine_sum.wall;
  state.counters["vs_bsdtar"] = bsdtar_sum.wall / engine_sum.wall;
  state.counters["cpu_s"] = engine_sum.cpu / rounds;
  state.counters["unzip_cpu_s"] = unzip_sum.cpu / rounds;
  state.counters["bsdtar_cpu_s"] = bsdtar_sum.cpu / rounds;
  taliq::bench::ReportLoad(state);
}

// Three repetitions of three rounds each, for a median; a first round
// outside them (the warm-up above) fills the page cache.
BENCHMARK(BM_EngineVsUnzip)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace
