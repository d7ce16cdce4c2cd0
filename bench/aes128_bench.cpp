// AES-128-ECB of our implementations against OpenSSL's EVP interface on the same 1 MiB buffer,
// in place, the key set up on every call as ours does. Each of ours prints "vs_openssl":
// OpenSSL's time over ours in the same direction (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/ratio.h"
#include "bench/silence_stdout.h"
#include "foundation/aes128.h"

namespace {

using taliq::TBTAES128;
using Backend = TBTAES128::Backend;

constexpr double kWarmUpSeconds = 0.2;
constexpr char kKeyText[] = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// The thread's CPU seconds per iteration, with the output forced to memory.
template <typename Body>
double Measure(benchmark::State& state, const Body& body) {
  return taliq::bench::TimeBytesLoop(state, [&] {
    body();
    benchmark::ClobberMemory();
  });
}

// The name under which OpenSSL's time in one direction is recorded.
const char* Direction(bool encrypt) { return encrypt ? "encrypt" : "decrypt"; }

void RunOpenssl(benchmark::State& state, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  std::vector<uint8_t> data =
      taliq::bench::PatternBytes<std::vector<uint8_t>>(static_cast<size_t>(state.range(0)));
  taliq::bench::Record(
      Direction(encrypt), Measure(state, [&] {
        // Set up per call like ours, which expands its key on every call.
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, kKey, nullptr, encrypt ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        int len = 0;
        EVP_CipherUpdate(ctx.get(), data.data(), &len, data.data(), static_cast<int>(data.size()));
        EVP_CipherFinal_ex(ctx.get(), data.data() + len, &len);
        benchmark::DoNotOptimize(data.data());
      }));
}

void RunOurs(benchmark::State& state, Backend backend, bool encrypt) {
  TBTAES128 aes(backend);
  if (backend != Backend::kAuto && aes.backend() != backend) {
    state.SkipWithError("the processor lacks this implementation");
    return;
  }
  std::vector<uint8_t> data =
      taliq::bench::PatternBytes<std::vector<uint8_t>>(static_cast<size_t>(state.range(0)));
  const taliq::bench::SilenceStdout silence;
  const double seconds = Measure(state, [&] {
    if (encrypt) {
      aes.encrypt(kKeyText, data, data);
    } else {
      aes.decrypt(kKeyText, data, data);
    }
    benchmark::DoNotOptimize(data.data());
  });
  taliq::bench::ReportRatio(state, "vs_openssl", Direction(encrypt), seconds);
}

void BM_OpensslEcbEncrypt(benchmark::State& state) { RunOpenssl(state, true); }
// What callers get: the implementation the processor's best.
void BM_Aes128Encrypt(benchmark::State& state) { RunOurs(state, Backend::kAuto, true); }
void BM_Aes128EncryptVaes(benchmark::State& state) { RunOurs(state, Backend::kVaes, true); }
void BM_Aes128EncryptAesNi(benchmark::State& state) { RunOurs(state, Backend::kAesNi, true); }
void BM_Aes128EncryptPortable(benchmark::State& state) { RunOurs(state, Backend::kPortable, true); }
void BM_OpensslEcbDecrypt(benchmark::State& state) { RunOpenssl(state, false); }
void BM_Aes128Decrypt(benchmark::State& state) { RunOurs(state, Backend::kAuto, false); }
void BM_Aes128DecryptVaes(benchmark::State& state) { RunOurs(state, Backend::kVaes, false); }
void BM_Aes128DecryptAesNi(benchmark::State& state) { RunOurs(state, Backend::kAesNi, false); }
void BM_Aes128DecryptPortable(benchmark::State& state) {
  RunOurs(state, Backend::kPortable, false);
}

// OpenSSL first in each direction, so that each of ours finds its figure.
BENCHMARK(BM_OpensslEcbEncrypt)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Aes128Encrypt)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Aes128EncryptVaes)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Aes128EncryptAesNi)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Aes128EncryptPortable)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_OpensslEcbDecrypt)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Aes128Decrypt)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Aes128DecryptVaes)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Aes128DecryptAesNi)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Aes128DecryptPortable)->Arg(1 << 20)->MinWarmUpTime(kWarmUpSeconds);

}  // namespace
