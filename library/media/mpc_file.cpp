/*
 * Measures Musepack stream version 7 files from their first 12 bytes and the file size, then reads
 * the tags. Other versions still return true, but with Fvalid false.
 */
#include "library/media/mpc_file.h"

#include "library/media/media_file.h"
#include "library/media/media_text.h"

namespace taliq {

void TMPCfile::ResetData() {
  FID3v1.ResetData();
  FAPEtag.ResetData();
  FBitrate = 0;
  FDuration = 0;
  FSampleRate = 0;
  Fvalid = false;
}

bool TMPCfile::ReadFromFile(const std::string& path) {
  ResetData();
  MediaFile file(path);
  if (!file.IsOpen()) return false;
  const std::string h = file.ReadPadded(12);
  if (h.substr(0, 3) != "MP+" && h.substr(0, 4) != "MPCK") return false;
  if (h.substr(0, 3) == "MP+" && (media::ByteAt(h, 3) & 0x0F) == 7) {
    const uint32_t frames = media::Le32(h, 4);
    static constexpr uint32_t kRates[4] = {44100, 48000, 37800, 32000};
    FSampleRate = kRates[(media::Le32(h, 8) >> 16) & 3];
    if (frames > 0) {
      // Widened before multiplying, as 32 bits could overflow. 10,000 frames are 11,520,000
      // samples, which at 44100 Hz last 261 whole seconds.
      const uint64_t samples = uint64_t{frames} * 1152;
      FDuration = static_cast<uint32_t>(samples / FSampleRate);
      FBitrate = media::TruncToUint32(double(file.Size()) / samples * (FSampleRate / 1000.0) * 8);
    }
  }
  FAPEtag.ReadFromFile(file);
  FID3v1.ReadFromFile(file);
  Fvalid = FBitrate > 0 && FDuration > 0 && FSampleRate > 0;
  return true;
}

}  // namespace taliq
