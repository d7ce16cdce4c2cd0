// Checking every piece of a 1 GiB torrent of eight files against `sha1sum` over the same files
// in the same run (both from the page cache after the warm-up). The piece check prints
// "vs_sha1sum": sha1sum's time over ours (the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/torrent_parser.h"
#include "bittorrent/transfer.h"
#include "foundation/sha1.h"

namespace {

namespace fs = std::filesystem;
using namespace taliq::bittorrent;

// Eight files of 128 MiB make 1 GiB in 1024 pieces. The file size must stay a multiple of the
// piece length: each block is written and hashed as one whole piece, so no piece spans two files.
constexpr int kFiles = 8;
constexpr int64_t kFileSize = int64_t{128} << 20;
constexpr int64_t kPieceLength = int64_t{1} << 20;
constexpr double kWarmUpSeconds = 2.0;

// The prefix counts bytes, so binary digests pass through unchanged: "part0.bin" becomes
// "9:part0.bin".
std::string Bencoded(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

class Torrent {
 public:
  Torrent() {
    char pattern[] = "/tmp/taliq_piece_check_XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::string pieces;
    std::string files;
    std::string block(static_cast<size_t>(kPieceLength), '\0');
    for (int f = 0; f < kFiles; ++f) {
      const std::string name = "part" + std::to_string(f) + ".bin";
      // On disk the name carries the incomplete mark, while the metainfo below lists the bare
      // name.
      paths_.push_back(root_ + "/big/" + std::string(kIncompleteMark) + name);
      fs::create_directories(root_ + "/big");
      std::ofstream out(paths_.back(), std::ios::binary);
      for (int64_t at = 0; at < kFileSize; at += kPieceLength) {
        for (size_t i = 0; i < block.size(); i += 8) {
          // The multiplication binds before the XOR. Its odd factor maps different offsets to
          // different words modulo 2^64, so no two pieces of a file are alike.
          const uint64_t word = (static_cast<uint64_t>(f) << 40) ^ (at + i) * 0x9E3779B97F4A7C15ull;
          std::memcpy(block.data() + i, &word, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // Digests are appended in the order of the "files" list, which is how a piece index finds
        // its hash.
        pieces += taliq::Sha1Str(block);
      }
      files += "d6:lengthi" + std::to_string(kFileSize) + "e4:pathl" + Bencoded(name) + "ee";
    }
    // Bencoded dictionaries need sorted keys: announce before info, then files, name, piece
    // length, pieces.
    const std::string text = "d8:announce18:http://t.invalid/a4:infod5:filesl" + files +
                             "e4:name3:big12:piece lengthi" + std::to_string(kPieceLength) +
                             "e6:pieces" + Bencoded(pieces) + "ee";
    auto context = std::make_shared<TransferContext>();
    context->sync_folder = root_;
    context->resume_folder = root_ + "/resume";
    context->tick = [] { return 0u; };
    TTorrentParser parser;
    MemoryStream stream(text);
    parser.Load(stream);
    transfer_ = std::make_unique<tBittorrentTransfer>(context);
    std::string error;
    transfer_->init(root_ + "/big", parser, &error);
  }
  ~Torrent() {
    // Members are destroyed only after this body, so the transfer is released explicitly before
    // its folder goes.
    transfer_.reset();
    fs::remove_all(root_);
  }

  tBittorrentTransfer& transfer() { return *transfer_; }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::string root_;
  std::vector<std::string> paths_;
  std::unique_ptr<tBittorrentTransfer> transfer_;
};

// Built on the first call and shared by both benchmarks, which call it before starting their
// clocks, so creating the files is not timed.
Torrent& SharedTorrent() {
  static Torrent torrent;
  return torrent;
}

// Seconds per pass, left by BM_Sha1sum for BM_PieceCheck. If only the latter runs, it stays 0 and
// so does the ratio.
double sha1sum_seconds = 0;

void BM_Sha1sum(benchmark::State& state) {
  std::vector<std::string> args = {"sha1sum"};
  for (const auto& path : SharedTorrent().paths()) args.push_back(path);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only the child's output is discarded, keeping the digests out of the benchmark's report.
      std::freopen("/dev/null", "w", stdout);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The raw wait status is nonzero for a failing exit, a failed exec (127) and a signal alike.
    if (status != 0) state.SkipWithError("sha1sum failed");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  sha1sum_seconds = elapsed.count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}

void BM_PieceCheck(benchmark::State& state) {
  tBittorrentTransfer& transfer = SharedTorrent().transfer();
  int64_t verified = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Reset on each pass, so the total compared below covers one pass, the last.
    transfer.fdownloaded = 0;
    for (auto& piece : transfer.fpieces) piece->check();
    verified = transfer.fdownloaded;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (verified != kFiles * kFileSize) state.SkipWithError("a piece failed its check");
  // For example, 1.0 s for sha1sum against 1.25 s here gives 0.8.
  state.counters["vs_sha1sum"] =
      sha1sum_seconds / (elapsed.count() / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}

}  // namespace

// Registered first because the piece check divides by its result. Real time is needed since the
// hashing runs in a child process, outside this process's own CPU time.
BENCHMARK(BM_Sha1sum)->UseRealTime()->MinWarmUpTime(kWarmUpSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PieceCheck)->UseRealTime()->MinWarmUpTime(kWarmUpSeconds)->Unit(benchmark::kMillisecond);
