// The skins a suite application paints in its first window, decoded ahead
// of need while the runtime starts.
//
// Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SUITE_START_SKINS_H_
#define TALIQ_APP_WINDOWS_SUITE_START_SKINS_H_

namespace taliq::windows {

// Starts decoding, on two threads of the skin cache, the skins the windows
// made at start use before the first window is painted. Their LoadSkin calls
// then find them decoded (or wait for the one still being decoded). Call it
// once, before the runtime starts, so that the decoding overlaps it.
void PrefetchSuiteStartSkins();

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SUITE_START_SKINS_H_
