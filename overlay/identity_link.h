// The seam between the identity store and the overlay, made when the node attaches to the
// store: the store's SendToSupernodes hook sends through the overlay's SendPort (with no link
// given, so to every established link), and the session registry adopts the store's own
// session and reads the signed-in PIN from the store.
//
// Threads: main thread. The port, the registry and the store must outlive the attachment;
// DetachIdentityStore undoes it before any of them goes.
#ifndef TALIQ_OVERLAY_IDENTITY_LINK_H_
#define TALIQ_OVERLAY_IDENTITY_LINK_H_

#include <memory>

#include "identity/network_session.h"
#include "identity/tuid.h"
#include "overlay/send_interface.h"
#include "overlay/sessions.h"

namespace taliq::overlay {

// Fills the store's SendToSupernodes hook from `port`, makes `own_session` the registry's own
// session and points the registry's own-PIN source at the store's fPersonalPIN.
void AttachIdentityStore(tuid& store, tsessions& sessions, SendPort& port,
                         std::shared_ptr<TZEMNetworkSession> own_session);

// Empties the store's hook and the registry's own-PIN source and forgets the own session.
void DetachIdentityStore(tuid& store, tsessions& sessions);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_IDENTITY_LINK_H_
