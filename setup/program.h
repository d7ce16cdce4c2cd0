// The setup program's entry: the waits, the runtime start, the engine made
// suspended, the page list from the command line, the wizard window, the
// instance check, the user-interface loop and the exit sequence.
//
// SIGTERM and SIGINT close the wizard without its confirmation question, as
// a session shutdown would, and the normal exit sequence runs.
//
// Threads: main thread only.
#ifndef TALIQ_SETUP_PROGRAM_H_
#define TALIQ_SETUP_PROGRAM_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "setup/stop_signals.h"

namespace taliq::setup {

class TSetupForm;

// Exit codes. A run that succeeded or was cancelled ends orderly; a silent
// run whose check or run failed, and a start whose named catalogue is not a
// file, end with kExitRunFailed and one line on stderr naming the reason.
inline constexpr int kExitOrderly = 0;
inline constexpr int kExitRuntimeFailure = 1;
inline constexpr int kExitRunFailed = 1;

// The waits of the entry.
inline constexpr std::chrono::milliseconds kParameterWait{3000};
inline constexpr std::chrono::milliseconds kStartupUpdateWait{12000};

struct ProgramOptions {
  // Waits `duration` unless a stop signal arrives; the program's own
  // version sleeps in small steps. Tests shorten it.
  std::function<void(std::chrono::microseconds duration)> wait;
  // Called once the wizard exists, before the loop runs or the message that
  // another instance runs is shown (tests drive it).
  std::function<void(TSetupForm& form)> on_wizard;
};

// Runs the program with `parameters` (without the program path) inside an
// existing QApplication. Returns the exit code.
int RunSetupProgram(const std::vector<std::string>& parameters, const ProgramOptions& options = {});

// Asks the user-interface loop to end; before the loop runs, it then does
// not start. Main thread.
void EndProgram();

// Whether EndProgram was asked for (since the last RunSetupProgram began).
bool EndRequested();

// When the last RunSetupProgram left its start wait (when it began, if it
// had no wait); the benchmark of the start measures the first paint from
// here.
std::chrono::steady_clock::time_point StartWaitEnded();

// The stop signals (stop_signals.h): installed by the program's main, any
// later signal ends the waits, and once the loop runs it closes the wizard
// without a question.

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_PROGRAM_H_
