/*
 * Reads bits, most significant first, from a sub-buffer that readSubBuf refills when it runs dry.
 * The position is kept twice, as f_bitOfs in bits and f_sbOfs in bytes within the sub-buffer, and
 * the two must move together. Bytes passed can also be copied to an out-fill buffer. The stream
 * version refills from f_stream and calls needMoreData when too little is queued.
 */
#include "media/base/bit_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace taliq::media {

unaBitReader_abstract::~unaBitReader_abstract() { freeSubBuf(); }

void unaBitReader_abstract::freeSubBuf() {
  // Only blocks from sbAlloc are freed; bytes given to sbAssign are borrowed and must outlive
  // their use here.
  if (f_sbAllocated) std::free(const_cast<uint8_t*>(f_sb));
  f_sb = nullptr;
  f_sbAllocated = false;
  f_sbSize = 0;
  f_sbOfs = 0;
}

void unaBitReader_abstract::doRestart() {
  f_bitOfs = 0;
  freeSubBuf();
  f_outfillOfs = 0;
}

void unaBitReader_abstract::sbAssign(const void* data, int32_t size) {
  freeSubBuf();
  f_sb = static_cast<const uint8_t*>(data);
  f_sbSize = data != nullptr ? std::max(size, 0) : 0;
}

uint8_t* unaBitReader_abstract::sbAlloc(int32_t size, bool keep) {
  const int32_t rest = keep ? sbLeft() : 0;
  // The extra byte keeps the request above zero. Kept bytes are copied before freeSubBuf releases
  // their old block, and a failed allocation leaves the old sub-buffer intact.
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max(size, rest)) + 1));
  if (block == nullptr) return nullptr;
  if (rest > 0) std::memcpy(block, f_sb + f_sbOfs, static_cast<size_t>(rest));
  freeSubBuf();
  f_sb = block;
  f_sbAllocated = true;
  // Already counts the bytes the caller has yet to write at the returned address, so a short fill
  // must be trimmed with sbSetSize.
  f_sbSize = std::max(size, rest);
  return block + rest;
}

int32_t unaBitReader_abstract::sbAt(int32_t index) const {
  if (index == -2) index = f_sbOfs;
  if (index == -1) index = f_sbSize - 1;
  if (index < 0 || index >= f_sbSize) return -1;
  return f_sb[index];
}

void unaBitReader_abstract::sbSetSize(int32_t size) { f_sbSize = std::clamp(size, 0, f_sbSize); }

// Copies from the current offset, so callers must run it before they advance f_sbOfs.
void unaBitReader_abstract::pushOutfill(int32_t count) {
  if (!f_outfill || count <= 0) return;
  const int32_t room = std::max(f_outfillCapacity - f_outfillOfs, 0);
  const int32_t copy = std::min({count, room, sbLeft()});
  if (copy > 0) std::memcpy(f_outfillBuf + f_outfillOfs, f_sb + f_sbOfs, static_cast<size_t>(copy));
  // Past the capacity the offset still counts, so outfillOverflow() tells the caller.
  f_outfillOfs += count;
}

void unaBitReader_abstract::setOutfillBuf(void* buf, int32_t capacity) {
  f_outfillBuf = static_cast<uint8_t*>(buf);
  f_outfillCapacity = buf != nullptr ? std::max(capacity, 0) : 0;
  f_outfillOfs = 0;
  f_outfill = buf != nullptr;
}

uint32_t unaBitReader_abstract::nextBits(int32_t numBits) {
  // Too few bits left gives 0 with the position unmoved, which looks the same as zero bits; eof
  // tells the two apart.
  if (numBits <= 0 || numBits > 32 || eof(numBits)) return 0;
  uint64_t value = 0;
  int32_t left = numBits;
  while (left > 0) {
    if (f_sbOfs >= f_sbSize && readSubBuf(-1, false) <= 0) break;
    // Reading 5 bits from bit 6 of a byte takes its last 2 bits, then the top 3 of the next byte,
    // the first 2 ending up highest.
    const int32_t avail = 8 - static_cast<int32_t>(f_bitOfs & 7);
    const int32_t take = std::min(avail, left);
    const uint32_t bits = (f_sb[f_sbOfs] >> (avail - take)) & ((1U << take) - 1);
    value = (value << take) | bits;
    left -= take;
    f_bitOfs += take;
    if ((f_bitOfs & 7) == 0) {
      pushOutfill(1);
      ++f_sbOfs;
    }
  }
  return static_cast<uint32_t>(value);
}

