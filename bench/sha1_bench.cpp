#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <string>

#include "foundation/sha1.h"

namespace {

std::string Buffer(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 7);
  return data;
}

void BM_Sha1(benchmark::State& state) {
  const std::string data = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(taliq::Sha1Str(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The portable compression alone, to see what CPUs without SHA extensions get.
void BM_Sha1Portable(benchmark::State& state) {
  static constexpr uint32_t kSteps[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  const std::string data = Buffer(static_cast<size_t>(state.range(0)));
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  for (auto _ : state) {
    taliq::internal::Sha1CompressPortable(h, reinterpret_cast<const uint8_t*>(data.data()),
                                          data.size() / 64, kSteps);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslSha1(benchmark::State& state) {
  const std::string data = Buffer(static_cast<size_t>(state.range(0)));
  unsigned char md[SHA_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Sha1)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Sha1Portable)->Arg(1 << 20);
BENCHMARK(BM_OpenSslSha1)->Arg(64)->Arg(1 << 20);

}  // namespace
