// The formats an output stream's encoder is offered through the format
// filters of its graph: "|"-joined FFmpeg names, or "" when there is no
// choice to make.
//
// Threads: the conversion thread, on its own tables; libraries loaded.
#ifndef TALIQ_MEDIA_ENGINE_CONVERTER_FORMATS_H_
#define TALIQ_MEDIA_ENGINE_CONVERTER_FORMATS_H_

#include <string>

#include "media/engine/converter_tables.h"
#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

// The encoder context's pixel format (or the closest its encoder takes);
// else the encoder's list, replaced for MJPEG and LJPEG by the JPEG lists:
// with the limited-range formats when the encoder's standard compliance is
// below normal, else the full-range formats (and LJPEG's RGB) only, the
// ones the encoders accept at that compliance. First applies an encoder
// option "strict" to the encoder context.
std::string choose_pix_fmts(OutputStream& ost);
// `target` when the encoder takes it (or lists nothing), else FFmpeg's best
// choice among the encoder's formats.
AVPixelFormat choose_pixel_fmt(const AVStream* st, const AVCodecContext* enc_ctx,
                               AVPixelFormat target, const AVCodec* codec);
std::string choose_sample_fmts(const OutputStream& ost);
std::string choose_sample_rates(const OutputStream& ost);
// The channel mask of a layout in native order; 0 for any other.
uint64_t LayoutMask(const AVChannelLayout& layout);
// Layouts as "0x" and the hexadecimal channel mask.
std::string choose_channel_layouts(const OutputStream& ost);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CONVERTER_FORMATS_H_
