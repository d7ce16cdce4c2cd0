/*
 * Writes pictures at unchanged size into RGBA rows, by copying or through swscale. Paint keeps one
 * scaler context while format and size stay the same, and sets the colour details again when a
 * picture's differ from the remembered ones. Reset forgets these along with the context, so a new
 * context gets them afresh. Converts probes with a context of its own and leaves that state alone.
 */
#include "media/engine/player_paint.h"

#include <cstring>

#include "media/engine/avlib.h"

namespace taliq::media::engine {

PicturePainter::~PicturePainter() { Reset(); }

void PicturePainter::Reset() {
  if (scaler_) av.sws_freeContext(scaler_);
  scaler_ = nullptr;
  format_ = AV_PIX_FMT_NONE;
  width_ = height_ = 0;
  colorspace_ = range_ = -1;
}

bool PicturePainter::Converts(AVPixelFormat format, int32_t width, int32_t height) const {
  if (format == AV_PIX_FMT_RGBA) return true;
  SwsContext* probe = av.sws_getContext(width, height, format, width, height, AV_PIX_FMT_RGBA,
                                        flags_, nullptr, nullptr, nullptr);
  if (!probe) return false;
  av.sws_freeContext(probe);
  return true;
}

bool PicturePainter::Paint(const AVFrame& picture, int32_t width, int32_t rows, uint8_t* pixels,
                           int32_t pitch) {
  if (width <= 0 || rows <= 0) return true;
  const auto format = static_cast<AVPixelFormat>(picture.format);
  if (format == AV_PIX_FMT_RGBA) {
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    // A single copy works when neither side pads its rows: a width of 640 needs 2560 bytes on
    // both. Otherwise the row loop steps by each side's own stride.
    if (picture.linesize[0] == pitch && row_bytes == static_cast<size_t>(pitch)) {
      std::memcpy(pixels, picture.data[0], row_bytes * static_cast<size_t>(rows));
    } else {
      for (int32_t row = 0; row < rows; ++row)
        std::memcpy(pixels + static_cast<ptrdiff_t>(row) * pitch,
                    picture.data[0] + static_cast<ptrdiff_t>(row) * picture.linesize[0], row_bytes);
    }
    return true;
  }
  // A failed creation leaves the format at NONE after Reset, so the next call tries again instead
  // of using a null context.
  if (format != format_ || width != width_ || rows != height_) {
    Reset();
    scaler_ = av.sws_getContext(width, rows, format, width, rows, AV_PIX_FMT_RGBA, flags_, nullptr,
                                nullptr, nullptr);
    if (!scaler_) return false;
    format_ = format;
    width_ = width;
    height_ = rows;
  }
  const AVPixFmtDescriptor* descriptor = av.av_pix_fmt_desc_get(format);
  const bool yuv = descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);
  if (yuv && (picture.colorspace != colorspace_ || picture.color_range != range_)) {
    // The picture's matrix (unknown ones fall back to swscale's default)
    // and, when it says so, its range; the output is RGB, so only the
    // input side matters.
    int* inverse = nullptr;
    int* table = nullptr;
    int source_full = 0, destination_full = 0, brightness = 0, contrast = 0, saturation = 0;
    av.sws_getColorspaceDetails(scaler_, &inverse, &source_full, &table, &destination_full,
                                &brightness, &contrast, &saturation);
    const int* matrix = av.sws_getCoefficients(picture.colorspace);
    if (picture.color_range != AVCOL_RANGE_UNSPECIFIED)
      source_full = picture.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    av.sws_setColorspaceDetails(scaler_, matrix, source_full, matrix, destination_full, brightness,
                                contrast, saturation);
    colorspace_ = picture.colorspace;
    range_ = picture.color_range;
  }
  uint8_t* destination[4] = {pixels, nullptr, nullptr, nullptr};
  const int strides[4] = {pitch, 0, 0, 0};
  // sws_scale returns the number of rows it wrote, or a negative error.
  return av.sws_scale(scaler_, picture.data, picture.linesize, 0, rows, destination, strides) > 0;
}

}  // namespace taliq::media::engine
