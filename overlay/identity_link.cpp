#include "overlay/identity_link.h"

#include <mutex>

#include "foundation/tos.h"
#include "identity/account_keys.h"

namespace taliq::overlay {
namespace {

std::string OwnPin(tuid& store) {
  const auto lock = store.store().Lock();
  return store.fPersonalPIN;
}

}  // namespace

RemoteUidSource StoreRemoteUid(tuid& store) {
  struct Cache {
    std::mutex mutex;
    std::string username;
    std::string password;
    std::string remote_uid;
  };
  auto cache = std::make_shared<Cache>();
  return [&store, cache] {
    const std::string username = store.username();
    const std::string password = store.password();
    std::lock_guard<std::mutex> lock(cache->mutex);
    if (username != cache->username || password != cache->password) {
      const auto keys = identity::CalculateKeys(username, password, false);
      cache->remote_uid = keys && !username.empty() ? keys->remote_uid : std::string();
      cache->username = username;
      cache->password = password;
    }
    return cache->remote_uid;
  };
}

std::optional<std::string> SealOwnDevicePayload(uint8_t command, const std::string& payload,
                                                const std::string& own_pin, bool signed_in,
                                                OwnDeviceSeal& seal) {
  if (command != CMD_SYNC && command != CMD_CLIENT_SYNC) return payload;
  const size_t semi = payload.find(';');
  if (semi == std::string::npos) return payload;
  const std::string_view pin = std::string_view(payload).substr(0, semi);
  const std::string_view text = std::string_view(payload).substr(semi + 1);
  if (command == CMD_CLIENT_SYNC && pin != own_pin) return payload;
  if (IsSealed(text)) return payload;
  const auto sealed = seal.Seal(text);
  if (!sealed) return signed_in ? std::nullopt : std::optional<std::string>(payload);
  std::string out(pin);
  out += ';';
  out += *sealed;
  return out;
}

std::shared_ptr<OwnDeviceSeal> AttachIdentityStore(tuid& store, tsessions& sessions, SendPort& port,
                                                   std::shared_ptr<TZEMNetworkSession> own_session,
                                                   SealOptions seal_options) {
  if (!seal_options.remote_uid) seal_options.remote_uid = StoreRemoteUid(store);
  if (seal_options.device_id.empty()) seal_options.device_id = tos().DeviceUniqueID(0);
  auto seal = std::make_shared<OwnDeviceSeal>(std::move(seal_options));
  store.SendToSupernodes = [&port, &store, seal](uint8_t command, const std::string& payload) {
    const auto out =
        SealOwnDevicePayload(command, payload, OwnPin(store), store.SignedIn(), *seal);
    if (out) port.sendback(nullptr, command, *out);
  };
  sessions.SetOwnSession(std::move(own_session));
  sessions.SetOwnPinSource([&store] { return OwnPin(store); });
  return seal;
}

void DetachIdentityStore(tuid& store, tsessions& sessions) {
  store.SendToSupernodes = nullptr;
  sessions.SetOwnPinSource(nullptr);
  if (const auto& own = sessions.own_session()) sessions.Remove(own.get());
}

}  // namespace taliq::overlay
