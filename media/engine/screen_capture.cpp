/*
 * Delivers pictures of the screen, or of a registered capture region, as a raw RGBA video stream.
 * ReadHeader turns the name into a handle, obtains a grabber and fixes the picture size;
 * ReadPacket then grabs into picture_ and copies it into a packet. Grabbers come from the
 * installed factory or, by default, from an x11grab input whose frames are converted to RGBA.
 * ReadPacket uses grabber_ unchecked, so ReadHeader must have succeeded first.
 */
#include "media/engine/screen_capture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "media/engine/avlib.h"
#include "media/engine/bitmap_capture.h"
#include "media/engine/handle_registry.h"

namespace taliq::media::engine {
namespace {

// A function-local static is built on first use, so a factory can be installed even during static
// initialisation.
std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

ScreenGrabberFactory& Factory() {
  static ScreenGrabberFactory factory;
  return factory;
}

std::unique_ptr<ScreenGrabber> MakeGrabber() {
  ScreenGrabberFactory factory;
  {
    // Copies the factory under the lock but calls it after release, so a factory may itself call
    // SetScreenGrabberFactory without deadlock.
    std::lock_guard lock(FactoryLock());
    factory = Factory();
  }
  if (factory) return factory();
  const char* display = std::getenv("DISPLAY");
  return MakeX11Grabber(display != nullptr ? display : ":0");
}

// Grabs through x11grab, keeping one input open on the current area and
// reopening it when the area moves.
class X11Grabber : public ScreenGrabber {
 public:
  explicit X11Grabber(std::string display) : display_(std::move(display)) {}
  ~X11Grabber() override {
    Close();
    av.sws_freeContext(scaler_);
    av.av_packet_free(&packet_);
  }

  bool ScreenSize(int* width, int* height) override {
    // Zero width requests no size or offset, so the input reports its own dimensions. Closing it
    // afterwards makes the next Grab open its own area.
    if (!Reopen(0, 0, 0, 0)) return false;
    *width = context_->streams[0]->codecpar->width;
    *height = context_->streams[0]->codecpar->height;
    Close();
    return true;
  }

  bool Grab(int left, int top, int width, int height, uint8_t* rgba) override {
    if (width <= 0 || height <= 0) return false;
    if (context_ == nullptr || left != left_ || top != top_ || width != width_ ||
        height != height_) {
      if (!Reopen(left, top, width, height)) return false;
    }
    if (packet_ == nullptr) packet_ = av.av_packet_alloc();
    if (packet_ == nullptr || av.av_read_frame(context_, packet_) < 0) return false;
    const AVCodecParameters* par = context_->streams[0]->codecpar;
    const auto format = static_cast<AVPixelFormat>(par->format);
    bool done = false;
    if (par->width == width && par->height == height) {
      uint8_t* source[4] = {};
      int source_lines[4] = {};
      // Alignment 1 means packed rows: 100x50 at 4 bytes per pixel needs 20000 bytes, and a
      // shorter packet is not read.
      if (av.av_image_fill_arrays(source, source_lines, packet_->data, format, width, height, 1) <=
          packet_->size) {
        // Source and target sizes match, so this only converts the pixel format; the context is
        // reused while the parameters stay the same.
        scaler_ = av.sws_getCachedContext(scaler_, width, height, format, width, height,
                                          AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* target[4] = {rgba};
        const int target_lines[4] = {width * 4};
        done = scaler_ != nullptr &&
               av.sws_scale(scaler_, source, source_lines, 0, height, target, target_lines) == height;
      }
    }
    av.av_packet_unref(packet_);
    return done;
  }

 private:
  bool Reopen(int left, int top, int width, int height) {
    Close();
    const AVInputFormat* x11grab = av.av_find_input_format("x11grab");
    if (x11grab == nullptr) return false;
    AVDictionary* options = nullptr;
    av.av_dict_set(&options, "draw_mouse", "0", 0);
    // Frames are taken when the reader asks; x11grab paces reads by this rate.
    av.av_dict_set(&options, "framerate", "1000", 0);
    std::string url = display_;
    // Left 100 and top 50 on ":0" give ":0+100,50".
    if (width > 0) {
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      av.av_dict_set(&options, "video_size", size.c_str(), 0);
      url += "+" + std::to_string(left) + "," + std::to_string(top);
    }
    const int result = av.avformat_open_input(&context_, url.c_str(), x11grab, &options);
    av.av_dict_free(&options);
    // A failed open leaves context_ null, so result must be tested before nb_streams.
    if (result < 0 || context_->nb_streams == 0) {
      Close();
      return false;
    }
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    return true;
  }

  void Close() {
    if (context_ != nullptr) av.avformat_close_input(&context_);
  }

  const std::string display_;
  AVFormatContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

}  // namespace

// An empty factory brings back the X11 default.
void SetScreenGrabberFactory(ScreenGrabberFactory factory) {
  std::lock_guard lock(FactoryLock());
  Factory() = std::move(factory);
}

std::unique_ptr<ScreenGrabber> MakeX11Grabber(std::string display) {
  return std::make_unique<X11Grabber>(std::move(display));
}

int ScreenCaptureInput::ReadHeader(AVFormatContext* context, std::string_view name) {
  const std::optional<int32_t> handle = ParseHandle(name);
  if (!handle) return -1;
  grabber_ = MakeGrabber();
  // Handle 0 means the whole screen; others must name a registered capture region.
  if (*handle == 0) {
    if (!grabber_ || !grabber_->ScreenSize(&width_, &height_)) return -1;
  } else {
    region_ = HandleRegistry::Find<CaptureRegion>(HandleKind::kCaptureRegion, *handle);
    if (region_ == nullptr || !grabber_) return -1;
    width_ = region_->Width();
    height_ = region_->Height();
    left_ = region_->Left();
    top_ = region_->Top();
  }
  // Widened to 64 bits before multiplying: 30000x20000 needs 2400000000 bytes, beyond the int that
  // av_new_packet takes.
  if (width_ <= 0 || height_ <= 0 || int64_t{width_} * height_ * 4 > INT32_MAX) return -1;
  AVStream* stream = av.avformat_new_stream(context, nullptr);
  if (stream == nullptr) return AVERROR(ENOMEM);
  // The frame rate named "pal".
  SetRawVideoStream(stream, AV_PIX_FMT_RGBA, width_, height_, AVRational{25, 1});
  picture_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
  return 0;
}

int ScreenCaptureInput::ReadPacket(AVFormatContext*, AVPacket* packet) {
  if (av.av_new_packet(packet, static_cast<int>(picture_.size())) < 0) return AVERROR(EIO);
  // The region's position is followed for each packet, but its size stays as ReadHeader found it,
  // matching the stream and picture_.
  if (region_ != nullptr) {
    left_ = region_->Left();
    top_ = region_->Top();
  }
  // picture_ outlives the call, so a grab that writes nothing repeats the previous picture, or the
  // initial zeros.
  grabber_->Grab(left_, top_, width_, height_, picture_.data());
  std::memcpy(packet->data, picture_.data(), picture_.size());
  // Stamped with wall-clock microseconds, not a frame count.
  packet->pts = av.av_gettime();
  packet->stream_index = 0;
  return packet->size;
}

}  // namespace taliq::media::engine
