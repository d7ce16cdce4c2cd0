// Relays of the supernode server: a remote peer that cannot reach a user directly connects to
// the server and asks for that user; the server then carries the peer's packets to the user
// (command 3) and the user's data back to the peer (command 14).
//
// Ownership: the server's relay list owns every record, and a record owns the remote peer's
// socket. The owner pointer names a user of the server's user list; the server frees a user's
// relays before the user. Touched by the server thread only. The readers are pure functions.
#ifndef TALIQ_OVERLAY_SERVER_RELAYS_H_
#define TALIQ_OVERLAY_SERVER_RELAYS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace taliq::overlay::server {

struct tlocal;

// Commands between the server and a relay's user.
inline constexpr uint8_t kCmdRelayDrop = 2;       // user: relay id
inline constexpr uint8_t kCmdRelayedPacket = 3;   // server: type byte, relay id, data
inline constexpr uint8_t kCmdRelayCongested = 4;  // server: relay id, bytes waiting
inline constexpr uint8_t kCmdRelayClosed = 6;     // server: relay id
inline constexpr uint8_t kCmdRelayOffer = 7;      // server: a new relay for the user
inline constexpr uint8_t kCmdRelayData = 14;      // user: relay id, data for the peer

// Limits of one relay.
inline constexpr uint32_t kRelayIdleLimit = 120000;
inline constexpr uint32_t kRelayStallLimit = 20000;
inline constexpr size_t kRelayCongested = 16384;
inline constexpr size_t kRelayOverflow = 65536;
inline constexpr size_t kRelaySendChunk = 1024;
// A packet whose data would not fit one frame with its 5 leading bytes.
inline constexpr size_t kRelayPacketMax = 65535 - 5;

struct record_relaying_socket {
  tlocal* owner = nullptr;
  platform::UniqueFd socket;
  uint32_t relay_id = 0;
  uint8_t header_count = 0;
  uint8_t header[4] = {0, 0, 0, 0};
  std::string partial;
  // What waits for the remote peer; a new relay greets the peer with 07 00 00 00.
  std::string pending{"\x07\x00\x00\x00", 4};
  uint32_t last_write = 0;
  uint32_t last_activity = 0;

  uint16_t data_length() const { return static_cast<uint16_t>(header[1] | (header[2] << 8)); }
};

// A remote peer's request for a relay (fresh connection, command 5): 4 bytes, the user's
// IPv4 and port, 2 bytes passed on to the user, then the user's nickname and a message, each
// ended by a zero byte.
struct RelayRequest {
  uint32_t ip = 0;  // first octet in the low byte
  uint16_t port = 0;
  std::string extra;  // 2 bytes
  std::string nick;
  std::string message;
};
// Nothing when a field or terminator is missing; the caller checks the payload's length.
std::optional<RelayRequest> ReadRelayRequest(std::string_view payload);

// Command 7 to the user: the relay id, the requester's IPv4, the 2 extra bytes, the message
// and a zero byte.
std::string BuildRelayOffer(uint32_t relay_id, uint32_t requester_ip, const RelayRequest& request);
// Command 3: the remote header's type byte, the relay id, the data.
std::string BuildRelayedPacket(uint8_t type, uint32_t relay_id, std::string_view data);
// Command 4: the relay id and the bytes waiting for the peer. Command 6 and the drop: the id.
std::string BuildRelayCongested(uint32_t relay_id, uint32_t waiting);
std::string BuildRelayId(uint32_t relay_id);

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_RELAYS_H_
