// The per-transfer resume file "PBTHash_<40 hex digits>.dat" in the resume folder: written whole
// while a transfer runs, read back at start. Layout (little-endian): a 54-byte header (format
// byte 1, info hash, state byte, total size, piece length, downloaded, uploaded, piece count),
// 21 bytes per piece (hash, verified flag), the file list (count, name length, the content
// path), one record per file (size, 0, modification time, name length, name), then typed
// trailer records (2 one tracker, 6 each of several, 3 comment, 4 date, 5 start, 7 elapsed).
//
// Called by the thread that owns the transfer at the time; nothing here locks.
#ifndef TALIQ_BITTORRENT_RESUME_FILE_H_
#define TALIQ_BITTORRENT_RESUME_FILE_H_

#include <cstdint>

#include "bittorrent/transfer.h"

namespace taliq::bittorrent {

// Reader results in `ferrorCode`.
enum ResumeError : int32_t {
  kResumeMissing = 1,
  kResumeCannotOpen = 2,
  kResumeOtherHash = 3,
  kResumeShortHeader = 4,
  kResumeShortPieces = 5,
  kResumeBadName = 6,
  kResumeBadFiles = 7,
  kResumeShortTrailer = 8,
};

inline constexpr int64_t kResumeHeaderSize = 54;

uint8_t bittorrentStatetoByte(TDownloadState state);
TDownloadState BytetoBittorrentState(uint8_t value);

// Writes the resume file (nothing while the transfer awaits its metadata), making the resume
// folder (0700) when missing. Failures leave the file as far as it got.
void BitTorrentDb_updateDbOnDisk(tBittorrentTransfer& transfer);

// Reads the resume file named by `fhashvalue` into the transfer; the result is `ferrorCode`
// (0 loaded). Numbers that disagree fail with the code of the part holding them, and a stored
// name that leads outside the sync folder fails with 6 (7 for a file's name).
int32_t BitTorrentDb_load(tBittorrentTransfer& transfer);

// Closes the resume file and deletes it when it is empty.
void bitTorrentDb_CheckErase(tBittorrentTransfer& transfer);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_RESUME_FILE_H_
