// The suite's desktop applications as one entry: the contacts application
// (id 2) and the file application (id 5) run through RunSuiteApplication;
// each program's main only makes the QApplication and calls it. The two
// differ only in the id and the main window.
//
// The run: sets the current and target application ids, clears leftover
// decrypted copies, registers the media manager's factory and starts the
// runtime with the same service registration as the setup program
// (setup/runtime_start.h), makes the message-box
// window, the account window, the Actions window, both file windows, the
// contacts window, the call window and the settings window, runs the shared
// content's Init (on the main window) and SetupUID, hands the shared content
// the account window's ShowLogin and ChangeFrame, the call window's hooks
// and the session hooks that show the own name and status (a profile row
// from another device) in the contacts window, chains the account window into the store's account events, shows
// the main window (the file window lists the home folder) with the account
// window over it while signed out, and runs the loop. SIGTERM and SIGINT end
// the loop once the program's main has installed the stop signals
// (setup/stop_signals.h). At exit it detaches the shared content from the
// services, stops them, runs Done, frees the windows and removes the
// decrypted copies.
//
// Threads: main thread only, inside an existing QApplication.
#ifndef TALIQ_APP_WINDOWS_SUITE_APPLICATION_H_
#define TALIQ_APP_WINDOWS_SUITE_APPLICATION_H_

#include <cstdint>
#include <functional>

namespace taliq {
class tuid;
}  // namespace taliq

namespace taliq::windows {

class TConnectForm;
class TFilesForm;
class TUIDForm;

inline constexpr int kSuiteExitOrderly = 0;
inline constexpr int kSuiteExitRuntimeFailure = 1;
inline constexpr int kSuiteExitUnknownApplication = 2;

struct SuiteOptions {
  // Called once the file window shows, in the file application (tests and
  // the benchmark watch it).
  std::function<void(TFilesForm& window)> on_shown;
  // Called once the contacts window shows, in the contacts application.
  std::function<void(TConnectForm& window)> on_contacts_shown;
  // Called once, after the first listing has ended and the window has been
  // painted with it.
  std::function<void(TFilesForm& window)> on_listed;
  // Called once the account window has been set up (and shown when signed
  // out).
  std::function<void(TUIDForm& window)> on_account;
};

// When the environment names a PNG file in TALIQ_FILES_GRAB, the file
// application writes the file window's picture there once its first listing
// is painted and prints "taliq-files: listed N items in PATH" (the demo and
// the tests check a real start by it). Likewise TALIQ_ACCOUNT_GRAB receives
// the account window's picture when it opens at the start (signed out): once
// the window is painted the program prints "taliq-files: account window on
// FRAME" (or "taliq-contacts: ..."), then writes the picture and prints
// "taliq-files: account window picture saved" (or "... not saved").

// The overlay's supernode and bind address can be named before the first
// start, when there are no settings yet to write them into: when set,
// TALIQ_OVERLAY_BOOTSTRAP ("a.b.c.d:port") is written to the setting
// "overlay_bootstrap" (the supernode a node with no known supernode links
// to) and TALIQ_OVERLAY_BIND_ADDRESS ("a.b.c.d") to "overlay_bind_address"
// (the address the node binds and announces). Both stay in the settings for
// later starts. A value of another form is refused with a message on
// standard error and changes nothing.
inline constexpr const char* kSupernodeVariable = "TALIQ_OVERLAY_BOOTSTRAP";
inline constexpr const char* kBindAddressVariable = "TALIQ_OVERLAY_BIND_ADDRESS";
// Calls likewise: TALIQ_RTP_RELAY_ADDRESS ("a.b.c.d" or "a.b.c.d:port") is
// written to "rtp_relay_address" (the call relay), and TALIQ_CAMERA_INPUT
// ("FORMAT:INPUT", an FFmpeg capture input such as
// "lavfi:testsrc=size=320x240:rate=15") to "camera_input" (the camera used
// instead of the platform's default one).
inline constexpr const char* kRtpRelayVariable = "TALIQ_RTP_RELAY_ADDRESS";
inline constexpr const char* kCameraVariable = "TALIQ_CAMERA_INPUT";

// Writes the variables above into `store`'s settings; `program` starts its
// messages. RunSuiteApplication calls it once the runtime has started,
// before anything goes online.
void ApplyNetworkEnvironment(tuid& store, const char* program);

// Runs the application `id`: 2 (contacts) or 5 (files); any other id
// returns kSuiteExitUnknownApplication at once. Returns the exit code.
int RunSuiteApplication(uint8_t id, const SuiteOptions& options = {});

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SUITE_APPLICATION_H_
