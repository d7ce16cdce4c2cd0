/*
 * Gives byte streams their common front: typed writes and reads funnel into write() and read(),
 * which pass the bytes to the virtual write2() and read2(). This base stores no bytes itself; it
 * keeps the size limit, the position and the data event. write2() sets the event and read() resets
 * it once the stream is empty, which is what waitForData() relies on.
 */
#include "media/base/stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace taliq::media {
namespace {

constexpr int32_t kCopyBuffer = 65536;

}  // namespace

unaAbstractStream::unaAbstractStream(int32_t lockTimeout) : f_lockTimeout(lockTimeout) {}

int32_t unaAbstractStream::write(const void* data, int32_t size) {
  const int32_t limit = maxSize();
  // The sum is made in 64 bits so that it cannot overflow. With a limit of 100 and 60 bytes held,
  // 39 more pass and 40 are refused.
  if (limit > 0 && static_cast<int64_t>(size) + getSize() >= limit) return 0;
  return write2(data, size);
}

int32_t unaAbstractStream::write(uint8_t value) { return write(&value, 1); }

int32_t unaAbstractStream::write(char value) { return write(&value, 1); }

int32_t unaAbstractStream::write(bool value) {
  const uint32_t word = value ? 0xFFFFFFFFu : 0;
  return write(&word, 4);
}

int32_t unaAbstractStream::write(int32_t value) { return write(&value, 4); }

int32_t unaAbstractStream::write(int16_t value) { return write(&value, 2); }

int32_t unaAbstractStream::write(std::string_view value) {
  if (value.empty()) return 0;
  return write(value.data(), static_cast<int32_t>(value.size()));
}

// An override that stores bytes has to signal the event as well, or waitForData() is not woken by
// the new data.
int32_t unaAbstractStream::write2(const void* /*data*/, int32_t size) {
  if (size > 0) f_dataEvent.setState(true);
  return size;
}

int32_t unaAbstractStream::read(void* data, int32_t size, bool remove) {
  const int32_t n = read2(data, size, remove);
  if (getSize() <= 0) f_dataEvent.setState(false);
  return n;
}

template <typename T>
T unaAbstractStream::readValue(T defaultValue) {
  T value;
  // A short read yields the default, and bytes that read2() already took off are not put back.
  if (read(&value, sizeof(T), true) < static_cast<int32_t>(sizeof(T))) return defaultValue;
  return value;
}

uint8_t unaAbstractStream::read(uint8_t defaultValue) { return readValue(defaultValue); }

bool unaAbstractStream::read(bool defaultValue) {
  uint32_t word;
  if (read(&word, 4, true) < 4) return defaultValue;
  return word != 0;
}

int16_t unaAbstractStream::read(int16_t defaultValue) { return readValue(defaultValue); }

int32_t unaAbstractStream::read(int32_t defaultValue) { return readValue(defaultValue); }

uint32_t unaAbstractStream::read(uint32_t defaultValue) { return readValue(defaultValue); }

std::string unaAbstractStream::readString() {
  const int32_t available = getAvailableSize();
  if (available <= 0) return {};
  std::string out(static_cast<size_t>(available), '\0');
  // Another reader may take bytes between the size query and the read, so the text is cut to what
  // was really read; a negative result gives an empty text.
  out.resize(static_cast<size_t>(std::max(0, read(out.data(), available, true))));
  return out;
}

bool unaAbstractStream::waitForData(int32_t timeout) {
  if (isEmpty() && timeout > 0) f_dataEvent.waitFor(timeout);
  // The size decides, not the wait's result: another reader may have emptied the stream first.
  return !isEmpty();
}

int32_t unaAbstractStream::copyStream(unaAbstractStream* source, unaAbstractStream* dest) {
  // Copying a stream onto itself would append the very bytes it is taking off.
  if (source == nullptr || dest == nullptr || source == dest) return 0;
  std::vector<uint8_t> buffer(kCopyBuffer);
  int32_t total = 0;
  for (;;) {
    // Peek, write, then take off what the destination took: nothing is lost on a refusal.
    const int32_t n = source->read(buffer.data(), kCopyBuffer, false);
    if (n <= 0) break;
    const int32_t written = dest->write(buffer.data(), n);
    if (written > 0) {
      source->remove(written);
      total += written;
    }
    // A short write ends the copy, since the destination may go on refusing the rest.
    if (written < n) break;
  }
  return total;
}

int32_t unaAbstractStream::readFrom(const std::string& /*fileName*/, int32_t /*offset*/) {
  return 0;
}

int32_t unaAbstractStream::writeTo(const std::string& /*fileName*/, bool /*append*/,
                                   int32_t /*size*/) {
  return 0;
}

// With a size of 100, position 30 gives 30 from the beginning and 70 from the end; 150 gives 100
// and 0. The result is read back before the lock is released, so it is this call's own position.
int32_t unaAbstractStream::seek(int32_t position, bool fromBeginning) {
  if (!acquire(false, lockTimeout())) return getPosition();
  const int32_t size = getSize();
  f_pos.store(fromBeginning ? std::min(size, position) : std::max(0, size - position));
  const int32_t now = f_pos.load();
  releaseWO();
  return now;
}

int32_t unaAbstractStream::seekD(int32_t delta) {
  if (!acquire(false, lockTimeout())) return getPosition();
  // Added in 64 bits, so a large delta cannot wrap before the clipping: position 90 plus 20 in a
  // stream of 100 gives 100.
  const int64_t wanted = static_cast<int64_t>(f_pos.load()) + delta;
  f_pos.store(wanted < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(wanted, getSize())));
  const int32_t now = f_pos.load();
  releaseWO();
  return now;
}

// While the position stays 0, the whole size is available.
int32_t unaAbstractStream::getAvailableSize2() {
  const int32_t size = getSize2();
  return size <= 0 ? 0 : size - f_pos.load();
}

}  // namespace taliq::media
