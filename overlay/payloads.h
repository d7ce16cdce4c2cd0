// Writers and readers of the fixed-layout payloads of the overlay commands (plain payloads,
// after the link cipher). Integers are little-endian; an IPv4 address travels as 4 bytes,
// first octet first, and is held as a number with the first octet in the low byte.
//
// Every reader checks the length before each offset and answers a WireError; extra bytes past
// a layout are ignored. Pure functions; any thread may call them.
#ifndef TALIQ_OVERLAY_PAYLOADS_H_
#define TALIQ_OVERLAY_PAYLOADS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/handshake.h"
#include "overlay/wire_error.h"

namespace taliq::overlay {

inline constexpr size_t kSha1Size = 20;

// 1, login acknowledged: three 32-bit words, each 2 as sent.
struct LoginAck {
  uint32_t words[3] = {2, 2, 2};
};
inline constexpr size_t kLoginAckSize = 12;
std::string BuildLoginAck(const LoginAck& ack = {});
WireError ReadLoginAck(std::string_view payload, LoginAck* ack);

// 5, your nickname: nickname, a zero byte, optionally a flag byte (1 = the supernode relays
// direct chats). kNoTerminator without the zero byte.
struct YourNickname {
  std::string nickname;
  bool has_flag = false;
  bool direct_chat = false;
};
std::string BuildYourNickname(const YourNickname& nick);
WireError ReadYourNickname(std::string_view payload, YourNickname* nick);

// 8, push request: requester IPv4 and port, the 20-byte file hash, a zero byte and at least
// 8 more bytes (35 in all).
struct PushRequest {
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string hash;   // 20 bytes
  std::string trail;  // the bytes after the zero byte, 8 or more
};
inline constexpr size_t kPushRequestSize = 35;
std::string BuildPushRequest(const PushRequest& push);
WireError ReadPushRequest(std::string_view payload, PushRequest* push);

// 30, statistics reply: three 32-bit words (2 as sent), then up to four supernode entries.
struct StatsReply {
  uint32_t words[3] = {2, 2, 2};
  std::vector<SupernodeAddress> supernodes;
};
inline constexpr size_t kStatsReplyFixedSize = 12;
inline constexpr size_t kStatsReplyMaxEntries = 4;
std::string BuildStatsReply(const StatsReply& stats);
// Reads whole entries after the words, at most four, skipping those whose first byte is 0.
WireError ReadStatsReply(std::string_view payload, StatsReply* stats);

// 37, your address: public IPv4 (4), a zero byte, the remote port seen by the supernode (2),
// the result id (2), the supernode's build (2), its peer port (2). Only the address is
// required; the rest is read as far as it arrived.
struct YourAddress {
  uint32_t public_ip = 0;
  bool has_supernode = false;  // 9 bytes or more: remote port and result id
  uint16_t remote_port = 0;
  uint16_t result_id = 0;
  bool has_bootstrap = false;  // 13 bytes or more: build and peer port
  uint16_t build = 0;
  uint16_t peer_port = 0;
};
inline constexpr size_t kYourAddressMinSize = 4;
inline constexpr size_t kYourAddressSize = 13;
std::string BuildYourAddress(const YourAddress& address);
WireError ReadYourAddress(std::string_view payload, YourAddress* address);

// 80, download-hash request: the 20-byte SHA-1 and a zero byte.
inline constexpr size_t kHashRequestSize = 21;
std::string BuildHashRequest(std::string_view sha1);
WireError ReadHashRequest(std::string_view payload, std::string* sha1);

// 82 from the leaf: the result of a firewall test (1 = the address accepted a connection) and
// the tested IPv4.
struct FirewallTestResult {
  bool reachable = false;
  uint32_t ip = 0;
};
inline constexpr size_t kFirewallTestResultSize = 5;
std::string BuildFirewallTestResult(const FirewallTestResult& result);
WireError ReadFirewallTestResult(std::string_view payload, FirewallTestResult* result);

// 82 from the supernode: IPv4 and port to probe.
inline constexpr size_t kTestUserFirewallSize = 6;
std::string BuildTestUserFirewall(const SupernodeAddress& target);
WireError ReadTestUserFirewall(std::string_view payload, SupernodeAddress* target);

// 83, result of the leaf's own firewall test: 1 byte (1 = reachable), then the result id
// (2 bytes), -1 when those did not arrive.
struct FirewallResult {
  bool reachable = false;
  int32_t result_id = -1;
};
inline constexpr size_t kFirewallResultMinSize = 1;
std::string BuildFirewallResult(const FirewallResult& result);
WireError ReadFirewallResult(std::string_view payload, FirewallResult* result);

// 107, status: uploads, slot limit, zero, queue length, upload speed (2), zero.
struct StatusReport {
  uint8_t uploads = 0;
  uint8_t slot_limit = 0;
  uint8_t queue_length = 0;
  uint16_t speed = 0;
};
inline constexpr size_t kStatusSize = 7;
std::string BuildStatus(const StatusReport& status);
WireError ReadStatus(std::string_view payload, StatusReport* status);

// 109, keep-alive through a proxy: uploads, slot limit.
struct ProxyKeepAlive {
  uint8_t uploads = 0;
  uint8_t slot_limit = 0;
};
inline constexpr size_t kProxyKeepAliveSize = 2;
std::string BuildProxyKeepAlive(const ProxyKeepAlive& keepalive);
WireError ReadProxyKeepAlive(std::string_view payload, ProxyKeepAlive* keepalive);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_PAYLOADS_H_
