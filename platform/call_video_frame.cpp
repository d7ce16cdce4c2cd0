/*
 * Holds two process-wide buffers, each behind its own mutex. The frame stream collects chunks
 * until its position reaches its size, and the taker then copies the bytes out and empties it. The
 * picture is replaced, copied or cleared as a whole, so a reader sees matching dimensions and
 * pixels.
 */
#include "platform/call_video_frame.h"

#include <algorithm>
#include <cstring>

namespace taliq::platform {

void TVideoFrameStream::SetSize(uint64_t size) {
  data_.resize(size, '\0');
  position_ = std::min(position_, size);
}

size_t TVideoFrameStream::Write(const void* bytes, size_t count) {
  if (count == 0) return 0;
  const uint64_t end = position_ + count;
  if (end > data_.size()) data_.resize(end, '\0');
  std::memcpy(data_.data() + position_, bytes, count);
  position_ = end;
  return count;
}

TVideoFrameStream& VideoFrameStream() {
  static TVideoFrameStream stream;
  return stream;
}

std::mutex& VideoFrameMutex() {
  static std::mutex mutex;
  return mutex;
}

bool TakeCompleteVideoFrame(std::string& frame) {
  std::lock_guard lock(VideoFrameMutex());
  TVideoFrameStream& stream = VideoFrameStream();
  // With size 100, chunks of 60 and 40 bytes leave the position at 60 (refused), then 100 (taken).
  if (stream.Size() == 0 || stream.Position() != stream.Size()) return false;
  frame = stream.Bytes();
  // Also clamps the position to 0, so the next frame cannot start at the old end.
  stream.SetSize(0);
  return true;
}

namespace {

std::mutex& PictureMutex() {
  static std::mutex mutex;
  return mutex;
}

CallVideoPicture& Picture() {
  static CallVideoPicture picture;
  return picture;
}

}  // namespace

void SetCallVideoPicture(const uint8_t* rgba, int32_t width, int32_t height) {
  std::lock_guard lock(PictureMutex());
  CallVideoPicture& picture = Picture();
  if (rgba == nullptr || width <= 0 || height <= 0) {
    picture = CallVideoPicture{};
    return;
  }
  picture.width = width;
  picture.height = height;
  // Widened before multiplying: 30000 × 20000 × 4 would overflow int32_t.
  picture.rgba.assign(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
}

void CopyCallVideoPicture(CallVideoPicture& out) {
  std::lock_guard lock(PictureMutex());
  const CallVideoPicture& picture = Picture();
  out.width = picture.width;
  out.height = picture.height;
  out.rgba.assign(picture.rgba.begin(), picture.rgba.end());
}

void ClearCallVideoPicture() {
  std::lock_guard lock(PictureMutex());
  Picture() = CallVideoPicture{};
}

}  // namespace taliq::platform
