// A seekable byte stream of the application, the kind of object a "stream:"
// name designates, and the plain in-memory one.
//
// Threads: a stream is not locked; its owner and the media libraries must not
// use it at the same time.
#ifndef TALIQ_MEDIA_ENGINE_BYTE_STREAM_H_
#define TALIQ_MEDIA_ENGINE_BYTE_STREAM_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::media::engine {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to `size` bytes at the position; the count read, 0 at the end.
  virtual int64_t Read(void* buffer, int64_t size) = 0;
  // Writes `size` bytes at the position, growing the stream as needed; the
  // count written.
  virtual int64_t Write(const void* buffer, int64_t size) = 0;
  // Moves by `offset` from the beginning (0), the position (1) or the end
  // (2); the new position, or -1 (position unchanged) for another origin or
  // a position before the start.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
};

class MemoryByteStream : public ByteStream {
 public:
  MemoryByteStream() = default;
  explicit MemoryByteStream(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t size) override;
  int64_t Write(const void* buffer, int64_t size) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const override { return position_; }
  const std::string& bytes() const { return bytes_; }
  // Drops every byte and its memory; the position goes back to 0.
  void Clear() {
    std::string().swap(bytes_);
    position_ = 0;
  }

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_BYTE_STREAM_H_
