/*
 * Adapts the shared CRC routine to a raw register and provides two sign-keeping shifts.
 */
#include "media/base/crc.h"

#include "foundation/checksums.h"

namespace taliq::media {

uint32_t crc32(const void* data, uint32_t len, uint32_t crc) {
  if (data == nullptr) return crc;
  // Crc32Update works on finished values: the raw register is its complement.
  return ~Crc32Update(~crc, data, len);
}

int32_t sshl(int32_t value, int32_t shift) {
  if (shift <= 0) return value;
  const uint32_t bits = static_cast<uint32_t>(value);
  // The bit moved into position 31 is masked off before the sign returns: 0x40000000 shifted by 1
  // gives 0.
  const uint32_t shifted = (bits << (static_cast<uint32_t>(shift) & 31u)) & 0x7FFFFFFFu;
  return static_cast<int32_t>(shifted | (bits & 0x80000000u));
}

int32_t sshr(int32_t value, int32_t shift) {
  if (shift <= 0) return value;
  // Capped because shifting 32 bits by 32 or more is undefined.
  return value >> (shift > 31 ? 31 : shift);
}

}  // namespace taliq::media
