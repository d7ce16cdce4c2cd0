// Process-wide state of the skinned framework and its start-up and
// shut-down.
//
// StartFramework (called once the QApplication exists) makes the
// registries, links the compiled-in skins, and installs the hooks that the
// runtime below the user interface calls: the process object's screen size
// and the error box. StopFramework empties the registries and removes the
// hooks again. `FrameworkModule` does both for a scope.
//
// Threads: main thread only; the registries hold objects owned elsewhere.
#ifndef TALIQ_UI_FRAMEWORK_MODULE_H_
#define TALIQ_UI_FRAMEWORK_MODULE_H_

#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace taliq::ui {

class TTaliq2DControl;
class T2DLinkBase;

// Every hint passes through it; true at start.
inline bool HintsEnabled = true;

// The controls that ResetTimers walks: sprite animators (until they leave
// it) and input fields.
std::vector<TTaliq2DControl*>& AnimatorRegistry();

// Every live sidebar link, in order of construction.
std::vector<T2DLinkBase*>& LinkList();

// The timers of the input fields' animation queue.
std::vector<QTimer*>& TransformerTimers();

// The sidebar-highlight state shared by all windows: the tick count of the
// last highlight (0 at start) and the two image names being exchanged.
inline uint32_t LinkHighlightTime = 0;
inline QString LinkExchangeImage;
inline QString LinkExchangeHover;

// Shows an error to the user. By default (set by StartFramework) the text
// goes to the log and to the message-box service's error box over the
// application's main window (ApplicationMainForm, window_registry.h); a
// failure reported while a box is being built or shown gets no second box.
// Used by the sprite animator and the runtime.
inline std::function<void(const std::string& text)> ShowErrorBox;

// A plain platform message box (no skin), for failures of the framework
// itself. Tests replace it.
inline std::function<void(const QString& text)> ShowPlatformMessage;

// Opens a link of a caption (http, https or mailto) with the desktop's
// handler; false when refused or not started.
bool OpenURL(const QString& url);

// Milliseconds of a monotonic clock (32-bit, wraps): TickSource when it is
// set (tests), else the steady clock.
uint32_t TickCount();
inline std::function<uint32_t()> TickSource;

void StartFramework();
void StopFramework();

class FrameworkModule {
 public:
  FrameworkModule() { StartFramework(); }
  ~FrameworkModule() { StopFramework(); }
  FrameworkModule(const FrameworkModule&) = delete;
  FrameworkModule& operator=(const FrameworkModule&) = delete;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_MODULE_H_
