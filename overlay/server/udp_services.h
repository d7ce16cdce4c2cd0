// The supernode server's UDP datagrams: port discovery (ping and echo), pushes from any peer
// to a connected user, and the per-address limit on pushes.
//
// The readers take a received datagram as it stands and check its length before every offset;
// the writers build the answers. Pure functions, any thread. A `PushLimiter` belongs to the
// server and is touched by the server thread only.
#ifndef TALIQ_OVERLAY_SERVER_UDP_SERVICES_H_
#define TALIQ_OVERLAY_SERVER_UDP_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace taliq::overlay::server {

// Byte 0 of every datagram on the server's UDP port.
enum class UdpType : uint8_t {
  kPing = 0,          // user: its slot
  kPingAnswer = 1,    // server: the port it saw
  kPush = 2,          // peer: target IPv4 and data
  kPushNoUser = 3,    // server: the push back, nobody has that address
  kPushNoPort = 4,    // server: the push back, the user's UDP port is not known yet
  kPushAccepted = 5,  // server: the push back with the user's UDP port
  kPushed = 6,        // server to the user: the pusher's address and the data
  kEchoRequest = 7,   // peer: any length
  kEchoAnswer = 8,    // server: the port it saw
};

inline constexpr size_t kUdpDatagramMax = 1024;
inline constexpr size_t kUdpPingMin = 3;
inline constexpr size_t kUdpPushMin = 25;
inline constexpr size_t kUdpPushMax = 60;
// Pushes taken from one sender address per second; more are dropped unanswered.
inline constexpr uint32_t kUdpPushesPerSecond = 10;

// The slot a ping names (bytes 1-2); nothing for a datagram shorter than 3 bytes.
std::optional<uint16_t> ReadUdpPingSlot(std::string_view datagram);

// Type 1 or 8: the type byte and the port, least significant byte first.
std::string BuildUdpPortAnswer(UdpType type, uint16_t port);

// Whether a type-2 datagram has a push's length (25 to 60 bytes).
bool IsUdpPushLength(size_t size);
// The target IPv4 of a push of the right length (bytes 1-4, first octet in the low byte).
uint32_t UdpPushTarget(std::string_view push);
// The push sent back with type 3 or 4.
std::string BuildUdpPushRefusal(std::string_view push, UdpType type);
// The push sent back with type 5, the user's UDP port in bytes 1-2 and bytes 3-4 zero.
std::string BuildUdpPushAccepted(std::string_view push, uint16_t user_port);
// Type 6 to the user: the pusher's IPv4 (first octet in the low byte) and port, then the
// push's data (its bytes 5 onward).
std::string BuildUdpPushed(uint32_t pusher_ip, uint16_t pusher_port, std::string_view push);

// Counts pushes per sender address in windows of one second of the server's tick, so that
// the server does not become a reflector for floods. Holds at most `kMaxAddresses` windows;
// when full, stale windows are forgotten first and a new address is refused if none is stale.
class PushLimiter {
 public:
  static constexpr size_t kMaxAddresses = 4096;
  static constexpr uint32_t kWindow = 1000;

  // Counts one push from `ip` at `tick`; false when that address has used its pushes for the
  // current second (or no window is free for a new address).
  bool Take(uint32_t ip, uint32_t tick);
  // Forgets the windows that ended before `tick`.
  void Prune(uint32_t tick);
  size_t tracked() const { return windows_.size(); }

 private:
  struct Window {
    uint32_t start = 0;
    uint32_t count = 0;
  };
  std::unordered_map<uint32_t, Window> windows_;
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_UDP_SERVICES_H_
