/*
 * Decides for each outgoing payload whether it leaves plain, sealed or not at all, and puts that
 * decision into the store's send hook. A payload passes SealOwnDevicePayload first and, for
 * CMD_CLIENT_SYNC, SealContactPayload after it; an empty optional from either stops the send. The
 * hook shares ownership of the two seals but only refers to the port and the store.
 */
#include "overlay/identity_link.h"

#include "foundation/application_table.h"
#include "foundation/tos.h"
#include "fs/folders.h"

namespace taliq::overlay {
namespace {

// Copies the PIN while the store's lock is held, so that a caller on another thread keeps its own
// text.
std::string OwnPin(tuid& store) {
  const auto lock = store.store().Lock();
  return store.fPersonalPIN;
}

// Words that go to a contact in the plain, whatever keys are known.
bool PlainToContacts(std::string_view text) {
  return text.starts_with("request|") || text.starts_with("accepted|");
}

}  // namespace

RemoteUidSource StoreRemoteUid(tuid& store) {
  return [&store] { return store.RemoteUid(); };
}

std::optional<std::string> SealOwnDevicePayload(uint8_t command, const std::string& payload,
                                                const std::string& own_pin, bool signed_in,
                                                OwnDeviceSeal& seal) {
  if (command != CMD_SYNC && command != CMD_CLIENT_SYNC) return payload;
  const size_t semi = payload.find(';');
  if (semi == std::string::npos) return payload;
  const std::string_view pin = std::string_view(payload).substr(0, semi);
  const std::string_view text = std::string_view(payload).substr(semi + 1);
  // Only CMD_CLIENT_SYNC is tested against the own PIN; a CMD_SYNC text goes on to be sealed
  // whatever PIN stands in front.
  if (command == CMD_CLIENT_SYNC && pin != own_pin) return payload;
  if (IsSealed(text)) return payload;
  const auto sealed = seal.Seal(text);
  if (!sealed) return signed_in ? std::nullopt : std::optional<std::string>(payload);
  std::string out(pin);
  out += ';';
  out += *sealed;
  return out;
}

std::optional<std::string> SealContactPayload(const std::string& payload,
                                              const std::string& own_pin,
                                              const ContactKeyLookup& contact_keys,
                                              ContactSeal& seal) {
  const size_t semi = payload.find(';');
  if (semi == std::string::npos) return payload;
  const std::string_view pin = std::string_view(payload).substr(0, semi);
  const std::string_view text = std::string_view(payload).substr(semi + 1);
  // A text that SealOwnDevicePayload has just sealed for the own PIN comes through here and must
  // not be sealed twice.
  if (pin == own_pin || IsSealed(text) || IsContactSealed(text)) return payload;
  if (PlainToContacts(text)) {
    // With no keys to offer, the request goes out without the extra field and without a dangling
    // "|".
    const std::string field = seal.KeysField();
    return field.empty() ? payload : payload + "|" + field;
  }
  const std::optional<identity::ContactKeys> keys = contact_keys ? contact_keys(pin) : std::nullopt;
  if (!keys) return payload;
  const std::optional<std::string> sealed = seal.Seal(own_pin, keys->box, text);
  // The contact has keys, so a failed seal drops the text instead of sending it in the plain.
  if (!sealed) return std::nullopt;
  std::string out(pin);
  out += ';';
  out += *sealed;
  return out;
}

LinkSeals AttachIdentityStore(tuid& store, tsessions& sessions, SendPort& port,
                              std::shared_ptr<TZEMNetworkSession> own_session,
                              SealOptions seal_options) {
  // The account source must be filled in before account_keys, whose default takes a copy of it.
  if (!seal_options.remote_uid) seal_options.remote_uid = StoreRemoteUid(store);
  if (seal_options.device_id.empty()) seal_options.device_id = tos().DeviceUniqueID(0);
  if (!seal_options.account_keys) {
    // Shared by the copies of the key function, so both seals draw on one cache.
    auto cache = std::make_shared<identity::AccountKeyCache>();
    seal_options.account_keys = [cache, uid = seal_options.remote_uid] {
      return cache->For(uid());
    };
  }
  if (seal_options.replay_file.empty()) {
    try {
      seal_options.replay_file = store.TransactionsFolder() + "own-device-nonces-" +
                                 std::to_string(CurrentApplicationID.load());
    } catch (const folders::FolderError&) {
      // No folder: the cache stays in memory.
    }
  }
  LinkSeals seals;
  // The contact seal copies its options before the own-device seal moves seal_options away; the
  // other order would hand it emptied ones.
  seals.contact = std::make_shared<ContactSeal>(
      ContactSealOptions{.keys = seal_options.account_keys, .clock = seal_options.clock});
  seals.own_device = std::make_shared<OwnDeviceSeal>(std::move(seal_options));
  store.SendToSupernodes = [&port, &store, seals](uint8_t command, const std::string& payload) {
    // Read anew for each send, so the hook follows a change of the signed-in PIN.
    const std::string own_pin = OwnPin(store);
    std::optional<std::string> out =
        SealOwnDevicePayload(command, payload, own_pin, store.SignedIn(), *seals.own_device);
    if (out && command == CMD_CLIENT_SYNC) {
      out = SealContactPayload(
          *out, own_pin, [&store](std::string_view pin) { return store.ContactSealingKeys(pin); },
          *seals.contact);
    }
    return out && port.sendback(nullptr, command, *out);
  };
  store.LinkedToSupernodes = [&port] { return port.linked(); };
  sessions.SetOwnSession(std::move(own_session));
  sessions.SetOwnPinSource([&store] { return OwnPin(store); });
  return seals;
}

void DetachIdentityStore(tuid& store, tsessions& sessions) {
  // The hook goes first, so the store no longer refers to the port or the seals once the session
  // is removed.
  store.SendToSupernodes = nullptr;
  store.LinkedToSupernodes = nullptr;
  sessions.SetOwnPinSource(nullptr);
  if (const auto& own = sessions.own_session()) sessions.Remove(own.get());
}

}  // namespace taliq::overlay
