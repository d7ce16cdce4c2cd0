// The call-video frame buffer that the media manager's RTP receiver fills
// and the call view empties: one growable memory stream and the mutex that
// guards it. Plain C++ so that the media code never links Qt.
//
// Protocol: the receiver, holding VideoFrameMutex(), sets the size and the
// position at a frame start and writes the frame's chunks at the position;
// the view, holding the same mutex, takes the bytes once the size is above 0
// and the position equals the size, then sets the size to 0
// (TakeCompleteVideoFrame does exactly that).
//
// Ownership: both objects live for the whole process. Threads: any thread,
// but only while holding VideoFrameMutex().
#ifndef TALIQ_PLATFORM_CALL_VIDEO_FRAME_H_
#define TALIQ_PLATFORM_CALL_VIDEO_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace taliq::platform {

// A memory stream in the manner of the runtime's streams: a byte buffer with
// a size and a read/write position. Not synchronised by itself.
class TVideoFrameStream {
 public:
  // Resizes the buffer; new bytes are zero. The position is clamped to the
  // new size.
  void SetSize(uint64_t size);
  uint64_t Size() const { return data_.size(); }

  // Any value is accepted; a write beyond the end grows the buffer.
  void SetPosition(uint64_t position) { position_ = position; }
  uint64_t Position() const { return position_; }

  // Writes `count` bytes at the position, growing the buffer as needed
  // (gaps are zero), and moves the position past them. Returns `count`.
  size_t Write(const void* bytes, size_t count);

  const std::string& Bytes() const { return data_; }

 private:
  std::string data_;
  uint64_t position_ = 0;
};

// The process-wide frame buffer and its mutex.
TVideoFrameStream& VideoFrameStream();
std::mutex& VideoFrameMutex();

// Takes the mutex; when a whole frame is buffered (size above 0 and position
// equal to the size) moves its bytes into `frame`, sets the size to 0 and
// answers true. Otherwise leaves both untouched and answers false.
bool TakeCompleteVideoFrame(std::string& frame);

// The picture this device sends in a call: packed RGBA rows (4 bytes a pixel) of the latest
// camera frame. The media manager writes it for each frame the camera gives and encodes it for
// the other side; the call view may show it as the own picture. It has its own lock, so it is
// never held together with VideoFrameMutex().
struct CallVideoPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;  // width × height × 4 bytes; empty: no picture

  bool empty() const { return width <= 0 || height <= 0 || rgba.empty(); }
};

// Replaces the picture with `width` × `height` packed RGBA pixels from `rgba`; a size of 0
// empties it. Any thread.
void SetCallVideoPicture(const uint8_t* rgba, int32_t width, int32_t height);
// Copies the picture into `out` (reusing its memory). Any thread.
void CopyCallVideoPicture(CallVideoPicture& out);
// Empties the picture. Any thread.
void ClearCallVideoPicture();

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_CALL_VIDEO_FRAME_H_
