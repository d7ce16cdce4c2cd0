/*
 * Allocates, compares and searches raw memory and swaps byte order, mostly as a thin layer over
 * the C library. The functions share no state. Zero sizes are settled before the C library is
 * reached, and the scanners answer with a pointer into the caller's own memory, which is valid
 * only as long as that memory is.
 */
#include "media/base/memory.h"

#include <cstdlib>
#include <cstring>

namespace taliq::media {

void* malloc(size_t size, bool clear, uint8_t fillValue) {
  if (size == 0) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr && clear) std::memset(block, fillValue, size);
  return block;
}

void* malloc(size_t size, const void* source) {
  if (size == 0) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) std::memcpy(block, source, size);
  return block;
}

bool mrealloc(void*& block, size_t newSize) {
  if (newSize == 0) {
    std::free(block);
    block = nullptr;
    return true;
  }
  // The result goes into a separate variable because a failed realloc leaves the old block
  // allocated; assigning it straight to `block` would lose that address.
  void* grown = std::realloc(block, newSize);
  if (grown == nullptr) return false;
  block = grown;
  return true;
}

bool mcompare(const void* a, const void* b, size_t count) {
  // The count is tested first, so null pointers with a count of 0 compare equal without reaching
  // memcmp.
  return count == 0 || std::memcmp(a, b, count) == 0;
}

const uint8_t* mscanb(const void* buffer, size_t size, uint8_t byteValue) {
  if (buffer == nullptr || size == 0) return nullptr;
  return static_cast<const uint8_t*>(std::memchr(buffer, byteValue, size));
}

const uint32_t* mscand(const void* buffer, size_t count, uint32_t value) {
  if (buffer == nullptr || reinterpret_cast<uintptr_t>(buffer) % 4 != 0) return nullptr;
  const uint32_t* items = static_cast<const uint32_t*>(buffer);
  for (size_t i = 0; i < count; ++i) {
    if (items[i] == value) return items + i;
  }
  return nullptr;
}

void* const* mscanp(const void* array, size_t sizeInBytes, const void* pointer) {
  if (array == nullptr) return nullptr;
  void* const* items = static_cast<void* const*>(array);
  // The index is tested, then lowered, so the body sees the last element down to 0. Bytes that do
  // not fill a pointer drop out in the division: 20 bytes hold 2 pointers of 8 bytes.
  for (size_t i = sizeInBytes / sizeof(void*); i-- > 0;) {
    if (items[i] == pointer) return items + i;
  }
  return nullptr;
}

const uint64_t* mscanq(const void* array, size_t count, uint64_t value64) {
  if (array == nullptr) return nullptr;
  const uint64_t* items = static_cast<const uint64_t*>(array);
  for (size_t i = 0; i < count; ++i) {
    if (items[i] == value64) return items + i;
  }
  return nullptr;
}

const uint8_t* mscanbuf(const void* buffer, size_t size, const void* pattern, size_t patternLen) {
  if (buffer == nullptr || pattern == nullptr || size == 0 || patternLen == 0) return nullptr;
  if (patternLen == 1) return mscanb(buffer, size, *static_cast<const uint8_t*>(pattern));
  return static_cast<const uint8_t*>(memmem(buffer, size, pattern, patternLen));
}

void mswapbuf16(void* buffer, size_t len) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  // An odd last byte stays as it is: for len 5 the pairs (0,1) and (2,3) are swapped.
  for (size_t i = 0; i + 1 < len; i += 2) {
    const uint8_t first = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = first;
  }
}

// The shifts work on a promoted int, so the cast must cut the result: 0x1234 gives 0x123412, cut
// to 0x3412.
uint16_t swap16u(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

int16_t swap16i(int16_t v) { return static_cast<int16_t>(swap16u(static_cast<uint16_t>(v))); }

uint32_t swap32u(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace taliq::media
