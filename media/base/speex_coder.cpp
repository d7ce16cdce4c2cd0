/*
 * Drives libspeex through entry points looked up by name at run time. open() creates a codec state
 * for the current mode and then the bit buffer; decode() and encode() work on both under the
 * coder's lock, and closing destroys both. The base class keeps the life cycle and the locking,
 * while the two subclasses supply the calls that differ between decoding and encoding. Sample and
 * packet buffers are sized on first use after an open and emptied on close, because the frame size
 * depends on the mode.
 */
#include "media/base/speex_coder.h"

#include <algorithm>
#include <array>

namespace taliq::media {
namespace {

// The order matters: a name's position is the index given to api(), so inserting or swapping names
// shifts the constants below. Counting from 0, speex_bits_remaining is the 18th name and has index
// 17.
constexpr std::array<unaCodecEntryName, kSpeexEntryCount> kNames = {{
    {"speex_bits_init"},          {"speex_bits_init_buffer"},
    {"speex_bits_set_bit_buffer"}, {"speex_bits_destroy"},
    {"speex_bits_reset"},          {"speex_bits_rewind"},
    {"speex_bits_read_from"},      {"speex_bits_read_whole_bytes"},
    {"speex_bits_write"},          {"speex_bits_write_whole_bytes"},
    {"speex_bits_pack"},           {"speex_bits_unpack_signed"},
    {"speex_bits_unpack_unsigned"}, {"speex_bits_nbytes"},
    {"speex_bits_peek_unsigned"},  {"speex_bits_peek"},
    {"speex_bits_advance"},        {"speex_bits_remaining"},
    {"speex_bits_insert_terminator"}, {"speex_encoder_init"},
    {"speex_encoder_destroy"},     {"speex_encode"},
    {"speex_encode_int"},          {"speex_encoder_ctl"},
    {"speex_decoder_init"},        {"speex_decoder_destroy"},
    {"speex_decode"},              {"speex_decode_int"},
    {"speex_decoder_ctl"},         {"speex_lib_get_mode"},
    {"speex_mode_query"},          {"speex_lib_ctl"},
}};

// Positions in the table of the entries the coders call.
enum : size_t {
  kBitsInit = 0,
  kBitsDestroy = 3,
  kBitsReset = 4,
  kBitsReadFrom = 6,
  kBitsWrite = 8,
  kBitsRemaining = 17,
  kEncoderInit = 19,
  kEncoderDestroy = 20,
  kEncodeInt = 22,
  kEncoderCtl = 23,
  kDecoderInit = 24,
  kDecoderDestroy = 25,
  kDecodeInt = 27,
  kDecoderCtl = 28,
  kLibGetMode = 29,
};

// libspeex's own declarations (states and modes are opaque).
using BitsFn = void(SpeexBits* bits);
using BitsReadFromFn = void(SpeexBits* bits, const char* bytes, int len);
using BitsRemainingFn = int(SpeexBits* bits);
using BitsWriteFn = int(SpeexBits* bits, char* bytes, int max);
using EncodeIntFn = int(void* state, int16_t* in, SpeexBits* bits);
using CoderInitFn = void*(const void* mode);
using DestroyFn = void(void* state);
using DecodeIntFn = int(void* state, SpeexBits* bits, int16_t* out);
using CtlFn = int(void* state, int request, void* ptr);
using GetModeFn = const void*(int mode);

// getIntValue() adds 1 to its argument, so these two are passed less 1: 3 goes in as 2 and reaches
// the library as 3.
constexpr int kGetFrameSize = 3;
constexpr int kGetSamplingRate = 25;
// The largest packet one frame makes at any mode and quality, with room to spare.
constexpr int kMaxFrameBytes = 200;

}  // namespace

int32_t speex_loadDLL(tSpeexLibrary_proc& proc, const std::string& libPath) {
  return codecBindCode(bindCodecEntries(proc, unaCodecLibrary::speex, libPath, kNames));
}

void speex_unloadDLL(tSpeexLibrary_proc& proc) { unbindCodecEntries(proc); }

// Initialisation follows the declaration order in the class: the table exists before the load
// fills it, and f_lastError is set before f_libOK reads it. Reordering those members would break
// this.
unaSpeexLib::unaSpeexLib(const std::string& libPath)
    : f_lastError(speex_loadDLL(f_lib, libPath)), f_libOK(f_lastError == 0) {}

unaSpeexLib::~unaSpeexLib() {
  if (f_libOK) speex_unloadDLL(f_lib);
}

unaSpeexCoder::unaSpeexCoder(unaSpeexLib* lib, int32_t mode) : f_lib(lib) {
  if (libOK()) f_mode = mode;
}

// Does not close: doClose() is pure virtual at this level, so the subclass destructors call
// close() while their own overrides still exist.
unaSpeexCoder::~unaSpeexCoder() = default;

bool unaSpeexCoder::open() {
  if (!libOK()) return active();
  unaLockGuard lock(this, false, 5000);
  if (!lock) return active();
  // Tested under the lock, since another thread may have opened the coder while this one waited; a
  // second doInit() would overwrite the live state pointer.
  if (!active()) {
    doInit();
    if (f_state == nullptr) return false;
    // The bit buffer is set up only once a state exists, so a failed doInit() leaves nothing to
    // destroy.
    api<BitsFn>(kBitsInit)(&f_bits);
    doOpen();
    afterOpen();
  }
  return active();
}

void unaSpeexCoder::close() {
  if (!libOK()) return;
  unaLockGuard lock(this, false, 3000);
  if (lock) closeLocked();
}

// The caller must hold the exclusive lock; setMode() relies on this to close and change the mode
// in one step. beforeClose() still sees a live state, and f_state is cleared only after doClose()
// has passed it to the library. Resetting the frame size and output buffer makes the next open
// size them for its own mode.
void unaSpeexCoder::closeLocked() {
  if (!active()) return;
  beforeClose();
  api<BitsFn>(kBitsDestroy)(&f_bits);
  doClose();
  f_frameSize = 0;
  f_state = nullptr;
  f_outBuf.clear();
}

void unaSpeexCoder::setActive(bool value) {
  if (value)
    open();
  else
    close();
}

void unaSpeexCoder::setMode(int32_t value) {
  if (!libOK() || value == f_mode) return;
  unaLockGuard lock(this, false, 5000);
  if (!lock) return;
  closeLocked();
  f_mode = value;
}

const void* unaSpeexCoder::modeInfo() const {
  return libOK() ? api<GetModeFn>(kLibGetMode)(f_mode) : nullptr;
}

// Asks the library once per open and caches the answer, 0 meaning not asked yet. decode() and
// encode() call this while holding the exclusive lock, so it depends on the lock granting its
// holder a shared hold.
int32_t unaSpeexCoder::frameSize() {
  if (!libOK() || !active()) return 0;
  unaLockGuard lock(this, true, 2000);
  if (!lock || !active()) return 0;
  if (f_frameSize == 0) f_frameSize = doGetFrameSize();
  return f_frameSize;
}

int32_t unaSpeexCoder::samplingRate() {
  if (!libOK() || !active()) return 0;
  unaLockGuard lock(this, true, 2000);
  return lock && active() ? doGetSamplingRate() : 0;
}

// A further subclass is already destroyed here, so its beforeClose() runs only if its own
// destructor closes first.
unaSpeexDecoder::~unaSpeexDecoder() { close(); }

int32_t unaSpeexDecoder::getIntValue(int32_t index) {
  int value = 0;
  if (active()) api<CtlFn>(kDecoderCtl)(f_state, index + 1, &value);
  return value;
}

void unaSpeexDecoder::setIntValue(int32_t index, int32_t value) {
  int v = value;
  if (active()) api<CtlFn>(kDecoderCtl)(f_state, index, &v);
}

void unaSpeexDecoder::doInit() {
  const void* mode = modeInfo();
  f_state = mode != nullptr ? api<CoderInitFn>(kDecoderInit)(mode) : nullptr;
}

void unaSpeexDecoder::doClose() { api<DestroyFn>(kDecoderDestroy)(f_state); }

int32_t unaSpeexDecoder::doGetFrameSize() { return getIntValue(kGetFrameSize - 1); }

int32_t unaSpeexDecoder::doGetSamplingRate() { return getIntValue(kGetSamplingRate - 1); }

int32_t unaSpeexDecoder::decode(const void* bitstream, int32_t size) {
  if (!libOK() || !active() || bitstream == nullptr || size < 1) return 0;
  unaLockGuard lock(this, false, 1000);
  if (!lock) return -1;
  if (!active()) return 0;
  // Replaces the buffer's content, so bits left over from the previous packet are not decoded.
  api<BitsReadFromFn>(kBitsReadFrom)(&f_bits, static_cast<const char*>(bitstream), size);
  const int remainingAtStart = api<BitsRemainingFn>(kBitsRemaining)(&f_bits);
  const int32_t samples = frameSize();
  if (samples <= 0) return remainingAtStart / 8;
  if (f_outBuf.empty()) f_outBuf.resize(static_cast<size_t>(samples) * 2);
  // Fewer than 8 remaining bits are taken as padding. A nonzero decode result ends the loop too,
  // and the return value stays the same: a 38-byte packet starts with 304 bits and gives 304 / 8 =
  // 38.
  while (api<BitsRemainingFn>(kBitsRemaining)(&f_bits) > 7) {
    if (api<DecodeIntFn>(kDecodeInt)(f_state, &f_bits, f_outBuf.data()) != 0) break;
    // The length is in bytes: 160 samples are passed as 320.
    decoder_write_int(f_outBuf.data(), samples * 2);
  }
  return remainingAtStart / 8;
}

void unaSpeexDecoder::decoder_write_int(const void*, int32_t) {}

}  // namespace taliq::media

