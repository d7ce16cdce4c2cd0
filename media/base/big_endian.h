// Big-endian (network order) fields of wire messages read from and appended to byte strings.
//
// Thread safety: plain functions over their arguments. The readers do not check bounds: the
// caller has checked that the field lies inside the bytes.
#ifndef TALIQ_MEDIA_BASE_BIG_ENDIAN_H_
#define TALIQ_MEDIA_BASE_BIG_ENDIAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::media {

inline uint16_t be16At(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

inline uint32_t be32At(std::string_view bytes, size_t at) {
  return (uint32_t{be16At(bytes, at)} << 16) | be16At(bytes, at + 2);
}

inline void appendBe16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

inline void appendBe32(std::string& out, uint32_t value) {
  appendBe16(out, static_cast<uint16_t>(value >> 16));
  appendBe16(out, static_cast<uint16_t>(value & 0xFFFF));
}

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_BIG_ENDIAN_H_
