/*
 * Turns a camera setting, or the lack of one, into the format and device held in the process's
 * capture settings. ChooseCamera copies those settings, changes the camera fields alone and writes
 * the copy back on every path. The FFmpeg libraries are loaded just for the device listing, not
 * for parsing.
 */
#include "media/engine/default_camera.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "media/engine/avlib.h"
#include "media/engine/capture_settings.h"

namespace taliq::media::engine {

std::optional<CameraInputName> ParseCameraInput(std::string_view setting) {
  const size_t colon = setting.find(':');
  // In "lavfi:testsrc=size=320x240:rate=15" the first colon is at 5, so the later one stays in the
  // input. "v4l2:" has its colon at 4 and size 5, so 4 + 1 == 5 refuses it.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == setting.size()) {
    return std::nullopt;
  }
  const std::string_view format = setting.substr(0, colon);
  // Taking unsigned char keeps the argument of isalnum non-negative, as it requires.
  const bool plain = std::all_of(format.begin(), format.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_';
  });
  if (!plain) return std::nullopt;
  return CameraInputName{std::string(format), std::string(setting.substr(colon + 1))};
}

std::string FirstV4l2Device() {
  try {
    LoadLibs();
  } catch (const LibraryError&) {
    return {};
  }
  std::string first;
  if (const AVInputFormat* v4l2 = av.av_find_input_format("video4linux2")) {
    AVDeviceInfoList* list = nullptr;
    if (av.avdevice_list_input_sources(v4l2, nullptr, nullptr, &list) > 0 && list != nullptr &&
        list->nb_devices > 0 && list->devices[0] != nullptr &&
        list->devices[0]->device_name != nullptr) {
      // The name is copied into the string before the list that owns it is freed.
      first = list->devices[0]->device_name;
    }
    av.avdevice_free_list_devices(&list);
  }
  UnloadLibs();
  return first;
}

CameraChoice ChooseCamera(std::string_view setting, std::string (*list_v4l2)()) {
  CaptureSettings settings = GetCaptureSettings();
  CameraChoice choice;
  if (!setting.empty()) {
    const std::optional<CameraInputName> named = ParseCameraInput(setting);
    if (!named) {
      choice.problem = "the camera setting \"" + std::string(setting) +
                       "\" is not FORMAT:INPUT (for example lavfi:testsrc)";
      // The cleared device is still stored below, so a refused setting also drops an earlier
      // choice.
      settings.camera_device.clear();
    } else {
      settings.camera_format = named->format;
      settings.camera_device = named->input;
      choice.present = true;
    }
  } else {
    settings.camera_format = "v4l2";
    settings.camera_device = list_v4l2 != nullptr ? list_v4l2() : FirstV4l2Device();
    choice.present = !settings.camera_device.empty();
    if (!choice.present) choice.problem = "no camera is listed and no camera setting names one";
  }
  SetCaptureSettings(std::move(settings));
  return choice;
}

}  // namespace taliq::media::engine
