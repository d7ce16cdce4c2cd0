/*
 * Packs command payloads field by field and reads them back at matching offsets, so the order of
 * the Put calls in a builder and the offsets in its reader must change together. Readers test the
 * length before they touch their output, and those with variable parts fill a local value first. A
 * failed read therefore leaves the caller's struct as it was. Builders do not report errors: they
 * cut or pad fields to keep later offsets fixed.
 */
#include "overlay/payloads.h"

#include "overlay/wire_fields.h"

namespace taliq::overlay {

using wire::PutU16;
using wire::PutU32;
using wire::PutU8;
using wire::U16;
using wire::U32;
using wire::U8;

std::string BuildLoginAck(const LoginAck& ack) {
  std::string out;
  for (uint32_t word : ack.words) PutU32(out, word);
  return out;
}

WireError ReadLoginAck(std::string_view payload, LoginAck* ack) {
  if (payload.size() < kLoginAckSize) return WireError::kTooShort;
  for (size_t i = 0; i < 3; ++i) ack->words[i] = U32(payload, 4 * i);
  return WireError::kOk;
}

std::string BuildYourNickname(const YourNickname& nick) {
  // "bob" with both flags set becomes 62 6F 62 00 01; without has_flag it ends at the zero byte.
  std::string out = nick.nickname;
  PutU8(out, 0);
  if (nick.has_flag) PutU8(out, nick.direct_chat ? 1 : 0);
  return out;
}

WireError ReadYourNickname(std::string_view payload, YourNickname* nick) {
  if (payload.empty()) return WireError::kTooShort;
  size_t at = 0;
  // Filled locally because a missing terminator is noticed only after reading has begun.
  YourNickname read;
  if (!wire::ZeroText(payload, &at, &read.nickname)) return WireError::kNoTerminator;
  // A payload that ends with the terminator has no flag, and the test also guards the U8 read
  // after it. A flag byte other than 1 is present but means false.
  read.has_flag = at < payload.size();
  read.direct_chat = read.has_flag && U8(payload, at) == 1;
  *nick = std::move(read);
  return WireError::kOk;
}

std::string BuildPushRequest(const PushRequest& push) {
  std::string out;
  PutU32(out, push.ip);
  PutU16(out, push.port);
  // Forced to exactly 20 bytes, cut or zero-padded, so that the zero byte lands at offset 26 and
  // the trail at 27, where ReadPushRequest expects it.
  std::string hash = push.hash.substr(0, kSha1Size);
  hash.resize(kSha1Size, '\0');
  out += hash;
  PutU8(out, 0);
  std::string trail = push.trail;
  // 35 - 27 leaves a minimum of 8 bytes. A shorter trail is padded so the reader does not answer
  // kTooShort; a longer one is sent whole.
  if (trail.size() < kPushRequestSize - 27) trail.resize(kPushRequestSize - 27, '\0');
  out += trail;
  return out;
}

WireError ReadPushRequest(std::string_view payload, PushRequest* push) {
  if (payload.size() < kPushRequestSize) return WireError::kTooShort;
  push->ip = U32(payload, 0);
  push->port = U16(payload, 4);
  // Offset 26, the zero byte, is skipped without being checked.
  push->hash.assign(payload.substr(6, kSha1Size));
  push->trail.assign(payload.substr(27));
  return WireError::kOk;
}

std::string BuildStatsReply(const StatsReply& stats) {
  std::string out;
  for (uint32_t word : stats.words) PutU32(out, word);
  // Entries past the fourth are left out silently, matching the most that ReadStatsReply takes.
  for (size_t i = 0; i < stats.supernodes.size() && i < kStatsReplyMaxEntries; ++i) {
    out += AddressEntry(stats.supernodes[i]);
  }
  return out;
}

WireError ReadStatsReply(std::string_view payload, StatsReply* stats) {
  if (payload.size() < kStatsReplyFixedSize) return WireError::kTooShort;
  StatsReply read;
  for (size_t i = 0; i < 3; ++i) read.words[i] = U32(payload, 4 * i);
  // substr shortens the view to what arrived, so a payload of just the three words gives an empty
  // view and no supernodes.
  const std::string_view entries =
      payload.substr(kStatsReplyFixedSize, kStatsReplyMaxEntries * kAddressEntrySize);
  read.supernodes = ReadAddressEntries(entries);
  *stats = std::move(read);
  return WireError::kOk;
}

std::string BuildYourAddress(const YourAddress& address) {
  std::string out;
  PutU32(out, address.public_ip);
  // The payload is 4, 9 or 13 bytes long. has_bootstrap alone still writes the remote port and
  // result id, since the build must sit at offset 9.
  if (!address.has_supernode && !address.has_bootstrap) return out;
  PutU8(out, 0);
  PutU16(out, address.remote_port);
  PutU16(out, address.result_id);
  if (!address.has_bootstrap) return out;
  PutU16(out, address.build);
  PutU16(out, address.peer_port);
  return out;
}

WireError ReadYourAddress(std::string_view payload, YourAddress* address) {
  if (payload.size() < kYourAddressMinSize) return WireError::kTooShort;
  YourAddress read;
  read.public_ip = U32(payload, 0);
  // Each block counts only when it arrived whole: 11 bytes set has_supernode but not
  // has_bootstrap, and the two extra bytes are ignored. Byte 4 is the zero byte and is not read.
  if (payload.size() >= 9) {
    read.has_supernode = true;
    read.remote_port = U16(payload, 5);
    read.result_id = U16(payload, 7);
  }
  if (payload.size() >= kYourAddressSize) {
    read.has_bootstrap = true;
    read.build = U16(payload, 9);
    read.peer_port = U16(payload, 11);
  }
  *address = read;
  return WireError::kOk;
}

std::string BuildHashRequest(std::string_view sha1) {
  std::string out(sha1.substr(0, kSha1Size));
  // A short hash is zero-padded and a long one was cut above, so the request is 21 bytes whatever
  // the input.
  out.resize(kSha1Size, '\0');
  PutU8(out, 0);
  return out;
}

WireError ReadHashRequest(std::string_view payload, std::string* sha1) {
  if (payload.size() < kHashRequestSize) return WireError::kTooShort;
  sha1->assign(payload.substr(0, kSha1Size));
  return WireError::kOk;
}

std::string BuildFirewallTestResult(const FirewallTestResult& result) {
  std::string out;
  PutU8(out, result.reachable ? 1 : 0);
  PutU32(out, result.ip);
  return out;
}

WireError ReadFirewallTestResult(std::string_view payload, FirewallTestResult* result) {
  if (payload.size() < kFirewallTestResultSize) return WireError::kTooShort;
  // Only 1 means reachable; any other value reads as false.
  result->reachable = U8(payload, 0) == 1;
  result->ip = U32(payload, 1);
  return WireError::kOk;
}

std::string BuildTestUserFirewall(const SupernodeAddress& target) { return AddressEntry(target); }

WireError ReadTestUserFirewall(std::string_view payload, SupernodeAddress* target) {
  if (payload.size() < kTestUserFirewallSize) return WireError::kTooShort;
  // Taken as sent, with no check on the address or port.
  target->ip = U32(payload, 0);
  target->port = U16(payload, 4);
  return WireError::kOk;
}

std::string BuildFirewallResult(const FirewallResult& result) {
  std::string out;
  PutU8(out, result.reachable ? 1 : 0);
  // A negative id is left out, giving a 1-byte payload that ReadFirewallResult turns back into -1.
  // Ids from 0 to 65535 survive the round trip.
  if (result.result_id >= 0) PutU16(out, static_cast<uint16_t>(result.result_id));
  return out;
}

WireError ReadFirewallResult(std::string_view payload, FirewallResult* result) {
  if (payload.size() < kFirewallResultMinSize) return WireError::kTooShort;
  result->reachable = U8(payload, 0) == 1;
  // Two bytes hold only half an id, so they also give -1.
  result->result_id = payload.size() >= 3 ? U16(payload, 1) : -1;
  return WireError::kOk;
}

std::string BuildStatus(const StatusReport& status) {
  std::string out;
  // Uploads 1, slot limit 3, queue length 2 and speed 300 become 01 03 00 02 2C 01 00.
  PutU8(out, status.uploads);
  PutU8(out, status.slot_limit);
  PutU8(out, 0);
  PutU8(out, status.queue_length);
  PutU16(out, status.speed);
  PutU8(out, 0);
  return out;
}

WireError ReadStatus(std::string_view payload, StatusReport* status) {
  if (payload.size() < kStatusSize) return WireError::kTooShort;
  status->uploads = U8(payload, 0);
  status->slot_limit = U8(payload, 1);
  // Offsets 2 and 6 hold the zero bytes and are passed over, hence the jump from 1 to 3.
  status->queue_length = U8(payload, 3);
  status->speed = U16(payload, 4);
  return WireError::kOk;
}

std::string BuildProxyKeepAlive(const ProxyKeepAlive& keepalive) {
  std::string out;
  // The same two bytes that open a status report, without the queue length and speed.
  PutU8(out, keepalive.uploads);
  PutU8(out, keepalive.slot_limit);
  return out;
}

WireError ReadProxyKeepAlive(std::string_view payload, ProxyKeepAlive* keepalive) {
  if (payload.size() < kProxyKeepAliveSize) return WireError::kTooShort;
  keepalive->uploads = U8(payload, 0);
  keepalive->slot_limit = U8(payload, 1);
  return WireError::kOk;
}

}  // namespace taliq::overlay
