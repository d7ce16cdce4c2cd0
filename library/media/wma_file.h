// TWMAfile: reader of Windows Media Audio files: the objects of the ASF header (file and
// stream properties, content description and extended content description).
//
// The walk over the header objects stops at an object under 24 bytes or one that runs past
// the end of the file; every field is read within its object. Texts are UTF-16 in the file
// and UTF-8 here.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_WMA_FILE_H_
#define TALIQ_LIBRARY_MEDIA_WMA_FILE_H_

#include <cstdint>
#include <string>

namespace taliq {

class TWMAfile {
 public:
  TWMAfile() { ResetData(); }

  void ResetData();
  // False when the file cannot be opened; true otherwise (see FValid).
  bool ReadFromFile(const std::string& path);

  std::string FGetChannelMode() const;

  bool FValid = false;
  int64_t FFileSize = 0;
  uint8_t FChannelModeID = 0;
  uint32_t FSampleRate = 0;
  double FDuration = 0;
  uint32_t FBitRate = 0;
  std::string FTitle;
  std::string FArtist;
  std::string FAlbum;
  int32_t FTrack = 0;
  std::string FYear;
  std::string FGenre;
  std::string FComment;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_WMA_FILE_H_
