// The suite's desktop applications as one entry: the file application (id 5)
// runs through RunSuiteApplication; its program's main only makes the
// QApplication and calls it.
//
// The run: sets the current and target application ids, clears leftover
// decrypted copies, starts the runtime with the same service registration
// as the setup program (setup/runtime_start.h), makes the message-box
// window, the account window, the Actions window and both file windows,
// runs the shared content's Init and SetupUID, hands the shared content the
// account window's ShowLogin and ChangeFrame and chains the window into the
// store's account events, shows the file window at the home folder (with
// the account window over it while signed out) and runs the loop. SIGTERM and SIGINT end the loop once the program's main
// has installed the stop signals (setup/stop_signals.h). At exit it detaches the
// shared content from the services, stops them, runs Done, frees the
// windows and removes the decrypted copies.
//
// Threads: main thread only, inside an existing QApplication.
#ifndef TALIQ_APP_WINDOWS_SUITE_APPLICATION_H_
#define TALIQ_APP_WINDOWS_SUITE_APPLICATION_H_

#include <cstdint>
#include <functional>

namespace taliq::windows {

class TFilesForm;
class TUIDForm;

inline constexpr int kSuiteExitOrderly = 0;
inline constexpr int kSuiteExitRuntimeFailure = 1;
inline constexpr int kSuiteExitUnknownApplication = 2;

struct SuiteOptions {
  // Called once the file window shows (tests and the benchmark watch it).
  std::function<void(TFilesForm& window)> on_shown;
  // Called once, after the first listing has ended and the window has been
  // painted with it.
  std::function<void(TFilesForm& window)> on_listed;
  // Called once the account window has been set up (and shown when signed
  // out).
  std::function<void(TUIDForm& window)> on_account;
};

// When the environment names a PNG file in TALIQ_FILES_GRAB, the program
// writes the file window's picture there once its first listing is painted
// and prints "taliq-files: listed N items in PATH" (the demo and the tests
// check a real start by it). Likewise TALIQ_ACCOUNT_GRAB receives the
// account window's picture when it opens at the start (signed out), and the
// program prints "taliq-files: account window on FRAME".

// Runs the application `id`; only the file application (5) exists here.
// Returns the exit code.
int RunSuiteApplication(uint8_t id, const SuiteOptions& options = {});

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SUITE_APPLICATION_H_
