/*
 * Runs CELT encoding and decoding through function pointers looked up at run time. The base class
 * binds the library in its constructor and keeps the geometry and the open state; the subclasses
 * create the library state in doOpen and free it in doClose. encode cuts PCM into whole frames,
 * decode takes one packet at a time, and both hand results on through doDataAvail. Calls nest
 * under one process-wide lock, which must therefore admit the thread already holding it.
 */
#include "media/base/celt_coder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace taliq::media {
namespace {

// The enum below indexes this order, so a name inserted here shifts the numbers after it. Each
// name is required by default: a library lacking one is turned down even if the coders don't call
// it.
constexpr std::array<unaCodecEntryName, kCeltEntryCount> kNames = {{
    {"celt_mode_create"},
    {"celt_mode_destroy"},
    {"celt_encoder_get_size"},
    {"celt_encoder_create"},
    {"celt_encoder_init"},
    {"celt_encoder_destroy"},
    {"celt_encode_float"},
    {"celt_encode"},
    {"celt_encoder_ctl"},
    {"celt_encoder_get_size_custom"},
    {"celt_encoder_create_custom"},
    {"celt_encoder_init_custom"},
    {"celt_decoder_get_size"},
    {"celt_decoder_create"},
    {"celt_decoder_init"},
    {"celt_decoder_destroy"},
    {"celt_decode_float"},
    {"celt_decode"},
    {"celt_decoder_ctl"},
    {"celt_decoder_get_size_custom"},
    {"celt_decoder_create_custom"},
    {"celt_decoder_init_custom"},
    {"celt_strerror"},
}};

enum : size_t {
  kEncoderCreate = 3,
  kEncoderDestroy = 5,
  kEncode = 7,
  kEncoderCtl = 8,
  kDecoderCreate = 13,
  kDecoderDestroy = 15,
  kDecode = 17,
  kDecoderCtl = 18,
};

// libcelt's own declarations (states are opaque; the controls take variable arguments).
using CreateFn = void*(int rate, int channels, int* error);
using DestroyFn = void(void* state);
using EncodeFn = int(void* st, const int16_t* pcm, int frameSize, unsigned char* out, int max);
using DecodeFn = int(void* st, const unsigned char* data, int len, int16_t* pcm, int frameSize);
using CtlFn = int(void* st, int request, ...);

// The one lock of every CELT call in the process; never freed, so coders that outlive static
// destruction still find it.
unaObject& sharedLock() {
  static unaObject* lock = unaNew<unaObject>();
  return *lock;
}

constexpr int32_t kNoLibrary = -2;
constexpr int32_t kNoControl = -3;
constexpr int32_t kNoCoder = -7;

}  // namespace

int32_t celt_loadDLL(unaLibCELTAPI& api, const std::string& libname) {
  const unaCodecBindResult result = bindCodecEntries(api, unaCodecLibrary::celt, libname, kNames);
  // codecBindCode would answer -1 and 5 for these two cases, so they are mapped first; here -1
  // means a missing entry point, not a missing file.
  if (result == unaCodecBindResult::noModule) return ENOENT;
  if (result == unaCodecBindResult::missingEntry) return -1;
  return codecBindCode(result);
}

void celt_unloadDLL(unaLibCELTAPI& api) { unbindCodecEntries(api); }

unaLibCELTcoder::unaLibCELTcoder(int32_t rate, int32_t frameSize, int32_t channels,
                                 const std::string& libname)
    : f_rate(rate), f_channels(channels) {
  // No open here: doOpen is virtual and the subclass does not exist yet. f_channels is already
  // set, which setFrameSize needs for the byte count.
  f_libOK = celt_loadDLL(f_proc, libname) == 0;
  setFrameSize(frameSize);
}

unaLibCELTcoder::~unaLibCELTcoder() {
  if (f_libOK) celt_unloadDLL(f_proc);
}

void unaLibCELTcoder::AfterConstruction() {
  unaObject::AfterConstruction();
  if (f_libOK) open(f_rate, f_frameSize2, f_channels);
}

void unaLibCELTcoder::BeforeDestruction() {
  close();
  unaObject::BeforeDestruction();
}

void unaLibCELTcoder::setFrameSize(int32_t value) {
  f_frameSize2 = value;
  // Two bytes per 16-bit sample: 480 samples in 2 channels make 480 * 2 * 2 = 1920 bytes.
  f_frameSizeBytes = value * 2 * f_channels;
}