void unaBitReader_abstract::skipToByte() {
  const int32_t inByte = static_cast<int32_t>(f_bitOfs & 7);
  if (inByte != 0) nextBits(8 - inByte);
}

int32_t unaBitReader_abstract::readBytes(int32_t numBytes, void* buf) {
  if (numBytes <= 0) return 0;
  skipToByte();
  if (sbLeft() < numBytes) readSubBuf(numBytes - sbLeft(), true);
  const int32_t count = std::min(numBytes, sbLeft());
  if (count <= 0) return 0;
  if (buf != nullptr) std::memcpy(buf, f_sb + f_sbOfs, static_cast<size_t>(count));
  pushOutfill(count);
  f_sbOfs += count;
  f_bitOfs += 8LL * count;
  return count;
}

void unaBitReader_abstract::skipBytes(int32_t numBytes) {
  if (numBytes <= 0) return;
  if ((f_bitOfs & 7) != 0) {
    if (numBytes <= 4) {
      nextBits(8 * numBytes);
      return;
    }
    skipToByte();
    --numBytes;
  }
  while (numBytes > 0) {
    if (f_sbOfs >= f_sbSize) {
      if (eof(8) || readSubBuf(-1, false) <= 0) break;
    }
    const int32_t run = std::min(numBytes, sbLeft());
    pushOutfill(run);
    f_sbOfs += run;
    f_bitOfs += 8LL * run;
    numBytes -= run;
  }
}

void unaBitReader_abstract::moveBitOfs(int64_t delta) {
  // Forward moves read, so that passed bytes reach the out-fill as with any other step.
  while (delta > 0) {
    const int32_t step = static_cast<int32_t>(std::min<int64_t>(delta, 32));
    if (eof(step)) return;
    nextBits(step);
    delta -= step;
  }
  int64_t target = std::max<int64_t>(f_bitOfs + delta, 0);
  // Byte index of a bit position, relative to the current one.
  const int64_t byteNow = f_bitOfs >> 3;
  int64_t back = byteNow - (target >> 3);
  // Bytes before the sub-buffer are no longer held, so the move back stops at its first bit.
  if (back > f_sbOfs) {
    back = f_sbOfs;
    target = (byteNow - back) << 3;
  }
  f_sbOfs -= static_cast<int32_t>(back);
  // Bytes stepped back over will be passed again, so the out-fill goes back too and doesn't get
  // them twice.
  if (back > 0 && f_outfill)
    f_outfillOfs = std::max<int32_t>(f_outfillOfs - static_cast<int32_t>(back), 0);
  f_bitOfs = target;
}

unaBitReader_stream::unaBitReader_stream() = default;

unaBitReader_stream::~unaBitReader_stream() { restart(); }

void unaBitReader_stream::doRestart() {
  unaBitReader_abstract::doRestart();
  f_stream.clear();
}

void unaBitReader_stream::needMoreData(int32_t) {}

bool unaBitReader_stream::eof(int32_t numBits) {
  const auto have = [&] {
    // The byte being read still counts whole in sbLeft, so its used bits come off: 1 byte here, 2
    // in the stream and 3 bits used leave 21.
    return (static_cast<int64_t>(sbLeft()) + f_stream.getAvailableSize()) * 8 - (bitOfs() & 7);
  };
  if (have() >= numBits) return false;
  needMoreData(numBits / 8 + 1);
  return have() < numBits;
}

int32_t unaBitReader_stream::readSubBuf(int32_t size, bool keep) {
  if (size <= 0) size = kBlockSize;
  int32_t available = f_stream.getAvailableSize();
  if (available < size) {
    needMoreData(size - available);
    available = f_stream.getAvailableSize();
  }
  const int32_t count = std::min(size, available);
  if (count <= 0) return 0;
  // Taken before sbAlloc, which resets the offset.
  const int32_t rest = keep ? sbLeft() : 0;
  uint8_t* at = sbAlloc(rest + count, keep);
  if (at == nullptr) return 0;
  const int32_t got = f_stream.read(at, count, true);
  if (got < count) sbSetSize(rest + std::max(got, 0));
  return std::max(got, 0);
}

}  // namespace taliq::media
