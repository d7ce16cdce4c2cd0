// The last step of showing a picture: writing it into a mapped RGBA bitmap in
// one pass. A picture that is RGBA already is copied; any other is converted
// by swscale straight into the bitmap's rows, so no RGBA copy of the picture
// is made on the way. The conversion follows the picture's own colour
// matrix and range, as FFmpeg's scale filter does.
//
// Ownership: the painter owns its scaler context; pictures and bitmap pixels
// stay the caller's.
// Threads: one thread at a time (the player paints on its main thread).
#ifndef TALIQ_MEDIA_ENGINE_PLAYER_PAINT_H_
#define TALIQ_MEDIA_ENGINE_PLAYER_PAINT_H_

#include <cstdint>

#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

class PicturePainter {
 public:
  // `sws_flags`: the scaler flags of conversions (the video chain's).
  explicit PicturePainter(int sws_flags) : flags_(sws_flags) {}
  ~PicturePainter();
  PicturePainter(const PicturePainter&) = delete;
  PicturePainter& operator=(const PicturePainter&) = delete;

  // Writes the top-left `width` × `rows` pixels of `picture` as RGBA into
  // `pixels`, whose rows are `pitch` bytes apart. False (nothing written)
  // when the picture's format cannot be converted.
  bool Paint(const AVFrame& picture, int32_t width, int32_t rows, uint8_t* pixels, int32_t pitch);

  // Whether Paint converts pictures of `format`, `width` × `height`. Any
  // thread: it reads only the flags.
  bool Converts(AVPixelFormat format, int32_t width, int32_t height) const;

  // Frees the scaler context (the next conversion makes a new one).
  void Reset();

 private:
  int flags_;
  SwsContext* scaler_ = nullptr;
  // What the context was made for, and the colour details last set on it.
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int32_t width_ = 0, height_ = 0;
  int colorspace_ = -1, range_ = -1;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_PLAYER_PAINT_H_
