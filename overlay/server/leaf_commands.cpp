// The leaf commands the server answers itself: login, status, nickname change, the contact
// message relays and the RTP relay tunnels.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "foundation/agent.h"
#include "foundation/random.h"
#include "foundation/text_clean.h"
#include "identity/account_keys.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/login.h"
#include "overlay/payloads.h"
#include "overlay/server/hash_requests.h"
#include "overlay/server/router.h"
#include "overlay/text_payloads.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

constexpr std::string_view kAnonymous = "anonymous";
constexpr std::string_view kUnknownAgent = "Unknown";
// Login layout after the 20-byte proof.
constexpr size_t kSpeedAt = 20;
constexpr size_t kUploadsAt = 22;
constexpr size_t kSlotsAt = 23;
constexpr size_t kQueueAt = 25;
constexpr size_t kPortAt = 26;
constexpr size_t kNickAt = 28;
// The bytes between the nickname's zero and the contact list: the empty pgui's zero, a zero,
// "ZELK", a zero, the LAN IPv4 and 0x01.
constexpr size_t kFixedAfterNick = 12;
constexpr size_t kLanIpInFixed = 7;
constexpr size_t kLanIpSize = 4;
constexpr size_t kLongestNick = 20;
constexpr size_t kCutNick = 19;
constexpr size_t kShortestNick = 4;
constexpr size_t kFirewallTries = 5;
// Random two-digit suffixes tried before a four-digit one is taken.
constexpr int kTwoDigitTries = 1024;
constexpr size_t kStatusMin = 4;
constexpr size_t kStatusWithSpeed = 7;

bool AcceptedNick(std::string_view nick) {
  return identity::pin_validate(nick) || nick == kAnonymous;
}

std::string HexSuffix(uint32_t value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

}  // namespace

std::string trouter::evita_cloni_nick(const tlocal& user, const std::string& nick) const {
  auto taken = [&](const std::string& name) {
    return std::any_of(user_list_.begin(), user_list_.end(), [&](const auto& other) {
      return other.get() != &user && other->nick == name;
    });
  };
  std::string candidate = nick;
  for (int tries = 0; taken(candidate); ++tries) {
    candidate = tries < kTwoDigitTries ? nick + HexSuffix(1 + Random(253), 2)
                                       : nick + HexSuffix(Random(65536), 4);
  }
  return candidate;
}

void trouter::drop_clones_logged(const tlocal& user) {
  if (user.location_id.empty()) return;
  for (auto& other : user_list_) {
    if (other.get() != &user && other->logtime != 0 && other->login_nick == user.login_nick &&
        other->location_id == user.location_id) {
      other->disconnect = true;
    }
  }
}

void trouter::check_agent(tlocal& user) {
  for (std::string_view blocked : {"warez lite", "filecroc 1.50", "korv lite"}) {
    if (ContainsNoCase(user.agent, blocked)) user.shareBlocked = true;
  }
}

void trouter::build_result_hash_str(tlocal& user) {
  std::string text;
  wire::PutU32(text, user.ip);
  wire::PutU16(text, user.port);
  wire::PutU8(text, user.num_special);
  text += user.nick;
  text += '@';
  text += user.agent;
  text += '\0';
  user.result_hash_str = std::move(text);
}

void trouter::get_user_result_string(tlocal& user) {
  user.result_str = user.result_hash_str;
  wire::PutU16(user.result_str, user.speed);
  wire::PutU8(user.result_str, user.upload_count);
  wire::PutU8(user.result_str, user.max_uploads);
  wire::PutU8(user.result_str, user.queue_length);
}

void trouter::test_user_firewall_condition(const tlocal& user) {
  auto eligible = [&](const tlocal& other) { return &other != &user && !other.disconnect; };
  tlocal* tester = nullptr;
  const size_t count = user_list_.size();
  for (size_t tries = 0; tries < kFirewallTries && tester == nullptr && count > 0; ++tries) {
    for (size_t i = Random(static_cast<uint32_t>(count)); i < count; ++i) {
      if (eligible(*user_list_[i])) {
        tester = user_list_[i].get();
        break;
      }
    }
  }
  for (size_t i = count; tester == nullptr && i > 0; --i) {
    if (eligible(*user_list_[i - 1])) tester = user_list_[i - 1].get();
  }
  if (tester != nullptr) {
    send_back_user(*tester, CMD_TEST_USER_FIREWALL, BuildTestUserFirewall({user.ip, user.port}));
    // Only the asked user may report on this address; the oldest ask lapses past the limit.
    if (tester->firewall_asked.size() >= kMaxFirewallAsks) {
      tester->firewall_asked.erase(tester->firewall_asked.begin());
    }
    tester->firewall_asked.push_back(user.ip);
  }
}

