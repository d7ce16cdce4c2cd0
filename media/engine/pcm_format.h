// The PCM format table of the microphone input: a device's stream
// description (format flags and bits per channel) to FFmpeg's codec and
// sample format, and the interleaving of channel buffers.
//
// Threads: pure functions.
#ifndef TALIQ_MEDIA_ENGINE_PCM_FORMAT_H_
#define TALIQ_MEDIA_ENGINE_PCM_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

// Format flags of a stream description.
inline constexpr uint32_t kPcmFloat = 0x1;
inline constexpr uint32_t kPcmBigEndian = 0x2;
inline constexpr uint32_t kPcmSignedInteger = 0x4;
inline constexpr uint32_t kPcmPacked = 0x8;
inline constexpr uint32_t kPcmNonInterleaved = 0x20;

struct PcmDescription {
  uint32_t flags = 0;
  uint32_t bits_per_channel = 0;
};

struct PcmFormat {
  AVCodecID codec_id = AV_CODEC_ID_NONE;  // none: unsupported
  AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE;
};

// The codec and sample format for a linear-PCM description.
PcmFormat PcmFormatFor(const PcmDescription& description);

// The description of the PCM codec a device delivers (packed and interleaved
// unless the codec says planar); nothing for a codec that is not PCM.
std::optional<PcmDescription> DescribePcmCodec(AVCodecID codec_id);

// Interleaves channel buffers: `bytes_per_sample` bytes from each buffer
// that still has bytes, in turn, until all are used. A buffer's tail
// shorter than a sample is taken as it is.
std::string InterleaveChannels(const std::vector<std::string_view>& channels,
                               size_t bytes_per_sample);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_PCM_FORMAT_H_
