// SessionBusWarmUp: connects to the desktop session's message bus on a thread
// of its own. The first window that shows asks Qt's accessibility bridge for
// that bus, and without a running bus Qt launches a helper program to look
// for one; the main thread would wait for it in the middle of showing the
// window. Qt keeps the bus connection, reached or not, for the process, so
// the window's later ask returns at once (or waits only for what is left).
//
// Ownership: the owner's scope holds the thread; the destructor waits for it.
// Threads: made and destroyed on the main thread, after the application
// object exists and before it is destroyed.
#ifndef TALIQ_SETUP_SESSION_BUS_WARM_UP_H_
#define TALIQ_SETUP_SESSION_BUS_WARM_UP_H_

#include <thread>

namespace taliq::setup {

class SessionBusWarmUp {
 public:
  // Starts the thread.
  SessionBusWarmUp();
  // Waits for the thread.
  ~SessionBusWarmUp();
  SessionBusWarmUp(const SessionBusWarmUp&) = delete;
  SessionBusWarmUp& operator=(const SessionBusWarmUp&) = delete;

 private:
  std::thread thread_;
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_SESSION_BUS_WARM_UP_H_
