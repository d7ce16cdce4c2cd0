// SessionBusWarmUp: connects to the desktop session's message bus on a thread
// of its own. The first window that shows asks Qt's accessibility bridge for
// that bus, and without a running bus Qt launches a helper program to look
// for one; the main thread would wait for it in the middle of showing the
// window. Qt keeps the bus connection, reached or not, for the process, so
// the window's later ask returns at once (or waits only for what is left).
//
// The helper is launched by forking the whole process, whose threads then
// wait for the fork and fault once on every page they write that it shared:
// a start that shows its window at once makes this object as early as it
// can, while the process is still small; one that waits first makes it when
// its wait begins. Only the first object of the process looks the bus up;
// later ones do nothing. The constructor first claims Qt's main thread for
// the calling thread, as Qt takes the first thread that uses it for the
// application's main thread.
//
// Ownership: the owner's scope holds the thread; the destructor waits for it.
// Threads: made and destroyed on the program's main thread, before the
// application object exists (or while it does); no other thread may have
// used Qt before.
#ifndef TALIQ_SETUP_SESSION_BUS_WARM_UP_H_
#define TALIQ_SETUP_SESSION_BUS_WARM_UP_H_

#include <thread>

namespace taliq::setup {

class SessionBusWarmUp {
 public:
  // Starts the thread, unless an earlier object of the process did.
  SessionBusWarmUp();
  // Waits for the thread, if this object started one.
  ~SessionBusWarmUp();
  SessionBusWarmUp(const SessionBusWarmUp&) = delete;
  SessionBusWarmUp& operator=(const SessionBusWarmUp&) = delete;

 private:
  std::thread thread_;
};

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_SESSION_BUS_WARM_UP_H_