std::string trouter::get_4_servers_str() const {
  // Shuffled, so that every supernode that linked once gets passed on, not only the first four.
  std::vector<const AvSupernode*> known;
  for (const auto& node : avSupernodes_) known.push_back(node.get());
  if (known.size() > kStatsReplyMaxEntries) {
    for (size_t i = 0; i < known.size(); ++i) std::swap(known[i], known[Random(known.size())]);
  }
  std::string entries;
  size_t taken = 0;
  for (const AvSupernode* node : known) {
    if (taken == kStatsReplyMaxEntries) break;
    if (node->connects == 0) continue;
    entries += AddressEntry({node->ip, node->port});
    ++taken;
  }
  return entries;
}

void trouter::handler_login(tlocal& user, std::string_view payload) {
  if (user.logtime != 0 || payload.size() < kMinLoginPayload ||
      payload.size() > kMaxLoginPayload) {
    user.disconnect = true;
    return;
  }
  user.logtime = tim_ != 0 ? tim_ : 1;
  user.supportDirectChat = options_.supportDirectChat;
  user.speed = wire::U16(payload, kSpeedAt);
  user.upload_count = wire::U8(payload, kUploadsAt);
  user.max_uploads = wire::U8(payload, kSlotsAt);
  user.queue_length = wire::U8(payload, kQueueAt);
  user.port = wire::U16(payload, kPortAt);
  size_t at = kNickAt;
  std::string nick;
  if (!wire::ZeroText(payload, &at, &nick)) {
    user.disconnect = true;
    return;
  }
  if (nick.size() > kLongestNick) nick.resize(kCutNick);
  if (!AcceptedNick(nick)) {
    user.disconnect = true;
    return;
  }
  const size_t fixed_at = at;
  at += kFixedAfterNick;
  const std::string_view rest = at < payload.size() ? payload.substr(at) : std::string_view();
  std::string_view proof;
  if (rest.size() < 2) {
    user.agent = kUnknownAgent;
    nick = ipint_to_anonick(user.ip);
    user.his_local_ip.clear();
  } else {
    // Hash hits carry it, so that two nodes behind one public address connect on their LAN.
    user.his_local_ip.assign(payload.substr(fixed_at + kLanIpInFixed, kLanIpSize));
    std::string_view contacts = rest;
    const size_t bar = rest.find('|');
    user.location_id.clear();
    if (bar != std::string_view::npos) {
      contacts = rest.substr(0, bar);
      std::string_view device = rest.substr(bar + 1);
      // A proven login ends with its identity proof after the device id.
      const size_t proof_bar = device.find('|');
      if (proof_bar != std::string_view::npos) {
        proof = device.substr(proof_bar + 1);
        device = device.substr(0, proof_bar);
      }
      user.location_id.assign(device);
    }
    user.pins.clear();
    while (!contacts.empty()) {
      const size_t semicolon = contacts.find(';');
      if (semicolon != 0) user.pins.Add(contacts.substr(0, semicolon));
      if (semicolon == std::string_view::npos) break;
      contacts.remove_prefix(semicolon + 1);
    }
  }
  // A PIN is taken only with the proof of its account; "anonymous" needs none.
  if (identity::pin_validate(nick)) {
    if (!ProveLogin(user, nick, proof)) {
      user.disconnect = true;
      return;
    }
    user.proven = true;
  }
  CheckSync();
  if (nick.size() < kShortestNick) nick = ipint_to_anonick(user.ip);
  nick = StripAt(nick);
  user.login_nick = nick;
  drop_clones_logged(user);
  // Every device of an account keeps the account's PIN, which is what relays address.
  user.nick = user.proven ? nick : evita_cloni_nick(user, nick);
  CheckSync();

  send_back_user(user, CMD_LOGIN_ACK, BuildLoginAck());
  send_back_user(user, CMD_YOUR_NICKNAME, BuildYourNickname({user.nick, true, true}));
  if (user.result_id == -1) index_.assign_result_id(user);
  YourAddress address;
  address.public_ip = user.ip;
  address.has_supernode = address.has_bootstrap = true;
  address.remote_port = user.NATport;
  address.result_id = static_cast<uint16_t>(user.result_id);
  address.build = BuildNumber();
  address.peer_port = options_.peer_port;
  send_back_user(user, CMD_YOUR_ADDRESS, BuildYourAddress(address));
  user.last_cache_patch = 0;
  CheckSync();
  check_agent(user);
  user.last_stats_click = tim_;
  user.num_special = kUntestedFirewall;
  build_result_hash_str(user);
  get_user_result_string(user);
  test_user_firewall_condition(user);
}

void trouter::handler_status(tlocal& user, std::string_view payload) {
  if (payload.size() < kStatusMin) return;
  user.upload_count = wire::U8(payload, 0);
  user.max_uploads = wire::U8(payload, 1);
  user.queue_length = wire::U8(payload, 3);
  if (payload.size() >= kStatusWithSpeed) user.speed = wire::U16(payload, 4);
  get_user_result_string(user);
  user.last_stats_click = tim_;
  CheckSync();
  std::string reply = BuildLoginAck();
  reply += get_4_servers_str();
  send_back_user(user, CMD_STATS_REPLY, reply);
}

