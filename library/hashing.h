// The hashing of the library scan and the cataloguer. The scan's hashing of one file: the SHA-1 of the whole file and, for files above
// 1,024 bytes, the SHA-1 of each piece collected in "hash.tmp" and appended to the scan's
// "local_index.db". The hashing is throttled: before every tenth block of 1,024 bytes the
// thread pauses for the time the throttle table gives.
//
// Threads: the library thread (it uses the index's "hash.tmp" and "local_index.db").
#ifndef TALIQ_LIBRARY_HASHING_H_
#define TALIQ_LIBRARY_HASHING_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "transfer/index.h"

namespace taliq::library {

// The throttle byte of an "index_priority": the low byte of 5 minus the priority.
uint8_t HashThrottleFromPriority(int64_t priority);

// Milliseconds paused before every tenth block for a throttle byte (0 to 5: 0, 1, 5, 12, 25,
// 50; anything else 12).
uint32_t HashThrottlePause(uint8_t throttle);

struct HashedFile {
  std::string sha1;           // 20 bytes
  std::string hash_of_phash;  // 20 bytes, empty without piece hashes
  uint32_t phash_index = 0;   // the entry's offset in "local_index.db", 0 without piece hashes
};

// What the hashing asks of its caller. Every member may be empty.
struct HashControl {
  // Ends the hashing with no result once requested.
  std::stop_token stop;
  // The tick in milliseconds (TThread::GetTickCount when empty).
  std::function<uint32_t()> tick;
  // Pauses the thread (TThread::Sleep when empty).
  std::function<void(uint32_t ms)> sleep;
  // Called with the bytes of each block read.
  std::function<void(int64_t bytes)> hashed;
  // Called when more than 500 ms passed since the last report; returns the throttle byte
  // to use from now on.
  std::function<uint8_t()> report;
};

// Hashes `path` of `expected_size` bytes with `throttle`. Nothing when the file cannot be
// opened, is shorter than `expected_size`, "hash.tmp" cannot be made, or a stop is requested.
std::optional<HashedFile> hash_compute(transfer::tindex& index, const std::string& path,
                                       int64_t expected_size, uint8_t throttle,
                                       const HashControl& control);

// The SHA-1 (20 bytes) of the whole file, as the cataloguer takes it; nothing when the file
// cannot be opened or read, or a stop is requested.
std::optional<std::string> FileSha1(const std::string& path, std::stop_token stop = {});

}  // namespace taliq::library

#endif  // TALIQ_LIBRARY_HASHING_H_
