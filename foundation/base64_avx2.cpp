// Base64 blocks on AVX2 registers, after the published SIMD codecs of Muła and Lemire. The
// functions carry their own target attribute, so the rest of the build needs no instruction-set
// flags; callers check base64::Avx2Supported() first.
//
// Encoding: each 128-bit lane takes 12 input bytes, a byte shuffle puts each 3-byte group in a
// 32-bit word as [b1 b0 b2 b1], two 16-bit multiplies move the four 6-bit fields into the four
// bytes, and a 16-entry shuffle table adds the alphabet's offset for each field's range.
//
// Decoding: two shuffle tables indexed by the low and the high nibble of each character give
// bit sets whose AND is non-zero exactly for characters outside the alphabet; a third, indexed by
// the high nibble (with "/" moved apart), gives the offset to each character's value. maddubs and
// madd pack four 6-bit values into 24 bits, and two shuffles gather 24 output bytes.
#include <immintrin.h>

#include "foundation/base64_internal.h"

#define TALIQ_AVX2_TARGET __attribute__((target("avx2")))

namespace taliq::base64_internal {
namespace {

TALIQ_AVX2_TARGET inline __m256i Broadcast(__m128i lane) {
  return _mm256_broadcastsi128_si256(lane);
}

// Encodes the 24 bytes at `p` (reading 28) to 32 characters. The constants are hoisted out of
// the callers' loops once this is inlined.
TALIQ_AVX2_TARGET inline __m256i EncodeBlock(const uint8_t* p) {
  const __m256i in = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  const __m256i groups = _mm256_shuffle_epi8(
      in, Broadcast(_mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10)));
  const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)),
                                        _mm256_set1_epi32(0x04000040));
  const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)),
                                        _mm256_set1_epi32(0x01000010));
  const __m256i fields = _mm256_or_si256(hi, lo);
  // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12: the offset table's index.
  __m256i index = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), fields);
  index = _mm256_or_si256(index, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i offsets = Broadcast(_mm_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0));
  return _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, index));
}

}  // namespace

TALIQ_AVX2_TARGET void EncodeBlocksAvx2(const uint8_t* in, size_t blocks, char* out) {
  auto* dst = reinterpret_cast<__m256i*>(out);
  size_t b = 0;
  // Two blocks a turn keep both multipliers busy.
  for (; b + 2 <= blocks; b += 2) {
    const __m256i x = EncodeBlock(in + b * kEncodeBlockBytes);
    const __m256i y = EncodeBlock(in + (b + 1) * kEncodeBlockBytes);
    _mm256_storeu_si256(dst + b, x);
    _mm256_storeu_si256(dst + b + 1, y);
  }
  if (b < blocks) _mm256_storeu_si256(dst + b, EncodeBlock(in + b * kEncodeBlockBytes));
}

TALIQ_AVX2_TARGET bool DecodeBlocksAvx2(const char* in, size_t blocks, uint8_t* out) {
  // Bit sets of the low nibbles and of the high nibbles: 0x10 marks the high nibbles that are
  // never in the alphabet, 0x01 the low ones invalid after 0x2_, 0x02 after 0x3_, 0x04 after 0x4_
  // and 0x6_, 0x08 after 0x5_ and 0x7_.
  const __m256i lut_lo = Broadcast(_mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A));
  const __m256i lut_hi = Broadcast(_mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10));
  // By high nibble, with "/" at index 1: the value's offset from the character.
  const __m256i lut_roll =
      Broadcast(_mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i merge_words = _mm256_set1_epi32(0x00011000);
  const __m256i gather = Broadcast(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1,
                                                 -1, -1));
  const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  __m256i bad = _mm256_setzero_si256();
  for (size_t b = 0; b < blocks; ++b) {
    const __m256i chars =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + b * kDecodeBlockChars));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
    const __m256i lo_nibbles = _mm256_and_si256(chars, nibble);
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo_nibbles),
                                                 _mm256_shuffle_epi8(lut_hi, hi_nibbles)));
    const __m256i roll_index = _mm256_add_epi8(_mm256_cmpeq_epi8(chars, slash), hi_nibbles);
    const __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(lut_roll, roll_index));
    const __m256i words = _mm256_madd_epi16(_mm256_maddubs_epi16(values, merge_pairs),
                                            merge_words);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, gather), pack);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b * kDecodeBlockBytes), bytes);
  }
  return _mm256_testz_si256(bad, bad) != 0;
}

}  // namespace taliq::base64_internal
