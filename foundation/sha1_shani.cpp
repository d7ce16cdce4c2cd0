// SHA-1 compression with the x86 SHA extensions (SHA1RNDS4, SHA1NEXTE, SHA1MSG1/2). Each group of
// four steps works on one of four message registers that rotate; the schedule for group g + 1 is
// finished in group g, so the message expansion runs alongside the rounds.
#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#include "foundation/sha1.h"

namespace taliq::internal {
namespace {

#define TALIQ_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

struct ShaState {
  __m128i abcd;
  __m128i e0;
  __m128i e1;
  __m128i msg[4];
};

template <int g>
TALIQ_SHA_TARGET inline __attribute__((always_inline)) void Group(ShaState& s, const uint8_t* data,
                                                                  __m128i byte_swap) {
  constexpr int cur = g % 4;
  if constexpr (g < 4) {
    s.msg[cur] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                                  byte_swap);
  }
  __m128i& e = (g % 2 == 0) ? s.e0 : s.e1;
  __m128i& other = (g % 2 == 0) ? s.e1 : s.e0;
  if constexpr (g == 0) {
    e = _mm_add_epi32(e, s.msg[0]);
  } else {
    e = _mm_sha1nexte_epu32(e, s.msg[cur]);
  }
  other = s.abcd;
  if constexpr (g >= 3 && g <= 18) {
    s.msg[(g + 1) % 4] = _mm_sha1msg2_epu32(s.msg[(g + 1) % 4], s.msg[cur]);
  }
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, g / 5);
  if constexpr (g >= 1 && g <= 16) {
    s.msg[(g + 3) % 4] = _mm_sha1msg1_epu32(s.msg[(g + 3) % 4], s.msg[cur]);
  }
  if constexpr (g >= 2 && g <= 17) {
    s.msg[(g + 2) % 4] = _mm_xor_si128(s.msg[(g + 2) % 4], s.msg[cur]);
  }
}

template <int... g>
TALIQ_SHA_TARGET inline __attribute__((always_inline)) void Groups(
    ShaState& s, const uint8_t* data, __m128i byte_swap, std::integer_sequence<int, g...>) {
  (Group<g>(s, data, byte_swap), ...);
}

}  // namespace

bool CpuHasShaNi() {
  // __builtin_cpu_supports has no "sha" name in every compiler; ask CPUID leaf 7 directly.
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  __builtin_cpu_init();
  return (ebx & (1u << 29)) != 0 && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("ssse3");
}

TALIQ_SHA_TARGET void Sha1CompressShaNi(uint32_t h[5], const uint8_t* data, size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  ShaState s;
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  s.e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  s.e1 = _mm_setzero_si128();
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_save = s.abcd;
    const __m128i e0_save = s.e0;
    Groups(s, data, byte_swap, std::make_integer_sequence<int, 20>());
    s.e0 = _mm_sha1nexte_epu32(s.e0, e0_save);
    s.abcd = _mm_add_epi32(s.abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(s.abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(s.e0, 3));
}

}  // namespace taliq::internal
