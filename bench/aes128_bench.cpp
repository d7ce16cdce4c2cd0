#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/aes128.h"

namespace {

using taliq::TBTAES128;

constexpr char kKeyText[] = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

std::vector<uint8_t> Buffer(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  return data;
}

// The cipher prints a progress dot per 100,000 bytes; the dots go to /dev/null while measuring
// so that the report stays readable.
class SilenceStdout {
 public:
  SilenceStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~SilenceStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  SilenceStdout(const SilenceStdout&) = delete;
  SilenceStdout& operator=(const SilenceStdout&) = delete;

 private:
  int saved_;
};

void RunOurs(benchmark::State& state, TBTAES128::Backend backend, bool encrypt) {
  TBTAES128 aes(backend);
  if (aes.backend() != backend) {
    state.SkipWithError("the processor has no AES-NI");
    return;
  }
  std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
  const SilenceStdout silence;
  for (auto _ : state) {
    if (encrypt) {
      aes.encrypt(kKeyText, data, data);
    } else {
      aes.decrypt(kKeyText, data, data);
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void RunOpenssl(benchmark::State& state, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Set up per call like ours, which expands its key on every call.
    EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, kKey, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int len = 0;
    EVP_CipherUpdate(ctx.get(), data.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx.get(), data.data() + len, &len);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Aes128EncryptAesNi(benchmark::State& state) {
  RunOurs(state, TBTAES128::Backend::kAesNi, true);
}
void BM_Aes128EncryptPortable(benchmark::State& state) {
  RunOurs(state, TBTAES128::Backend::kPortable, true);
}
void BM_OpensslEcbEncrypt(benchmark::State& state) { RunOpenssl(state, true); }
void BM_Aes128DecryptAesNi(benchmark::State& state) {
  RunOurs(state, TBTAES128::Backend::kAesNi, false);
}
void BM_Aes128DecryptPortable(benchmark::State& state) {
  RunOurs(state, TBTAES128::Backend::kPortable, false);
}
void BM_OpensslEcbDecrypt(benchmark::State& state) { RunOpenssl(state, false); }

BENCHMARK(BM_Aes128EncryptAesNi)->Arg(1 << 20);
BENCHMARK(BM_Aes128EncryptPortable)->Arg(1 << 20);
BENCHMARK(BM_OpensslEcbEncrypt)->Arg(1 << 20);
BENCHMARK(BM_Aes128DecryptAesNi)->Arg(1 << 20);
BENCHMARK(BM_Aes128DecryptPortable)->Arg(1 << 20);
BENCHMARK(BM_OpensslEcbDecrypt)->Arg(1 << 20);

}  // namespace
