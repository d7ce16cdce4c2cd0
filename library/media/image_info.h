// TDCImageInfo: width, height and colour depth from the header of a PNG, GIF, BMP, PCX, TIFF
// or JPEG file.
//
// The format is told by the first bytes; a file that no other reader claims is searched for
// a JPEG start marker, which reads the whole file when it holds none (in 64 KiB blocks).
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_IMAGE_INFO_H_
#define TALIQ_LIBRARY_MEDIA_IMAGE_INFO_H_

#include <cstdint>
#include <string>

#include "library/media/media_file.h"

namespace taliq {

enum class TImageType { itUnknown, itGIF, itJPEG, itPNG, itBMP, itPCX, itTIFF };

// The name of `type` ("itPNG", ...).
std::string ImageTypeName(TImageType type);

class TDCImageInfo {
 public:
  // Fills FWidth, FHeight, FDepth and FImageType from the file `path`; a file that cannot be
  // opened or read leaves them reset.
  void ReadFile(const std::string& path);
  void ResetValues();
  static uint32_t Swap32(uint32_t value) { return __builtin_bswap32(value); }

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FDepth = 0;
  TImageType FImageType = TImageType::itUnknown;
  int64_t FFileSize = 0;

 private:
  bool ReadPNG(MediaFile& file);
  bool ReadGIF(MediaFile& file);
  bool ReadBMP(MediaFile& file);
  bool ReadPCX(MediaFile& file);
  bool ReadTIFF(MediaFile& file, bool big_endian);
  void ReadJPEG(MediaFile& file);
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_IMAGE_INFO_H_
