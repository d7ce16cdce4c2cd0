// tbitclass: a reader of bit fields over a byte string, the most significant bit of each byte
// first (the Flash video header uses such fields).
//
// Bits before the start or past the end of the loaded data read as zero; nothing outside the
// data is touched, so any position and width are safe.
//
// Thread safety: like any value type.
#ifndef TALIQ_TRANSFER_BIT_READER_H_
#define TALIQ_TRANSFER_BIT_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::transfer {

class tbitclass {
 public:
  // Holds `bytes` and moves to the first bit.
  void load(std::string_view bytes);
  // Moves `n` bits from the current position (backwards for negative n).
  void seek(int64_t n) { position_ += n; }
  // The next `n` bits as an unsigned number, the first bit most significant, and moves past
  // them; 0 and no move for n of 0 or less. For n above 32 the last 32 bits read remain.
  uint32_t getint(int32_t n);
  int64_t position() const { return position_; }

 private:
  uint32_t bit(int64_t at) const;

  std::string data_;
  int64_t position_ = 0;
};

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_BIT_READER_H_
