// CallVideoJpeg: turns the call-video picture (packed RGBA of any size) into the 128 × 128 JPEG
// that a call sends, scaled with swscale and coded with FFmpeg's MJPEG encoder.
//
// Ownership: holds one hold on the FFmpeg libraries (LoadLibs) for its life, and its scaler,
// encoder, frame and packet. Threads: one thread at a time (the webcam converter's thread in a
// call); the libraries stay loaded for every other user.
#ifndef TALIQ_MEDIA_STREAMING_CALL_VIDEO_JPEG_H_
#define TALIQ_MEDIA_STREAMING_CALL_VIDEO_JPEG_H_

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace taliq::media {

inline constexpr int32_t kCallVideoSide = 128;

class CallVideoJpeg {
 public:
  // Loads the FFmpeg libraries (media::engine::LibraryError propagates).
  CallVideoJpeg();
  ~CallVideoJpeg();
  CallVideoJpeg(const CallVideoJpeg&) = delete;
  CallVideoJpeg& operator=(const CallVideoJpeg&) = delete;

  // The JPEG of `rgba` (width × height packed pixels) scaled to 128 × 128; empty for an empty
  // picture or when FFmpeg refuses.
  std::string Encode(const uint8_t* rgba, int32_t width, int32_t height);

 private:
  bool OpenEncoder();

  SwsContext* scaler_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> planes_;
  int64_t pts_ = 0;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_CALL_VIDEO_JPEG_H_
