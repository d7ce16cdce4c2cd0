// The sealed own-device texts: seal and open of a 60,000-byte text (the sender's id and time,
// the AEAD, the Base64 wire form and its strict reading) beside libgcrypt's ChaCha20-Poly1305
// on the same bytes alone, sealed and opened with the same key. "vs_cipher" is the cipher's
// time over ours: what share of the whole the cipher itself is.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bench/ratio.h"
#include "overlay/seal.h"

namespace {

using namespace taliq::overlay;

constexpr double kWarmUpSeconds = 0.2;
constexpr size_t kTextBytes = 60000;

std::string Text() {
  std::string text(kTextBytes, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 131 + 7);
  return text;
}

// Both sides allocate buffers of 60,000 to 80,000 bytes on every call. Left to its defaults,
// glibc hands such memory back to the kernel after each call and faults it in again on the
// next, which on a virtual machine costs more than the cipher; keeping it measures the code.
void KeepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
}

void BM_CipherAlone(benchmark::State& state) {
  KeepFreedMemory();
  const SealKey key = DeriveSealKey("REMOTE-UID");
  const std::string text = Text();
  const std::string nonce(kSealNonceBytes, '\x01');
  const std::string aad(1, '\x01');
  taliq::bench::Record("cipher", taliq::bench::TimeLoop(state, [&] {
                         auto sealed = AeadSeal(key, nonce, aad, text);
                         auto opened = AeadOpen(key, nonce, aad, *sealed);
                         benchmark::DoNotOptimize(opened);
                       }));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

void BM_SealAndOpen(benchmark::State& state) {
  const SealKey key = DeriveSealKey("REMOTE-UID");
  const std::string text = Text();
  SealedContent content;
  const double seconds = taliq::bench::TimeLoop(state, [&] {
    auto sealed = SealText(key, "AAAA000000000001", 1'800'000'000, text);
    const SealError error = OpenSealedText(key, *sealed, &content);
    benchmark::DoNotOptimize(error);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
  taliq::bench::ReportRatio(state, "vs_cipher", "cipher", seconds);
}

BENCHMARK(BM_CipherAlone)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_SealAndOpen)->MinWarmUpTime(kWarmUpSeconds);

}  // namespace
