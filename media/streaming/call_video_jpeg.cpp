/*
 * Scales an RGBA picture to a fixed square and codes it as one JPEG string. The encoder is opened
 * at the first Encode and kept with its frame for later pictures, while the scaler follows the
 * source size. Pixels go from the caller's buffer through swscale into planes_, which frame_
 * points at, and from there to the encoder.
 */
#include "media/streaming/call_video_jpeg.h"

#include "media/engine/avlib.h"

namespace taliq::media {

using engine::av;

namespace {

constexpr AVPixelFormat kJpegPixels = AV_PIX_FMT_YUVJ420P;
// Fixed quantiser: a 128 × 128 picture stays a few kilobytes and keeps its colours.
constexpr int kQuality = 4;

}  // namespace

CallVideoJpeg::CallVideoJpeg() { engine::LoadLibs(); }

// The libraries are released last, because the freeing calls above go through them.
CallVideoJpeg::~CallVideoJpeg() {
  if (packet_ != nullptr) av.av_packet_free(&packet_);
  if (frame_ != nullptr) av.av_frame_free(&frame_);
  if (encoder_ != nullptr) av.avcodec_free_context(&encoder_);
  if (scaler_ != nullptr) av.sws_freeContext(scaler_);
  engine::UnloadLibs();
}

bool CallVideoJpeg::OpenEncoder() {
  if (encoder_ != nullptr) return true;
  const AVCodec* codec = av.avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return false;
  AVCodecContext* context = av.avcodec_alloc_context3(codec);
  if (context == nullptr) return false;
  context->width = kCallVideoSide;
  context->height = kCallVideoSide;
  context->pix_fmt = kJpegPixels;
  context->time_base = AVRational{1, 15};
  context->flags |= AV_CODEC_FLAG_QSCALE;
  // The quantiser applies only with the QSCALE flag set above, and is given in lambda units.
  context->global_quality = FF_QP2LAMBDA * kQuality;
  if (av.avcodec_open2(context, codec, nullptr) < 0) {
    av.avcodec_free_context(&context);
    return false;
  }
  frame_ = av.av_frame_alloc();
  packet_ = av.av_packet_alloc();
  const int size = av.av_image_get_buffer_size(kJpegPixels, kCallVideoSide, kCallVideoSide, 1);
  if (frame_ == nullptr || packet_ == nullptr || size <= 0) {
    av.avcodec_free_context(&context);
    return false;
  }
  // 4:2:0 at 128 × 128 takes 16384 + 4096 + 4096 = 24576 bytes. frame_ keeps pointers into this
  // vector, so it must not be resized afterwards.
  planes_.assign(static_cast<size_t>(size), 0);
  av.av_image_fill_arrays(frame_->data, frame_->linesize, planes_.data(), kJpegPixels,
                          kCallVideoSide, kCallVideoSide, 1);
  frame_->width = kCallVideoSide;
  frame_->height = kCallVideoSide;
  frame_->format = kJpegPixels;
  // Set last: a non-null encoder_ tells later calls that the frame and its planes are ready too.
  encoder_ = context;
  return true;
}

std::string CallVideoJpeg::Encode(const uint8_t* rgba, int32_t width, int32_t height) {
  if (rgba == nullptr || width <= 0 || height <= 0 || !OpenEncoder()) return {};
  // Returns the same scaler while the size is unchanged, otherwise frees it and makes another, so
  // the old pointer must be overwritten.
  scaler_ = av.sws_getCachedContext(scaler_, width, height, AV_PIX_FMT_RGBA, kCallVideoSide,
                                    kCallVideoSide, kJpegPixels, SWS_BICUBIC, nullptr, nullptr,
                                    nullptr);
  if (scaler_ == nullptr) return {};
  const uint8_t* source[4] = {rgba, nullptr, nullptr, nullptr};
  // Rows are packed without padding: a width of 640 gives 2560 bytes per row.
  const int source_stride[4] = {width * 4, 0, 0, 0};
  av.sws_scale(scaler_, source, source_stride, 0, height, frame_->data, frame_->linesize);
  frame_->pts = pts_++;
  if (av.avcodec_send_frame(encoder_, frame_) < 0) return {};
  std::string jpeg;
  while (av.avcodec_receive_packet(encoder_, packet_) == 0) {
    jpeg.append(reinterpret_cast<const char*>(packet_->data), static_cast<size_t>(packet_->size));
    av.av_packet_unref(packet_);
  }
  return jpeg;
}

}  // namespace taliq::media
