#include "media/base/gsm_coder.h"

#include <cstring>
#include <new>

namespace taliq::media {
namespace {

// How long a unit waits for the object's lock before it is dropped.
constexpr int32_t kUnitLockTimeout = 100;
// How long the buffered units wait for the stream's lock before the next write tries again.
constexpr int32_t kStreamLockTimeout = 10000;
constexpr int32_t kOptionLockTimeout = 1000;
// The largest input unit: a WAV49 pair of PCM.
constexpr int32_t kMaxUnitIn = 2 * kGsmFrameSamples * 2;
constexpr int32_t kFrameBytesOfPcm = kGsmFrameSamples * 2;

}  // namespace

unaGSMcoder::unaGSMcoder(bool isWav49) : f_gsm(gsm_create()) {
  if (!f_gsm) throw std::bad_alloc();
  const int value = isWav49 ? 1 : 0;
  gsm_option(f_gsm.get(), GSM_OPT_WAV49, &value);
}

unaGSMcoder::~unaGSMcoder() = default;

int unaGSMcoder::setOpt(int option, int value) {
  unaLockGuard lock(this, false, kOptionLockTimeout);
  if (!lock) return -1;
  const int previous = gsm_option(f_gsm.get(), option, &value);
  if (previous >= 0) initCoder();
  return previous;
}

int unaGSMcoder::getOpt(int option) {
  unaLockGuard lock(this, true, kOptionLockTimeout);
  if (!lock) return -1;
  return gsm_option(f_gsm.get(), option, nullptr);
}

void unaGSMcoder::onNewData(const void*, int32_t) {}

int16_t* unaGSMcoder::outputBuffer(int32_t bytes) {
  const size_t samples = static_cast<size_t>(bytes + 1) / 2;
  if (f_buf.size() < samples) f_buf.resize(samples);
  return f_buf.data();
}

int32_t unaGSMcoder::write(const void* data, int32_t len) {
  if (data == nullptr || len <= 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const int32_t unit = frameSizeIn();
  int32_t processed = 0;

  // A partial unit in the stream, completed from the head of the new data.
  if (!f_stream.isEmpty() && f_stream.enter(false, f_stream.lockTimeout())) {
    const int32_t held = f_stream.getSize();
    if (held < unit && held + len >= unit) {
      uint8_t local[kMaxUnitIn];
      f_stream.read(local, held);
      const int32_t fill = unit - held;
      std::memcpy(local + held, in, static_cast<size_t>(fill));
      in += fill;
      len -= fill;
      if (processFrames(local, unit) == 0) {
        processed += unit;
      } else {
        f_stream.write(local, unit);  // the layout switched meanwhile: keep the bytes in order
      }
    }
    f_stream.leaveWO();
  }

  // Whole units straight from the caller's memory while nothing waits before them.
  if (f_stream.isEmpty()) {
    const int32_t whole = len / unit * unit;
    if (whole > 0) {
      const int32_t done = whole - processFrames(in, whole);
      processed += done;
      in += done;
      len -= done;
    }
  }

  if (len > 0) f_stream.write(in, len);

  // Whole units gathered in the stream, coded in place from its joined first chunk.
  if (f_stream.getSize() >= unit && f_stream.enter(false, kStreamLockTimeout)) {
    const int32_t size = f_stream.compressChunks();
    const unaStreamChunk* chunk = f_stream.firstChunk();
    const int32_t whole = size / unit * unit;
    if (chunk != nullptr && whole > 0) {
      const int32_t done = whole - processFrames(chunk->data(), whole);
      f_stream.remove(done);
      processed += done;
    }
    f_stream.leaveWO();
  }
  return processed;
}

int32_t unaGSMcoder::processFrames(const uint8_t* data, int32_t len) {
  const int32_t unit = frameSizeIn();
  for (; len >= unit; data += unit, len -= unit) {
    if (!acquire(false, kUnitLockTimeout)) continue;
    // setOpt may have switched the layout since the units were counted.
    const bool same = frameSizeIn() == unit;
    if (same) codeUnit(data);
    releaseWO();
    if (!same) break;
  }
  return len;
}

// ---- encoder ----

unaGSMEncoder::unaGSMEncoder(bool isWav49) : unaGSMcoder(isWav49) { unaGSMEncoder::initCoder(); }

void unaGSMEncoder::initCoder() {
  const bool pairs = gsm_option(f_gsm.get(), GSM_OPT_WAV49, nullptr) > 0;
  f_frameSizeIn.store(pairs ? kMaxUnitIn : kFrameBytesOfPcm);
  f_frameSizeOut.store(pairs ? kGsmWav49PairBytes : kGsmFrameBytes);
}

void unaGSMEncoder::codeUnit(const uint8_t* unit) {
  const int32_t size = frameSizeOut();
  uint8_t* out = reinterpret_cast<uint8_t*>(outputBuffer(size));
  // The caller's bytes need not be aligned for samples.
  int16_t pcm[kGsmFrameSamples];
  std::memcpy(pcm, unit, kFrameBytesOfPcm);
  gsm_encode(f_gsm.get(), pcm, out);
  if (frameSizeIn() == kMaxUnitIn) {
    std::memcpy(pcm, unit + kFrameBytesOfPcm, kFrameBytesOfPcm);
    gsm_encode(f_gsm.get(), pcm, out + kGsmFrameBytes - 1);
  }
  onNewData(out, size);
}

// ---- decoder ----

unaGSMDecoder::unaGSMDecoder(bool isWav49) : unaGSMcoder(isWav49) { unaGSMDecoder::initCoder(); }

void unaGSMDecoder::initCoder() {
  const bool pairs = gsm_option(f_gsm.get(), GSM_OPT_WAV49, nullptr) > 0;
  f_frameSizeIn.store(pairs ? kGsmWav49PairBytes : kGsmFrameBytes);
  f_frameSizeOut.store(pairs ? kMaxUnitIn : kFrameBytesOfPcm);
}

void unaGSMDecoder::codeUnit(const uint8_t* unit) {
  const int32_t size = frameSizeIn();
  int16_t* out = outputBuffer(kMaxUnitIn);
  // A frame that does not decode (a plain frame with a wrong signature) is silence.
  if (gsm_decode(f_gsm.get(), unit, size, out) != 0) std::memset(out, 0, kFrameBytesOfPcm);
  onNewData(out, kFrameBytesOfPcm);
  if (size == kGsmWav49PairBytes) {
    int16_t* second = out + kGsmFrameSamples;
    if (gsm_decode(f_gsm.get(), unit + kGsmFrameBytes, size - kGsmFrameBytes, second) != 0) {
      std::memset(second, 0, kFrameBytesOfPcm);
    }
    onNewData(second, kFrameBytesOfPcm);
  }
}

}  // namespace taliq::media
