// SHA-1 of our hashing against OpenSSL's SHA1_Init/SHA1_Update/SHA1_Final on the same buffers.
// (OpenSSL 3's one-shot SHA1() looks its digest up on every call, which would flatter ours on
// small inputs.) Each of ours prints "vs_openssl": OpenSSL's time over ours for the same size
// (above 1: ours is faster).
// OpenSSL 3 marks the low-level calls deprecated; they are the fair reference here.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <string>

#include "bench/ratio.h"
#include "foundation/sha1.h"

namespace {

constexpr double kWarmUpSeconds = 0.2;

template <typename Body>
void RunOurs(benchmark::State& state, const Body& body) {
  const double seconds = taliq::bench::TimeBytesLoop(state, body);
  taliq::bench::ReportRatio(state, "vs_openssl", std::to_string(state.range(0)), seconds);
}

void BM_OpenSslSha1(benchmark::State& state) {
  const std::string data = taliq::bench::PatternBytes(static_cast<size_t>(state.range(0)));
  unsigned char md[SHA_DIGEST_LENGTH];
  taliq::bench::Record(std::to_string(state.range(0)), taliq::bench::TimeBytesLoop(state, [&] {
                         SHA_CTX ctx;
                         SHA1_Init(&ctx);
                         SHA1_Update(&ctx, data.data(), data.size());
                         SHA1_Final(md, &ctx);
                         benchmark::DoNotOptimize(md);
                       }));
}

// The one-call form callers use, which returns the digest as a new string.
void BM_Sha1(benchmark::State& state) {
  const std::string data = taliq::bench::PatternBytes(static_cast<size_t>(state.range(0)));
  RunOurs(state, [&] { benchmark::DoNotOptimize(taliq::Sha1Str(data)); });
}

// The incremental form, the digest left in the object like OpenSSL's.
void BM_Sha1Object(benchmark::State& state) {
  const std::string data = taliq::bench::PatternBytes(static_cast<size_t>(state.range(0)));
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
  const std::string data = taliq::bench::PatternBytes(static_cast<size_t>(state.range(0)));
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
