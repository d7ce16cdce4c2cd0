// Reading the desktop's font configuration (fontconfig's files and its font
// cache) ahead, on a thread of its own. Qt's font database takes fontconfig's
// current configuration on its first look-up when one is loaded, and loads
// its own otherwise, so a program that starts the load before its
// application object has it read while that object connects to the display;
// its text warm-up waits for the load before its first look-up.
//
// Threads: StartFontConfigLoad on the main thread, before any thread that
// reads FontConfigLoad starts (which orders the two).
#ifndef TALIQ_UI_FRAMEWORK_FONT_CONFIG_LOAD_H_
#define TALIQ_UI_FRAMEWORK_FONT_CONFIG_LOAD_H_

#include <future>

namespace taliq::ui {

// Starts the load; the first call of the process starts it, later calls do
// nothing. May come before the application object exists.
void StartFontConfigLoad();

// The load StartFontConfigLoad started; not valid when it was never called.
std::shared_future<void> FontConfigLoad();

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_FONT_CONFIG_LOAD_H_
