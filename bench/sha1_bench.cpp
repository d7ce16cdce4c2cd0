// SHA-1 of our hashing against OpenSSL's SHA1_Init/SHA1_Update/SHA1_Final on the same buffers.
// (OpenSSL 3's one-shot SHA1() looks its digest up on every call, which would flatter ours on
// small inputs.) Each of ours prints "vs_openssl": OpenSSL's time over ours for the same size
// (above 1: ours is faster).
// OpenSSL 3 marks the low-level calls deprecated; they are the fair reference here.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <time.h>

#include <map>
#include <string>

#include "foundation/sha1.h"

namespace {

constexpr double kWarmUpSeconds = 0.2;

// Seconds per iteration of the last run of OpenSSL, by input size.
std::map<int64_t, double> openssl_seconds;

std::string Buffer(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 7);
  return data;
}

double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the timed loop of `state` over `body`; returns the thread's CPU seconds per iteration, as
// in the report's CPU column, which other work on the machine disturbs less than the wall clock.
template <typename Body>
double Measure(benchmark::State& state, const Body& body) {
  const double start = CpuSeconds();
  for (auto _ : state) body();
  const double spent = CpuSeconds() - start;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  return spent / static_cast<double>(state.iterations());
}

template <typename Body>
void RunOurs(benchmark::State& state, const Body& body) {
  const double seconds = Measure(state, body);
  const auto openssl = openssl_seconds.find(state.range(0));
  if (openssl != openssl_seconds.end()) state.counters["vs_openssl"] = openssl->second / seconds;
}

void BM_OpenSslSha1(benchmark::State& state) {
  const std::string data = Buffer(static_cast<size_t>(state.range(0)));
  unsigned char md[SHA_DIGEST_LENGTH];
  openssl_seconds[state.range(0)] = Measure(state, [&] {
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, data.data(), data.size());
    SHA1_Final(md, &ctx);
    benchmark::DoNotOptimize(md);
  });
}

// The one-call form callers use, which returns the digest as a new string.
void BM_Sha1(benchmark::State& state) {
  const std::string data = Buffer(static_cast<size_t>(state.range(0)));
  RunOurs(state, [&] { benchmark::DoNotOptimize(taliq::Sha1Str(data)); });
}

// The incremental form, the digest left in the object like OpenSSL's.
void BM_Sha1Object(benchmark::State& state) {
  const std::string data = Buffer(static_cast<size_t>(state.range(0)));
  RunOurs(state, [&] {
    taliq::Sha1 sha;
    sha.Transform(data);
    sha.Complete();
    benchmark::DoNotOptimize(sha.HashValueBytes().data());
  });
}

// The portable compression alone, to see what CPUs without SHA extensions get.
void BM_Sha1Portable(benchmark::State& state) {
  static constexpr uint32_t kSteps[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  const std::string data = Buffer(static_cast<size_t>(state.range(0)));
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  RunOurs(state, [&] {
    taliq::internal::Sha1CompressPortable(h, reinterpret_cast<const uint8_t*>(data.data()),
                                          data.size() / 64, kSteps);
    benchmark::DoNotOptimize(h);
  });
}

// OpenSSL first, so that each of ours finds its figure.
BENCHMARK(BM_OpenSslSha1)->Arg(64)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Sha1)->Arg(64)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Sha1Object)->Arg(64)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Sha1Portable)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);

}  // namespace
