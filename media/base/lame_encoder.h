// unaLameEncoder: an MP3 encoder over the LAME library (libmp3lame), loaded at run time.
//
// The encoder keeps the BladeEnc-style interface of the media runtime (its result codes, its
// configuration fields and onEncodedData) and drives LAME's own API underneath, since the
// installed library exports no BladeEnc entry points. Results: 0 success, 4 no stream (not
// active, no library, or the lock not had within 100 ms), 5 fewer than 2 bytes of input or an
// output buffer LAME found too small, 1 LAME refused the configuration.
//
// Ownership: the encoder owns its LAME stream, output buffer and binding. Threads: any thread
// may call it; the object's lock serialises the calls, and onEncodedData runs on the calling
// thread with the lock held (the buffer is valid only during the call).
#ifndef TALIQ_MEDIA_BASE_LAME_ENCODER_H_
#define TALIQ_MEDIA_BASE_LAME_ENCODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/codec_library.h"
#include "media/base/object.h"

namespace taliq::media {

// The binding's table: the module, its reference count and LAME's entries in the order of
// lame_encoder.cpp.
struct tLameLibrary_proc : unaCodecEntryTable {};

// Binds `proc` to `libName` (trimmed; empty: the default). 0 bound or one more reference; -1 no
// library; 5 an entry point missing (the module is released); -10 a count without a module.
int32_t lame_loadDLL(tLameLibrary_proc& proc, const std::string& libName = {});
void lame_unloadDLL(tLameLibrary_proc& proc);

// The version record of the BladeEnc interface, filled from LAME's own version.
struct BE_VERSION {
  uint8_t byDLLMajorVersion = 0;
  uint8_t byDLLMinorVersion = 0;
  uint8_t byMajorVersion = 0;
  uint8_t byMinorVersion = 0;
  uint8_t byDay = 0;
  uint8_t byMonth = 0;
  uint16_t wYear = 0;
  std::string zHomepage;
  uint8_t byAlphaLevel = 0;
  uint8_t byBetaLevel = 0;
  uint8_t byMMXEnabled = 0;
};

// The BladeEnc stream configuration that open and openVBR build; applied to LAME field by
// field. Presets: -1 none, 0 normal, 1 low, 2 high, 3 voice, 5 very high quality, 11 ABR,
// 12 CBR (the others are taken as "none").
struct unaLameConfig {
  uint32_t dwConfig = 256;
  uint32_t dwStructVersion = 1;
  uint32_t dwStructSize = 331;
  uint32_t dwSampleRate = 0;
  uint32_t dwReSampleRate = 0;
  int32_t nMode = 0;  // 0 stereo, 3 mono
  uint32_t dwBitrate = 0;
  uint32_t dwMaxBitrate = 0;
  int32_t nPreset = -1;
  uint32_t dwMpegVersion = 1;  // 1 MPEG-1, 0 MPEG-2; LAME derives it from the output rate
  bool bPrivate = false;
  bool bCRC = false;
  bool bCopyright = false;
  bool bOriginal = false;
  bool bWriteVBRHeader = false;
  bool bEnableVBR = false;
  int32_t nVBRQuality = 0;
  uint32_t dwVbrAbr_bps = 0;
  int32_t nVbrMethod = -1;  // -1 none, 2 new VBR, 4 ABR
  bool bNoRes = true;
  bool bStrictIso = false;
};

class unaLameEncoder : public unaObject {
 public:
  // Binds `libName` (empty: the default); libOK() tells whether it was found.
  explicit unaLameEncoder(const std::string& libName = {});
  ~unaLameEncoder() override;

  // Constant (`cbr`) or average bit rate `bitrate` kbit/s; `resample` the output rate (-1: the
  // input rate); `preset` as unaLameConfig says (-1: 12 for CBR, 11 for ABR). Closes first.
  int32_t open(int32_t bitrate = 128, bool cbr = true, int32_t resample = -1, int32_t preset = -1);
  // Variable bit rate between the two bounds at `quality` (0 best .. 9).
  int32_t openVBR(int32_t minBitrate, int32_t maxBitrate, int32_t quality, int32_t resample = -1,
                  int32_t preset = -1);
  // Encodes 16-bit samples (interleaved when stereo), `len` bytes, in pieces of at most
  // nSamplesPerChunk samples; onEncodedData after each piece that made output.
  int32_t encode(const void* data, uint32_t len);
  // The last frames of the stream, when data was encoded since the last flush. `locked`: the
  // caller already holds the lock.
  int32_t flush(bool locked = false);
  void close();
  // Leaves `ver` unchanged without the library.
  void getVer(BE_VERSION& ver);

  uint32_t nSamplesPerSecond() const { return f_nSps; }
  void setNSamplesPerSecond(uint32_t value) { f_nSps = value; }
  uint32_t nNumChannels() const { return f_nCh; }
  void setNNumChannels(uint32_t value) { f_nCh = value; }
  bool bCopyright() const { return f_bCopy; }
  void setBCopyright(bool value) { f_bCopy = value; }
  bool bPrivate() const { return f_bPrivate; }
  void setBPrivate(bool value) { f_bPrivate = value; }
  bool bOriginal() const { return f_bOriginal; }
  void setBOriginal(bool value) { f_bOriginal = value; }
  uint32_t nMPEG() const { return f_mpeg; }
  void setNMPEG(uint32_t value) { f_mpeg = value; }
  bool active() const { return f_active; }
  bool libOK() const { return f_libOK; }
  // Samples per MP3 frame and channel (1152 or 576); samples per encoding piece (all
  // channels); the output buffer's size. Valid while active.
  int32_t frameSize() const { return f_frameSize; }
  uint32_t nSamplesPerChunk() const { return f_nSamplesPerChunk; }
  uint32_t minOutBufSize() const { return f_minOutBufSize; }
  // The configuration of the last open.
  const unaLameConfig& config() const { return f_config; }

 protected:
  // Coded bytes of a piece; does nothing here.
  virtual void onEncodedData(int32_t sampleDelta, const void* data, uint32_t len);

 private:
  int32_t openStream(const unaLameConfig& config);
  void closeLocked();
  template <typename F>
  F* lib(size_t index) const {
    return f_proc.entry<F>(index);
  }

  tLameLibrary_proc f_proc;
  void* f_stream = nullptr;
  uint32_t f_nSamplesPerChunk = 0;
  uint32_t f_minOutBufSize = 0;
  std::vector<uint8_t> f_buf;
  int32_t f_frameSize = 0;
  bool f_bCopy = false;
  bool f_bOriginal = false;
  bool f_bPrivate = false;
  uint32_t f_mpeg = 1;
  uint32_t f_nCh = 2;
  uint32_t f_nSps = 44100;
  bool f_active = false;
  bool f_gotAnyData = false;
  bool f_libOK = false;
  unaLameConfig f_config;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_LAME_ENCODER_H_
