#include "overlay/identity_link.h"

namespace taliq::overlay {

void AttachIdentityStore(tuid& store, tsessions& sessions, SendPort& port,
                         std::shared_ptr<TZEMNetworkSession> own_session) {
  store.SendToSupernodes = [&port](uint8_t command, const std::string& payload) {
    port.sendback(nullptr, command, payload);
  };
  sessions.SetOwnSession(std::move(own_session));
  sessions.SetOwnPinSource([&store] {
    const auto lock = store.store().Lock();
    return store.fPersonalPIN;
  });
}

void DetachIdentityStore(tuid& store, tsessions& sessions) {
  store.SendToSupernodes = nullptr;
  sessions.SetOwnPinSource(nullptr);
  if (const auto& own = sessions.own_session()) sessions.Remove(own.get());
}

}  // namespace taliq::overlay
