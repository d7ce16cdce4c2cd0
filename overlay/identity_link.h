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
// Contact texts leave sealed end to end (overlay/contact_seal.h) once the contact's keys are
// stored: every CMD_CLIENT_SYNC text to another PIN whose contact row holds both keys is sealed
// to it, and dropped when it cannot be. The contact request ("request|") and its acceptance
// ("accepted|") stay plain, since their receiver may not hold this account's keys yet, and
// carry this account's keys as a last field. Texts to a keyless contact pass unchanged, and
// so do texts to a contact whose request this user has not answered yet: that contact cannot
// hold this account's keys before the answer, which brings them.
//
// Threads: attach and detach on the main thread. The hook may be called from any thread. The
// port, the registry and the store must outlive the attachment; DetachIdentityStore undoes it
// before any of them goes.
#ifndef TALIQ_OVERLAY_IDENTITY_LINK_H_
#define TALIQ_OVERLAY_IDENTITY_LINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "identity/account_crypto.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "overlay/contact_seal.h"
#include "overlay/seal_guard.h"
#include "overlay/send_interface.h"
#include "overlay/sessions.h"

namespace taliq::overlay {

// The account's remote identifier from the store's last sign-in; empty while it has none.
RemoteUidSource StoreRemoteUid(tuid& store);

// The payload the hook sends for `command` and `payload` from a store with `own_pin` that is
// (`signed_in`) or is not signed in: own-device texts sealed by `seal`; nothing when such a text
// of a signed-in store cannot be sealed.
std::optional<std::string> SealOwnDevicePayload(uint8_t command, const std::string& payload,
                                                const std::string& own_pin, bool signed_in,
                                                OwnDeviceSeal& seal);

// The stored keys of a contact, or nothing for a keyless one.
using ContactKeyLookup = std::function<std::optional<identity::ContactKeys>(std::string_view pin)>;

// The payload of a CMD_CLIENT_SYNC text (`payload` = PIN ";" text) from `own_pin`: unchanged
// for the own PIN, a sealed text or a keyless contact; a request or acceptance with `seal`'s keys
// field appended; any other text sealed to the contact's keys; nothing when it cannot be.
std::optional<std::string> SealContactPayload(const std::string& payload,
                                              const std::string& own_pin,
                                              const ContactKeyLookup& contact_keys,
                                              ContactSeal& seal);

// Both seals of an attached store.
struct LinkSeals {
  std::shared_ptr<OwnDeviceSeal> own_device;
  std::shared_ptr<ContactSeal> contact;
};

// Fills the store's SendToSupernodes hook from `port`, makes `own_session` the registry's own
// session and points the registry's own-PIN source at the store's fPersonalPIN. An empty
// `seal.remote_uid` reads the store's account (StoreRemoteUid), an empty `seal.device_id` is
// this computer's device id, an empty `seal.account_keys` derives the key pairs from
// `seal.remote_uid`, and an empty `seal.replay_file` keeps the own-device replay cache in the
// store's transactions folder. Returns the seals, which the session dispatcher opens with.
LinkSeals AttachIdentityStore(tuid& store, tsessions& sessions, SendPort& port,
                              std::shared_ptr<TZEMNetworkSession> own_session,
                              SealOptions seal = {});

// Empties the store's hook and the registry's own-PIN source and forgets the own session.
void DetachIdentityStore(tuid& store, tsessions& sessions);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_IDENTITY_LINK_H_
