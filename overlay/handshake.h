// The opening of a leaf's link to a supernode: the leaf's greeting and the supernode's
// handshake reply, written and read for both ends.
//
// Pure functions; any thread may call them.
#ifndef TALIQ_OVERLAY_HANDSHAKE_H_
#define TALIQ_OVERLAY_HANDSHAKE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/wire_error.h"

namespace taliq::overlay {

// The first bytes a leaf sends on a new connection: length 3, command 90, payload 06 06 05.
inline constexpr std::string_view kGreeting{"\x03\x00\x5A\x06\x06\x05", 6};

// Reads a greeting's payload: `*plain_requested` is whether it starts with 06 06. The third
// byte must be 05 (kBadKind otherwise); kTooShort below 3 bytes.
WireError ReadGreetingPayload(std::string_view payload, bool* plain_requested);

// A supernode's TCP address as it travels: IPv4 (first octet first) and port, 6 bytes.
struct SupernodeAddress {
  uint32_t ip = 0;  // first octet in the low byte
  uint16_t port = 0;

  bool operator==(const SupernodeAddress&) const = default;
};
inline constexpr size_t kAddressEntrySize = 6;

// The 6-byte entry of `address`.
std::string AddressEntry(const SupernodeAddress& address);
// The entries of `data` from its start, each whole 6-byte entry whose first byte is not 0;
// a shorter rest is ignored. At most `limit` entries.
std::vector<SupernodeAddress> ReadAddressEntries(std::string_view data, size_t limit = SIZE_MAX);

// Reply bodies of the kinds "3", "<" and "8" have a length field of 21..2048.
inline constexpr size_t kReplyFixedSize = 21;
inline constexpr size_t kMaxReplyLength = 2048;
inline constexpr size_t kChallengeSize = 16;

struct HandshakeReply {
  // REPLY_FULL, REPLY_OLD_PROTOCOL, REPLY_PLAIN or REPLY_NORMAL (overlay/commands.h).
  uint8_t kind = 0;
  uint16_t users = 0;
  std::string challenge;  // 16 bytes
  uint16_t sc = 0;
  uint8_t fc = 0;
  // Further supernodes; a reader fills them for ";" and "3" replies only.
  std::vector<SupernodeAddress> supernodes;
};

// The reply frame: [length][kind][body scrambled by scramble::E3a under `tcp_port`], the body
// being users, the challenge (cut or zero-padded to 16 bytes), sc, fc and every entry. Throws
// std::length_error when the body passes 65,533 bytes.
std::string BuildHandshakeReply(const HandshakeReply& reply, uint16_t tcp_port);

// Reads a reply from the bytes that have arrived so far on a connection to the supernode
// whose TCP port is `tcp_port`:
// - kTooShort: not enough bytes yet (fewer than 3, or fewer than length + 3 for "3", "<",
//   "8"); wait for more.
// - kBadKind: the kind is none of the four.
// - kBadLength: a "3", "<" or "8" reply with a length outside 21..2048.
// - kOk: `*reply` is filled and `*consumed` is the number of bytes it took. A ";" (refusal)
//   reply takes whatever has arrived, whatever its length field says; its fixed fields are
//   filled only when they arrived.
WireError ReadHandshakeReply(std::string_view arrived, uint16_t tcp_port, HandshakeReply* reply,
                             size_t* consumed);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_HANDSHAKE_H_
