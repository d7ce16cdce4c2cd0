// TFlacVorbisTag: reader of the Vorbis comment block among the metadata blocks of a FLAC file.
//
// Reads the "fLaC" marker at the stream's position (callers seek to 0), looks for the
// comment block among the first metadata blocks, the last one included, and keeps seven
// comments as stored (UTF-8). Every length read stays inside its block. The reader never
// writes and does not reset its fields itself: its owner resets them before each read.
//
// Thread safety: one object per thread.
#ifndef TALIQ_LIBRARY_MEDIA_FLAC_VORBIS_TAG_H_
#define TALIQ_LIBRARY_MEDIA_FLAC_VORBIS_TAG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "library/media/media_file.h"

namespace taliq {

class TFlacVorbisTag {
 public:
  TFlacVorbisTag() { ResetData(); }

  void ResetData();
  // True only when a comment block was found and parsed.
  bool ReadFromFile(MediaFile& stream);

  std::string FTitle;
  std::string FArtist;
  std::string FAlbum;
  std::string FGenre;
  std::string FYear;
  std::string FComment;
  std::string FURL;
  bool FExists = false;

 private:
  void parse_tags(std::string_view block);
};

// 3 bytes as a big-endian number, 4 bytes as a little-endian number, any other length 0.
uint32_t chars_2_dword(std::string_view text);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_FLAC_VORBIS_TAG_H_
