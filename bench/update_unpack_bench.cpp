// Unpacking a 200 MiB package: the engine's unpacker against Debian's unzip
// on the same archive.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "setup/engine/package_unpack.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPackageBytes = uint64_t{200} << 20;
constexpr int kFiles = 50;

// A folder with one 200 MiB archive of 50 deflated files, for the whole
// program.
class Package {
 public:
  static Package& Get() {
    static Package package;
    return package;
  }
  ~Package() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string zip() const { return (dir_ / "p.zip").string(); }
  fs::path dir() const { return dir_; }

 private:
  Package() {
    char name[] = "/tmp/taliq-unpack-bench-XXXXXX";
    dir_ = ::mkdtemp(name);
    data_.resize(kPackageBytes / kFiles);
    // Half-compressible content, like binaries.
    for (size_t i = 0; i < data_.size(); ++i) {
      data_[i] = (i & 64) ? static_cast<char>((i * 2654435761u) >> 13) : 'a';
    }
    int error = 0;
    zip_t* archive = zip_open(zip().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_dir_add(archive, "libraries/", 0);
    for (int i = 0; i < kFiles; ++i) {
      zip_source_t* source = zip_source_buffer(archive, data_.data(), data_.size(), 0);
      zip_file_add(archive, ("libraries/file" + std::to_string(i)).c_str(), source, 0);
    }
    zip_close(archive);
  }

  fs::path dir_;
  std::string data_;
};

void BM_EngineUnpack(benchmark::State& state) {
  Package& package = Package::Get();
  const fs::path target = package.dir() / "engine/";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    const auto result = taliq::setup::UnpackPackage(package.zip(), target.string() + "/",
                                                    kPackageBytes * 2, nullptr, {});
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

void BM_Unzip(benchmark::State& state) {
  Package& package = Package::Get();
  const fs::path target = package.dir() / "unzip";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    if (taliq::platform::RunProgram("unzip", {"-qo", package.zip(), "-d", target.string()}) != 0) {
      state.SkipWithError("unzip failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

BENCHMARK(BM_EngineUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
