/*
 * Reads 44 bytes and accepts them only if each mark stands at its expected offset; the duration
 * then follows from the RIFF size, not from the data chunk's own length. ReadFromFile returns true
 * for a rejected layout too, so callers look at FValid.
 */
#include "library/media/wav_file.h"

#include <string_view>

#include "library/media/media_file.h"
#include "library/media/media_text.h"
#include "library/media/monkey.h"

namespace taliq {

void TWAVFile::ResetData() {
  FValid = false;
  FChannelModeID = 0;
  FSampleRate = 0;
  FBitsPerSample = 0;
  FFileSize = 0;
}

bool TWAVFile::ReadFromFile(const std::string& path) {
  ResetData();
  char hb[44];
  {
    MediaFile file(path);
    if (!file.IsOpen() || !file.ReadExact(hb, sizeof hb)) return false;
  }
  const std::string_view h(hb, sizeof hb);
  const uint16_t channels = media::Le16(h, 22);
  if (h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WAVE" && h.substr(12, 4) == "fmt " &&
      media::Le32(h, 16) == 16 && media::Le16(h, 20) == 1 && h.substr(36, 4) == "data" &&
      (channels == 1 || channels == 2)) {
    FValid = true;
    FChannelModeID = static_cast<uint8_t>(channels);
    FSampleRate = media::Le32(h, 24);
    FBitsPerSample = static_cast<uint8_t>(media::Le16(h, 34));
    FFileSize = uint64_t{media::Le32(h, 4)} + 8;
  }
  return true;
}

double TWAVFile::FGetDuration() const {
  if (!FValid || FSampleRate == 0 || FBitsPerSample == 0 || FChannelModeID == 0) return 0;
  // 352 is the header in bits, 44 * 8. For 1,764,044 bytes at 44,100 Hz, 16 bits and two channels:
  // 14,112,000 / 44,100 / 16 / 2 = 10 seconds.
  return (double(FFileSize) * 8 - 352) / FSampleRate / FBitsPerSample / FChannelModeID;
}

std::string TWAVFile::FGetChannelMode() const { return ChannelModeName(FChannelModeID); }

}  // namespace taliq
