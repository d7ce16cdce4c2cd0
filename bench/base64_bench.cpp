// The Base64 codec (encode, and the strict decode) on 60,000 bytes beside OpenSSL's block codec
// on the same bytes. "vs_openssl" is OpenSSL's time over ours. The scalar rows show the path of
// processors without AVX2.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "bench/ratio.h"
#include "foundation/base64.h"

namespace {

using taliq::base64::Backend;

constexpr double kWarmUpSeconds = 0.2;
// A multiple of three, so the Base64 text is exactly 80,000 characters with no padding, and
// decoding it gives back exactly 60,000 bytes.
constexpr size_t kBytes = 60000;

std::string Bytes() {
  std::string bytes(kBytes, '\0');
  // The step 131 is odd, so the low byte goes through all 256 values before it repeats: 7, 138, 13
  // (269 - 256) and so on. The input is the same in each benchmark.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

void BM_OpenSslEncode(benchmark::State& state) {
  const std::string bytes = Bytes();
  // The extra byte takes the NUL that EVP_EncodeBlock writes after the 80,000 characters;
  // BM_Encode sizes its buffer without one.
  std::string text(taliq::base64::EncodedSize(kBytes) + 1, '\0');
  taliq::bench::Record("encode", taliq::bench::TimeLoop(state, [&] {
                         benchmark::DoNotOptimize(EVP_EncodeBlock(
                             reinterpret_cast<unsigned char*>(text.data()),
                             reinterpret_cast<const unsigned char*>(bytes.data()), kBytes));
                         // Makes the compiler treat the buffer as read, so that the writes cannot
                         // be dropped from the timed loop.
                         benchmark::ClobberMemory();
                       }));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_Encode(benchmark::State& state) {
  const auto backend = static_cast<Backend>(state.range(0));
  const std::string bytes = Bytes();
  std::string text(taliq::base64::EncodedSize(kBytes), '\0');
  const double seconds = taliq::bench::TimeLoop(state, [&] {
    taliq::base64::Encode(bytes, text.data(), backend);
    benchmark::ClobberMemory();
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  taliq::bench::ReportRatio(state, "vs_openssl", "encode", seconds);
}

// OpenSSL's decoder is lenient (it skips blanks and takes any padding), so it does less than
// the strict reading; it is still the reference the seal used before.
void BM_OpenSslDecode(benchmark::State& state) {
  const std::string text = taliq::base64::Encode(Bytes());
  // EVP_DecodeBlock writes three bytes for every four characters and counts padding as data, so
  // its output may run up to two bytes past the real content. The spare bytes leave room for that
  // if kBytes stops being a multiple of three.
  std::string bytes(kBytes + 3, '\0');
  taliq::bench::Record("decode", taliq::bench::TimeLoop(state, [&] {
                         benchmark::DoNotOptimize(EVP_DecodeBlock(
                             reinterpret_cast<unsigned char*>(bytes.data()),
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size())));
                         benchmark::ClobberMemory();
                       }));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_DecodeStrict(benchmark::State& state) {
  const auto backend = static_cast<Backend>(state.range(0));
  const std::string text = taliq::base64::Encode(Bytes());
  std::string bytes(kBytes, '\0');
  const double seconds = taliq::bench::TimeLoop(state, [&] {
    benchmark::DoNotOptimize(taliq::base64::DecodeStrict(text, bytes.data(), backend));
    benchmark::ClobberMemory();
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  taliq::bench::ReportRatio(state, "vs_openssl", "decode", seconds);
}

// Arg() takes integers, so the enumerators are passed as their values and cast back from
// state.range(0).
constexpr int kScalar = static_cast<int>(Backend::kScalar);
constexpr int kAuto = static_cast<int>(Backend::kAuto);

// The OpenSSL rows are registered ahead of the rows that compare with them: each records its time
// under the name ("encode" or "decode") that ReportRatio is later given.
BENCHMARK(BM_OpenSslEncode)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Encode)->ArgName("scalar")->Arg(kScalar)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_Encode)->ArgName("auto")->Arg(kAuto)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_OpenSslDecode)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_DecodeStrict)->ArgName("scalar")->Arg(kScalar)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_DecodeStrict)->ArgName("auto")->Arg(kAuto)->MinWarmUpTime(kWarmUpSeconds);

}  // namespace
