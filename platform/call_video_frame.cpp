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
  if (stream.Size() == 0 || stream.Position() != stream.Size()) return false;
  frame = stream.Bytes();
  stream.SetSize(0);
  return true;
}

}  // namespace taliq::platform
