#include "media/base/g711.h"

#include <array>
#include <bit>
#include <cstddef>

namespace taliq::media {
namespace {

// The magnitude path of both laws: the sample itself when non-negative, its one's complement
// when negative (so -1 codes like 0, and -32768 like 32767).
constexpr int32_t Magnitude(int16_t x) { return x ^ (x >> 15); }

constexpr uint8_t AlawByte(int16_t x) {
  int32_t ix = Magnitude(x) >> 4;  // 0..2047
  if (ix > 15) {
    // The exponent is the position of the leading bit above the four mantissa bits.
    const int32_t exponent = std::bit_width(static_cast<uint32_t>(ix)) - 4;
    ix = (ix >> (exponent - 1)) - 16 + exponent * 16;
  }
  if (x >= 0) ix |= 0x80;
  return static_cast<uint8_t>(ix ^ 0x55);
}

constexpr uint8_t UlawByte(int16_t x) {
  int32_t a = (Magnitude(x) >> 2) + 33;
  if (a > 8191) a = 8191;
  const int32_t segment = std::bit_width(static_cast<uint32_t>(a >> 6)) + 1;
  int32_t byte = (8 - segment) * 16 + (15 - ((a >> segment) & 15));
  if (x >= 0) byte |= 0x80;
  return static_cast<uint8_t>(byte);
}

constexpr int16_t AlawSample(uint8_t b) {
  const int32_t ix = (b ^ 0x55) & 0x7F;
  const int32_t exponent = ix >> 4;
  int32_t mantissa = ix & 15;
  if (exponent > 0) mantissa += 16;
  mantissa = mantissa * 16 + 8;
  if (exponent > 1) mantissa <<= exponent - 1;
  return static_cast<int16_t>(b > 127 ? mantissa : -mantissa);
}

constexpr int16_t UlawSample(uint8_t b) {
  const int32_t m = static_cast<uint8_t>(~b);
  const int32_t exponent = (m >> 4) & 7;
  const int32_t mantissa = m & 15;
  const int32_t step = 4 << (exponent + 1);
  const int32_t magnitude = (0x80 << exponent) + step * mantissa + step / 2 - 132;
  return static_cast<int16_t>(b < 0x80 ? -magnitude : magnitude);
}

// Expansion has only 256 inputs: tables made at compile time from the rules above.
template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> ExpansionTable() {
  std::array<int16_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = Expand(static_cast<uint8_t>(b));
  return table;
}

constexpr std::array<int16_t, 256> kAlawTable = ExpansionTable<AlawSample>();
constexpr std::array<int16_t, 256> kUlawTable = ExpansionTable<UlawSample>();

}  // namespace

void alaw_compress(int32_t n, const int16_t* samples, uint8_t* bytes) {
  for (int32_t i = 0; i < n; ++i) bytes[i] = AlawByte(samples[i]);
}

void alaw_expand(int32_t n, const uint8_t* bytes, int16_t* samples) {
  for (int32_t i = 0; i < n; ++i) samples[i] = kAlawTable[bytes[i]];
}

void ulaw_compress(int32_t n, const int16_t* samples, uint8_t* bytes) {
  for (int32_t i = 0; i < n; ++i) bytes[i] = UlawByte(samples[i]);
}

void ulaw_expand(int32_t n, const uint8_t* bytes, int16_t* samples) {
  for (int32_t i = 0; i < n; ++i) samples[i] = kUlawTable[bytes[i]];
}

}  // namespace taliq::media
