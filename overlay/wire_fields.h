// Little helpers shared by the overlay's wire writers and readers: little-endian integers at a
// checked offset, zero-terminated texts and strict decimal numbers. Internal to overlay/.
#ifndef TALIQ_OVERLAY_WIRE_FIELDS_H_
#define TALIQ_OVERLAY_WIRE_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::overlay::wire {

inline void PutU8(std::string& out, uint8_t value) { out += static_cast<char>(value); }
inline void PutU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
inline void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
inline void PutI64(std::string& out, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>((bits >> shift) & 0xFF);
}

// The caller has checked that `at` + width <= data.size().
inline uint8_t U8(std::string_view data, size_t at) { return static_cast<uint8_t>(data[at]); }
inline uint16_t U16(std::string_view data, size_t at) {
  return static_cast<uint16_t>(U8(data, at) | (U8(data, at + 1) << 8));
}
inline uint32_t U32(std::string_view data, size_t at) {
  return U16(data, at) | (uint32_t{U16(data, at + 2)} << 16);
}
inline int64_t I64(std::string_view data, size_t at) {
  return static_cast<int64_t>(U32(data, at) | (uint64_t{U32(data, at + 4)} << 32));
}

// Reads the text from `*at` up to the next zero byte and moves `*at` past that zero byte.
// False, `*at` unchanged, when there is no zero byte.
bool ZeroText(std::string_view data, size_t* at, std::string* text);

// A decimal number of digits only (no sign, no blanks) that fits 64 bits.
bool Decimal(std::string_view text, uint64_t* value);

}  // namespace taliq::overlay::wire

#endif  // TALIQ_OVERLAY_WIRE_FIELDS_H_
