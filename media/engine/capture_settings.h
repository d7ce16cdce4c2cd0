// Where the capture inputs take their devices from and how long they wait.
//
// The camera ("qtcap") reads a libavdevice input: by default v4l2 on
// /dev/video0 (camera index N > 0 names /dev/videoN); default_camera.h sets
// the platform's default camera or the one a deployment names. The microphone
// ("qtaudiocap") reads PulseAudio's default source, or ALSA's default device
// when PulseAudio is absent. Tests name a substitute input (for example
// FFmpeg's lavfi test source) and shorter waits.
//
// Threads: any thread; an input copies the settings when it opens.
#ifndef TALIQ_MEDIA_ENGINE_CAPTURE_SETTINGS_H_
#define TALIQ_MEDIA_ENGINE_CAPTURE_SETTINGS_H_

#include <chrono>
#include <string>

namespace taliq::media::engine {

struct CaptureSettings {
  std::string camera_format = "v4l2";
  std::string camera_device = "/dev/video0";
  std::string microphone_format = "pulse";
  std::string microphone_source = "default";
  // Used when the microphone format cannot be opened.
  std::string microphone_fallback_format = "alsa";
  std::string microphone_fallback_source = "default";
  // An open waits this long for the first frame or buffer, a read for the
  // next; then the open fails with -1, the read with EIO.
  std::chrono::milliseconds open_wait{5000};
  std::chrono::milliseconds read_wait{2000};
};

CaptureSettings GetCaptureSettings();
void SetCaptureSettings(CaptureSettings settings);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_CAPTURE_SETTINGS_H_
