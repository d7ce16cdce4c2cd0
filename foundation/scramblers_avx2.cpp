// The side-by-side scrambler's kernel on AVX2: 16 lanes, rows l and l + 8 sharing a register.
// The whole file is compiled for AVX2 and defines nothing with outside linkage but the kernel,
// which is only called once the processor is known to have AVX2; the headers it includes are
// read before the switch, so nothing inline of theirs is compiled for AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "foundation/scrambler_steps.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "foundation/scramblers_blocks.h"

namespace taliq::scramble::blocks {
namespace {

struct Avx2 {
  using Reg = __m256i;
  static constexpr int kLanes = 16;

  static Reg LoadRow(const BlockRun& run, int row, size_t off) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.src[row] + off));
    const __m128i high =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.src[row + 8] + off));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  }
  static void StoreRow(BlockRun& run, int row, size_t off, Reg r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(run.dst[row] + off), _mm256_castsi256_si128(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(run.dst[row + 8] + off),
                     _mm256_extracti128_si256(r, 1));
  }
  static Reg LoadKeys(const uint16_t* keys) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys));
  }
  static void StoreKeys(uint16_t* keys, Reg k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(keys), k);
  }
  static Reg Splat(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static Reg Lo16(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
  static Reg Hi16(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }
  static Reg Lo32(Reg a, Reg b) { return _mm256_unpacklo_epi32(a, b); }
  static Reg Hi32(Reg a, Reg b) { return _mm256_unpackhi_epi32(a, b); }
  static Reg Lo64(Reg a, Reg b) { return _mm256_unpacklo_epi64(a, b); }
  static Reg Hi64(Reg a, Reg b) { return _mm256_unpackhi_epi64(a, b); }
  static Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
  static Reg Xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
  static Reg Mullo(Reg a, Reg b) { return _mm256_mullo_epi16(a, b); }
  static Reg Srli8(Reg a) { return _mm256_srli_epi16(a, 8); }
  static Reg Slli8(Reg a) { return _mm256_slli_epi16(a, 8); }
};

}  // namespace

void ScrambleBlocksAvx2(BlockRun& run, size_t blocks, KeyStep step) {
  ScrambleBlocks<Avx2, 2>(run, blocks, step);
}

}  // namespace taliq::scramble::blocks

#pragma GCC pop_options
