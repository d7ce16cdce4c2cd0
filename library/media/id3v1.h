// TID3v1: reader of the 128-byte ID3v1 tag at the end of an audio file, and the ID3v1
// genre list (148 names).
//
// The tag's 8-bit texts are read as Windows-1252 and held as UTF-8. The reader never writes.
//
// Thread safety: one object per thread; the genre list is immutable and shared.
#ifndef TALIQ_LIBRARY_MEDIA_ID3V1_H_
#define TALIQ_LIBRARY_MEDIA_ID3V1_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/media/media_file.h"

namespace taliq {

// Number of names in the ID3v1 genre list.
inline constexpr int kID3v1GenreCount = 148;
// The genre list, indexed 0 to 147.
const std::array<std::string_view, kID3v1GenreCount>& ID3v1Genres();

class TID3v1 {
 public:
  TID3v1() { ResetData(); }

  // Clears every field; FVersionID becomes 1 and FGenreID 255.
  void ResetData();
  // Reads the tag from the last 128 bytes of `stream` (positioned by the reader). False only
  // when those bytes could not be read; a file without a tag gives true with FExists false.
  bool ReadFromFile(MediaFile& stream);

  // The genre name of FGenreID; empty for 148 and above.
  std::string FGetGenre() const;

  // Setters keep the value without its trailing characters at or below the blank.
  void FSetTitle(std::string_view v);
  void FSetArtist(std::string_view v);
  void FSetAlbum(std::string_view v);
  void FSetYear(std::string_view v);
  void FSetComment(std::string_view v);
  void FSetTrack(uint8_t v) { FTrack = v; }
  void FSetGenreID(uint8_t v) { FGenreID = v; }

  bool FExists = false;
  uint8_t FVersionID = 1;
  std::string FTitle;
  std::string FArtist;
  std::string FAlbum;
  std::string FYear;
  std::string FComment;
  uint8_t FTrack = 0;
  uint8_t FGenreID = 255;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_ID3V1_H_
