/*
 * Gives the contacts window base its defaulted constructor and destructor.
 */
#include "app/fileops/contacts_window_base.h"

namespace taliq::fileops {

TConnectWindowBase::TConnectWindowBase() = default;

TConnectWindowBase::~TConnectWindowBase() = default;

}  // namespace taliq::fileops
