#include "media/engine/capture_settings.h"

#include <sys/stat.h>

#include <mutex>
#include <utility>

namespace taliq::media::engine {
namespace {

std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}

CaptureSettings& Settings() {
  static CaptureSettings settings;
  return settings;
}

}  // namespace

CaptureSettings GetCaptureSettings() {
  std::lock_guard lock(SettingsLock());
  return Settings();
}

void SetCaptureSettings(CaptureSettings settings) {
  std::lock_guard lock(SettingsLock());
  Settings() = std::move(settings);
}

bool CameraConfigured(const CaptureSettings& settings) {
  if (settings.camera_device.empty()) return false;
  if (settings.camera_format != "v4l2") return true;
  struct stat info {};
  return ::stat(settings.camera_device.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace taliq::media::engine
