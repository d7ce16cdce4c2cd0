// The node's online and offline transitions on the main thread, and the announcement of the
// signed-in account's own status and profile files.
#include <algorithm>
#include <filesystem>

#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "overlay/commands.h"
#include "overlay/node.h"

namespace taliq::overlay {

void tzelk::DoOnDisconnect() {
  if (fconnected) {
    fconnected = false;
    fconnecting = false;
    if (fOnDisconnect) fOnDisconnect(this);
  } else if (fconnecting) {
    fconnecting = false;
  }
}

void tzelk::RefreshOwnStatus() {
  tuid* uid = store();
  if (!uid || !uid->fauth()) return;
}

void tzelk::DoOnConnect() {
  if (!fconnecting || fconnected) return;
  fconnected = true;
  fconnecting = false;
  RefreshOwnStatus();
  if (fOnConnect) fOnConnect(this);
}

}  // namespace taliq::overlay
