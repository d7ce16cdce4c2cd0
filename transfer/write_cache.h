// TWriteCache: the sequential write buffer of one receiving source. Bytes go into a
// 65,536-byte buffer and reach the download file in one write at the offset where the buffer's
// first byte belongs.
//
// Ownership: the cache does not own the file; the file must outlive it. The destructor writes
// what is held. Thread safety: one source's cache belongs to the download thread.
#ifndef TALIQ_TRANSFER_WRITE_CACHE_H_
#define TALIQ_TRANSFER_WRITE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transfer/file.h"

namespace taliq::transfer {

class TWriteCache {
 public:
  static constexpr int64_t kBufferSize = 65536;

  // `stream` receives the bytes; the first byte written goes to `disk_offset`.
  TWriteCache(TFile* stream, int64_t disk_offset);
  ~TWriteCache();
  TWriteCache(const TWriteCache&) = delete;
  TWriteCache& operator=(const TWriteCache&) = delete;

  // Appends `len` bytes, writing what is held first when they would not fit; data longer than
  // the buffer goes through it in buffer-sized parts. False when a write to the file failed
  // (the bytes that were held are dropped then, so the offsets stay in step).
  bool write(const void* data, size_t len);
  // Writes the held bytes at FCurrentDiskOffset and advances it by their number.
  bool flush();
  // Whether every write to the file so far succeeded.
  bool ok() const { return !failed_; }

  int64_t FCurrentDiskOffset() const { return disk_offset_; }
  int64_t FCurrentInternalOffset() const { return held_; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  TFile* stream_;
  int64_t disk_offset_;
  int64_t held_ = 0;
  bool failed_ = false;
};

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_WRITE_CACHE_H_
