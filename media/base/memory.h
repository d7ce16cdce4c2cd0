// Memory blocks, byte scanners and byte-order swaps of the media runtime.
//
// Blocks from malloc and mrealloc come from the C heap: the caller owns them and gives them
// back with mrealloc(block, 0) or std::free. Network byte order throughout the media runtime
// goes through the swaps here.
//
// Thread safety: pure functions over the caller's memory; callable from any thread.
#ifndef TALIQ_MEDIA_BASE_MEMORY_H_
#define TALIQ_MEDIA_BASE_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace taliq::media {

// A new block of `size` bytes, each set to `fillValue` when `clear`; nullptr for size 0.
void* malloc(size_t size, bool clear, uint8_t fillValue = 0);
// A new block holding a copy of `size` bytes from `source`; nullptr for size 0.
void* malloc(size_t size, const void* source);
// Resizes `block` (which may be nullptr) and stores the new address in it; size 0 frees it and
// leaves nullptr. On failure the old block stays and false is returned.
bool mrealloc(void*& block, size_t newSize);

// True when the two blocks hold the same `count` bytes.
bool mcompare(const void* a, const void* b, size_t count);

// The first byte equal to `byteValue` within `size` bytes, or nullptr.
const uint8_t* mscanb(const void* buffer, size_t size, uint8_t byteValue);
// The first of `count` 32-bit elements equal to `value`, or nullptr (also for a buffer not
// aligned to 4 bytes).
const uint32_t* mscand(const void* buffer, size_t count, uint32_t value);
// The last element of an array of pointers (`sizeInBytes` long) equal to `pointer`, searched
// from the end, or nullptr.
void* const* mscanp(const void* array, size_t sizeInBytes, const void* pointer);
// The first of `count` 64-bit elements equal to `value64`, or nullptr.
const uint64_t* mscanq(const void* array, size_t count, uint64_t value64);
// The first occurrence of the `patternLen` bytes of `pattern` within `size` bytes, or nullptr
// (also for an empty pattern or buffer).
const uint8_t* mscanbuf(const void* buffer, size_t size, const void* pattern, size_t patternLen);

// Swaps the bytes of each of the len / 2 16-bit words in place.
void mswapbuf16(void* buffer, size_t len);
uint16_t swap16u(uint16_t v);
int16_t swap16i(int16_t v);
uint32_t swap32u(uint32_t v);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_MEMORY_H_
