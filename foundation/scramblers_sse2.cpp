// The side-by-side scrambler's kernel on SSE2 (part of every x86-64 processor): 8 lanes.
#include <emmintrin.h>

#include "foundation/scramblers_blocks.h"

namespace taliq::scramble::blocks {
namespace {

// The traits that ScrambleBlocks is instantiated with. One register serves two layouts: a row,
// meaning 16 consecutive bytes of one lane, and after Transpose eight 16-bit elements, one per
// lane, matching the layout of the keys.
struct Sse2 {
  using Reg = __m128i;
  static constexpr int kLanes = 8;

  // Reads exactly 16 bytes at any alignment, so every lane needs that many readable bytes at each
  // block offset.
  static Reg LoadRow(const BlockRun& run, int row, size_t off) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.src[row] + off));
  }
  static void StoreRow(BlockRun& run, int row, size_t off, Reg r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(run.dst[row] + off), r);
  }
  static Reg LoadKeys(const uint16_t* keys) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys));
  }
  static void StoreKeys(uint16_t* keys, Reg k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(keys), k);
  }
  static Reg Splat(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static Reg Lo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
  static Reg Hi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
  static Reg Lo32(Reg a, Reg b) { return _mm_unpacklo_epi32(a, b); }
  static Reg Hi32(Reg a, Reg b) { return _mm_unpackhi_epi32(a, b); }
  static Reg Lo64(Reg a, Reg b) { return _mm_unpacklo_epi64(a, b); }
  static Reg Hi64(Reg a, Reg b) { return _mm_unpackhi_epi64(a, b); }
  static Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
  static Reg Xor(Reg a, Reg b) { return _mm_xor_si128(a, b); }
  static Reg Add(Reg a, Reg b) { return _mm_add_epi16(a, b); }
  // Keeps the low 16 bits of each product, so the key chain runs modulo 65536.
  static Reg Mullo(Reg a, Reg b) { return _mm_mullo_epi16(a, b); }
  // The shift brings in zeros: 0xABCD becomes 0x00AB. An arithmetic shift would smear the top bit
  // over the upper byte and spoil the Or that joins two scrambled bytes.
  static Reg Srli8(Reg a) { return _mm_srli_epi16(a, 8); }
  static Reg Slli8(Reg a) { return _mm_slli_epi16(a, 8); }
};

}  // namespace

void ScrambleBlocksSse2(BlockRun& run, size_t blocks, KeyStep step) {
  // Two groups of 8 lanes cover lanes 0 to 15, all of which are loaded and stored, so idle lanes
  // need valid pointers too.
  ScrambleBlocks<Sse2, 2>(run, blocks, step);
}

}  // namespace taliq::scramble::blocks
