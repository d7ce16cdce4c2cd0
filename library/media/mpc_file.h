// TMPCfile: reader of Musepack files with APE and ID3v1 tags. Stream version 7 files are
// measured; other stream versions (SV8 files begin "MPCK") are read for their tags only and
// stay invalid.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_MPC_FILE_H_
#define TALIQ_LIBRARY_MEDIA_MPC_FILE_H_

#include <cstdint>
#include <string>

#include "library/media/ape_tag.h"
#include "library/media/id3v1.h"

namespace taliq {

class TMPCfile {
 public:
  TMPCfile() { ResetData(); }

  void ResetData();
  // False when the file cannot be opened or is no Musepack file.
  bool ReadFromFile(const std::string& path);

  TID3v1 FID3v1;
  TAPEtag FAPEtag;
  uint32_t FBitrate = 0;
  // Whole seconds.
  uint32_t FDuration = 0;
  uint32_t FSampleRate = 0;
  bool Fvalid = false;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_MPC_FILE_H_
