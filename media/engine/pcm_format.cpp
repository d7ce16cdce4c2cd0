/*
 * Translates between PCM stream descriptions and FFmpeg's codec and sample formats, and merges
 * separate channel buffers into one. The functions share no state and can be called in any order.
 * The two directions are not exact inverses: 24-bit codecs can be described, but a 24-bit
 * description gets no codec.
 */
#include "media/engine/pcm_format.h"

#include <algorithm>

namespace taliq::media::engine {

// Picks codec and sample format in two separate steps, so one can be set while the other stays
// none; callers have to look at both. Signed, packed, little-endian 16-bit gives PCM_S16LE with
// S16, and the same without the packed flag gives PCM_S16LE_PLANAR with S16P.
PcmFormat PcmFormatFor(const PcmDescription& d) {
  const bool is_float = (d.flags & kPcmFloat) != 0;
  const bool big = (d.flags & kPcmBigEndian) != 0;
  const bool is_signed = (d.flags & kPcmSignedInteger) != 0;
  const bool packed = (d.flags & kPcmPacked) != 0;
  PcmFormat f;
  if (is_float) {
    if (d.bits_per_channel == 32) {
      f.codec_id = big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
    } else if (d.bits_per_channel == 64) {
      f.codec_id = big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
    }
  } else {
    switch (d.bits_per_channel) {
      case 8:
        f.codec_id = is_signed ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
        break;
      case 16:
        if (is_signed) {
          f.codec_id = big ? AV_CODEC_ID_PCM_S16BE
                           : packed ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S16LE_PLANAR;
        } else {
          f.codec_id = big ? AV_CODEC_ID_PCM_U16BE : packed ? AV_CODEC_ID_PCM_U16LE : AV_CODEC_ID_NONE;
        }
        break;
      case 32:
        if (is_signed) {
          f.codec_id = big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
        } else {
          f.codec_id = big ? AV_CODEC_ID_PCM_U32BE : packed ? AV_CODEC_ID_PCM_U32LE : AV_CODEC_ID_NONE;
        }
        break;
      // Other widths, 24 bits among them, keep the codec at none.
      default:
        break;
    }
  }
  if (is_float && (d.bits_per_channel == 32 || d.bits_per_channel == 64)) {
    f.sample_format = packed ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
  } else if (!is_float && d.bits_per_channel == 8) {
    f.sample_format = packed ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_U8P;
  } else if (!is_float && d.bits_per_channel == 16) {
    // Packed unsigned 16-bit samples have no sample format here, though they do get a codec above.
    f.sample_format = !packed ? AV_SAMPLE_FMT_S16P : is_signed ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_NONE;
  } else if (!is_float && d.bits_per_channel == 32) {
    f.sample_format = !packed ? AV_SAMPLE_FMT_S32P : is_signed ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_NONE;
  }
  return f;
}

std::optional<PcmDescription> DescribePcmCodec(AVCodecID id) {
  struct Row {
    AVCodecID id;
    uint32_t flags;
    uint32_t bits;
  };
  constexpr uint32_t kS = kPcmSignedInteger | kPcmPacked;
  constexpr uint32_t kU = kPcmPacked;
  constexpr uint32_t kF = kPcmFloat | kPcmPacked;
  static constexpr Row kRows[] = {
      {AV_CODEC_ID_PCM_S8, kS, 8},           {AV_CODEC_ID_PCM_U8, kU, 8},
      {AV_CODEC_ID_PCM_S16LE, kS, 16},       {AV_CODEC_ID_PCM_S16BE, kS | kPcmBigEndian, 16},
      {AV_CODEC_ID_PCM_U16LE, kU, 16},       {AV_CODEC_ID_PCM_U16BE, kU | kPcmBigEndian, 16},
      {AV_CODEC_ID_PCM_S24LE, kS, 24},       {AV_CODEC_ID_PCM_S24BE, kS | kPcmBigEndian, 24},
      {AV_CODEC_ID_PCM_S32LE, kS, 32},       {AV_CODEC_ID_PCM_S32BE, kS | kPcmBigEndian, 32},
      {AV_CODEC_ID_PCM_U32LE, kU, 32},       {AV_CODEC_ID_PCM_U32BE, kU | kPcmBigEndian, 32},
      {AV_CODEC_ID_PCM_F32LE, kF, 32},       {AV_CODEC_ID_PCM_F32BE, kF | kPcmBigEndian, 32},
      {AV_CODEC_ID_PCM_F64LE, kF, 64},       {AV_CODEC_ID_PCM_F64BE, kF | kPcmBigEndian, 64},
      {AV_CODEC_ID_PCM_S16LE_PLANAR, kPcmSignedInteger | kPcmNonInterleaved, 16},
  };
  // The codecs in the table are the ones recognised; an id without a row gives nothing, even if
  // FFmpeg counts it as PCM.
  for (const Row& row : kRows) {
    if (row.id == id) return PcmDescription{row.flags, row.bits};
  }
  return std::nullopt;
}

std::string InterleaveChannels(const std::vector<std::string_view>& channels,
                               size_t bytes_per_sample) {
  std::string out;
  // With a sample size of zero the loop below would append nothing and never end.
  if (bytes_per_sample == 0) return out;
  size_t total = 0;
  for (std::string_view c : channels) total += c.size();
  out.reserve(total);
  std::vector<size_t> at(channels.size(), 0);
  // Each pass takes one sample per channel, and a channel that has run out adds zero bytes. With 2
  // bytes per sample, "aabb" and "cc" become "aaccbb". While the output is shorter than the total,
  // some channel still has bytes, so each pass makes progress.
  while (out.size() < total) {
    for (size_t i = 0; i < channels.size(); ++i) {
      const size_t n = std::min(bytes_per_sample, channels[i].size() - at[i]);
      out.append(channels[i].substr(at[i], n));
      at[i] += n;
    }
  }
  return out;
}

}  // namespace taliq::media::engine
