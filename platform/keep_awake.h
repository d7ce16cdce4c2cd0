// Keeps the display awake while media plays: the player calls
// KeepUserActive() every 30 s during playback. This platform has no such
// call; the hook lets a program install one (empty: nothing happens).
//
// Threads: install the hook before players exist; called on the main thread.
#ifndef TALIQ_PLATFORM_KEEP_AWAKE_H_
#define TALIQ_PLATFORM_KEEP_AWAKE_H_

#include <functional>

namespace taliq::platform {

inline std::function<void()> KeepUserActiveHook;

inline void KeepUserActive() {
  if (KeepUserActiveHook) KeepUserActiveHook();
}

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_KEEP_AWAKE_H_
