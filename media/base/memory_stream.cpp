#include "media/base/memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/base/crc.h"

namespace taliq::media {

// ---- chunks ----

unaStreamChunk::unaStreamChunk(const void* data, int32_t size) {
  grow(size);
  if (data != nullptr && size > 0) {
    std::memcpy(f_buf, data, static_cast<size_t>(size));
    f_dataSize = size;
  }
}

unaStreamChunk::~unaStreamChunk() { std::free(f_buf); }

void unaStreamChunk::grow(int32_t size) {
  if (size <= f_bufSize) return;
  void* block = std::realloc(f_buf, static_cast<size_t>(size));
  if (block == nullptr) throw std::bad_alloc();
  f_buf = static_cast<uint8_t*>(block);
  f_bufSize = size;
}

void unaStreamChunk::setBufData(const void* data, int32_t size) {
  f_offset = 0;
  f_dataSize = 0;
  if (data == nullptr || size <= 0) return;
  grow(size);
  std::memcpy(f_buf, data, static_cast<size_t>(size));
  f_dataSize = size;
}

void unaStreamChunk::addData(const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return;
  grow(f_dataSize + size);
  std::memcpy(f_buf + f_dataSize, data, static_cast<size_t>(size));
  f_dataSize += size;
}

int32_t unaStreamChunk::read(void* data, int32_t size, bool remove) {
  const int32_t n = std::max(0, std::min(size, getSize()));
  if (data != nullptr && n > 0) std::memcpy(data, f_buf + f_offset, static_cast<size_t>(n));
  if (remove) f_offset += n;
  return n;
}

// ---- the stream ----

unaMemoryStream::unaMemoryStream(int32_t lockTimeout) : unaAbstractStream(lockTimeout) {
  f_chunks.setSingleThreaded(true);
  f_emptyChunks.setSingleThreaded(true);
}

unaMemoryStream::~unaMemoryStream() { clear2(); }

unaAbstractStream* unaMemoryStream::clear2() {
  if (!acquire(false, lockTimeout())) return this;
  f_chunks.clear(1);
  f_emptyChunks.clear(1);
  f_summarySize.store(0);
  releaseWO();
  return unaAbstractStream::clear2();
}

int32_t unaMemoryStream::write2(const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return 0;
  if (!acquire(false, lockTimeout())) return 0;
  unaStreamChunk* chunk = nullptr;
  const int32_t cached = f_emptyChunks.count();
  try {
    if (cached == 0) {
      chunk = new unaStreamChunk(data, size);
    } else {
      int32_t pick = cached - 1;
      for (int32_t i = 0; i < cached; ++i) {
        if (chunkAt(f_emptyChunks, i)->bufSize() >= size) {
          pick = i;
          break;
        }
      }
      chunk = chunkAt(f_emptyChunks, pick);
      chunk->setBufData(data, size);
      f_emptyChunks.removeByIndex(pick, 0);
    }
  } catch (const std::bad_alloc&) {
    releaseWO();
    return 0;
  }
  f_chunks.add(chunk);
  f_summarySize.fetch_add(size);
  releaseWO();
  return unaAbstractStream::write2(data, size);
}

void unaMemoryStream::retire(unaStreamChunk* chunk) {
  if (f_emptyChunks.count() < maxCacheSize()) {
    f_emptyChunks.add(chunk);
    return;
  }
  // A full cache keeps the larger blocks.
  for (int32_t i = 0; i < f_emptyChunks.count(); ++i) {
    unaStreamChunk* cached = chunkAt(f_emptyChunks, i);
    if (cached->bufSize() < chunk->bufSize()) {
      f_emptyChunks.setItem(i, static_cast<const void*>(chunk), 1);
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
  int32_t index = 0;
  while (done < n && index < f_chunks.count()) {
    unaStreamChunk* chunk = chunkAt(f_chunks, index);
    const int32_t got = chunk->read(out != nullptr ? out + done : nullptr, n - done, remove);
    done += got;
    if (remove && chunk->getSize() == 0) {
      f_chunks.removeByIndex(index, 0);
      retire(chunk);
    } else {
      ++index;
    }
  }
  if (remove) f_summarySize.fetch_sub(done);
  if (remove) {
    releaseWO();
  } else {
    releaseRO();
  }
  return done;
}

unaStreamChunk* unaMemoryStream::firstChunk() {
  return f_chunks.count() > 0 ? chunkAt(f_chunks, 0) : nullptr;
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
  while (f_chunks.count() > 1) {
    unaStreamChunk* next = chunkAt(f_chunks, 1);
    try {
      first->addData(next->data(), next->getSize());
    } catch (const std::bad_alloc&) {
      break;  // the chunks stay as they were
    }
    next->read(nullptr, next->getSize(), true);
    f_chunks.removeByIndex(1, 0);
    f_emptyChunks.add(next);
  }
  const int32_t size = first != nullptr ? first->getSize() : 0;
  releaseWO();
  return size;
}

uint32_t unaMemoryStream::getCrc32() {
  if (!acquire(true, lockTimeout())) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (int32_t i = 0; i < f_chunks.count(); ++i) {
    unaStreamChunk* chunk = chunkAt(f_chunks, i);
    crc = crc32(chunk->data(), static_cast<uint32_t>(chunk->getSize()), crc);
  }
  releaseRO();
  return crc;
}

}  // namespace taliq::media
