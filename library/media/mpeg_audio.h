// TMPEGaudio: reader of MPEG-1, MPEG-2 and MPEG-2.5 audio files (layers I to III) with their
// ID3v1 and ID3v2 tags, the Xing and VBRI headers of variable-bit-rate files and a guess of
// the encoder.
//
// ReadFromFile resets everything, reads the tags, finds the first frame (looking at most at
// three blocks of 3,458 bytes) and closes the file; the properties are computed from the
// stored header fields. Bit rates are kbit/s, durations seconds.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_MPEG_AUDIO_H_
#define TALIQ_LIBRARY_MEDIA_MPEG_AUDIO_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/media/id3v1.h"
#include "library/media/id3v2.h"

namespace taliq {

struct VBRData {
  bool Found = false;
  std::string ID;
  int32_t Frames = 0;
  int32_t Bytes = 0;
  uint8_t Scale = 0;
  std::string VendorID;
};

struct FrameData {
  bool Found = false;
  // Offset of the frame within the block of bytes in which it was found.
  uint32_t Position = 0;
  uint16_t Size = 0;
  bool Xing = false;
  std::array<uint8_t, 4> Data{};
  uint8_t VersionID = 1;
  uint8_t LayerID = 0;
  bool ProtectionBit = false;
  uint16_t BitRateID = 0;
  uint16_t SampleRateID = 3;
  bool PaddingBit = false;
  bool PrivateBit = false;
  uint8_t ModeID = 4;
  uint8_t ModeExtensionID = 4;
  bool CopyrightBit = false;
  bool OriginalBit = false;
  uint8_t EmphasisID = 2;
};

class TMPEGaudio {
 public:
  TMPEGaudio() { ResetData(); }

  void ResetData();
  // False when the file cannot be opened or a tag header cannot be read; true otherwise,
  // which does not mean a frame was found (see FGetValid).
  bool ReadFromFile(const std::string& path);

  bool FGetValid() const;
  uint16_t FGetBitRate() const;
  uint16_t FGetSampleRate() const;
  double FGetDuration() const;
  int64_t FGetFrames() const;
  std::string FGetVersion() const;
  std::string FGetLayer() const;
  std::string FGetChannelMode() const;
  std::string FGetEmphasis() const;
  uint8_t FGetEncoderID() const;
  std::string FGetEncoder() const;

  int64_t FFileLength = 0;
  std::string FVendorID;
  VBRData FVBR;
  FrameData FFrame;
  TID3v1 FID3v1;
  TID3v2 FID3v2;

 private:
  int64_t AudioBytes() const;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_MPEG_AUDIO_H_
