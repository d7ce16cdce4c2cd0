// Whether the see-through pixels of the suite's windows (rounded corners,
// drawn shadows) show what lies behind them. On an X display without a
// compositing manager they show black, so windows there cut their shape
// to their opaque pixels instead.
//
// Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_COMPOSITING_H_
#define TALIQ_UI_FRAMEWORK_COMPOSITING_H_

#include <QRegion>
#include <functional>

class QWidget;

namespace taliq::ui {

// True unless the display is an X server whose screen has no compositing
// manager. Asks the hook when one is set (tests), else the display.
bool CompositingActive();
std::function<bool()>& CompositingHook();

// The pixels of `window` (rendered with its children) whose alpha is at
// least one half.
QRegion OpaqueRegion(QWidget* window);

// Without compositing, cuts `window` to OpaqueRegion; with it, leaves (or
// makes) the window uncut.
void FitShapeToPicture(QWidget* window);

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_COMPOSITING_H_
