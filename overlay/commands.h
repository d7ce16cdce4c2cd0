// The command numbers of the overlay packets between a leaf and its supernodes, for both
// directions. The command byte follows the 2-byte length of every frame (overlay/packet.h).
#ifndef TALIQ_OVERLAY_COMMANDS_H_
#define TALIQ_OVERLAY_COMMANDS_H_

#include <cstdint>

namespace taliq::overlay {

// Leaf to supernode.
inline constexpr uint8_t CMD_LOGIN = 0;
// The numbers of both directions are drawn from one range, and 82 is the one value that stands in
// both lists. A new number needs checking against both.
inline constexpr uint8_t CMD_RELAY_DROP = 2;
inline constexpr uint8_t CMD_RELAY_PACKET = 14;
inline constexpr uint8_t CMD_DOWNLOAD_HASH_REQUEST = 80;
inline constexpr uint8_t CMD_DOWNLOAD_HASH_REMOVE = 81;
// Shares 82 with CMD_TEST_USER_FIREWALL, which travels the other way. The byte alone does not tell
// the two apart; the direction of the packet does, so one switch cannot hold both cases.
inline constexpr uint8_t CMD_FIREWALL_TEST_RESULT = 82;
inline constexpr uint8_t CMD_GREETING = 90;
inline constexpr uint8_t CMD_KEYWORD_SEARCH = 100;
inline constexpr uint8_t CMD_END_OF_SEARCH = 101;
inline constexpr uint8_t CMD_WITHDRAW_SHARED_LIST = 103;
inline constexpr uint8_t CMD_SHARED_FILE = 104;
inline constexpr uint8_t CMD_SHARED_FILE_KEYWORDS = 105;
inline constexpr uint8_t CMD_STATUS = 107;
inline constexpr uint8_t CMD_NICKNAME_CHANGE = 108;
inline constexpr uint8_t CMD_PROXY_KEEPALIVE = 109;
inline constexpr uint8_t CMD_SHARED_FILE_LIST = 110;
inline constexpr uint8_t CMD_SYNC = 180;
inline constexpr uint8_t CMD_CLIENT_SYNC = 181;
inline constexpr uint8_t CMD_PIN_LOOKUP = 184;
inline constexpr uint8_t CMD_PROFILE_LOOKUP = 185;
inline constexpr uint8_t CMD_PROFILE_PING = 186;
inline constexpr uint8_t CMD_PROFILE_PING_REMOTE = 187;
inline constexpr uint8_t CMD_PROFILE_SYNC = 190;
inline constexpr uint8_t CMD_PROFILE_SYNCUP = 192;
// Sent when a call is answered; its payload is built by BuildRtpStart from four stream numbers and
// the contact's PIN.
inline constexpr uint8_t CMD_RTP_START = 193;
// Carries the contact's PIN alone as its payload.
inline constexpr uint8_t CMD_RTP_STOP = 194;

// Supernode to leaf.
inline constexpr uint8_t CMD_LOGIN_ACK = 1;
inline constexpr uint8_t CMD_YOUR_NICKNAME = 5;
inline constexpr uint8_t CMD_RELAY_DROPPED = 6;
inline constexpr uint8_t CMD_PUSH_REQUEST = 8;
inline constexpr uint8_t CMD_SEARCH_HIT = 18;
inline constexpr uint8_t CMD_SEARCH_END = 19;
inline constexpr uint8_t CMD_STATS_REPLY = 30;
inline constexpr uint8_t CMD_YOUR_ADDRESS = 37;
// The same value as CMD_FIREWALL_TEST_RESULT of the other direction.
inline constexpr uint8_t CMD_TEST_USER_FIREWALL = 82;
inline constexpr uint8_t CMD_FIREWALL_RESULT = 83;
inline constexpr uint8_t CMD_CHAT_PUSH = 97;
inline constexpr uint8_t CMD_SYNC_DELIVER = 182;
inline constexpr uint8_t CMD_SYNC_RECEIVE = 183;
inline constexpr uint8_t CMD_PROFILE_RECEIVE = 188;
inline constexpr uint8_t CMD_PROFILE_SEND = 189;
inline constexpr uint8_t CMD_PROFILE_SYNCED = 191;

// Handshake reply kinds: the command byte of the supernode's first packet.
inline constexpr uint8_t REPLY_FULL = ';';
// These kinds are characters, not digits turned into numbers: '3' is byte 51 and '8' is byte 56.
// Comparing the command byte with 3 or 8 would miss them, and 8 is CMD_PUSH_REQUEST.
inline constexpr uint8_t REPLY_OLD_PROTOCOL = '3';
inline constexpr uint8_t REPLY_PLAIN = '<';
inline constexpr uint8_t REPLY_NORMAL = '8';

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_COMMANDS_H_
