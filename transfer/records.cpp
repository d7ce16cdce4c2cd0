/*
 * Stops a download's preallocation before its members are destroyed, and packs the done flags of
 * its pieces into a bit field.
 */
#include "transfer/records.h"

#include "transfer/allocator.h"
#include "transfer/piece_size.h"

namespace taliq::transfer {

tdownload::tdownload() { FPieceSize = ICH_calc_chunk_size(size); }

tdownload::~tdownload() {
  if (allocator) {
    allocator->Terminate();
    allocator->WaitFor();
    allocator.reset();
  }
}

int32_t BitFieldStrLen(const overlay::tdownload& d) {
  return static_cast<int32_t>((d.FPieces.size() + 7) / 8);
}

std::string BitFieldtoStr(const overlay::tdownload& d) {
  std::string out(static_cast<size_t>(BitFieldStrLen(d)), '\0');
  for (size_t i = 0; i < d.FPieces.size(); ++i) {
    // Pieces count from the high bit: piece 10 sets 0x80 >> 2 = 0x20 in byte 1.
    if (d.FPieces[i].FDone) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

}  // namespace taliq::transfer