int32_t unaLibCELTcoder::open(int32_t rate, int32_t frameSize, int32_t channels) {
  if (!f_libOK) return kNoLibrary;
  unaLockGuard lock(&sharedLock(), false, 1000);
  if (!lock) return kNoLibrary;
  // Without this close, open() would see f_active and return 0 with the old state. It also drops
  // an automatic bit rate, so the encoder derives a new one from the new geometry.
  close();
  f_rate = rate;
  f_channels = channels;
  setFrameSize(frameSize);
  return open();
}

int32_t unaLibCELTcoder::open() {
  if (!f_libOK) return kNoLibrary;
  unaLockGuard lock(&sharedLock(), false, 1000);
  if (!lock) return kNoLibrary;
  if (f_active) return 0;
  // For example 960 and 1920 (6 * 320) stay, while 1500 becomes 1024.
  if (f_frameSize2 > 1024 && f_frameSize2 % 320 != 0) setFrameSize(1024);
  if (f_lastError != 0) return f_lastError;
  f_lastError = doOpen();
  f_active = f_lastError == 0;
  return f_lastError;
}

void unaLibCELTcoder::close() {
  if (!f_libOK) return;
  unaLockGuard lock(&sharedLock(), false, 1000);
  if (!lock || !f_active) return;
  f_active = false;
  doClose();
}

int32_t unaLibCELTcoder::IOCTL(int32_t req, intptr_t value) {
  f_lastError = doIOCTL(req, value);
  return f_lastError;
}

void unaLibCELTcoder::doDataAvail(const void* data, int32_t len) {
  if (f_onDataAvail) f_onDataAvail(this, data, len);
}

void unaLibCELTencoder::setBitrate(int32_t value) {
  // The output buffer changes size: not while another thread codes into it.
  unaLockGuard lock(&sharedLock(), false, 1000);
  if (!lock) return;
  const bool mono = f_channels < 2;
  value = std::clamp(value, mono ? 6 : 12, mono ? 512 : 1024);
  // Compared after clamping: asking for the rate already in use leaves an automatic rate
  // automatic, so doClose will still forget it.
  if (value != f_bitrate) f_bitrateAuto = false;
  f_bitrate = value;
  const int32_t framesPerSecond = f_frameSize2 > 0 ? f_rate / f_frameSize2 : 0;
  // kbit/s * 1024 / 8 gives bytes per second, hence 128. At 48000 Hz and 480 samples there are 100
  // frames per second, so 93 kbit/s gives 11904 / 100 = 119 bytes, and clearing the lowest bit
  // makes 118.
  f_subBufCompressedSize = framesPerSecond > 0 ? (f_bitrate * 128) / framesPerSecond : 0;
  f_subBufCompressedSize &= ~1;
  f_subBufCompressed.assign(static_cast<size_t>(std::max(f_subBufCompressedSize, 0)), 0);
}

int32_t unaLibCELTencoder::doOpen() {
  if (!f_libOK) return kNoCoder;
  unaLockGuard lock(&sharedLock(), false, 100);
  if (!lock) return kNoCoder;
  f_subBufPCM.assign(static_cast<size_t>(f_frameSizeBytes), 0);
  f_subBufPCMPos = 0;
  int error = 0;
  f_enc = lib<CreateFn>(kEncoderCreate)(f_rate, f_channels, &error);
  if (f_enc == nullptr) return error != 0 ? error : kNoCoder;
  if (f_bitrate == 0) {
    setBitrate(f_rate * f_channels * 2 / 1024);
    // Set after the call, since setBitrate clears the flag when the value changes from 0.
    f_bitrateAuto = true;
  } else {
    setBitrate(f_bitrate);
  }
  return 0;
}

// Runs under the lock taken by close. Samples of an unfinished frame are dropped; a bit rate
// chosen by the caller is kept for the next open.
void unaLibCELTencoder::doClose() {
  if (f_enc != nullptr) lib<DestroyFn>(kEncoderDestroy)(f_enc);
  f_enc = nullptr;
  f_subBufPCM.clear();
  f_subBufPCMPos = 0;
  f_subBufCompressed.clear();
  if (f_bitrateAuto) {
    f_bitrate = 0;
    f_bitrateAuto = false;
  }
}

