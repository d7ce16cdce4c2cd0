// CRC-32 by carry-less multiplication on 128-bit registers: four lanes are folded forward 64
// bytes at a time, then folded into one lane and reduced to 32 bits.
#include "foundation/checksums.h"
#include "foundation/crc32_fold.h"

namespace taliq::internal {
namespace {

using crc32_fold::Fold;
using crc32_fold::Load;

// Below this the set-up of the folding costs more than the tables.
constexpr size_t kClmulMinimum = 64;

// `size` is a multiple of 16 and at least 64.
TALIQ_CLMUL_TARGET uint32_t FoldBlocks(uint32_t reg, const unsigned char* p, size_t size) {
  const __m128i k512 = _mm_set_epi64x(crc32_fold::kFold512High, crc32_fold::kFold512Low);
  const __m128i k128 = _mm_set_epi64x(crc32_fold::kFold128High, crc32_fold::kFold128Low);

  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    x1 = Fold(x1, k512, Load(p));
    x2 = Fold(x2, k512, Load(p + 16));
    x3 = Fold(x3, k512, Load(p + 32));
    x4 = Fold(x4, k512, Load(p + 48));
    p += 64;
    size -= 64;
  }
  x1 = Fold(x1, k128, x2);
  x1 = Fold(x1, k128, x3);
  x1 = Fold(x1, k128, x4);
  return crc32_fold::FinishFold(x1, p, size);
}

}  // namespace

bool CpuHasClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

uint32_t Crc32Clmul(uint32_t reg, const unsigned char* data, size_t size) {
  if (size < kClmulMinimum) return Crc32Tables(reg, data, size);
  const size_t folded = size & ~static_cast<size_t>(15);
  reg = FoldBlocks(reg, data, folded);
  return Crc32Tables(reg, data + folded, size - folded);
}

}  // namespace taliq::internal
