/*
 * Wires the identity store to the node for as long as the attachment lives: the constructor
 * attaches the store first, because that step yields the two seals the dispatcher is built with,
 * and hooks the dispatcher last.
 */
#include "overlay/contact_sessions.h"

#include <utility>

#include "overlay/identity_link.h"

namespace taliq::overlay {

ContactSessions::ContactSessions(tzelk& node, tuid& store, DeviceEndpoints device,
                                 DispatcherHooks hooks, SealOptions seal_options)
    : store_(store), sessions_(node.protocol()) {
  auto own_session = std::make_shared<TZEMNetworkSession>(store.session.GUID());
  LinkSeals seals = AttachIdentityStore(store, sessions_, node.port(), std::move(own_session),
                                        std::move(seal_options));
  DispatcherOptions options;
  options.store = &store;
  options.sessions = &sessions_;
  options.seal = std::move(seals.own_device);
  options.contact_seal = std::move(seals.contact);
  options.device_id = node.DeviceId();
  options.device = std::move(device);
  options.hooks = std::move(hooks);
  dispatcher_ = std::make_unique<SessionDispatcher>(std::move(options));
  dispatcher_->Hook();
}

ContactSessions::~ContactSessions() {
  // The dispatcher was given plain pointers to the store and the registry, so it goes first, in
  // the reverse of the constructor's order.
  dispatcher_.reset();
  DetachIdentityStore(store_, sessions_);
}

ContactSessions& AttachContactSessions(tzelk& node, tuid& store, DeviceEndpoints device,
                                       DispatcherHooks hooks) {
  auto sessions = std::make_unique<ContactSessions>(node, store, std::move(device), std::move(hooks));
  // Moving the unique_ptr does not move the object it owns, so this reference stays valid.
  ContactSessions& made = *sessions;
  node.attachments.push_back(std::move(sessions));
  return made;
}

}  // namespace taliq::overlay
