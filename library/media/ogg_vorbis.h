// TOggVorbis: reader of Ogg Vorbis files: the identification header, the comment header and
// the sample count of the last page.
//
// Comment texts are kept as UTF-8, up to the first byte that breaks UTF-8 rules; every length
// read stays inside the file.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_OGG_VORBIS_H_
#define TALIQ_LIBRARY_MEDIA_OGG_VORBIS_H_

#include <cstdint>
#include <string>

namespace taliq {

class TOggVorbis {
 public:
  TOggVorbis() { ResetData(); }

  void ResetData();
  // False when the file cannot be opened or holds no Vorbis identification header at its
  // start (after an ID3v2 tag, when there is one).
  bool ReadFromFile(const std::string& path);

  double FGetDuration() const;
  uint32_t FGetBitRate() const;
  bool FIsValid() const;
  bool FHasID3v2() const { return FID3v2Size > 0; }
  std::string FGetChannelMode() const;

  int64_t FFileSize = 0;
  uint8_t FChannelModeID = 0;
  uint32_t FSampleRate = 0;
  // kbit/s.
  uint16_t FBitRateNominal = 0;
  uint32_t FSamples = 0;
  int32_t FID3v2Size = 0;
  std::string FTitle;
  std::string FArtist;
  std::string FAlbum;
  uint16_t FTrack = 0;
  std::string FDate;
  std::string FGenre;
  std::string FComment;
  std::string FVendor;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_OGG_VORBIS_H_
