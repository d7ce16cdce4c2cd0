// TFLACfile: reader of FLAC files: the stream information block, the Vorbis comment block and
// ID3v1/ID3v2 tags.
//
// The stream information must follow the "fLaC" marker at offset 0, so a file that begins
// with an ID3v2 tag reads its tags but is invalid.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_FLAC_FILE_H_
#define TALIQ_LIBRARY_MEDIA_FLAC_FILE_H_

#include <cstdint>
#include <string>

#include "library/media/flac_vorbis_tag.h"
#include "library/media/id3v1.h"
#include "library/media/id3v2.h"

namespace taliq {

class TFLACfile {
 public:
  TFLACfile() { ResetData(); }

  void ResetData();
  // False when the file cannot be opened or read.
  bool ReadFromFile(const std::string& path);

  bool FIsValid() const;
  double FGetDuration() const;
  uint32_t FGetBitrate() const;
  double FGetRatio() const;

  uint8_t FChannels = 0;
  uint32_t FSampleRate = 0;
  uint8_t FBitsPerSample = 0;
  int64_t FFileLength = 0;
  uint32_t FSamples = 0;
  TID3v1 FID3v1;
  TID3v2 FID3v2;
  TFlacVorbisTag FFlacVorbisTag;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_FLAC_FILE_H_
