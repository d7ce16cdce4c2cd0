/*
 * Keeps a byte queue as a list of separately allocated chunks. A write fills a recycled or new
 * chunk and appends it to f_chunks; a removing read drains chunks from the front and hands the
 * emptied ones to retire, which caches or frees them. f_summarySize follows the unread bytes and
 * changes together with the lists under the exclusive lock. Peeking reads and the counting methods
 * take the shared lock, while firstChunk, retire and freeChunks take none and rely on their
 * caller.
 */
#include "media/base/memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/base/crc.h"

namespace taliq::media {

// ---- chunks ----

unaStreamChunk::unaStreamChunk(const void* data, int32_t size) {
  // Growing comes before the null check, so a chunk built from nullptr gets its capacity while
  // f_dataSize stays 0.
  grow(size);
  if (data != nullptr && size > 0) {
    std::memcpy(f_buf, data, static_cast<size_t>(size));
    f_dataSize = size;
  }
}

unaStreamChunk::~unaStreamChunk() { std::free(f_buf); }

void unaStreamChunk::grow(int32_t size) {
  if (size <= f_bufSize) return;
  // realloc carries over the bytes already held, which addData depends on. The fields change only
  // after success, so a throw leaves the block and its size as they were.
  void* block = std::realloc(f_buf, static_cast<size_t>(size));
  if (block == nullptr) throw std::bad_alloc();
  f_buf = static_cast<uint8_t*>(block);
  f_bufSize = size;
}

void unaStreamChunk::setBufData(const void* data, int32_t size) {
  // Emptied before growing, so a chunk whose growth throws does not go on showing its old bytes.
  f_offset = 0;
  f_dataSize = 0;
  if (data == nullptr || size <= 0) return;
  grow(size);
  std::memcpy(f_buf, data, static_cast<size_t>(size));
  f_dataSize = size;
}

void unaStreamChunk::addData(const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return;
  // New bytes go behind all data held, including bytes already read, which still take up room.
  // With f_dataSize 10 and f_offset 4, adding 6 needs a block of 16 and leaves 12 unread.
  grow(f_dataSize + size);
  std::memcpy(f_buf + f_dataSize, data, static_cast<size_t>(size));
  f_dataSize += size;
}

int32_t unaStreamChunk::read(void* data, int32_t size, bool remove) {
  // A negative size is lifted to 0, so f_offset cannot move backwards.
  const int32_t n = std::max(0, std::min(size, getSize()));
  if (data != nullptr && n > 0) std::memcpy(data, f_buf + f_offset, static_cast<size_t>(n));
  if (remove) f_offset += n;
  return n;
}

// ---- the stream ----

unaMemoryStream::unaMemoryStream(int32_t lockTimeout) : unaAbstractStream(lockTimeout) {}

unaMemoryStream::~unaMemoryStream() { freeChunks(); }

void unaMemoryStream::freeChunks() {
  for (unaStreamChunk* chunk : f_chunks) delete chunk;
  for (unaStreamChunk* chunk : f_emptyChunks) delete chunk;
  f_chunks.clear();
  f_emptyChunks.clear();
  f_summarySize.store(0);
}

int32_t unaMemoryStream::chunkCount() {
  if (!acquire(true, lockTimeout())) return 0;
  const auto count = static_cast<int32_t>(f_chunks.size());
  releaseRO();
  return count;
}

int32_t unaMemoryStream::cachedChunkCount() {
  if (!acquire(true, lockTimeout())) return 0;
  const auto count = static_cast<int32_t>(f_emptyChunks.size());
  releaseRO();
  return count;
}

unaAbstractStream* unaMemoryStream::clear2() {
  if (!acquire(false, lockTimeout())) return this;
  freeChunks();
  releaseWO();
  return unaAbstractStream::clear2();
}

int32_t unaMemoryStream::write2(const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return 0;
  if (!acquire(false, lockTimeout())) return 0;
  unaStreamChunk* chunk = nullptr;
  try {
    if (f_emptyChunks.empty()) {
      chunk = new unaStreamChunk(data, size);
    } else {
      // The first cached block that holds the data, else the last one (grown).
      size_t pick = f_emptyChunks.size() - 1;
      for (size_t i = 0; i < f_emptyChunks.size(); ++i) {
        if (f_emptyChunks[i]->bufSize() >= size) {
          pick = i;
          break;
        }
      }
      chunk = f_emptyChunks[pick];
      chunk->setBufData(data, size);
      // The block leaves the cache only after setBufData has succeeded; if growing throws, the
      // cache still owns it.
      f_emptyChunks.erase(f_emptyChunks.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    f_chunks.push_back(chunk);
  } catch (const std::bad_alloc&) {
    releaseWO();
    return 0;
  }
  // Changed only under the exclusive lock: no read-modify-write needed.
  f_summarySize.store(f_summarySize.load(std::memory_order_relaxed) + size,
                      std::memory_order_relaxed);
  releaseWO();
  return unaAbstractStream::write2(data, size);
}

void unaMemoryStream::retire(unaStreamChunk* chunk) {
  if (static_cast<int32_t>(f_emptyChunks.size()) < maxCacheSize()) {
    f_emptyChunks.push_back(chunk);
    return;
  }
  // A full cache keeps the larger blocks.
  for (unaStreamChunk*& cached : f_emptyChunks) {
    // The first smaller block gives way, not the smallest: in a full cache of 100 and 50 bytes, a
    // retired block of 200 replaces the 100.
    if (cached->bufSize() < chunk->bufSize()) {
      delete cached;
      cached = chunk;
      return;
    }
  }
  delete chunk;
}

int32_t unaMemoryStream::read2(void* data, int32_t size, bool remove) {
  if (size <= 0) return 0;
  if (!acquire(!remove, lockTimeout())) return 0;
  const int32_t n = std::min(size, getSize2());
  auto* out = static_cast<uint8_t*>(data);
  int32_t done = 0;
  size_t index = 0;
  while (done < n && index < f_chunks.size()) {
    unaStreamChunk* chunk = f_chunks[index];
    // Reading runs on across chunks: with 5 and 10 unread bytes, a read of 8 takes 5, then 3. With
    // `remove` the first chunk is retired and the second keeps 7; otherwise both stay as they
    // were.
    done += chunk->read(out != nullptr ? out + done : nullptr, n - done, remove);
    if (remove && chunk->getSize() == 0) {
      // The next chunk slides into the same index, so `index` moves on only past a chunk that
      // stays.
      f_chunks.pop_front();
      retire(chunk);
    } else {
      ++index;
    }
  }
  if (remove) {
    f_summarySize.store(f_summarySize.load(std::memory_order_relaxed) - done,
                        std::memory_order_relaxed);
    releaseWO();
  } else {
    releaseRO();
  }
  return done;
}

unaStreamChunk* unaMemoryStream::firstChunk() {
  return f_chunks.empty() ? nullptr : f_chunks.front();
}

int32_t unaMemoryStream::firstChunkSize() {
  if (!acquire(true, lockTimeout())) return 0;
  unaStreamChunk* chunk = firstChunk();
  const int32_t size = chunk != nullptr ? chunk->getSize() : 0;
  releaseRO();
  return size;
}

bool unaMemoryStream::firstChunkRemove() {
  remove(firstChunkSize());
  return true;
}

int32_t unaMemoryStream::compressChunks() {
  if (!acquire(false, lockTimeout())) return 0;
  unaStreamChunk* first = firstChunk();
  while (f_chunks.size() > 1) {
    unaStreamChunk* next = f_chunks[1];
    try {
      // The bytes are copied before `next` is emptied, so a failed growth loses nothing.
      // f_summarySize needs no update because bytes only move between chunks.
      first->addData(next->data(), next->getSize());
    } catch (const std::bad_alloc&) {
      break;  // the chunks stay as they were
    }
    next->read(nullptr, next->getSize(), true);
    f_chunks.erase(f_chunks.begin() + 1);
    f_emptyChunks.push_back(next);  // without the cache-size check
  }
  const int32_t size = first != nullptr ? first->getSize() : 0;
  releaseWO();
  return size;
}

uint32_t unaMemoryStream::getCrc32() {
  if (!acquire(true, lockTimeout())) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (const unaStreamChunk* chunk : f_chunks) {
    // The register is carried from chunk to chunk, so how the bytes were split into writes does
    // not matter.
    crc = crc32(chunk->data(), static_cast<uint32_t>(chunk->getSize()), crc);
  }
  releaseRO();
  return crc;
}

}  // namespace taliq::media
