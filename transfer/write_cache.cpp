#include "transfer/write_cache.h"

#include <algorithm>
#include <cstring>

namespace taliq::transfer {

TWriteCache::TWriteCache(TFile* stream, int64_t disk_offset)
    : buffer_(new uint8_t[kBufferSize]), stream_(stream), disk_offset_(disk_offset) {}

TWriteCache::~TWriteCache() {
  if (held_ > 0) flush();
}

bool TWriteCache::write(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  bool ok = true;
  while (len > 0) {
    const size_t part = std::min<size_t>(len, kBufferSize);
    if (held_ + static_cast<int64_t>(part) > kBufferSize) ok = flush() && ok;
    std::memcpy(buffer_.get() + held_, p, part);
    held_ += static_cast<int64_t>(part);
    p += part;
    len -= part;
  }
  return ok;
}

bool TWriteCache::flush() {
  const bool ok = held_ == 0 || (stream_ != nullptr &&
                                 stream_->WriteAt(disk_offset_, buffer_.get(),
                                                  static_cast<size_t>(held_)));
  disk_offset_ += held_;
  held_ = 0;
  failed_ = failed_ || !ok;
  return ok;
}

}  // namespace taliq::transfer
