// The demo's hands and camera for a machine without a display: with
// TALIQ_SETUP_GRABS set to a folder, a picture of every page the wizard
// shows is saved there ("01_WelcomeFrame.png", ...); with
// TALIQ_SETUP_AUTOPILOT=1 the wizard walks itself through an installation
// or an uninstall (forward when allowed, the licence accepted, the
// uninstall box ticked once the catalogue check is over, Finish on the last
// page); with TALIQ_SETUP_AUTOPILOT=close it does the same but, on the
// install page, closes the window and leaves the close question open, as a
// user who walked away would; with TALIQ_SETUP_AUTOPILOT=watch it drives
// nothing. The autopilot also writes to stderr how long after the start wait
// the window was first painted ("autopilot: first paint 0.123 s after the
// start wait"), and in every mode each message box that comes on screen
// ("autopilot: a message box is open: TEXT"). Neither is set in normal use.
//
// Threads: main thread only.
#ifndef TALIQ_SETUP_DEMO_AUTOPILOT_H_
#define TALIQ_SETUP_DEMO_AUTOPILOT_H_

namespace taliq::setup {

class TSetupForm;

// Attaches the grabs and the autopilot that the environment asks for to
// `form`; nothing when neither is asked for.
void AttachDemoAutopilot(TSetupForm& form);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_DEMO_AUTOPILOT_H_
