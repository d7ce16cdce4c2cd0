// The seam between the identity store and the overlay, made when the node attaches to the
// store: the store's SendToSupernodes hook sends through the overlay's SendPort (with no link
// given, so to every established link), and the session registry adopts the store's own
// session and reads the signed-in PIN from the store.
//
// Own-device texts leave sealed (overlay/seal.h): every CMD_SYNC row text and every
// CMD_CLIENT_SYNC text addressed to the account's own PIN has its text (after the PIN and ";")
// replaced by its sealed form, so the supernodes carry texts they can neither read nor forge.
// A signed-in store whose key is unknown sends no such text at all; while nobody is signed in
// there is no account to protect (and the store sends no rows), so texts pass unchanged. A
// text that is sealed already passes unchanged.
//
// Threads: attach and detach on the main thread. The hook may be called from any thread. The
// port, the registry and the store must outlive the attachment; DetachIdentityStore undoes it
// before any of them goes.
#ifndef TALIQ_OVERLAY_IDENTITY_LINK_H_
#define TALIQ_OVERLAY_IDENTITY_LINK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "identity/network_session.h"
#include "identity/tuid.h"
#include "overlay/seal_guard.h"
#include "overlay/send_interface.h"
#include "overlay/sessions.h"

namespace taliq::overlay {

// The account's remote identifier from the credentials of the store's last sign-in (kept
// between calls while the credentials stay the same); empty while it has none.
RemoteUidSource StoreRemoteUid(tuid& store);

// The payload the hook sends for `command` and `payload` from a store with `own_pin` that is
// (`signed_in`) or is not signed in: own-device texts sealed by `seal`; nothing when such a text
// of a signed-in store cannot be sealed.
std::optional<std::string> SealOwnDevicePayload(uint8_t command, const std::string& payload,
                                                const std::string& own_pin, bool signed_in,
                                                OwnDeviceSeal& seal);

// Fills the store's SendToSupernodes hook from `port`, makes `own_session` the registry's own
// session and points the registry's own-PIN source at the store's fPersonalPIN. An empty
// `seal.remote_uid` reads the store's credentials (StoreRemoteUid), an empty `seal.device_id`
// is this computer's device id. Returns the seal, which the session dispatcher opens with.
std::shared_ptr<OwnDeviceSeal> AttachIdentityStore(tuid& store, tsessions& sessions, SendPort& port,
                                                   std::shared_ptr<TZEMNetworkSession> own_session,
                                                   SealOptions seal = {});

// Empties the store's hook and the registry's own-PIN source and forgets the own session.
void DetachIdentityStore(tuid& store, tsessions& sessions);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_IDENTITY_LINK_H_
