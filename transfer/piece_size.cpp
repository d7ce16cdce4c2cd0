/*
 * Picks a piece size from the file size and does the piece arithmetic on it.
 */
#include "transfer/piece_size.h"

#include <algorithm>

namespace taliq::transfer {

uint32_t ICH_calc_chunk_size(int64_t fsize) {
  constexpr int64_t kMiB = 1024 * 1024;
  if (fsize <= 1024) return 0;
  if (fsize < 10 * kMiB) return 256 * 1024;
  if (fsize < 50 * kMiB) return 512 * 1024;
  if (fsize < 100 * kMiB) return 1024 * 1024;
  if (fsize < 1024 * kMiB) return 2 * 1024 * 1024;
  return 4 * 1024 * 1024;
}

int64_t PieceCount(int64_t size, int64_t piece_size) {
  if (size <= 0 || piece_size <= 0) return 0;
  // Rounds up without adding to `size`, which could overflow: 600 KiB in 256 KiB pieces gives 2 +
  // 1 = 3.
  return (size - 1) / piece_size + 1;
}

int64_t PieceLength(int64_t size, int64_t piece_size, int64_t index) {
  const int64_t start = index * piece_size;
  // An index past the end gives 0, not a negative length.
  return std::clamp<int64_t>(size - start, 0, piece_size);
}

}  // namespace taliq::transfer
