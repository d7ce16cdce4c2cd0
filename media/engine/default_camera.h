// Which camera the camera input ("qtcap") opens: the one a deployment names,
// or else the platform's default camera.
//
// A deployment names a camera with the setting text "FORMAT:INPUT": an FFmpeg
// capture input format and the text it opens, for example
// "lavfi:testsrc=size=320x240:rate=15" (FFmpeg's test source, used by the tests
// and the demo) or "v4l2:/dev/video2". Without such a text the default camera
// is the first capture device that libavdevice's v4l2 input lists.
//
// Threads: any thread. ChooseCamera replaces the process's capture settings
// (capture_settings.h); an input opened later takes them.
#ifndef TALIQ_MEDIA_ENGINE_DEFAULT_CAMERA_H_
#define TALIQ_MEDIA_ENGINE_DEFAULT_CAMERA_H_

#include <optional>
#include <string>
#include <string_view>

namespace taliq::media::engine {

struct CameraInputName {
  std::string format;  // an FFmpeg input format name: letters, digits, "_"
  std::string input;   // what that format opens; not empty
};

// Splits "FORMAT:INPUT" at its first ":"; nothing when the text has no ":",
// either side is empty or the format holds another character.
std::optional<CameraInputName> ParseCameraInput(std::string_view setting);

// The device name of the first capture device libavdevice's v4l2 input lists
// ("/dev/video0" and the like); empty when it lists none or the FFmpeg
// libraries cannot be loaded. Opens nothing but the listing's own queries.
std::string FirstV4l2Device();

struct CameraChoice {
  bool present = false;
  // Why a named camera was refused, in words; empty otherwise.
  std::string problem;
};

// Sets the capture settings' camera to the one `setting` names or, when it is
// empty, to the first listed v4l2 device (`list_v4l2` stands in for
// FirstV4l2Device when given). A setting that does not parse chooses no
// camera and says why; so does an empty setting when no device is listed.
// The microphone and the waits of the settings stay as they are.
CameraChoice ChooseCamera(std::string_view setting,
                          std::string (*list_v4l2)() = nullptr);

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_DEFAULT_CAMERA_H_
