// The camera and microphone inputs over libavdevice, behind the names
// "qtcap" and "qtaudiocap".
//
// "qtcap" names "index,width,height" (three decimal numbers; any other
// number of parts means camera 0 at 320 × 240; a part that is not a number
// fails the open with -1). Frames are scaled to width × height, ARGB, frame
// rate 25. "qtaudiocap" names the microphone's index (0, the configured
// source); its packets are the device's PCM as the format table maps it.
// Both deliver the newest frame or buffer at each read, stamped with the
// wall clock; waits are bounded (capture_settings.h).
//
// Threads: the reading thread, and one capture thread per open input.
#ifndef TALIQ_MEDIA_ENGINE_DEVICE_INPUTS_H_
#define TALIQ_MEDIA_ENGINE_DEVICE_INPUTS_H_

#include <memory>
#include <optional>

#include "media/engine/capture_settings.h"
#include "media/engine/device_capture.h"
#include "media/engine/own_input.h"

namespace taliq::media::engine {

struct CameraParameters {
  int index = 0;
  int width = 320;
  int height = 240;
};

// The camera name's parameters; nothing when one of three parts is not a
// decimal number.
std::optional<CameraParameters> ParseParameters(std::string_view text);

class CameraInput : public OwnInput {
 public:
  int ReadHeader(AVFormatContext* context, std::string_view name) override;
  int ReadPacket(AVFormatContext* context, AVPacket* packet) override;
  void ReadClose(AVFormatContext*) override;

 private:
  bool Convert(AVPacket* in, AVPacket* out);

  CaptureSettings settings_;
  CameraParameters parameters_;
  std::unique_ptr<DeviceCapture> device_;
  AVCodecContext* decoder_ = nullptr;  // used by the capture thread only
  AVFrame* frame_ = nullptr;
  SwsContext* scaler_ = nullptr;
};

class MicrophoneInput : public OwnInput {
 public:
  int ReadHeader(AVFormatContext* context, std::string_view name) override;
  int ReadPacket(AVFormatContext* context, AVPacket* packet) override;
  void ReadClose(AVFormatContext*) override { device_.reset(); }

 private:
  CaptureSettings settings_;
  std::unique_ptr<DeviceCapture> device_;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_DEVICE_INPUTS_H_
