// The RGBA picture of each encoded video stream, through which the
// application sees, and may change, every frame before it is encoded.
#include "media/engine/avlib.h"
#include "media/engine/converter.h"

namespace taliq::media::engine {

bool TAVConverter::PrepareVideoBuffer(OutputStream& ost) {
  ReleaseVideoBuffer(ost);
  const AVCodecContext* enc = ost.enc_ctx;
  const int w = enc->width;
  const int h = enc->height;
  if (w <= 0 || h <= 0 || enc->pix_fmt == AV_PIX_FMT_NONE) return false;
  ost.sws_ctx = av.sws_getContext(w, h, enc->pix_fmt, w, h, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr,
                                  nullptr, nullptr);
  ost.sws_ctx_chg = av.sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, enc->pix_fmt, SWS_BICUBIC,
                                      nullptr, nullptr, nullptr);
  av.av_pix_fmt_get_chroma_sub_sample(enc->pix_fmt, &ost.h_sub, &ost.v_sub);
  ost.frame_rgb = av.av_frame_alloc();
  const int size = av.av_image_get_buffer_size(AV_PIX_FMT_RGBA, w, h, 1);
  ost.rgb_buf = size > 0 ? static_cast<uint8_t*>(av.av_malloc(static_cast<size_t>(size))) : nullptr;
  if (ost.sws_ctx == nullptr || ost.sws_ctx_chg == nullptr || ost.frame_rgb == nullptr ||
      ost.rgb_buf == nullptr) {
    ReleaseVideoBuffer(ost);
    return false;
  }
  av.av_image_fill_arrays(ost.frame_rgb->data, ost.frame_rgb->linesize, ost.rgb_buf,
                          AV_PIX_FMT_RGBA, w, h, 1);
  ost.frame_rgb->width = w;
  ost.frame_rgb->height = h;
  ost.frame_rgb->format = AV_PIX_FMT_RGBA;
  ost.bitmap = std::make_unique<TAVBitmap>(ost.rgb_buf, w, h);
  return true;
}

void TAVConverter::VideoBufferRoundTrip(OutputStream& ost, AVFrame* frame, double time_stamp) {
  if (!OnVideoBuffer || ost.sws_ctx == nullptr || frame == nullptr) return;
  const int h = ost.enc_ctx->height;
  av.sws_scale(ost.sws_ctx, frame->data, frame->linesize, 0, h, ost.frame_rgb->data,
               ost.frame_rgb->linesize);
  DoVideoBuffer(ost, time_stamp);
  // A counted frame may share its pictures with the decoder's references; a
  // frame without counted buffers is its owner's own memory.
  if (buffer_modified_ &&
      (frame->buf[0] == nullptr || av.av_frame_make_writable(frame) >= 0)) {
    av.sws_scale(ost.sws_ctx_chg, ost.frame_rgb->data, ost.frame_rgb->linesize, 0, h, frame->data,
                 frame->linesize);
  }
}

}  // namespace taliq::media::engine
