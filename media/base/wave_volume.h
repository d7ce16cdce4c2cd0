// The logarithmic volume scale of the wave pipes' meters.
//
// Levels are peak amplitudes, ordinarily 0..32767; 0xFFFFFFFF stands for an absent level.
// No state: any thread may call them.
#ifndef TALIQ_MEDIA_BASE_WAVE_VOLUME_H_
#define TALIQ_MEDIA_BASE_WAVE_VOLUME_H_

#include <cstdint>

namespace taliq::media {

inline constexpr uint32_t kNoVolumeLevel = 0xFFFFFFFFu;

// 100 × log10(level / 32) to the nearest integer (ties to even): 0 for levels below 32 and
// for kNoVolumeLevel, 300 for 32768 and above (overload), so 0..301.
uint32_t waveGetLogVolume(uint32_t level);
// waveGetLogVolume(level) / 3, truncated: 0..100.
uint32_t waveGetLogVolume100(uint32_t level);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_WAVE_VOLUME_H_
