// TWAVFile: reader of PCM WAV files with the plain 44-byte header ("RIFF", "WAVE", a 16-byte
// "fmt " chunk of format 1 and "data" at offset 36). Any other layout is invalid.
//
// Thread safety: one object per thread; the object may be reused for any number of files.
#ifndef TALIQ_LIBRARY_MEDIA_WAV_FILE_H_
#define TALIQ_LIBRARY_MEDIA_WAV_FILE_H_

#include <cstdint>
#include <string>

namespace taliq {

class TWAVFile {
 public:
  TWAVFile() { ResetData(); }

  void ResetData();
  // True when the file could be opened and 44 bytes read from it.
  bool ReadFromFile(const std::string& path);

  double FGetDuration() const;
  std::string FGetChannelMode() const;

  bool FValid = false;
  uint8_t FChannelModeID = 0;
  uint32_t FSampleRate = 0;
  uint8_t FBitsPerSample = 0;
  // The RIFF size plus 8.
  uint64_t FFileSize = 0;
};

}  // namespace taliq

#endif  // TALIQ_LIBRARY_MEDIA_WAV_FILE_H_
