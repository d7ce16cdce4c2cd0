// SIGTERM and SIGINT for the suite's Qt programs (the setup program and the
// applications): the handler only notes the signal and writes one byte into
// a pipe, whose reading end the program watches from its loop.
//
// Threads: install from the main thread before the loop; StopSignalled is
// safe from any thread and from the handler's point of view async-safe.
#ifndef TALIQ_SETUP_STOP_SIGNALS_H_
#define TALIQ_SETUP_STOP_SIGNALS_H_

namespace taliq::setup {

// Installs the SIGTERM and SIGINT handlers (once; later calls keep the pipe).
void InstallStopSignals();

// Whether a stop signal has arrived. Any thread.
bool StopSignalled();

// The reading end of the signal pipe (non-blocking), or -1 when the handlers
// are not installed. A program drains it when it becomes readable.
int StopSignalReadFd();

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_STOP_SIGNALS_H_
