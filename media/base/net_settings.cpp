/*
 * Keeps one process-wide settings value behind one mutex. Both are function-local statics built on
 * first use, so a call during another file's static initialisation finds them ready.
 */
#include "media/base/net_settings.h"

#include <mutex>

namespace taliq::media {
namespace {

std::mutex& settingsLock() {
  static std::mutex lock;
  return lock;
}

unaNetSettings& settingsValue() {
  static unaNetSettings value;
  return value;
}

}  // namespace

unaNetSettings netSettings() {
  std::lock_guard<std::mutex> guard(settingsLock());
  return settingsValue();
}

void setNetSettings(const unaNetSettings& settings) {
  std::lock_guard<std::mutex> guard(settingsLock());
  settingsValue() = settings;
}

}  // namespace taliq::media
