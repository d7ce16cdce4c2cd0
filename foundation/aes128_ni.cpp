// AES-128 on the processor's AES-NI instructions. The functions carry their own target
// attribute, so the rest of the build needs no instruction-set flags; callers must check
// AesNiSupported() first.
//
// The schedule of this implementation holds the 11 round keys in FIPS-197 byte order; the
// decryption schedule is the equivalent inverse cipher's (round keys reversed, inner ones through
// InvMixColumns), which is what AESDEC expects. Eight blocks go through the rounds side by side
// to hide the latency of the instructions.
#include <immintrin.h>

#include <cstring>

#include "foundation/aes128.h"

namespace taliq::aes128_internal {
namespace {

constexpr size_t kLanes = 8;

__attribute__((target("aes,sse4.1"))) void Encrypt(const uint8_t* enc, const uint8_t* in,
                                                   uint8_t* out, size_t blocks) {
  __m128i k[11];
  for (int r = 0; r < 11; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(enc) + r);
  const auto* src = reinterpret_cast<const __m128i*>(in);
  auto* dst = reinterpret_cast<__m128i*>(out);
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i b[kLanes];
#pragma GCC unroll 8
    for (size_t l = 0; l < kLanes; ++l) b[l] = _mm_xor_si128(_mm_loadu_si128(src + i + l), k[0]);
    for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
      for (size_t l = 0; l < kLanes; ++l) b[l] = _mm_aesenc_si128(b[l], k[r]);
    }
#pragma GCC unroll 8
    for (size_t l = 0; l < kLanes; ++l) {
      _mm_storeu_si128(dst + i + l, _mm_aesenclast_si128(b[l], k[10]));
    }
  }
  for (; i < blocks; ++i) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(src + i), k[0]);
    for (int r = 1; r < 10; ++r) b = _mm_aesenc_si128(b, k[r]);
    _mm_storeu_si128(dst + i, _mm_aesenclast_si128(b, k[10]));
  }
}

__attribute__((target("aes,sse4.1"))) void Decrypt(const uint8_t* dec, const uint8_t* in,
                                                   uint8_t* out, size_t blocks) {
  __m128i k[11];
  for (int r = 0; r < 11; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dec) + r);
  const auto* src = reinterpret_cast<const __m128i*>(in);
  auto* dst = reinterpret_cast<__m128i*>(out);
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i b[kLanes];
#pragma GCC unroll 8
    for (size_t l = 0; l < kLanes; ++l) b[l] = _mm_xor_si128(_mm_loadu_si128(src + i + l), k[0]);
    for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
      for (size_t l = 0; l < kLanes; ++l) b[l] = _mm_aesdec_si128(b[l], k[r]);
    }
#pragma GCC unroll 8
    for (size_t l = 0; l < kLanes; ++l) {
      _mm_storeu_si128(dst + i + l, _mm_aesdeclast_si128(b[l], k[10]));
    }
  }
  for (; i < blocks; ++i) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(src + i), k[0]);
    for (int r = 1; r < 10; ++r) b = _mm_aesdec_si128(b, k[r]);
    _mm_storeu_si128(dst + i, _mm_aesdeclast_si128(b, k[10]));
  }
}

}  // namespace

__attribute__((target("aes,sse4.1"))) void PrepareAesNi(const uint8_t* key, uint8_t* enc,
                                                        uint8_t* dec) {
  ExpandKey(key, enc);
  std::memcpy(dec, enc + 160, 16);
  for (int round = 1; round < 10; ++round) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(enc + 16 * (10 - round)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dec + 16 * round), _mm_aesimc_si128(k));
  }
  std::memcpy(dec + 160, enc, 16);
}

bool AesNiSupported() {
  static const bool supported = [] {
    // The feature bits may still be unset when this runs from a static constructor.
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") != 0 && __builtin_cpu_supports("sse4.1") != 0;
  }();
  return supported;
}

const Implementation kAesNi = {&PrepareAesNi, &Encrypt, &Decrypt};

}  // namespace taliq::aes128_internal
