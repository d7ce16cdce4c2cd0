// unaAbstractStream: the media runtime's locked byte stream.
//
// Writers append, readers take bytes from the head; the data event (automatic reset) wakes a
// reader when data arrives. A stream with maxSize > 0 never holds maxSize bytes or more: a
// write that would reach it is refused (0). Typed forms write and read little-endian values;
// a 32-bit boolean is written as all bits set for true. Every locked operation waits up to
// `lockTimeout` ms (10000 by default) and reports a lock failure by 0 (or an unchanged
// position).
//
// Subclasses supply read2 and may override the other protected operations.
// Thread safety: any thread; writers and removing readers take the exclusive lock, peeking
// readers the shared one.
#ifndef TALIQ_MEDIA_BASE_STREAM_H_
#define TALIQ_MEDIA_BASE_STREAM_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/base/event.h"
#include "media/base/object.h"

namespace taliq::media {

class unaAbstractStream : public unaObject {
 public:
  explicit unaAbstractStream(int32_t lockTimeout = 10000);

  bool enter(bool ro, int32_t timeout) { return acquire(ro, timeout); }
  void leaveRO() { releaseRO(); }
  void leaveWO() { releaseWO(); }

  // Appends `size` bytes; returns the bytes written (0 when refused).
  int32_t write(const void* data, int32_t size);
  int32_t write(uint8_t value);
  int32_t write(char value);
  int32_t write(bool value);
  int32_t write(int32_t value);
  int32_t write(int16_t value);
  // The bytes of `value` (nothing for an empty text).
  int32_t write(std::string_view value);
  int32_t write(const char* value) { return write(std::string_view(value)); }

  // Reads up to `size` bytes into `data` (nullptr skips them), taking them off the stream with
  // `remove`; returns the bytes read. Resets the data event when the stream is then empty.
  int32_t read(void* data, int32_t size, bool remove = true);
  // Typed reads; each returns `defaultValue` when fewer bytes than it needs were there.
  uint8_t read(uint8_t defaultValue);
  // A short read gives true when defaultValue is true.
  bool read(bool defaultValue);
  int16_t read(int16_t defaultValue);
  int32_t read(int32_t defaultValue);
  uint32_t read(uint32_t defaultValue);
  // Every available byte.
  std::string readString();
  // Reads and discards up to `size` bytes; returns how many.
  int32_t remove(int32_t size) { return read(nullptr, size, true); }

  void clear() { clear2(); }
  int32_t getSize() { return getSize2(); }
  int32_t getAvailableSize() { return getAvailableSize2(); }
  bool isEmpty() { return getSize() <= 0; }

  // When the stream is empty and timeout > 0, waits on the data event; true when the stream
  // holds data afterwards.
  bool waitForData(int32_t timeout);

  // Moves everything from `source` to `dest` through a 64 KiB buffer; returns the bytes moved.
  // Bytes that `dest` refuses stay in `source`.
  static int32_t copyStream(unaAbstractStream* source, unaAbstractStream* dest);
  int32_t readFrom(unaAbstractStream* source) { return copyStream(source, this); }
  int32_t writeTo(unaAbstractStream* dest) { return copyStream(this, dest); }
  // Files are not read or written through streams: these move nothing and return 0.
  int32_t readFrom(const std::string& fileName, int32_t offset = 0);
  int32_t writeTo(const std::string& fileName, bool append = false, int32_t size = 0);

  // Positioned streams: from the beginning min(size, position), else max(0, size - position).
  virtual int32_t seek(int32_t position, bool fromBeginning = true);
  // position + delta, clipped at the size, 0 when it would go below the start.
  virtual int32_t seekD(int32_t delta);
  virtual int32_t getPosition() { return f_pos.load(); }

  bool isValid() const { return f_isValid.load() != 0; }
  int32_t lockTimeout() const { return f_lockTimeout.load(); }
  void setLockTimeout(int32_t value) { f_lockTimeout.store(value); }
  unaEvent& dataEvent() { return f_dataEvent; }
  int32_t maxSize() const { return f_maxSize.load(); }
  void setMaxSize(int32_t value) { f_maxSize.store(value); }

 protected:
  virtual int32_t remove2() { return 0; }
  virtual unaAbstractStream* clear2() { return this; }
  // Signals the data event for size > 0; returns size.
  virtual int32_t write2(const void* data, int32_t size);
  virtual int32_t read2(void* data, int32_t size, bool remove) = 0;
  virtual int32_t getSize2() { return f_summarySize.load(); }
  virtual int32_t getAvailableSize2();
  int32_t destroyTimeout() const override { return lockTimeout(); }

  std::atomic<int32_t> f_summarySize{0};
  std::atomic<int32_t> f_isValid{-1};
  std::atomic<int32_t> f_pos{0};
  std::atomic<int32_t> f_maxSize{0};
  unaEvent f_dataEvent{false, false};
  std::atomic<int32_t> f_lockTimeout;

 private:
  template <typename T>
  T readValue(T defaultValue);
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_STREAM_H_
