/*
 * Turns 16-bit PCM into MP3 by calling LAME functions through a table bound at run time. open and
 * openVBR only translate their arguments into a configuration; openStream ends any earlier stream,
 * adds the object's rate, channel count and flags, and sets up a new LAME stream. encode then
 * feeds that stream piece by piece and passes coded bytes to onEncodedData, and closing flushes
 * what LAME still holds before releasing it. The property setters touch only the object's fields,
 * so a change takes effect at the next open.
 */
#include "media/base/lame_encoder.h"

#include <algorithm>
#include <array>

namespace taliq::media {
namespace {

// Positions in the bound table. They must follow the order of kNames exactly, since lib() picks a
// function by index and the caller supplies its type: a name out of place would call another
// function with the wrong signature.
enum : size_t {
  kInit,
  kSetNumChannels,
  kSetInSamplerate,
  kSetOutSamplerate,
  kSetMode,
  kSetBrate,
  kSetVBR,
  kSetVBRq,
  kSetVBRMin,
  kSetVBRMax,
  kSetVBRMean,
  kSetQuality,
  kSetCopyright,
  kSetOriginal,
  kSetExtension,
  kSetErrorProtection,
  kSetWriteVbrTag,
  kSetDisableReservoir,
  kSetStrictISO,
  kInitParams,
  kGetFramesize,
  kGetOutSamplerate,
  kEncodeBuffer,
  kEncodeFlush,
  kClose,
  kVersionNumerical,
  kUrl,
  kEntryCount
};

constexpr std::array<unaCodecEntryName, kEntryCount> kNames = {{
    {"lame_init"},
    {"lame_set_num_channels"},
    {"lame_set_in_samplerate"},
    {"lame_set_out_samplerate"},
    {"lame_set_mode"},
    {"lame_set_brate"},
    {"lame_set_VBR"},
    {"lame_set_VBR_q"},
    {"lame_set_VBR_min_bitrate_kbps"},
    {"lame_set_VBR_max_bitrate_kbps"},
    {"lame_set_VBR_mean_bitrate_kbps"},
    {"lame_set_quality"},
    {"lame_set_copyright"},
    {"lame_set_original"},
    {"lame_set_extension"},
    {"lame_set_error_protection"},
    {"lame_set_bWriteVbrTag"},
    {"lame_set_disable_reservoir"},
    {"lame_set_strict_ISO"},
    {"lame_init_params"},
    {"lame_get_framesize"},
    {"lame_get_out_samplerate"},
    {"lame_encode_buffer"},
    {"lame_encode_flush"},
    {"lame_close"},
    {"get_lame_version_numerical"},
    {"get_lame_url"},
}};

// LAME's own declarations (the stream is opaque; enums are ints).
using InitFn = void*();
using SetFn = int(void* gfp, int value);
using GetFn = int(void* gfp);
using EncodeBufferFn = int(void* gfp, const int16_t* left, const int16_t* right, int samples,
                           unsigned char* out, int size);
using FlushFn = int(void* gfp, unsigned char* out, int size);
struct LameVersion {
  int major;
  int minor;
  int alpha;
  int beta;
  int psy_alpha;
  int psy_beta;
  const char* features;
};
using VersionFn = void(LameVersion* version);
using UrlFn = const char*();

// LAME's own mode numbers, which differ from those in nVbrMethod: 4 means average bit rate there
// but selects the mtrh variable mode here, so the two must not be mixed.
constexpr int kVbrOff = 0;
constexpr int kVbrMtrh = 4;
constexpr int kVbrAbr = 3;

constexpr int32_t kErrInvalidFormat = 1;
constexpr int32_t kErrInvalidHandle = 4;
constexpr int32_t kErrBufferTooSmall = 5;

// LAME's negative results as the interface's codes: -1 is its "output buffer too small".
int32_t codeOf(int result) { return result == -1 ? kErrBufferTooSmall : kErrInvalidFormat; }

// The quality level (0 best .. 9 fastest) a BladeEnc preset asks of LAME; -1 leaves LAME's own.
int qualityOf(int32_t preset) {
  switch (preset) {
    case 0:
    case 3:
      return 5;
    case 1:
      return 7;
    case 2:
      return 2;
    case 5:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

int32_t lame_loadDLL(tLameLibrary_proc& proc, const std::string& libName) {
  return codecBindCode(bindCodecEntries(proc, unaCodecLibrary::lame, libName, kNames));
}

void lame_unloadDLL(tLameLibrary_proc& proc) { unbindCodecEntries(proc); }

unaLameEncoder::unaLameEncoder(const std::string& libName)
    : f_libOK(lame_loadDLL(f_proc, libName) == 0) {}

unaLameEncoder::~unaLameEncoder() {
  // The stream has to go before the library, because closing calls into it. The final flush
  // reaches this class's empty onEncodedData, as the subclass part is already gone; a subclass
  // that wants the last frames must close earlier, for instance in its own destructor.
  close();
  if (f_libOK) lame_unloadDLL(f_proc);
}

int32_t unaLameEncoder::open(int32_t bitrate, bool cbr, int32_t resample, int32_t preset) {
  unaLameConfig config;
  config.dwBitrate = static_cast<uint32_t>(bitrate);
  config.dwMaxBitrate = static_cast<uint32_t>(bitrate);
  // Average bit rate is marked by nVbrMethod 4 with bEnableVBR left false. So open(128, false)
  // gives preset 11 and a mean of 128, which stays in kbit/s despite the field's name.
  config.nPreset = preset == -1 ? (cbr ? 12 : 11) : preset;
  config.dwMpegVersion = f_mpeg;
  config.bEnableVBR = false;
  config.nVbrMethod = cbr ? -1 : 4;
  if (!cbr) config.dwVbrAbr_bps = static_cast<uint32_t>(bitrate);
  // A negative rate becomes 0, which openStream replaces with the input rate.
  config.dwReSampleRate = static_cast<uint32_t>(resample < 0 ? 0 : resample);
  return openStream(config);
}

int32_t unaLameEncoder::openVBR(int32_t minBitrate, int32_t maxBitrate, int32_t quality,
                                int32_t resample, int32_t preset) {
  unaLameConfig config;
  config.dwBitrate = static_cast<uint32_t>(minBitrate);
  config.dwMaxBitrate = static_cast<uint32_t>(maxBitrate);
  config.nPreset = preset;
  config.bEnableVBR = true;
  config.nVBRQuality = quality;
  config.nVbrMethod = 2;
  config.dwReSampleRate = static_cast<uint32_t>(resample < 0 ? 0 : resample);
  return openStream(config);
}

int32_t unaLameEncoder::openStream(const unaLameConfig& base) {
  // Runs before f_config is replaced, so the old stream is flushed under its own settings.
  close();
  if (!f_libOK) return kErrInvalidHandle;
  unaLockGuard lock(this, false, 100);
  if (!lock) return kErrInvalidHandle;
  unaLameConfig config = base;
  config.dwSampleRate = f_nSps;
  if (config.dwReSampleRate == 0) config.dwReSampleRate = f_nSps;
  // Channel counts 0 and 1 are mono; any larger count is treated as interleaved stereo.
  config.nMode = f_nCh < 2 ? 3 : 0;
  config.bPrivate = f_bPrivate;
  config.bCopyright = f_bCopy;
  config.bOriginal = f_bOriginal;
  // Stored before LAME has judged it, so config() also shows a refused configuration. encode reads
  // the channel layout from here and not from f_nCh, which may change while a stream is open.
  f_config = config;

  void* gfp = lib<InitFn>(kInit)();
  if (gfp == nullptr) return kErrInvalidFormat;
  auto set = [&](size_t entry, int value) { lib<SetFn>(entry)(gfp, value); };
  set(kSetNumChannels, config.nMode == 3 ? 1 : 2);
  set(kSetInSamplerate, static_cast<int>(config.dwSampleRate));
  set(kSetOutSamplerate, static_cast<int>(config.dwReSampleRate));
  set(kSetMode, config.nMode);
  set(kSetCopyright, config.bCopyright);
  set(kSetOriginal, config.bOriginal);
  set(kSetExtension, config.bPrivate);
  set(kSetErrorProtection, config.bCRC);
  set(kSetWriteVbrTag, config.bWriteVBRHeader);
  set(kSetDisableReservoir, config.bNoRes);
  set(kSetStrictISO, config.bStrictIso);
  // Presets 11 and 12, the defaults of open, yield -1 and so keep LAME's own quality level.
  if (const int quality = qualityOf(config.nPreset); quality >= 0) set(kSetQuality, quality);
  // bEnableVBR is tested first, so with it set nVbrMethod plays no part and the two bit rates act
  // as bounds. Otherwise method 4 selects an average rate, and anything else a constant one.
  if (config.bEnableVBR) {
    set(kSetVBR, kVbrMtrh);
    set(kSetVBRq, config.nVBRQuality);
    set(kSetVBRMin, static_cast<int>(config.dwBitrate));
    set(kSetVBRMax, static_cast<int>(config.dwMaxBitrate));
  } else if (config.nVbrMethod == 4) {
    set(kSetVBR, kVbrAbr);
    set(kSetVBRMean, static_cast<int>(config.dwVbrAbr_bps));
  } else {
    set(kSetVBR, kVbrOff);
    set(kSetBrate, static_cast<int>(config.dwBitrate));
  }
  // Must follow all the setters, as LAME works out its internal settings here. On failure gfp is
  // closed directly, because f_stream does not hold it yet and closeLocked would not release it.
  if (lib<GetFn>(kInitParams)(gfp) != 0) {
    lib<GetFn>(kClose)(gfp);
    return kErrInvalidFormat;
  }
  const int outRate = lib<GetFn>(kGetOutSamplerate)(gfp);
  // Goes by the rate LAME settled on, not the one requested. The three MPEG-1 rates use 1152
  // samples per frame and channel, the lower ones 576.
  f_frameSize = (outRate == 32000 || outRate == 44100 || outRate == 48000) ? 1152 : 576;
  const uint32_t channels = config.nMode == 3 ? 1 : 2;
  // Counts samples of all channels together: 1152 in stereo gives pieces of 2304.
  f_nSamplesPerChunk = static_cast<uint32_t>(f_frameSize) * channels;
  // LAME's bound on the output of one call: 1.25 times the samples per channel plus 7200.
  f_minOutBufSize = static_cast<uint32_t>(f_frameSize) * 5 / 4 + 7200;
  // With 1152 samples per frame this is 1440 + 7200 = 8640 bytes; with 576 it is 7920.
  f_buf.assign(f_minOutBufSize, 0);
  f_stream = gfp;
  f_active = true;
  f_gotAnyData = false;
  return 0;
}

int32_t unaLameEncoder::encode(const void* data, uint32_t len) {
  unaLockGuard lock(this, false, 100);
  if (!lock || !f_active) return kErrInvalidHandle;
  if (len < 2 || data == nullptr) return kErrBufferTooSmall;
  const auto* samples = static_cast<const int16_t*>(data);
  const uint32_t channels = f_config.nMode == 3 ? 1 : 2;
  // Counts whole 16-bit samples, so an odd last byte is ignored.
  uint32_t left = len / 2;
  std::vector<int16_t> l, r;
  while (left >= channels) {
    // Trims a piece to whole sample groups. In stereo with a limit of 2304, 5000 samples go as
    // 2304, 2304 and 392; a single sample left over ends the loop and is not kept for the next
    // call.
    const uint32_t piece = std::min(left, f_nSamplesPerChunk) / channels * channels;
    const uint32_t perChannel = piece / channels;
    l.resize(perChannel);
    r.resize(perChannel);
    for (uint32_t i = 0; i < perChannel; ++i) {
      l[i] = samples[i * channels];
      // In mono this is the same sample as the left one, so both buffers are filled; in stereo it
      // is the one after it.
      r[i] = samples[i * channels + channels - 1];
    }
    const int bytes = lib<EncodeBufferFn>(kEncodeBuffer)(f_stream, l.data(), r.data(),
                                                          static_cast<int>(perChannel), f_buf.data(),
                                                          static_cast<int>(f_buf.size()));
    // Stops at once; output of earlier pieces has already been delivered.
    if (bytes < 0) return codeOf(bytes);
    // Set even when no bytes came back, since LAME may be holding the samples until a later call
    // or a flush.
    f_gotAnyData = true;
    if (bytes > 0) onEncodedData(f_frameSize, f_buf.data(), static_cast<uint32_t>(bytes));
    samples += piece;
    left -= piece;
  }
  return 0;
}

int32_t unaLameEncoder::flush(bool locked) {
  unaLockGuard lock(this, false, locked ? -1 : 100);
  // With `locked` the caller's own lock counts, so a guard that was not obtained is no error.
  if (!locked && !lock) return kErrInvalidHandle;
  if (!f_active || !f_gotAnyData) return 0;
  // Cleared first, so a second flush without new data, such as the one made by closing, returns 0
  // without calling LAME.
  f_gotAnyData = false;
  const int bytes =
      lib<FlushFn>(kEncodeFlush)(f_stream, f_buf.data(), static_cast<int>(f_buf.size()));
  if (bytes < 0) return codeOf(bytes);
  if (bytes > 0) onEncodedData(f_frameSize, f_buf.data(), static_cast<uint32_t>(bytes));
  return 0;
}

void unaLameEncoder::close() {
  if (!f_libOK) return;
  unaLockGuard lock(this, false, 100);
  if (lock) closeLocked();
}

void unaLameEncoder::closeLocked() {
  if (!f_active) return;
  // Has to come first: it needs the stream, the buffer and f_active. Its result is ignored, so the
  // stream is released even if flushing fails.
  flush(true);
  lib<GetFn>(kClose)(f_stream);
  f_stream = nullptr;
  f_active = false;
  f_buf.clear();
}

void unaLameEncoder::getVer(BE_VERSION& ver) {
  if (!f_libOK) return;
  LameVersion numbers{};
  lib<VersionFn>(kVersionNumerical)(&numbers);
  const LameVersion* v = &numbers;
  ver.byDLLMajorVersion = static_cast<uint8_t>(v->major);
  ver.byDLLMinorVersion = static_cast<uint8_t>(v->minor);
  ver.byMajorVersion = static_cast<uint8_t>(v->major);
  ver.byMinorVersion = static_cast<uint8_t>(v->minor);
  ver.byAlphaLevel = static_cast<uint8_t>(v->alpha);
  ver.byBetaLevel = static_cast<uint8_t>(v->beta);
  const char* url = lib<UrlFn>(kUrl)();
  // A std::string must not be built from a null pointer, so a missing address becomes an empty
  // string.
  ver.zHomepage = url != nullptr ? url : "";
}

void unaLameEncoder::onEncodedData(int32_t, const void*, uint32_t) {}

}  // namespace taliq::media
