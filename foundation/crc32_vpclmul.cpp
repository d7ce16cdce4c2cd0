// CRC-32 by carry-less multiplication on 512-bit registers (VPCLMULQDQ with AVX-512): four
// registers of four 128-bit lanes each are folded forward 256 bytes at a time, then folded into
// one register, its four lanes into one, and that lane finished as on the 128-bit path.
#include "foundation/checksums.h"
#include "foundation/crc32_fold.h"

namespace taliq::internal {
namespace {

#define TALIQ_VPCLMUL_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

// Below this the four wide registers cannot be filled, and up to a few hundred bytes the
// 128-bit path is as fast.
constexpr size_t kVpclmulMinimum = 256;

// (k(d + 32), k(d - 32)) of crc32_fold.h for the distances this path adds.
constexpr uint64_t kFold2048Low = 0x011542778a;
constexpr uint64_t kFold2048High = 0x01322d1430;
constexpr uint64_t kFold384Low = 0x003db1ecdc;
constexpr uint64_t kFold384High = 0x0174359406;
constexpr uint64_t kFold256Low = 0x00f1da05aa;
constexpr uint64_t kFold256High = 0x015a546366;

// The same 128-bit (k(d + 32), k(d - 32)) pair in each of the four lanes.
TALIQ_VPCLMUL_TARGET inline __m512i FourTimes(uint64_t low, uint64_t high) {
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

TALIQ_VPCLMUL_TARGET inline __m512i Load512(const unsigned char* q) {
  return _mm512_loadu_si512(q);
}

TALIQ_VPCLMUL_TARGET inline __m512i Fold512(__m512i acc, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// `size` is a multiple of 16 and at least 256.
TALIQ_VPCLMUL_TARGET uint32_t FoldBlocks(uint32_t reg, const unsigned char* p, size_t size) {
  const __m512i k2048 = FourTimes(kFold2048Low, kFold2048High);
  const __m512i k512 = FourTimes(crc32_fold::kFold512Low, crc32_fold::kFold512High);

  __m512i x0 = _mm512_xor_si512(Load512(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m512i x1 = Load512(p + 64);
  __m512i x2 = Load512(p + 128);
  __m512i x3 = Load512(p + 192);
  p += 256;
  size -= 256;
  while (size >= 256) {
    x0 = Fold512(x0, k2048, Load512(p));
    x1 = Fold512(x1, k2048, Load512(p + 64));
    x2 = Fold512(x2, k2048, Load512(p + 128));
    x3 = Fold512(x3, k2048, Load512(p + 192));
    p += 256;
    size -= 256;
  }
  x0 = Fold512(x0, k512, x1);
  x0 = Fold512(x0, k512, x2);
  x0 = Fold512(x0, k512, x3);
  while (size >= 64) {
    x0 = Fold512(x0, k512, Load512(p));
    p += 64;
    size -= 64;
  }

  // Lanes 0 to 2 (the oldest first) carried forward onto lane 3, which stays as it is.
  const __m512i k_lanes = _mm512_set_epi64(0, 0, crc32_fold::kFold128High, crc32_fold::kFold128Low,
                                           kFold256High, kFold256Low, kFold384High, kFold384Low);
  const __m512i lo = _mm512_clmulepi64_epi128(x0, k_lanes, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(x0, k_lanes, 0x11);
  // Through memory: the lane extracts of GCC 12's headers trip -Wuninitialized.
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, _mm512_mask_mov_epi64(_mm512_xor_si512(lo, hi), 0xC0, x0));
  const __m128i lane =
      _mm_xor_si128(_mm_xor_si128(lanes[0], lanes[1]), _mm_xor_si128(lanes[2], lanes[3]));
  return crc32_fold::FinishFold(lane, p, size);
}

}  // namespace

bool CpuHasVpclmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") && CpuHasClmul();
}

uint32_t Crc32Vpclmul(uint32_t reg, const unsigned char* data, size_t size) {
  if (size < kVpclmulMinimum) return Crc32Clmul(reg, data, size);
  const size_t folded = size & ~static_cast<size_t>(15);
  reg = FoldBlocks(reg, data, folded);
  return Crc32Tables(reg, data + folded, size - folded);
}

}  // namespace taliq::internal
