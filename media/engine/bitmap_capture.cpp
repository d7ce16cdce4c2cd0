/*
 * Feeds an application bitmap to FFmpeg as a live stream of raw RGBA frames. ReadHeader resolves
 * the name to a bitmap and notes its size; ReadPacket then sizes each packet from those two
 * numbers, so it needs a successful ReadHeader first. Both hold the bitmap's lock just while they
 * touch its size or pixels.
 */
#include "media/engine/bitmap_capture.h"

#include <mutex>

#include "media/engine/avlib.h"
#include "media/engine/handle_registry.h"

namespace taliq::media::engine {

void SetRawVideoStream(AVStream* stream, AVPixelFormat format, int width, int height,
                       AVRational frame_rate) {
  // Microsecond units match av_gettime, whose value ReadPacket stores as the pts without
  // conversion.
  stream->time_base = AVRational{1, 1000000};
  stream->pts_wrap_bits = 64;
  stream->avg_frame_rate = frame_rate;
  stream->r_frame_rate = frame_rate;
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_RAWVIDEO;
  par->format = format;
  par->bits_per_coded_sample = 32;
  par->codec_tag = 0;
  par->width = width;
  par->height = height;
}

int BitmapCaptureInput::ReadHeader(AVFormatContext* context, std::string_view name) {
  const std::optional<int32_t> handle = ParseHandle(name);
  if (!handle) return -1;
  bitmap_ = HandleRegistry::Find<Bitmap>(HandleKind::kBitmap, *handle);
  if (bitmap_ == nullptr) return -1;
  AVStream* stream = av.avformat_new_stream(context, nullptr);
  if (stream == nullptr) return AVERROR(ENOMEM);
  {
    std::lock_guard lock(bitmap_->Lock());
    width_ = bitmap_->Width();
    height_ = bitmap_->Height();
  }
  // The frame rate named "ntsc".
  SetRawVideoStream(stream, AV_PIX_FMT_RGBA, width_, height_, AVRational{30000, 1001});
  return 0;
}

int BitmapCaptureInput::ReadPacket(AVFormatContext*, AVPacket* packet) {
  // Widening the width first keeps the product in 64 bits: 30000 by 20000 gives 2400000000 bytes,
  // which exceeds INT32_MAX and ends in EIO.
  const int64_t size = int64_t{width_} * height_ * 4;
  if (size > INT32_MAX || av.av_new_packet(packet, static_cast<int>(size)) < 0) {
    return AVERROR(EIO);
  }
  {
    std::lock_guard lock(bitmap_->Lock());
    CopyBmpToFrame(packet->data, width_, height_, *bitmap_);
  }
  packet->pts = av.av_gettime();
  packet->stream_index = 0;
  return packet->size;
}

}  // namespace taliq::media::engine
