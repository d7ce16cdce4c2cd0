// unaMemoryStream: the locked first-in-first-out byte stream of the media runtime, and
// unaStreamChunk, one written block.
//
// Each write becomes a chunk; reads take bytes from the first chunk on. Chunks emptied by
// reads go to a cache of at most maxCacheSize (10) for reuse by later writes, which keeps the
// largest blocks seen, so a steady flow of similar blocks (20 ms of audio, say) allocates
// nothing once it has settled. The stream has no read position: the head is always the first
// unread byte.
//
// Ownership: the stream owns its chunks. Thread safety: any thread; the chunk lists take no
// locks of their own and are touched only under the stream's lock.
#ifndef TALIQ_MEDIA_BASE_MEMORY_STREAM_H_
#define TALIQ_MEDIA_BASE_MEMORY_STREAM_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "media/base/stream.h"

namespace taliq::media {

class unaStreamChunk : public unaObject {
 public:
  // A chunk holding a copy of `size` bytes, or an empty one of that capacity for nullptr.
  unaStreamChunk(const void* data, int32_t size);
  ~unaStreamChunk() override;

  // Holds a copy of `size` bytes from the start (nullptr: empty), growing the block when
  // smaller (it never shrinks).
  void setBufData(const void* data, int32_t size);
  // Appends after the data held, growing the block to exactly what is needed; nothing for
  // nullptr or size <= 0.
  void addData(const void* data, int32_t size);
  // Unread bytes.
  int32_t getSize() const { return f_dataSize - f_offset; }
  // Copies up to `size` unread bytes into `data` (nullptr skips them), advancing past them
  // with `remove`; returns how many.
  int32_t read(void* data, int32_t size, bool remove);
  // The unread bytes.
  const uint8_t* data() const { return f_buf + f_offset; }
  int32_t bufSize() const { return f_bufSize; }

 private:
  void grow(int32_t size);

  uint8_t* f_buf = nullptr;
  int32_t f_bufSize = 0;
  int32_t f_dataSize = 0;
  int32_t f_offset = 0;
};

class unaMemoryStream : public unaAbstractStream {
 public:
  explicit unaMemoryStream(int32_t lockTimeout = 10000);
  ~unaMemoryStream() override;

  // The first chunk (valid under the stream's lock only), or nullptr.
  unaStreamChunk* firstChunk();
  // Its unread bytes; 0 when there is none or the shared lock fails.
  int32_t firstChunkSize();
  // Reads and discards the first chunk's unread bytes; true.
  bool firstChunkRemove();
  // Joins every chunk into the first; returns the first chunk's size.
  int32_t compressChunks();
  // The CRC-32 register (from 0xFFFFFFFF, no final inversion) of every byte held, read
  // without removing; 0 when the shared lock fails.
  uint32_t getCrc32();

  int32_t maxCacheSize() const { return f_maxCacheSize.load(); }
  void setMaxCacheSize(int32_t value) { f_maxCacheSize.store(value); }
  // Chunks holding data, and emptied chunks kept for reuse.
  int32_t chunkCount();
  int32_t cachedChunkCount();

  // No position: all return 0.
  int32_t seek(int32_t, bool = true) override { return 0; }
  int32_t seekD(int32_t) override { return 0; }
  int32_t getPosition() override { return 0; }

 protected:
  int32_t remove2() override { return 0; }
  unaAbstractStream* clear2() override;
  int32_t write2(const void* data, int32_t size) override;
  int32_t read2(void* data, int32_t size, bool remove) override;
  int32_t getAvailableSize2() override { return getSize2(); }

 private:
  // Puts a chunk emptied by a read into the cache, or frees it (see the header).
  void retire(unaStreamChunk* chunk);
  void freeChunks();

  // The chunks in order, and the cache; both guarded by the stream's lock. Plain containers:
  // they live under that lock and need none of their own.
  std::deque<unaStreamChunk*> f_chunks;
  std::vector<unaStreamChunk*> f_emptyChunks;
  std::atomic<int32_t> f_maxCacheSize{10};
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_MEMORY_STREAM_H_
