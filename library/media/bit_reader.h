// A bit reader over a byte string, most significant bit of each byte first, as the Flash
// video header reader uses it. Bits past the loaded data read as zero.
//
// Thread safety: like any value type.
#ifndef TALIQ_LIBRARY_MEDIA_BIT_READER_H_
#define TALIQ_LIBRARY_MEDIA_BIT_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::media {

class BitReader {
 public:
  // Loads `bytes` and moves to the first bit.
  void load(std::string_view bytes) {
    data_ = std::string(bytes);
    position_ = 0;
  }
  // Moves `n` bits forward.
  void seek(int32_t n) { position_ += n; }
  // The next `n` bits (at most 32) as an unsigned number, the first bit most significant; 0
  // for n of 0 or less.
  uint32_t getint(int32_t n) {
    if (n <= 0) return 0;
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i, ++position_) v = v << 1 | bit(position_);
    return v;
  }

 private:
  uint32_t bit(int64_t at) const {
    if (at < 0 || at / 8 >= static_cast<int64_t>(data_.size())) return 0;
    return (static_cast<uint8_t>(data_[at / 8]) >> (7 - at % 8)) & 1;
  }

  std::string data_;
  int64_t position_ = 0;
};

}  // namespace taliq::media

#endif  // TALIQ_LIBRARY_MEDIA_BIT_READER_H_
