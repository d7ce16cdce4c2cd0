// The piece size of a file for piece hashes, shared by the library hashing, the downloads, the
// upload server and the BitTorrent hashing, and the piece arithmetic built on it.
//
// Thread safety: pure functions.
#ifndef TALIQ_TRANSFER_PIECE_SIZE_H_
#define TALIQ_TRANSFER_PIECE_SIZE_H_

#include <cstdint>

namespace taliq::transfer {

// 0 up to 1,024 bytes (no piece hashes); 256 KiB below 10 MiB; 512 KiB below 50 MiB; 1 MiB
// below 100 MiB; 2 MiB below 1 GiB; 4 MiB from 1 GiB on.
uint32_t ICH_calc_chunk_size(int64_t fsize);

// One piece per piece size begun: ceil(size / piece_size); 0 when either is 0 or less.
int64_t PieceCount(int64_t size, int64_t piece_size);

// Bytes of piece `index`: the piece size, or what is left of the file for the last piece.
int64_t PieceLength(int64_t size, int64_t piece_size, int64_t index);

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_PIECE_SIZE_H_
