// A capture device read by libavdevice on a thread of its own, whose newest
// packet waits in a one-slot mailbox for the input's reader: a reader slower
// than the device sees only the newest frame or buffer (latest wins), and
// nothing queues up.
//
// Ownership: DeviceCapture owns the device's format context, its thread and
// the packet in the slot. Threads: Open, Start, WaitFirst, Take and the
// destructor are called by the input's reading thread; the capture thread
// runs `convert` and fills the slot.
#ifndef TALIQ_MEDIA_ENGINE_DEVICE_CAPTURE_H_
#define TALIQ_MEDIA_ENGINE_DEVICE_CAPTURE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "media/engine/ffmpeg.h"

namespace taliq::media::engine {

class DeviceCapture {
 public:
  // Turns one device packet into the packet to hand out (filled in `out`);
  // false drops it.
  using Convert = std::function<bool(AVPacket* in, AVPacket* out)>;

  DeviceCapture() = default;
  ~DeviceCapture();
  DeviceCapture(const DeviceCapture&) = delete;
  DeviceCapture& operator=(const DeviceCapture&) = delete;

  // Opens `device` with the libavdevice input `format`; 0 or FFmpeg's
  // negative code. `nonblocking` asks for reads that return at once when
  // nothing is there, for a device that may stop delivering (a camera), so
  // that it cannot hold the capture thread and the input's close.
  int Open(const std::string& format, const std::string& device, AVDictionary** options,
           bool nonblocking);
  AVFormatContext* context() const { return context_; }

  // Starts the capture thread.
  void Start(Convert convert);
  // Whether a first packet arrived within `wait`.
  bool WaitFirst(std::chrono::milliseconds wait);
  // Moves the newest packet not yet taken into `out`; false when none came
  // within `wait`.
  bool Take(AVPacket* out, std::chrono::milliseconds wait);

 private:
  void Run(Convert convert);
  static int Interrupted(void* self);

  AVFormatContext* context_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable arrived_;
  AVPacket* newest_ = nullptr;  // the slot; guarded by lock_
  bool any_ = false;            // a packet has arrived once; guarded by lock_
  bool ended_ = false;          // the device ended or failed; guarded by lock_
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_DEVICE_CAPTURE_H_
