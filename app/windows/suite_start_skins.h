// The skins a suite application paints in its first window, decoded ahead
// of need while the runtime starts.
//
// Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SUITE_START_SKINS_H_
#define TALIQ_APP_WINDOWS_SUITE_START_SKINS_H_

#include "ui/framework/skin_images.h"

namespace taliq::windows {

// Starts decoding, on threads of the returned prefetch, the skins the
// windows made at start use before the first window is painted. Their
// LoadSkin calls then find them decoded (or wait for the one still being
// decoded). Call it once, before the runtime starts, so that the decoding
// overlaps it, and keep the prefetch until the run ends: its end stops and
// joins the threads. With `files_later` (the contacts application, which
// makes its file windows on their first use) the skins that only those
// windows and the signed-in contacts window paint are left out. From here
// on, every skin the program decodes is kept decoded in the application's
// cache folder, and the next start maps it from there.
[[nodiscard]] ui::SkinPrefetch PrefetchSuiteStartSkins(bool files_later);

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SUITE_START_SKINS_H_
