// TAACfile: reader of AAC files in ADIF or ADTS framing, with their ID3v1 and ID3v2 tags.
//
// ADTS files are measured over at most 1,000 frame headers. Bit rates are bit/s here,
// durations seconds.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_AAC_FILE_H_
#define TALIQ_LIBRARY_MEDIA_AAC_FILE_H_

#include <cstdint>
#include <string>

#include "library/media/id3v1.h"
#include "library/media/id3v2.h"
#include "library/media/media_file.h"

namespace taliq {

class TAACfile {
 public:
  TAACfile() { ResetData(); }

  void ResetData();
  // False when the file cannot be opened or a tag header cannot be read.
  bool ReadFromFile(const std::string& path);

  bool FIsValid() const;
  double FGetDuration() const;
  std::string FGetHeaderType() const;
  std::string FGetMPEGVersion() const;
  std::string FGetProfile() const;
  std::string FGetBitRateType() const;

  int64_t FFileSize = 0;
  uint8_t FHeaderTypeID = 0;
  uint8_t FMPEGVersionID = 0;
  uint8_t FProfileID = 0;
  uint8_t FChannels = 0;
  int32_t FSampleRate = 0;
  int32_t FBitRate = 0;
  uint8_t FBitRateTypeID = 0;
  TID3v1 FID3v1;
  TID3v2 FID3v2;

 private:
  void FReadADIF(MediaFile& file);
  void FReadADTS(MediaFile& file);
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_AAC_FILE_H_
