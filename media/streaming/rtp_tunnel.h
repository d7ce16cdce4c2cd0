// unaRTPTunnelServer: an RTP transmitter that relays packets through a table of up to 256
// tunnels, and tsip, the supernode's call relay built on it.
//
// A tunnel joins two fixed socket addresses (type 1) or two SSRC values (type 2) whose
// addresses are learned from the first packets that carry them: a packet from one side goes to
// the other side once that is known. Only what the receiver hands to onPayload is relayed (RTP
// that passed sequence validation; not RTCP, call video or comfort noise under 10 bytes).
// Reopening forgets learned addresses and zeroes every counter.
//
// An SSRC tunnel's side may be bound to hosts (the supernode gives the host each leaf logged in
// from): the side is then learned only from a datagram sent from one of them. A side opened
// without hosts is learned from whichever address first sends its SSRC. Once a side is
// learned, its SSRC is taken only from that exact address. The relay's receiver asks before it
// looks at a datagram (acceptDatagram), so whatever no tunnel takes (a stranger's SSRC, junk,
// another host's copy of a side's SSRC) is counted in packetsRefused and dropped without
// touching the sequence checks or the raw-mode count.
//
// Ownership: make with unaNew/unaMake, free with unaFree/unaPtr. Threads: the receiver thread
// relays under the table's shared lock; table changes from any thread take it exclusively.
#ifndef TALIQ_MEDIA_STREAMING_RTP_TUNNEL_H_
#define TALIQ_MEDIA_STREAMING_RTP_TUNNEL_H_

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/object.h"
#include "media/streaming/rtp_transmitter.h"
#include "overlay/server/router.h"

namespace taliq::media {

inline constexpr int32_t kTunnelMax = 256;
inline constexpr int32_t kTunnelFull = -100;
inline constexpr int32_t kTunnelBadAddress = -101;
inline constexpr int32_t kTunnelNotFound = -102;
inline constexpr int32_t kTunnelLocked = -103;
inline constexpr int32_t kTunnelZeroSSRC = -104;
inline constexpr int32_t kTunnelInvalidArg = static_cast<int32_t>(0x80070057u);
// Hosts a side may be learned from, at most.
inline constexpr int32_t kTunnelSideHosts = 8;

// The hosts (IPv4, network order) one side of an SSRC tunnel may be learned from; `any`: every
// host, as a tunnel opened without hosts.
struct unaTunnelHosts {
  bool any = true;
  int32_t count = 0;
  std::array<uint32_t, kTunnelSideHosts> hostsN{};
  // At most kTunnelSideHosts of `hostsN`; an empty list lets nobody be learned.
  static unaTunnelHosts only(const std::vector<uint32_t>& hostsN);
  bool has(uint32_t hostN) const;
};

struct unaTunnelMap {
  uint64_t r_num_packets_src = 0;
  uint64_t r_num_packets_dst = 0;
  uint64_t r_num_packets_sent = 0;
  int32_t r_mapType = 0;  // 1: address pair, 2: SSRC pair
  sockaddr_in r_src_addr{};
  sockaddr_in r_dst_addr{};
  uint32_t r_src_ssrc = 0;  // network order
  uint32_t r_dst_ssrc = 0;
  sockaddr_in r_known_src_addr{};  // all zero: not known yet
  sockaddr_in r_known_dst_addr{};
  unaTunnelHosts r_src_hosts;  // where the source side may be learned from
  unaTunnelHosts r_dst_hosts;
};

// "host:port" into an address; true when both the address and the port are non-zero.
bool str2addr(std::string_view text, sockaddr_in& addr);

class unaRTPTunnelServer : public unaRTPTransmitter {
 public:
  using unaRTPTransmitter::unaRTPTransmitter;
  std::string getClassID() const override { return "unaRTPTunnelServer"; }

  int32_t addTunnel(const sockaddr_in& src, const sockaddr_in& dst);
  int32_t addTunnel(std::string_view src, std::string_view dst);
  int32_t addTunnel(uint32_t srcSSRC, uint32_t dstSSRC);
  // As above, each side learned only from its hosts.
  int32_t addTunnel(uint32_t srcSSRC, uint32_t dstSSRC, const unaTunnelHosts& srcHosts,
                    const unaTunnelHosts& dstHosts);
  int32_t updateTunnel(int32_t index, std::string_view src, std::string_view dst);
  int32_t updateTunnel(int32_t index, uint32_t srcSSRC, uint32_t dstSSRC);
  int32_t removeTunnel(int32_t index);
  int32_t removeTunnel(uint32_t srcSSRC, uint32_t dstSSRC);
  // A copy of the entry; none at or beyond the count.
  std::optional<unaTunnelMap> getTM(int32_t index);

  int32_t tunnelCount() const { return f_tc.load(); }
  uint64_t packetsSent() const { return f_ptOut.load(); }
  uint64_t packetsReceived() const { return f_ptIn.load(); }
  // Datagrams no tunnel took from their sender (see the top of this file).
  uint64_t packetsRefused() const { return f_ptRefused.load(); }

  bool acceptDatagram(const sockaddr_in& from, std::string_view datagram) override;
  void onPayload(const sockaddr_in& addr, std::string_view packet,
                 std::string_view payload) override;
  bool onCallVideo(const sockaddr_in& addr, std::string_view packet) override;

 protected:
  bool doOpen(bool waitForThreadsToStart) override;

 private:
  bool forward(unaTunnelMap& tunnel, const sockaddr_in& to, std::string_view packet);
  // Counts one packet in and sends it through every tunnel it belongs to.
  void relay(const sockaddr_in& addr, std::string_view packet);

  std::shared_mutex f_tableLock;
  std::array<unaTunnelMap, kTunnelMax> f_tunnels{};
  std::atomic<int32_t> f_tc{0};
  std::atomic<uint64_t> f_ptOut{0};
  std::atomic<uint64_t> f_ptIn{0};
  std::atomic<uint64_t> f_ptRefused{0};
};

// The supernode's call relay: one tunnel server on `bindIp`:`port` (RTCP on the next port),
// opened at construction. The overlay's RTP start and stop commands reach it as AddTunnel and
// RemoveTunnel.
class tsip : public overlay::server::RtpRelay {
 public:
  explicit tsip(std::string_view bindIp = "0.0.0.0", uint16_t port = 52970);
  ~tsip() override;
  tsip(const tsip&) = delete;
  tsip& operator=(const tsip&) = delete;

  // Whether the server runs; socketError tells why not.
  bool active() const { return tunnel->active(); }
  int32_t socketError() const { return tunnel->socketError(); }

  void AddTunnel(uint16_t ssrc1, uint16_t ssrc2, const std::vector<uint32_t>& hosts1,
                 const std::vector<uint32_t>& hosts2) override;
  // A tunnel whose sides are learned from any host (tools and tests on one machine).
  void AddTunnel(uint16_t ssrc1, uint16_t ssrc2);
  void RemoveTunnel(uint16_t ssrc1, uint16_t ssrc2) override;
  int32_t TunnelsCount() const { return tunnel->tunnelCount(); }

  unaPtr<unaRTPTunnelServer> tunnel;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_RTP_TUNNEL_H_
