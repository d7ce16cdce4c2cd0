/*
 * Reads a capture device on its own thread and keeps just the newest converted packet for a
 * consumer. Open comes first, then Start; Run fills newest_ under lock_, while WaitFirst and Take
 * sleep on arrived_ until a packet or the end of reading wakes them.
 */
#include "media/engine/device_capture.h"

#include <utility>

#include "media/engine/avlib.h"

namespace taliq::media::engine {

DeviceCapture::~DeviceCapture() {
  // Must precede the join: the flag ends Run's loop and, through Interrupted, a blocked read. The
  // context is closed after that, when no thread reads it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (context_ != nullptr) av.avformat_close_input(&context_);
  av.av_packet_free(&newest_);
}

int DeviceCapture::Interrupted(void* self) {
  return static_cast<DeviceCapture*>(self)->stop_.load() ? 1 : 0;
}

int DeviceCapture::Open(const std::string& format, const std::string& device,
                        AVDictionary** options, bool nonblocking) {
  const AVInputFormat* input = av.av_find_input_format(format.c_str());
  if (input == nullptr) return AVERROR_DEMUXER_NOT_FOUND;
  context_ = av.avformat_alloc_context();
  if (context_ == nullptr) return AVERROR(ENOMEM);
  // The interrupt callback ends what waits inside the library when the input
  // closes.
  if (nonblocking) context_->flags |= AVFMT_FLAG_NONBLOCK;
  context_->interrupt_callback = AVIOInterruptCB{&Interrupted, this};
  // On failure the library frees the context and nulls context_, so the destructor finds nothing
  // to close.
  const int result = av.avformat_open_input(&context_, device.c_str(), input, options);
  if (result >= 0 && context_->nb_streams == 0) {
    av.avformat_close_input(&context_);
    return AVERROR_STREAM_NOT_FOUND;
  }
  return result;
}

void DeviceCapture::Start(Convert convert) {
  thread_ = std::thread([this, convert = std::move(convert)] { Run(convert); });
}

void DeviceCapture::Run(Convert convert) {
  AVPacket* in = av.av_packet_alloc();
  while (in != nullptr && !stop_) {
    const int result = av.av_read_frame(context_, in);
    if (result == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (result < 0) break;
    AVPacket* out = av.av_packet_alloc();
    if (out != nullptr && convert(in, out)) {
      std::lock_guard lock(lock_);
      av.av_packet_free(&newest_);  // the frame nobody took is dropped
      // The exchange leaves out null, so the free below releases a packet only when convert
      // refused it.
      newest_ = std::exchange(out, nullptr);
      any_ = true;
      arrived_.notify_all();
    }
    av.av_packet_free(&out);
    av.av_packet_unref(in);
  }
  av.av_packet_free(&in);
  std::lock_guard lock(lock_);
  // Reached after a read error as well as a stop, so waiters need not sleep out their full time.
  ended_ = true;
  arrived_.notify_all();
}

bool DeviceCapture::WaitFirst(std::chrono::milliseconds wait) {
  std::unique_lock lock(lock_);
  // any_ stays true after Take empties newest_, so this still succeeds once the first packet is
  // gone.
  return arrived_.wait_for(lock, wait, [&] { return any_ || ended_; }) && any_;
}

bool DeviceCapture::Take(AVPacket* out, std::chrono::milliseconds wait) {
  std::unique_lock lock(lock_);
  // A packet still held when reading ends is handed out; later calls then return false at once.
  if (!arrived_.wait_for(lock, wait, [&] { return newest_ != nullptr || ended_; }) ||
      newest_ == nullptr) {
    return false;
  }
  av.av_packet_move_ref(out, newest_);
  av.av_packet_free(&newest_);
  return true;
}

}  // namespace taliq::media::engine
