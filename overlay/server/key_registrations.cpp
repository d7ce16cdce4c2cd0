// Proven logins: the check of a login's identity proof against the table of PIN keys, and the
// copying of registrations between linked supernodes.
#include <cstring>
#include <filesystem>

#include "identity/account_keys.h"
#include "overlay/address_policy.h"
#include "overlay/login.h"
#include "overlay/server/router.h"

namespace taliq::overlay::server {
namespace {

// A registration between supernodes: command 61 (161 on the wire, never enciphered), payload
// one or more [8-byte PIN][32-byte key].
constexpr uint8_t kCmdKeyRegistration = 61;
constexpr size_t kRegistrationBytes = kPinLength + identity::kPublicKeyBytes;
// 25 entries of 40 bytes make a payload of 1,000 bytes.
constexpr size_t kRegistrationsPerPacket = 25;
// Per call and link: at most this many packets, and none while the link's queue is longer.
constexpr size_t kRegistrationPacketsPerStep = 8;
constexpr size_t kRegistrationQueueRoom = 100;

}  // namespace

// Opens the table at first use. Without a configured folder it goes beside the profile store:
// "/data/store/" becomes "/data/store", whose parent gives "/data/pin-keys/". Null when neither
// folder is known; nothing is kept then, so the next call tries again.
PinKeyTable* trouter::pin_keys() {
  if (!pin_keys_) {
    std::string folder = options_.key_store_folder;
    if (folder.empty()) {
      std::string store = ProfileStoreFolder();
      if (store.empty()) return nullptr;
      while (!store.empty() && store.back() == '/') store.pop_back();
      // The trailing slashes had to go first: with one left on, parent_path would give the store
      // itself.
      folder = std::filesystem::path(store).parent_path().string() + "/pin-keys/";
    }
    pin_keys_ = std::make_unique<PinKeyTable>(std::move(folder));
  }
  return pin_keys_.get();
}

// The proof covers the user's challenge, the PIN and a server address. A key goes to the table
// after the proof has held for it, so an unproven key cannot take a PIN. A new PIN and one with
// the same key pass; another key or a failed write refuses the login.
bool trouter::ProveLogin(tlocal& user, const std::string& nick, std::string_view proof_text) {
  const std::optional<std::string> proof = ReadProofField(proof_text);
  PinKeyTable* table = pin_keys();
  if (!proof || table == nullptr) return false;
  // The proof names the address the leaf dialled: this socket's, or the public one.
  std::optional<identity::PublicKey> key = CheckLoginProof(
      *proof, LoginStatement(user.challenge, nick, user.server_ip, user.server_port));
  // The second attempt serves a leaf that dialled the public address while the socket knows
  // another one.
  if (!key && !options_.public_address.empty()) {
    key = CheckLoginProof(*proof, LoginStatement(user.challenge, nick,
                                                 dotstring_to_ipint(options_.public_address),
                                                 my_tcp_port_));
  }
  if (!key) return false;
  switch (table->Claim(nick, *key)) {
    case PinKeyTable::ClaimResult::kMatches:
      return true;
    case PinKeyTable::ClaimResult::kRegistered:
      Log("supernode: PIN " + nick + " registered by " + ipint_to_dotstring(user.ip));
      if (profile_store_) profile_store_->AddDerivedNames(nick);
      return true;
    case PinKeyTable::ClaimResult::kConflict:
      Log("supernode: conflict: a login from " + ipint_to_dotstring(user.ip) + " proves PIN " +
          nick + " with another key than the one registered; refused");
      return false;
    case PinKeyTable::ClaimResult::kFailed:
      Log("supernode: the PIN key table " + table->file() + " cannot be written; login refused");
      return false;
  }
  return false;
}

void trouter::handler_key_registration(Tsupernode& link, std::string_view payload) {
  PinKeyTable* table = pin_keys();
  if (table == nullptr) return;
  // Advancing in the loop header lets `continue` pass over an invalid PIN without losing the
  // 40-byte step. A tail shorter than one entry is ignored.
  for (; payload.size() >= kRegistrationBytes; payload.remove_prefix(kRegistrationBytes)) {
    const std::string pin(payload.substr(0, kPinLength));
    if (!identity::pin_validate(pin)) continue;
    identity::PublicKey key;
    std::memcpy(key.data(), payload.data() + kPinLength, key.size());
    // A copy from another supernode does not replace a key known here: the first registration
    // stays and the conflict is logged.
    const PinKeyTable::ClaimResult result = table->Claim(pin, key, false);
    if (result == PinKeyTable::ClaimResult::kRegistered && profile_store_) {
      profile_store_->AddDerivedNames(pin);
    } else if (result == PinKeyTable::ClaimResult::kConflict) {
      Log("supernode: conflict: " + LinkName(link.ip, link.port) + " copied PIN " + pin +
          " with another key than the one registered here; kept the first");
    }
  }
  table->Sync();
}

// The handler captures `this`, so it must not be called after the router is gone.
void trouter::InstallKeyRegistrations() {
  SetSupernodeCommandHandler(kCmdKeyRegistration, [this](Tsupernode& link, std::string_view payload) {
    handler_key_registration(link, payload);
  });
}

// `registrations_sent` is the link's position in the table, and a later call goes on from there.
// With 60 entries unsent a link gets packets of 25, 25 and 10; one call sends at most 8 packets,
// or 200 entries, per link.
void trouter::send_key_registrations() {
  PinKeyTable* table = pin_keys();
  if (table == nullptr) return;
  const size_t count = table->size();
  for (auto& link : LinkedSupernodes_) {
    if (link->state != TSupernodeState::SYNCHED) continue;
    for (size_t packets = 0; packets < kRegistrationPacketsPerStep &&
                             link->registrations_sent < count &&
                             link->outBuffer.size() < kRegistrationQueueRoom;
         ++packets) {
      std::string payload;
      for (size_t i = 0; i < kRegistrationsPerPacket && link->registrations_sent < count; ++i) {
        // The position counts on Entry giving the same registration for the same index as the
        // table grows.
        payload += table->Entry(link->registrations_sent++);
      }
      SendToSupernode(*link, 100 + kCmdKeyRegistration, payload);
    }
  }
}

}  // namespace taliq::overlay::server
