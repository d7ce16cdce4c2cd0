#include "media/base/wave_volume.h"

#include <cmath>

namespace taliq::media {

uint32_t waveGetLogVolume(uint32_t level) {
  if (level == kNoVolumeLevel) return 0;
  if (level >= 32768) return 300;
  if (level < 32) return 0;
  const long double exact = 100.0L * std::log10(static_cast<long double>(level) / 32.0L);
  // Round half to even whatever rounding mode the caller's thread has set.
  const long double below = std::floor(exact);
  const long double fraction = exact - below;
  long double rounded = below;
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(below, 2.0L) != 0)) rounded += 1;
  return static_cast<uint32_t>(rounded);
}

uint32_t waveGetLogVolume100(uint32_t level) { return waveGetLogVolume(level) / 3; }

}  // namespace taliq::media
