#include "setup/session_bus_warm_up.h"

#include <QDBusConnection>
#include <QThread>

namespace taliq::setup {

SessionBusWarmUp::SessionBusWarmUp() {
  // Qt takes the first thread that uses it for the application's main thread; this one claims
  // it before the look-up's thread does.
  QThread::currentThread();
  thread_ = std::thread([] { QDBusConnection::sessionBus(); });
}

SessionBusWarmUp::~SessionBusWarmUp() { thread_.join(); }

}  // namespace taliq::setup
