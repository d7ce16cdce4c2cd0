/*
 * Turns SIGTERM and SIGINT into a flag that can be polled and a byte in a pipe that wakes an event
 * loop.
 */
#include "setup/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace taliq::setup {
namespace {

std::atomic<bool> g_stop_signalled{false};
int g_signal_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  g_stop_signalled.store(true);
  if (g_signal_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  }
}

}  // namespace

void InstallStopSignals() {
  // Made before the handlers, which write to it. Being non-blocking, a full pipe cannot hang the
  // handler; if creation fails, the flag alone still works.
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool StopSignalled() { return g_stop_signalled.load(); }

int StopSignalReadFd() { return g_signal_pipe[0]; }

}  // namespace taliq::setup