int32_t unaLibCELTencoder::doIOCTL(int32_t req, intptr_t value) {
  if (f_enc == nullptr || !f_libOK) return kNoControl;
  unaLockGuard lock(&sharedLock(), false, 100);
  if (!lock) return kNoControl;
  return lib<CtlFn>(kEncoderCtl)(f_enc, req, value);
}

void unaLibCELTencoder::codeFrame(const uint8_t* frame) {
  const int bytes = lib<EncodeFn>(kEncode)(
      f_enc, reinterpret_cast<const int16_t*>(frame), f_frameSize2, f_subBufCompressed.data(),
      f_subBufCompressedSize);
  if (bytes > 0) doDataAvail(f_subBufCompressed.data(), bytes);
}

int32_t unaLibCELTencoder::encode(const void* pcm, int32_t len) {
  if (!f_libOK || pcm == nullptr || len <= 0) return 0;
  unaLockGuard lock(&sharedLock(), false, 100);
  // A frame size of 0 bytes would keep the loop below from using up len.
  if (!lock || !f_active || f_enc == nullptr || f_frameSizeBytes <= 0) return 0;
  const auto* data = static_cast<const uint8_t*>(pcm);
  int32_t coded = 0;
  while (len > 0) {
    // Whole frames are coded straight from the caller's memory, but only with nothing collected,
    // or samples would go out of order. With 960-byte frames, 2500 bytes code two frames, keep 580
    // and return 1920; 500 more complete a frame with 380, keep 120 and return 960.
    if (f_subBufPCMPos == 0 && len >= f_frameSizeBytes) {
      codeFrame(data);
      data += f_frameSizeBytes;
      len -= f_frameSizeBytes;
      coded += f_frameSizeBytes;
      continue;
    }
    const int32_t take = std::min(len, f_frameSizeBytes - f_subBufPCMPos);
    std::memcpy(f_subBufPCM.data() + f_subBufPCMPos, data, static_cast<size_t>(take));
    f_subBufPCMPos += take;
    data += take;
    len -= take;
    if (f_subBufPCMPos == f_frameSizeBytes) {
      codeFrame(f_subBufPCM.data());
      f_subBufPCMPos = 0;
      coded += f_frameSizeBytes;
    }
  }
  return coded;
}

int32_t unaLibCELTdecoder::doOpen() {
  if (!f_libOK) return kNoCoder;
  unaLockGuard lock(&sharedLock(), false, 100);
  if (!lock) return kNoCoder;
  // Counted in samples, not bytes; as int16_t this is the f_frameSizeBytes that decode hands on.
  f_bufPCM.assign(static_cast<size_t>(f_frameSize2) * static_cast<size_t>(f_channels), 0);
  int error = 0;
  f_dec = lib<CreateFn>(kDecoderCreate)(f_rate, f_channels, &error);
  if (f_dec == nullptr) return error != 0 ? error : kNoCoder;
  return 0;
}

void unaLibCELTdecoder::doClose() {
  if (f_dec != nullptr) lib<DestroyFn>(kDecoderDestroy)(f_dec);
  f_dec = nullptr;
  f_bufPCM.clear();
}

int32_t unaLibCELTdecoder::doIOCTL(int32_t req, intptr_t value) {
  if (f_dec == nullptr || !f_libOK) return kNoControl;
  unaLockGuard lock(&sharedLock(), false, 100);
  if (!lock) return kNoControl;
  return lib<CtlFn>(kDecoderCtl)(f_dec, req, value);
}

int32_t unaLibCELTdecoder::decode(const void* data, int32_t len) {
  if (!f_libOK || data == nullptr) return 0;
  unaLockGuard lock(&sharedLock(), false, 100);
  if (!lock || f_dec == nullptr) return 0;
  const int result = lib<DecodeFn>(kDecode)(f_dec, static_cast<const unsigned char*>(data), len,
                                            f_bufPCM.data(), f_frameSize2);
  // Both 0 and a full frame's sample count are taken as success; another result goes to the caller
  // alone. Since 0 also means the library was not called, only doDataAvail shows that PCM arrived.
  if (result == 0 || result == f_frameSize2) doDataAvail(f_bufPCM.data(), f_frameSizeBytes);
  return result;
}

}  // namespace taliq::media
