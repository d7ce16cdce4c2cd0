// The file-operation worker on one tmpfs against the system's tools, in the
// same run, alternating: a 1 GiB copy against cp, a tree of 20,000 files of
// 4 KiB against cp -r, and encrypting 1 GiB in place against openssl enc
// -aes-128-ecb -nopad into a new file. Each ratio is the median over the
// rounds of the tool's time over ours (above 1 ours is faster); the load
// average is printed with them. Bars: the copy at least 0.7, the tree at
// least 0.33, the encryption at least 0.33.
//
// TALIQ_BENCH_TMPFS names the tmpfs folder (default /dev/shm). HOME is a
// temporary folder while it runs (the facade makes its folders there).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/core/process_list.h"
#include "bench/alternate_rounds.h"
#include "bench/ratio.h"
#include "bench/tmpfs_scratch.h"
#include "foundation/application_table.h"
#include "fs/file_operation_item.h"
#include "fs/tfs.h"
#include "platform/plain_loop.h"
#include "tests/support/signed_in_profile.h"

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;
constexpr int64_t kGiB = int64_t{1} << 30;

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

void BM_CopyOneGiB(benchmark::State& state) {
  CurrentApplicationID = 0;
  taliq::test::TempHome home;
  TmpfsScratch scratch;
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  tfs fs;
  const fsys::path source = scratch.path() / "big.bin";
  WriteRandomFile(source, kGiB);
  const fsys::path out = scratch.path() / "out";
  const AlternateTimes times = AlternateRounds(
      state, [&] { RunWorker(fs, nullptr, TZEMProcessType::ptCopy, {source}, out.string() + "/"); },
      [&] { RunTool("cp '" + source.string() + "' '" + out.string() + "/'"); },
      [&] { ResetFolder(out); });
  ReportAlternate(state, times, "cp_over_ours");
}

void BM_CopyTreeOf20000Files(benchmark::State& state) {
  CurrentApplicationID = 0;
  taliq::test::TempHome home;
  TmpfsScratch scratch;
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  tfs fs;
  const fsys::path tree = scratch.path() / "tree";
  for (int folder = 0; folder < 100; ++folder) {
    const fsys::path dir = tree / std::string("d").append(std::to_string(folder));
    fsys::create_directories(dir);
    for (int file = 0; file < 200; ++file)
      WriteRandomFile(dir / std::string("f").append(std::to_string(file)), 4096);
  }
  const fsys::path out = scratch.path() / "out";
  const AlternateTimes times = AlternateRounds(
      state, [&] { RunWorker(fs, nullptr, TZEMProcessType::ptCopy, {tree}, out.string() + "/"); },
      [&] { RunTool("cp -r '" + tree.string() + "' '" + out.string() + "/'"); },
      [&] { ResetFolder(out); });
  ReportAlternate(state, times, "cp_r_over_ours");
}

void BM_EncryptOneGiBInPlace(benchmark::State& state) {
  CurrentApplicationID = 0;
  taliq::test::SignedInProfile profile;
  tfs fs;
  TmpfsScratch scratch;
  const fsys::path plain = scratch.path() / "plain.bin";
  WriteRandomFile(plain, kGiB);
  const fsys::path work = scratch.path() / "work";
  const fsys::path copy = work / "plain.bin";
  const AlternateTimes times = AlternateRounds(
      state,
      [&] {
        RunWorker(fs, &profile.uid(), TZEMProcessType::ptEncrypt, {copy}, work.string() + "/");
      },
      [&] {
        RunTool("openssl enc -aes-128-ecb -nopad -K 000102030405060708090a0b0c0d0e0f -in '" +
                copy.string() + "' -out '" + (work / "openssl.out").string() + "'");
      },
      [&] {
        // Every run encrypts fresh content, so no block is found encrypted already.
        fsys::remove_all(work);
        fsys::create_directories(work);
        WriteRandomFile(copy, kGiB);
      });
  ReportAlternate(state, times, "openssl_over_ours");
}

BENCHMARK(BM_CopyOneGiB)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyTreeOf20000Files)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_EncryptOneGiBInPlace)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace taliq::bench
