// CRC-32 of our paths against zlib's crc32 on the same buffers. Each of ours prints "vs_zlib":
// zlib's time over ours for the same size (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "bench/ratio.h"
#include "foundation/checksums.h"

namespace {

constexpr double kWarmUpSeconds = 0.2;

void BM_ZlibCrc32(benchmark::State& state) {
  const std::string data = taliq::bench::PatternBytes(static_cast<size_t>(state.range(0)));
  taliq::bench::Record(
      std::to_string(state.range(0)), taliq::bench::TimeBytesLoop(state, [&] {
        benchmark::DoNotOptimize(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
      }));
}

void RunOurs(benchmark::State& state, uint32_t (*path)(uint32_t, const unsigned char*, size_t)) {
  const std::string data = taliq::bench::PatternBytes(static_cast<size_t>(state.range(0)));
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const double seconds = taliq::bench::TimeBytesLoop(
      state, [&] { benchmark::DoNotOptimize(path(~0u, p, data.size())); });
  taliq::bench::ReportRatio(state, "vs_zlib", std::to_string(state.range(0)), seconds);
}

// What callers get: the path Crc32Update picks on this CPU.
void BM_Crc32(benchmark::State& state) {
  RunOurs(state, [](uint32_t reg, const unsigned char* p, size_t size) {
    return ~taliq::Crc32Update(~reg, p, size);
  });
}

void BM_Crc32Vpclmul(benchmark::State& state) {
  if (!taliq::internal::CpuHasVpclmul()) {
    state.SkipWithError("the CPU has no VPCLMULQDQ on AVX-512");
    return;
  }
  RunOurs(state, &taliq::internal::Crc32Vpclmul);
}

void BM_Crc32Clmul(benchmark::State& state) {
  if (!taliq::internal::CpuHasClmul()) {
    state.SkipWithError("the CPU has no PCLMULQDQ");
    return;
  }
  RunOurs(state, &taliq::internal::Crc32Clmul);
}

// What CPUs without carry-less multiply get.
void BM_Crc32Tables(benchmark::State& state) { RunOurs(state, &taliq::internal::Crc32Tables); }

// zlib first, so that each of ours finds its figure.
BENCHMARK(BM_ZlibCrc32)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(1 << 20)
    ->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Crc32)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(1 << 20)->MinWarmUpTime(
    kWarmUpSeconds);
BENCHMARK(BM_Crc32Vpclmul)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(1 << 20)
    ->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Crc32Clmul)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(1 << 20)
    ->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Crc32Tables)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);

}  // namespace
