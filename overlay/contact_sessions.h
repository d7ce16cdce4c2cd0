// ContactSessions: joins the identity store to the node. The store's texts leave through the
// node's send port (own-device texts sealed, contact texts sealed end to end once keys are
// known, overlay/identity_link.h), and every contact text
// the link thread hands to the store reaches a session dispatcher (overlay/session_dispatcher.h)
// over the node's session registry.
//
// Ownership: the node owns the attachment (tzelk::attachments) and frees it when it goes; the
// store must outlive the node, as the process's stop order has it. The attachment owns its
// dispatcher and both seals.
//
// Threads: main thread only.
#ifndef TALIQ_OVERLAY_CONTACT_SESSIONS_H_
#define TALIQ_OVERLAY_CONTACT_SESSIONS_H_

#include <memory>

#include "identity/tuid.h"
#include "overlay/node.h"
#include "overlay/seal_guard.h"
#include "overlay/session_dispatcher.h"

namespace taliq::overlay {

class ContactSessions final : public NodeAttachment {
 public:
  // Attaches `store` to `node`'s send port and registry and hooks a dispatcher whose device
  // requests are answered from `device`. `seal` defaults as AttachIdentityStore's do.
  ContactSessions(tzelk& node, tuid& store, DeviceEndpoints device, DispatcherHooks hooks = {},
                  SealOptions seal = {});
  // Unhooks the dispatcher and detaches the store, so the store neither sends through the
  // node nor delivers to the dispatcher any more.
  ~ContactSessions() override;
  ContactSessions(const ContactSessions&) = delete;
  ContactSessions& operator=(const ContactSessions&) = delete;

  SessionDispatcher& dispatcher() { return *dispatcher_; }

 private:
  tuid& store_;
  tsessions& sessions_;
  std::unique_ptr<SessionDispatcher> dispatcher_;
};

// Makes a ContactSessions for `node` and `store` and hands it to the node's attachments;
// returns it (owned by the node).
ContactSessions& AttachContactSessions(tzelk& node, tuid& store, DeviceEndpoints device,
                                       DispatcherHooks hooks = {});

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_CONTACT_SESSIONS_H_
