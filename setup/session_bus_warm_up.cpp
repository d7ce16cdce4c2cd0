#include "setup/session_bus_warm_up.h"

#include <QDBusConnection>
#include <QThread>
#include <utility>

namespace taliq::setup {

SessionBusWarmUp::SessionBusWarmUp() {
  static bool started = false;
  if (std::exchange(started, true)) return;
  // Qt takes the first thread that uses it for the application's main thread; this one claims
  // it before the look-up's thread does.
  QThread::currentThread();
  thread_ = std::thread([] { QDBusConnection::sessionBus(); });
}

SessionBusWarmUp::~SessionBusWarmUp() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace taliq::setup
