// The file-operation worker on one tmpfs against the system's tools, in the
// same run, alternating: a 1 GiB copy against cp, a tree of 20,000 files of
// 4 KiB against cp -r, and encrypting 1 GiB in place against openssl enc
// -aes-128-ecb -nopad into a new file. Each ratio is the tool's time over
// ours (above 1 ours is faster); the load average is printed with them.
//
// TALIQ_BENCH_TMPFS names the tmpfs folder (default /dev/shm). HOME is a
// temporary folder while it runs (the facade makes its folders there).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/core/process_list.h"
#include "bench/ratio.h"
#include "foundation/application_table.h"
#include "foundation/random.h"
#include "fs/file_operation_item.h"
#include "fs/tfs.h"
#include "platform/plain_loop.h"
#include "tests/support/signed_in_profile.h"

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;
constexpr int64_t kGiB = int64_t{1} << 30;

// A scratch folder on the tmpfs, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TALIQ_BENCH_TMPFS");
    std::string pattern = std::string(base != nullptr ? base : "/dev/shm") + "/taliq-fileops-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fsys::remove_all(path_, ignored);
  }
  const fsys::path& path() const { return path_; }

 private:
  fsys::path path_;
};

void WriteRandom(const fsys::path& path, int64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  constexpr size_t kChunk = 1 << 20;
  for (int64_t done = 0; done < size; done += kChunk) {
    const std::string bytes = SecureRandomBytes(static_cast<size_t>(std::min<int64_t>(kChunk, size - done)));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

bool RunTool(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs one operation through the real worker on a plain loop.
void RunWorker(tfs& fs, tuid* uid, TZEMProcessType type, const std::vector<std::string>& paths,
               const std::string& destination) {
  fileops::FileProcessList list(fileops::FileProcessServices{&fs, uid});
  std::vector<TAdapterFileInfo> items;
  for (const std::string& path : paths) items.push_back(FileOperationItem(path, fs.LocalAdapter()));
  list.StartProcess(type, std::move(items), destination, 0);
  auto* loop = static_cast<platform::PlainLoop*>(platform::InstalledMainThread());
  loop->RunUntil([&] { return list.empty(); }, std::chrono::hours(1));
  loop->ProcessEvents();
}

std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Our time and the tool's, alternating per iteration.
struct Pair {
  double ours = 0;
  double tool = 0;
};

template <typename Ours, typename Tool, typename Reset>
Pair Alternate(benchmark::State& state, const Ours& ours, const Tool& tool, const Reset& reset) {
  Pair total;
  for (auto _ : state) {
    reset();
    double start = Now(Clock::kWall);
    tool();
    total.tool += Now(Clock::kWall) - start;
    reset();
    start = Now(Clock::kWall);
    ours();
    total.ours += Now(Clock::kWall) - start;
  }
  const auto n = static_cast<double>(state.iterations());
  return {total.ours / n, total.tool / n};
}

void Report(benchmark::State& state, const Pair& times, const char* counter) {
  state.counters[counter] = times.ours > 0 ? times.tool / times.ours : 0;
  state.counters["ours_s"] = times.ours;
  state.counters["tool_s"] = times.tool;
  state.SetLabel("load " + LoadAverage());
}

void BM_CopyOneGiB(benchmark::State& state) {
  CurrentApplicationID = 0;
  taliq::test::TempHome home;
  Scratch scratch;
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  tfs fs;
  const fsys::path source = scratch.path() / "big.bin";
  WriteRandom(source, kGiB);
  const fsys::path out = scratch.path() / "out";
  const Pair times = Alternate(
      state, [&] { RunWorker(fs, nullptr, TZEMProcessType::ptCopy, {source}, out.string() + "/"); },
      [&] { RunTool("cp '" + source.string() + "' '" + out.string() + "/'"); },
      [&] {
        fsys::remove_all(out);
        fsys::create_directories(out);
      });
  Report(state, times, "cp_over_ours");
}

void BM_CopyTreeOf20000Files(benchmark::State& state) {
  CurrentApplicationID = 0;
  taliq::test::TempHome home;
  Scratch scratch;
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  tfs fs;
  const fsys::path tree = scratch.path() / "tree";
  for (int folder = 0; folder < 100; ++folder) {
    const fsys::path dir = tree / ("d" + std::to_string(folder));
    fsys::create_directories(dir);
    for (int file = 0; file < 200; ++file) WriteRandom(dir / ("f" + std::to_string(file)), 4096);
  }
  const fsys::path out = scratch.path() / "out";
  const Pair times = Alternate(
      state, [&] { RunWorker(fs, nullptr, TZEMProcessType::ptCopy, {tree}, out.string() + "/"); },
      [&] { RunTool("cp -r '" + tree.string() + "' '" + out.string() + "/'"); },
      [&] {
        fsys::remove_all(out);
        fsys::create_directories(out);
      });
  Report(state, times, "cp_r_over_ours");
}

void BM_EncryptOneGiBInPlace(benchmark::State& state) {
  CurrentApplicationID = 0;
  taliq::test::SignedInProfile profile;
  tfs fs;
  Scratch scratch;
  const fsys::path plain = scratch.path() / "plain.bin";
  WriteRandom(plain, kGiB);
  const fsys::path work = scratch.path() / "work";
  const fsys::path copy = work / "plain.bin";
  const Pair times = Alternate(
      state,
      [&] { RunWorker(fs, &profile.uid(), TZEMProcessType::ptEncrypt, {copy}, work.string() + "/"); },
      [&] {
        RunTool("openssl enc -aes-128-ecb -nopad -K 000102030405060708090a0b0c0d0e0f -in '" +
                copy.string() + "' -out '" + (work / "openssl.out").string() + "'");
      },
      [&] {
        // Every run encrypts fresh content, so no block is found encrypted already.
        fsys::remove_all(work);
        fsys::create_directories(work);
        WriteRandom(copy, kGiB);
      });
  Report(state, times, "openssl_over_ours");
}

BENCHMARK(BM_CopyOneGiB)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyTreeOf20000Files)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EncryptOneGiBInPlace)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace taliq::bench
