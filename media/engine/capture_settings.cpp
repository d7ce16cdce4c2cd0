/*
 * Keeps one settings object for the whole process behind one mutex; both are built on first use,
 * and readers get a copy that later changes don't touch.
 */
#include "media/engine/capture_settings.h"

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

}  // namespace taliq::media::engine