namespace taliq::media {

unaSpeexEncoder::~unaSpeexEncoder() { close(); }

int32_t unaSpeexEncoder::getIntValue(int32_t index) {
  int value = 0;
  if (active()) api<CtlFn>(kEncoderCtl)(f_state, index + 1, &value);
  return value;
}

void unaSpeexEncoder::setIntValue(int32_t index, int32_t value) {
  int v = value;
  if (active()) api<CtlFn>(kEncoderCtl)(f_state, index, &v);
}

void unaSpeexEncoder::doInit() {
  const void* mode = modeInfo();
  f_state = mode != nullptr ? api<CoderInitFn>(kEncoderInit)(mode) : nullptr;
}

// Samples waiting for a full frame are dropped, not coded. Emptying f_pcm also lets encode() size
// it again after a mode change.
void unaSpeexEncoder::doClose() {
  api<DestroyFn>(kEncoderDestroy)(f_state);
  f_pcm.clear();
  f_pcmPos = 0;
}

int32_t unaSpeexEncoder::doGetFrameSize() { return getIntValue(kGetFrameSize - 1); }

int32_t unaSpeexEncoder::doGetSamplingRate() { return getIntValue(kGetSamplingRate - 1); }

int32_t unaSpeexEncoder::encode(const void* pcm, int32_t len) {
  if (!libOK() || !active() || pcm == nullptr || len < 2) return 0;
  unaLockGuard lock(this, false, 1000);
  if (!lock) return -1;
  const int32_t samples = frameSize();
  if (!active() || samples <= 0) return 0;
  if (f_pcm.empty()) f_pcm.assign(static_cast<size_t>(samples), 0);
  if (f_outBuf.empty()) f_outBuf.resize(kMaxFrameBytes / 2);
  const auto* in = static_cast<const int16_t*>(pcm);
  const int32_t count = len / 2;
  // With 160-sample frames, 100 samples waiting and 200 new ones, the first pass takes 60 and
  // codes a frame; the second takes the other 140, which wait for the next call.
  for (int32_t at = 0; at < count;) {
    const int32_t take = std::min(count - at, samples - f_pcmPos);
    std::copy(in + at, in + at + take, f_pcm.begin() + f_pcmPos);
    f_pcmPos += take;
    at += take;
    if (f_pcmPos < samples) break;
    f_pcmPos = 0;
    // Without the reset, the packet would also carry the bits of the frames before it.
    api<BitsFn>(kBitsReset)(&f_bits);
    api<EncodeIntFn>(kEncodeInt)(f_state, f_pcm.data(), &f_bits);
    char* out = reinterpret_cast<char*>(f_outBuf.data());
    const int bytes = api<BitsWriteFn>(kBitsWrite)(&f_bits, out, kMaxFrameBytes);
    if (bytes > 0) encoder_write(samples, out, bytes);
  }
  // Waiting samples count as taken, but an odd last byte does not: a len of 5 gives 4.
  return count * 2;
}

void unaSpeexEncoder::encoder_write(int32_t, const void*, int32_t) {}

}  // namespace taliq::media
