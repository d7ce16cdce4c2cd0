// The "gdi" input: the screen, or an application's capture region (handle
// kind kCaptureRegion; 0 names the whole screen), grabbed into raw RGBA video
// packets at each read, stamped with the wall clock. Frame rate 25, stream
// time base 1/1000000.
//
// Grabbing goes through a ScreenGrabber: by default X11 through libavdevice's
// x11grab on $DISPLAY; the user interface may install its own. A region is
// asked for its position at every read and followed; its size stays as
// opened. A grab that gives no image repeats the previous picture.
//
// Threads: the reading thread; a region's questions are asked there.
#ifndef TALIQ_MEDIA_ENGINE_SCREEN_CAPTURE_H_
#define TALIQ_MEDIA_ENGINE_SCREEN_CAPTURE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/engine/own_input.h"

namespace taliq::media::engine {

// An area of the screen the application offers for capture, in pixels from
// the screen's top-left corner.
class CaptureRegion {
 public:
  virtual ~CaptureRegion() = default;
  virtual int32_t Width() = 0;
  virtual int32_t Height() = 0;
  virtual int32_t Left() = 0;
  virtual int32_t Top() = 0;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The screen's size; false when there is no screen.
  virtual bool ScreenSize(int* width, int* height) = 0;
  // The area's pixels, packed RGBA, into `rgba` (width × height × 4 bytes);
  // false when no image came (`rgba` is then unchanged).
  virtual bool Grab(int left, int top, int width, int height, uint8_t* rgba) = 0;
};

using ScreenGrabberFactory = std::function<std::unique_ptr<ScreenGrabber>()>;

// Installs the factory each "gdi" input takes its grabber from; an empty one
// restores the X11 grabber. Any thread.
void SetScreenGrabberFactory(ScreenGrabberFactory factory);

// The X11 grabber over libavdevice's x11grab on `display` (":0").
std::unique_ptr<ScreenGrabber> MakeX11Grabber(std::string display);

class ScreenCaptureInput : public OwnInput {
 public:
  int ReadHeader(AVFormatContext* context, std::string_view name) override;
  int ReadPacket(AVFormatContext* context, AVPacket* packet) override;
  void ReadClose(AVFormatContext*) override { grabber_.reset(); }

 private:
  std::unique_ptr<ScreenGrabber> grabber_;
  CaptureRegion* region_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int left_ = 0;
  int top_ = 0;
  std::vector<uint8_t> picture_;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_SCREEN_CAPTURE_H_
