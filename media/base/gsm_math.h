// The fixed-point operations of the GSM full-rate coder: 16-bit words and 32-bit longs with
// the saturation and rounding rules the coder is defined by. Internal to the GSM coder.
#ifndef TALIQ_MEDIA_BASE_GSM_MATH_H_
#define TALIQ_MEDIA_BASE_GSM_MATH_H_

#include <bit>
#include <cstdint>

namespace taliq::media::gsm_internal {

inline int16_t Saturate(int32_t x) {
  return static_cast<int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}
inline int32_t SaturateLong(int64_t x) {
  return static_cast<int32_t>(x < INT32_MIN ? INT32_MIN : (x > INT32_MAX ? INT32_MAX : x));
}

inline int16_t Add(int32_t a, int32_t b) { return Saturate(a + b); }
inline int16_t Sub(int32_t a, int32_t b) { return Saturate(a - b); }

// a × b in Q15, truncated; (-1) × (-1) gives the largest word.
inline int16_t Mult(int16_t a, int16_t b) {
  if (a == -32768 && b == -32768) return 32767;
  return static_cast<int16_t>((int32_t{a} * b) >> 15);
}
// a × b in Q15, rounded.
inline int16_t MultR(int16_t a, int16_t b) {
  if (a == -32768 && b == -32768) return 32767;
  return static_cast<int16_t>((int32_t{a} * b + 16384) >> 15);
}
inline int16_t Abs(int16_t a) {
  if (a >= 0) return a;
  return a == -32768 ? int16_t{32767} : static_cast<int16_t>(-a);
}

// 2 × a × b as a long; the coder never multiplies -32768 by itself here.
inline int32_t LMult(int16_t a, int16_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(int32_t{a} * b) << 1);
}
inline int32_t LAdd(int32_t a, int32_t b) { return SaturateLong(int64_t{a} + b); }

// Left shifts that bring a non-zero long into 0x40000000..0x7FFFFFFF (or the negative range
// below -0x40000000); 0 for 0.
inline int Norm(int32_t a) {
  if (a == 0) return 0;
  const uint32_t magnitude = static_cast<uint32_t>(a < 0 ? ~a : a);
  return std::countl_zero(magnitude) - 1;
}

// Shifts that never overflow by construction of the coder's values; a negative count shifts
// the other way.
inline int32_t Shl(int32_t a, int n) {
  return n >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(a) << n) : a >> -n;
}

// num / den in Q15 for 0 <= num <= den, by 15 steps of restoring division; 0 for num 0.
inline int16_t Div(int16_t num, int16_t den) {
  if (num == 0) return 0;
  int32_t rest = num;
  int32_t quotient = 0;
  for (int k = 0; k < 15; ++k) {
    quotient <<= 1;
    rest <<= 1;
    if (rest >= den) {
      rest -= den;
      quotient += 1;
    }
  }
  return static_cast<int16_t>(quotient);
}

}  // namespace taliq::media::gsm_internal

#endif  // TALIQ_MEDIA_BASE_GSM_MATH_H_
