// The media manager in a suite application: its factory in the process object's slot (with
// the interface sound player and the settings it reads), and the overlay's and the user
// interface's hooks that reach it while it lives.
//
// Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_MEDIA_WIRING_H_
#define TALIQ_APP_WINDOWS_MEDIA_WIRING_H_

namespace taliq {
class tprocess;
}

namespace taliq::windows {

// Registers the media manager's factory; call before the process object's start-up.
void RegisterMediaManager(tprocess& process);
// Fills the session dispatcher's media hooks (when there is a dispatcher) and the user
// interface's sound-card question with calls on the process's media manager.
void WireMediaManager(tprocess& process);
// Whether the process's media manager has a camera (the one the setting "camera_input" names,
// else the platform's default); false without a manager.
bool WebcamAvailable(tprocess& process);

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_MEDIA_WIRING_H_
