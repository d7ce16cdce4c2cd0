// TID3v2: reader of the ID3v2 tag at the start of an audio file (versions 2.2, 2.3, 2.4).
//
// The reader takes the header at the stream's current position (callers seek to 0 first),
// walks the frames and keeps 16 of them. Frame sizes of version 2.4 are synchsafe numbers,
// those of 2.3 plain ones. Texts in UTF-16 (encodings 1 and 2) and UTF-8 (encoding 3) are held
// as UTF-8, and so are the 8-bit texts of encoding 0, read as the platform's 8-bit character
// set (Windows-1252). The reader never writes.
//
// Thread safety: one object per thread.
#ifndef TALIQ_LIBRARY_MEDIA_ID3V2_H_
#define TALIQ_LIBRARY_MEDIA_ID3V2_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/media/media_file.h"

namespace taliq {

class TID3v2 {
 public:
  TID3v2() { ResetData(); }

  void ResetData();
  // Reads the tag whose header starts at the stream's position. False only when fewer than
  // 10 header bytes could be read; a stream without a tag gives true with FExists false.
  bool ReadFromFile(MediaFile& stream);

  // Setters keep the value trimmed at both ends.
  void FSetTitle(std::string_view v);
  void FSetArtist(std::string_view v);
  void FSetAlbum(std::string_view v);
  void FSetTrack(uint16_t v) { FTrack = v; }
  void FSetYear(std::string_view v);
  void FSetGenre(std::string_view v);
  void FSetComment(std::string_view v);
  void FSetComposer(std::string_view v);
  void FSetEncoder(std::string_view v);
  void FSetCopyright(std::string_view v);
  void FSetLanguage(std::string_view v);
  void FSetLink(std::string_view v);

  bool FExists = false;
  uint8_t FVersionID = 0;
  // The tag's size with header and footer; 0 when absent or larger than the file.
  int32_t FSize = 0;
  std::string FTitle;
  std::string FArtist;
  std::string FAlbum;
  uint16_t FTrack = 0;
  std::string FTrackString;
  std::string FYear;
  std::string FGenre;
  std::string FComment;
  std::string FComposer;
  std::string FEncoder;
  std::string FCopyright;
  std::string FLanguage;
  std::string FLink;

  // One kept frame: the stored text and whether it was decoded to UTF-8 already (encodings 1
  // to 3) rather than left as 8-bit bytes.
  struct Slot {
    std::string text;
    bool decoded = false;
  };
  static constexpr int kFrameCount = 16;

 private:
  void ReadFrames(MediaFile& stream, uint8_t version, int64_t file_size);
  void SetTagItem(std::string_view id, std::string_view data, uint8_t version);

  std::array<Slot, kFrameCount> frames_;
};

// The ID3v2 tag size declared by a 10-byte header `header` (synchsafe size plus 10, plus 10
// more with a footer), or 0 when it is no "ID3" header or the size exceeds `file_size`.
int32_t ID3v2TagSize(std::string_view header, int64_t file_size);

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_ID3V2_H_
