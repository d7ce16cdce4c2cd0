// TTwinVQ: reader of TwinVQ (".vqf") files: the 40-byte header and the text chunks, whose
// texts are code page 437 converted to UTF-8.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_TWINVQ_H_
#define TALIQ_LIBRARY_MEDIA_TWINVQ_H_

#include <cstdint>
#include <string>

namespace taliq {

class TTwinVQ {
 public:
  TTwinVQ() { ResetData(); }

  void ResetData();
  // False when the file cannot be opened or is shorter than the 40-byte header.
  bool ReadFromFile(const std::string& path);

  bool FIsCorrupted() const;
  std::string FGetChannelMode() const;

  bool FValid = false;
  uint8_t FChannelModeID = 0;
  uint8_t FBitRate = 0;
  uint32_t FSampleRate = 0;
  uint32_t FFileSize = 0;
  double FDuration = 0;
  std::string FTitle;
  std::string FComment;
  std::string FAuthor;
  std::string FCopyright;
  std::string FOriginalFile;
  std::string FAlbum;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_TWINVQ_H_