void trouter::handle_update_my_nick(tlocal& user, std::string_view payload) {
  std::string nick(payload.substr(0, payload.find('\0')));
  nick = StripAt(nick);
  if (!AcceptedNick(nick)) return;
  // A PIN is only ever the proven one: a proven user keeps it, an unproven one cannot take one.
  if (user.proven) {
    nick = user.nick;
  } else if (identity::pin_validate(nick)) {
    return;
  }
  user.login_nick = nick;
  user.nick = user.proven ? nick : evita_cloni_nick(user, nick);
  send_back_user(user, CMD_YOUR_NICKNAME, BuildYourNickname({user.nick, false, false}));
  build_result_hash_str(user);
  get_user_result_string(user);
}

void trouter::handler_client_sync(tlocal& user, std::string_view payload) {
  // Cut in place (as ReadPinText cuts it): every relayed text passes here.
  const size_t semicolon = payload.find(';');
  if (semicolon == std::string_view::npos) return;
  const std::string_view pin = payload.substr(0, semicolon);
  const std::string_view text = payload.substr(semicolon + 1);
  sync_PIN_.assign(pin);
  // Only a proven sender's texts go out, stamped with its PIN where the target PIN was, and
  // only to sessions proven under the target PIN.
  if (!user.proven || pin.size() != kPinLength) return;
  std::string relayed;
  for (auto& target : user_list_) {
    if (!target->disconnect && target->proven && target->nick == pin) {
      if (relayed.empty()) relayed = BuildPinText(user.nick, text);
      send_back_user(*target, CMD_SYNC_RECEIVE, relayed);
    }
  }
}

void trouter::handler_sync(tlocal& user, std::string_view payload) {
  PinText message;
  if (ReadPinText(payload, &message) != WireError::kOk) return;
  if (!user.proven || message.pin.size() != kPinLength) return;
  // The account's own devices, the sender among them, get the text stamped with the sender's
  // proven PIN, whatever PIN the sender wrote.
  const std::string relayed = BuildPinText(user.nick, message.text);
  for (auto& target : user_list_) {
    if (!target->disconnect && target->proven && target->nick == user.nick) {
      send_back_user(*target, CMD_SYNC_RECEIVE, relayed);
    }
  }
}

void trouter::handler_rtp_start(tlocal& user, std::string_view payload) {
  RtpStart start;
  if (ReadRtpStart(payload, &start) != WireError::kOk) return;
  const std::pair<uint16_t, uint16_t> pairs[2] = {{start.ssrc[0], start.ssrc[1]},
                                                  {start.ssrc[2], start.ssrc[3]}};
  for (const auto& pair : pairs) {
    const auto found = tunnels_.find(pair);
    if (found != tunnels_.end() && found->second != &user) return;
  }
  std::copy(std::begin(start.ssrc), std::end(start.ssrc), user.SSRC);
  std::vector<uint32_t> callee_hosts;
  for (auto& other : user_list_) {
    if (other.get() != &user && other->nick == start.pin) {
      std::copy(std::begin(start.ssrc), std::end(start.ssrc), other->SSRC);
      callee_hosts.push_back(other->ip);
    }
  }
  // The starter sends with the first SSRC and receives on the fourth; the callee sends with the
  // third and receives on the second. Each side's media is taken only from its own leaf's host.
  const std::vector<uint32_t> starter_host = {user.ip};
  const std::vector<uint32_t>* hosts[2][2] = {{&starter_host, &callee_hosts},
                                               {&callee_hosts, &starter_host}};
  for (size_t i = 0; i < 2; ++i) {
    if (tunnels_.emplace(pairs[i], &user).second && options_.rtp_relay != nullptr) {
      options_.rtp_relay->AddTunnel(pairs[i].first, pairs[i].second, *hosts[i][0], *hosts[i][1]);
    }
  }
}

void trouter::handler_rtp_stop(tlocal& user, std::string_view payload) {
  const std::string pin(payload);
  std::fill(std::begin(user.SSRC), std::end(user.SSRC), 0);
  std::vector<std::pair<uint16_t, uint16_t>> removed;
  for (auto it = tunnels_.begin(); it != tunnels_.end();) {
    if (it->second != &user) {
      ++it;
      continue;
    }
    removed.push_back(it->first);
    if (options_.rtp_relay != nullptr) options_.rtp_relay->RemoveTunnel(it->first.first, it->first.second);
    it = tunnels_.erase(it);
  }
  for (auto& other : user_list_) {
    if (other->nick != pin) continue;
    const std::pair<uint16_t, uint16_t> first{other->SSRC[0], other->SSRC[1]};
    const std::pair<uint16_t, uint16_t> second{other->SSRC[2], other->SSRC[3]};
    if (std::find(removed.begin(), removed.end(), first) != removed.end() ||
        std::find(removed.begin(), removed.end(), second) != removed.end()) {
      std::fill(std::begin(other->SSRC), std::end(other->SSRC), 0);
    }
  }
}

}  // namespace taliq::overlay::server
