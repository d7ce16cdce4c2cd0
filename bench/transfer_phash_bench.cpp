// ICH_verify_chunk over a 1 GiB file in tmpfs beside OpenSSL's SHA-1 of the same bytes, read
// the same way, in the same run; and 1,000 trailer rewrites. Each of ours prints
// "vs_openssl": OpenSSL's time over ours (at least 0.8 is the target).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench/ratio.h"
#include "transfer/index.h"
#include "transfer/piece_size.h"

namespace {

using taliq::transfer::PieceCount;
using taliq::transfer::PieceLength;
using taliq::transfer::TFile;
using taliq::transfer::tindex;

constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr double kWarmUpSeconds = 0.5;

// A 1 GiB file in tmpfs, removed at exit.
struct BigFile {
  // mkstemp fills in the X's of path in place, so path holds the real name that the destructor
  // unlinks and that BM_VerifyChunk reopens.
  BigFile() {
    path = "/dev/shm/taliq-phash-bench-XXXXXX";
    const int fd = ::mkstemp(path.data());
    file = std::make_unique<TFile>(taliq::platform::UniqueFd(fd));
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int64_t at = 0; at < kFileSize; at += static_cast<int64_t>(block.size())) {
      // The first byte carries the block's number modulo 256, so neighbouring blocks differ: at =
      // 3 MiB stores 3, and at = 256 MiB wraps to 0.
      block[0] = static_cast<char>(at >> 20);
      file->WriteAt(at, block);
    }
  }
  ~BigFile() { ::unlink(path.c_str()); }
  std::string path;
  std::unique_ptr<TFile> file;
};

// Built on first use, which for BM_OpenSslSha1Pieces is inside the measured body; the warm-up
// there takes the cost of writing the file.
BigFile& File() {
  static BigFile f;
  return f;
}

// OpenSSL's SHA-1 of every piece, read through the same 1 MiB buffer.
std::string OpenSslPieces() {
  // Returns the raw 20-byte digests back to back in piece order, so piece i's digest starts at
  // byte 20 * i; BM_VerifyChunk cuts them out by that offset.
  const int64_t piece = taliq::transfer::ICH_calc_chunk_size(kFileSize);
  std::string buf(tindex::kReadBuffer, '\0'), out;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (int64_t i = 0; i < PieceCount(kFileSize, piece); ++i) {
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    const int64_t len = PieceLength(kFileSize, piece, i);
    for (int64_t done = 0; done < len;) {
      // The request is capped at what is left of the piece, so a read never takes bytes of the
      // next piece into this digest; a short read just leads to another turn.
      const size_t got = File().file->ReadAt(i * piece + done, buf.data(),
                                             static_cast<size_t>(std::min<int64_t>(
                                                 len - done, static_cast<int64_t>(buf.size()))));
      EVP_DigestUpdate(ctx, buf.data(), got);
      done += static_cast<int64_t>(got);
    }
    unsigned char md[20];
    EVP_DigestFinal_ex(ctx, md, nullptr);
    out.append(reinterpret_cast<char*>(md), 20);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

// Seconds per iteration of `body`, counting the file's bytes as processed.
template <typename Body>
double Measure(benchmark::State& state, const Body& body) {
  const double seconds = taliq::bench::TimeLoop(state, body);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  return seconds;
}

void BM_OpenSslSha1Pieces(benchmark::State& state) {
  taliq::bench::Record("openssl", Measure(state, [] { benchmark::DoNotOptimize(OpenSslPieces()); }));
}

void BM_VerifyChunk(benchmark::State& state) {
  // Static because the library may call this function several times while settling the iteration
  // count; the expected digests are computed once, before the timed loop.
  static const std::string hashes = OpenSslPieces();
  tindex index;
  taliq::transfer::tdownload d;
  d.size = kFileSize;
  d.FPieceSize = taliq::transfer::ICH_calc_chunk_size(kFileSize);
  d.stream = TFile::Open(File().path, TFile::Mode::kRead);
  d.FPieces.resize(static_cast<size_t>(PieceCount(d.size, d.FPieceSize)));
  for (size_t i = 0; i < d.FPieces.size(); ++i) {
    d.FPieces[i].FOffset = static_cast<int64_t>(i) * d.FPieceSize;
    d.FPieces[i].FHashValue = hashes.substr(20 * i, 20);
  }
  taliq::transfer::trisorsa_download src;
  bool all_good = true;
  const double seconds = Measure(state, [&] {
    for (auto& p : d.FPieces) {
      src.piece = &p;
      // The call stands left of && so that every piece is still hashed after a failure; the other
      // way round, the loop would skip the remaining work and report too short a time.
      all_good = index.ICH_verify_chunk(d, src) && all_good;
    }
  });
  if (!all_good) state.SkipWithError("a piece did not verify");
  taliq::bench::ReportRatio(state, "vs_openssl", "openssl", seconds);
}

void BM_TrailerRewrites(benchmark::State& state) {
  tindex index;
  taliq::transfer::tdownload d;
  std::string path = "/dev/shm/taliq-trailer-bench-XXXXXX";
  d.stream = std::make_unique<TFile>(taliq::platform::UniqueFd(::mkstemp(path.data())));
  d.size = 10'000'000;
  d.title = "A title";
  d.artist = "An artist";
  d.hash_sha1 = std::string(20, 'h');
  d.in_subfolder = "Album";
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      // The progress differs on each call, so successive rewrites don't store the same state.
      d.progress = i;
      index.update_hole_table(d);
    }
  }
  // Each iteration makes 1,000 calls and kIsRate divides the total by the measured time: 50
  // iterations in 2 seconds would give 25,000.
  state.counters["rewrites_per_s"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  ::unlink(path.c_str());
}

// Registered before BM_VerifyChunk because benchmarks run in registration order and that one's
// ratio needs the "openssl" time recorded here.
BENCHMARK(BM_OpenSslSha1Pieces)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->MinTime(2.0);
BENCHMARK(BM_VerifyChunk)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->MinTime(2.0);
BENCHMARK(BM_TrailerRewrites)->Unit(benchmark::kMillisecond);

}  // namespace
