// G.711 A-law and μ-law: 16-bit linear PCM to and from one byte per sample.
//
// Linear samples are signed 16-bit, left-justified (the full 16-bit range), in host byte order.
// Coded bytes follow the G.711 layout (sign on top, 3 segment bits, 4 step bits); A-law bytes
// include the even-bit inversion (xor 0x55). The routines are bit-exact with the ITU-T G.191
// reference: a negative sample is taken by its one's complement, not negated, and expansion
// reconstructs in the middle of the quantisation step.
//
// The caller owns both arrays and guarantees room for `n` elements; for n <= 0 nothing
// happens. No state: any thread may call them.
#ifndef TALIQ_MEDIA_BASE_G711_H_
#define TALIQ_MEDIA_BASE_G711_H_

#include <cstdint>

namespace taliq::media {

void alaw_compress(int32_t n, const int16_t* samples, uint8_t* bytes);
void alaw_expand(int32_t n, const uint8_t* bytes, int16_t* samples);
void ulaw_compress(int32_t n, const int16_t* samples, uint8_t* bytes);
void ulaw_expand(int32_t n, const uint8_t* bytes, int16_t* samples);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_G711_H_
