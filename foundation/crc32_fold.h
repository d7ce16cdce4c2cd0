// The 128-bit steps shared by the carry-less-multiply CRC-32 paths (crc32_*.cpp), for the
// bit-reflected polynomial 0x104C11DB7. Every constant k(n) below is x^n mod P, bit-reflected and
// shifted left by one; folding a 128-bit lane forward by d bits multiplies its low half by
// k(d + 32) and its high half by k(d - 32). Internal to those files; not for other callers.
#ifndef TALIQ_FOUNDATION_CRC32_FOLD_H_
#define TALIQ_FOUNDATION_CRC32_FOLD_H_

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define TALIQ_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

namespace taliq::internal::crc32_fold {

// Folding distances of 512 bits (four lanes) and 128 bits (one lane), as (k(d + 32), k(d - 32)).
inline constexpr uint64_t kFold512Low = 0x0154442bd4;
inline constexpr uint64_t kFold512High = 0x01c6e41596;
inline constexpr uint64_t kFold128Low = 0x01751997d0;
inline constexpr uint64_t kFold128High = 0x00ccaa009e;

TALIQ_CLMUL_TARGET inline __m128i Load(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// `acc` carried forward by the distance of `k`, plus `next`.
TALIQ_CLMUL_TARGET inline __m128i Fold(__m128i acc, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds the `size` bytes at `p` (a multiple of 16) into the lane `x`, then reduces it to the
// 32-bit register: 128 bits to 64, then a Barrett reduction.
TALIQ_CLMUL_TARGET inline uint32_t FinishFold(__m128i x, const unsigned char* p, size_t size) {
  const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
  const __m128i k64 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  while (size >= 16) {
    x = Fold(x, k128, Load(p));
    p += 16;
    size -= 16;
  }

  __m128i t = _mm_clmulepi64_si128(x, k128, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  t = _mm_srli_si128(x, 4);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00);
  x = _mm_xor_si128(x, t);

  t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

}  // namespace taliq::internal::crc32_fold

#endif  // TALIQ_FOUNDATION_CRC32_FOLD_H_
