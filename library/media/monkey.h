// TMonkey: reader of Monkey's Audio files (the 40-byte header of the older layout) with APE,
// ID3v1 and ID3v2 tags. The header is taken right after an ID3v2 tag when there is one.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_MONKEY_H_
#define TALIQ_LIBRARY_MEDIA_MONKEY_H_

#include <cstdint>
#include <string>

#include "library/media/ape_tag.h"
#include "library/media/id3v1.h"
#include "library/media/id3v2.h"

namespace taliq {

struct MonkeyHeader {
  std::string ID;
  uint16_t VersionID = 0;
  uint16_t CompressionID = 0;
  uint16_t Flags = 0;
  uint16_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t HeaderBytes = 0;
  int32_t TerminatingBytes = 0;
  int32_t Frames = 0;
  int32_t FinalSamples = 0;
  int32_t PeakLevel = 0;
  uint32_t SeekElements = 0;
};

class TMonkey {
 public:
  TMonkey() { ResetData(); }

  void ResetData();
  // False (every field reset) when the file cannot be opened or its header not read.
  bool ReadFromFile(const std::string& path);

  // "MAC ", a sample rate, channels, at least one frame and a last frame of
  // 1 to a whole frame's samples. Otherwise the bits, peak, samples per frame,
  // sample count, duration and bit rate are 0.
  bool FGetValid() const;
  std::string FGetVersion() const;
  std::string FGetCompression() const;
  uint8_t FGetBits() const;
  std::string FGetChannelMode() const;
  double FGetPeak() const;
  int64_t FGetSamplesPerFrame() const;
  int64_t FGetSamples() const;
  int32_t FGetSampleRate() const { return FHeader.SampleRate; }
  double FGetDuration() const;
  uint32_t FGetBitrate() const;
  double FGetRatio() const;

  int64_t FFileLength = 0;
  MonkeyHeader FHeader;
  TID3v1 FID3v1;
  TID3v2 FID3v2;
  TAPEtag FAPEtag;
};

// "Unknown", "Mono" or "Stereo" by channel code.
std::string ChannelModeName(int code);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_MONKEY_H_
