// TAPEtag: reader of the APE tag at the end of an audio file (before an ID3v1 tag when there
// is one), versions 1000 and 2000.
//
// Values of version 1000 are 8-bit texts, converted from Windows-1252; later versions hold
// UTF-8, kept as stored. A value longer than 250 bytes gives its first 250 bytes. The reader
// never writes.
//
// Thread safety: one object per thread.
#ifndef TALIQ_LIBRARY_MEDIA_APE_TAG_H_
#define TALIQ_LIBRARY_MEDIA_APE_TAG_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/media/media_file.h"

namespace taliq {

class TAPEtag {
 public:
  TAPEtag() { ResetData(); }

  void ResetData();
  // Reads the tag from the end of `stream`. False only when the 32-byte footer could not be
  // read; a file without a tag gives true with FExists false.
  bool ReadFromFile(MediaFile& stream);

  // Setters keep the value trimmed at both ends.
  void FSetTitle(std::string_view v);
  void FSetArtist(std::string_view v);
  void FSetAlbum(std::string_view v);
  void FSetTrack(uint8_t v) { FTrack = v; }
  void FSetYear(std::string_view v);
  void FSetGenre(std::string_view v);
  void FSetComment(std::string_view v);
  void FSetCopyright(std::string_view v);

  bool FExists = false;
  int32_t FVersion = 0;
  int64_t FSize = 0;
  std::string FTitle;
  std::string FArtist;
  std::string FAlbum;
  uint8_t FTrack = 0;
  std::string FYear;
  std::string FGenre;
  std::string FComment;
  std::string FCopyright;

 private:
  void SetTagItem(std::string_view key, std::string_view value);

  std::array<std::string, 8> fields_;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_APE_TAG_H_
