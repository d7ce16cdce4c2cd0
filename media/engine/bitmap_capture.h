// The "bmpcap" input: each read copies an application bitmap (handle kind
// kBitmap) into a raw RGBA video packet stamped with the wall clock.
//
// The frame size is fixed at open; a bitmap its owner resizes later is
// copied padded or cut to that size, under the bitmap's lock, and never read
// past its current size. Frame rate 30000/1001, stream time base 1/1000000.
//
// Threads: the reading thread; the owner may resize or write the bitmap
// concurrently under the bitmap's Lock().
#ifndef TALIQ_MEDIA_ENGINE_BITMAP_CAPTURE_H_
#define TALIQ_MEDIA_ENGINE_BITMAP_CAPTURE_H_

#include "media/engine/av_bitmap.h"
#include "media/engine/own_input.h"

namespace taliq::media::engine {

// Sets the raw RGBA video parameters of an own capture stream.
void SetRawVideoStream(AVStream* stream, AVPixelFormat format, int width, int height,
                       AVRational frame_rate);

class BitmapCaptureInput : public OwnInput {
 public:
  int ReadHeader(AVFormatContext* context, std::string_view name) override;
  int ReadPacket(AVFormatContext* context, AVPacket* packet) override;
  void ReadClose(AVFormatContext*) override {}

 private:
  Bitmap* bitmap_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_BITMAP_CAPTURE_H_
