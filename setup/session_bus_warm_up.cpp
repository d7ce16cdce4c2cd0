#include "setup/session_bus_warm_up.h"

#include <QDBusConnection>

namespace taliq::setup {

SessionBusWarmUp::SessionBusWarmUp() : thread_([] { QDBusConnection::sessionBus(); }) {}

SessionBusWarmUp::~SessionBusWarmUp() { thread_.join(); }

}  // namespace taliq::setup
