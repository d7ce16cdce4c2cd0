/*
 * Implements the in-memory stream: Read, Write and Seek share one position, which may lie past the
 * end of the bytes.
 */
#include "media/engine/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace taliq::media::engine {

int64_t MemoryByteStream::Read(void* buffer, int64_t size) {
  if (size <= 0 || position_ >= Size()) return 0;
  const int64_t n = std::min(size, Size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t MemoryByteStream::Write(const void* buffer, int64_t size) {
  if (size <= 0 || position_ > INT64_MAX - size) return 0;
  const auto end = static_cast<size_t>(position_ + size);
  try {
    // After a Seek past the end the gap becomes zeros: 4 bytes, position 6 and 2 written give 8,
    // with bytes 4 and 5 zero.
    if (end > bytes_.size()) bytes_.resize(end, '\0');
  } catch (const std::exception&) {
    return 0;
  }
  std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(size));
  position_ += size;
  return size;
}

int64_t MemoryByteStream::Seek(int64_t offset, int origin) {
  int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = Size(); break;
    default: return -1;
  }
  // base is not negative, so just a positive offset can overflow the sum.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

}  // namespace taliq::media::engine
