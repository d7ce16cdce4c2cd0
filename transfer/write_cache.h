// TWriteCache: the sequential write buffer of one receiving source. Bytes go into a
// 65,536-byte buffer and reach the download file in one write at the offset where the buffer's
// first byte belongs.
//
// A cache made to write behind hands each full buffer to a thread of its own, which writes it
// (and, when asked, hashes it) while the next one fills: the file writes and the piece's SHA-1
// then leave the download thread, which only copies the bytes in. At most eight buffers are on
// their way; a write that fails is reported by the next call after it, and flush() writes
// those still queued itself and waits for the one being written.
//
// A flushed cache may be pointed at another range, of the same file or another (Reuse): a
// cache that writes behind keeps its thread, which then need not be made and scheduled anew at
// every range.
//
// Ownership: the cache does not own the file; the file must outlive its use (the last flush, or
// the destruction). The destructor writes what is held. Thread safety: one source's cache belongs to the download thread (its own thread
// touches only the buffers handed to it and the file's offsets they go to).
#ifndef TALIQ_TRANSFER_WRITE_CACHE_H_
#define TALIQ_TRANSFER_WRITE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "transfer/file.h"

namespace taliq::transfer {

class TWriteCache {
 public:
  static constexpr int64_t kBufferSize = 65536;

  // `stream` receives the bytes; the first byte written goes to `disk_offset`. With `behind`
  // the buffers are written by the cache's thread; with `hash` too, that thread also keeps the
  // SHA-1 of every byte (Digest).
  TWriteCache(TFile* stream, int64_t disk_offset, bool behind = false, bool hash = false);
  ~TWriteCache();
  TWriteCache(const TWriteCache&) = delete;
  TWriteCache& operator=(const TWriteCache&) = delete;

  // Appends `len` bytes, writing what is held first when they would not fit; data longer than
  // the buffer goes through it in buffer-sized parts. False when a write to the file failed
  // (the bytes that were held are dropped then, so the offsets stay in step).
  bool write(const void* data, size_t len);
  // Writes the held bytes at FCurrentDiskOffset and advances it by their number; a cache that
  // writes behind also waits for every buffer on its way.
  bool flush();
  // Whether every write to the file so far succeeded.
  bool ok() const;
  // Why the first failed write failed, as a runtime result code (platform/error_codes.h); 0
  // while every write succeeded.
  int32_t error() const;
  // After flush(): the SHA-1 (20 bytes) of every byte written through a hashing cache; empty
  // for a cache that does not hash or whose writes failed.
  std::string Digest();

  // Points a flushed cache at `disk_offset` of `stream`, as a new cache with `hash` (the
  // thread of a cache that writes behind stays); the write errors and the digest start over.
  void Reuse(TFile* stream, int64_t disk_offset, bool hash);

  // Whether the buffers are written by the cache's own thread.
  bool writes_behind() const { return behind_ != nullptr; }
  int64_t FCurrentDiskOffset() const { return disk_offset_; }
  int64_t FCurrentInternalOffset() const { return held_; }

 private:
  class Behind;

  // Writes (or hands over) the held bytes without waiting for the buffers on their way.
  bool Spill();

  std::unique_ptr<uint8_t[]> buffer_;
  TFile* stream_;
  int64_t disk_offset_;
  int64_t held_ = 0;
  bool failed_ = false;
  int32_t error_ = 0;
  std::unique_ptr<Behind> behind_;  // last: its thread goes before the buffers it uses
};

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_WRITE_CACHE_H_
