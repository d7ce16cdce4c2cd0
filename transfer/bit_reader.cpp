/*
 * Builds each field one bit at a time, so a field may begin inside a byte and run across several.
 */
#include "transfer/bit_reader.h"

namespace taliq::transfer {

void tbitclass::load(std::string_view bytes) {
  data_.assign(bytes);
  position_ = 0;
}

uint32_t tbitclass::getint(int32_t n) {
  if (n <= 0) return 0;
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i, ++position_) v = v << 1 | bit(position_);
  return v;
}

uint32_t tbitclass::bit(int64_t at) const {
  if (at < 0 || at / 8 >= static_cast<int64_t>(data_.size())) return 0;
  // Bit 10 is in byte 1, shifted right by 5.
  return (static_cast<uint8_t>(data_[static_cast<size_t>(at / 8)]) >> (7 - at % 8)) & 1u;
}

}  // namespace taliq::transfer
