/*
 * Keeps a table of packet tunnels and passes each datagram that belongs to one on to the tunnel's
 * other side. A datagram first meets acceptDatagram, which only reads the table and says whether a
 * tunnel takes it; relay later repeats the match, learns addresses, counts and forwards. The live
 * entries are the first f_tc slots of f_tunnels, and they are read and changed under f_tableLock.
 * SSRC values are stored in network order, so they compare directly with bytes copied from a
 * packet. tsip owns one such server, opens it on construction and hands it 16-bit ids as SSRC
 * values.
 */
#include "media/streaming/rtp_tunnel.h"

#include <arpa/inet.h>

#include <cstring>

#include "media/base/socket_layer.h"
#include "media/streaming/rtcp_members.h"

namespace taliq::media {
namespace {

constexpr int32_t kTableWait = 1000;

bool known(const sockaddr_in& addr) { return addr.sin_addr.s_addr != 0 || addr.sin_port != 0; }

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Whether `from` speaks for a side: its learned address exactly, or while none is learned, one
// of the hosts it may be learned from.
bool sideTakes(const sockaddr_in& learned, const unaTunnelHosts& hosts, const sockaddr_in& from) {
  if (known(learned)) return sameAddress(learned, from);
  // Only the host can be checked at this point, as the port is not known until a first packet
  // shows it.
  return hosts.has(from.sin_addr.s_addr);
}

}  // namespace

unaTunnelHosts unaTunnelHosts::only(const std::vector<uint32_t>& hostsN) {
  unaTunnelHosts result;
  // Must be cleared before the loop: while it is true, has() answers true for every host and
  // nothing would be stored.
  result.any = false;
  for (uint32_t host : hostsN) {
    if (result.count >= kTunnelSideHosts) break;
    // Zeros and repeats take no slot, so a list of A, A, 0, B ends with count 2 holding A and B.
    if (host != 0 && !result.has(host)) result.hostsN[static_cast<size_t>(result.count++)] = host;
  }
  return result;
}

bool unaTunnelHosts::has(uint32_t hostN) const {
  if (any) return true;
  for (int32_t i = 0; i < count; ++i)
    if (hostsN[static_cast<size_t>(i)] == hostN) return true;
  return false;
}

bool str2addr(std::string_view text, sockaddr_in& addr) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const int32_t port = lookupPort(text.substr(colon + 1));
  addr = makeAddr(lookupHostN(text.substr(0, colon)), static_cast<uint16_t>(port < 0 ? 0 : port));
  return port > 0 && addr.sin_addr.s_addr != 0;
}

int32_t unaRTPTunnelServer::addTunnel(const sockaddr_in& src, const sockaddr_in& dst) {
  unaTimedLock lock(f_tableLock, false, kTableWait);
  if (!lock.owns_lock()) return kTunnelLocked;
  const int32_t count = f_tc.load();
  if (count >= kTunnelMax) return kTunnelFull;
  // relay tests the source address first. If both ends matched each other, every packet would
  // count as coming from the source and the other direction would never be reached.
  if (rtcpAddressMatch(src, dst)) return kTunnelBadAddress;
  unaTunnelMap& entry = f_tunnels[count];
  // The slot may still hold an entry left behind by removeTunnel, so it is reset before the new
  // values go in; otherwise old counters, hosts or learned addresses would carry over.
  entry = unaTunnelMap{};
  entry.r_mapType = 1;
  entry.r_src_addr = src;
  entry.r_dst_addr = dst;
  // The count is raised last, once the entry is complete.
  f_tc = count + 1;
  return 0;
}

int32_t unaRTPTunnelServer::addTunnel(std::string_view src, std::string_view dst) {
  sockaddr_in a{};
  sockaddr_in b{};
  if (!str2addr(src, a) || !str2addr(dst, b)) return kTunnelBadAddress;
  return addTunnel(a, b);
}

int32_t unaRTPTunnelServer::addTunnel(uint32_t srcSSRC, uint32_t dstSSRC) {
  return addTunnel(srcSSRC, dstSSRC, unaTunnelHosts{}, unaTunnelHosts{});
}

int32_t unaRTPTunnelServer::addTunnel(uint32_t srcSSRC, uint32_t dstSSRC,
                                      const unaTunnelHosts& srcHosts,
                                      const unaTunnelHosts& dstHosts) {
  if (srcSSRC == 0 || dstSSRC == 0) return kTunnelZeroSSRC;
  unaTimedLock lock(f_tableLock, false, kTableWait);
  if (!lock.owns_lock()) return kTunnelLocked;
  const int32_t count = f_tc.load();
  if (count >= kTunnelMax) return kTunnelFull;
  unaTunnelMap& entry = f_tunnels[count];
  entry = unaTunnelMap{};
  entry.r_mapType = 2;
  // relay and acceptDatagram compare with the four raw bytes of the packet, so the value is turned
  // to network order once here instead of for each packet.
  entry.r_src_ssrc = htonl(srcSSRC);
  entry.r_dst_ssrc = htonl(dstSSRC);
  entry.r_src_hosts = srcHosts;
  entry.r_dst_hosts = dstHosts;
  f_tc = count + 1;
  return 0;
}

// Turns an entry into an address pair in place, keeping its index and its counters. The texts are
// parsed before the lock is taken, so the table is not held meanwhile.
int32_t unaRTPTunnelServer::updateTunnel(int32_t index, std::string_view src,
                                         std::string_view dst) {
  if (index < 0 || index >= f_tc.load()) return kTunnelInvalidArg;
  sockaddr_in a{};
  sockaddr_in b{};
  if (!str2addr(src, a) || !str2addr(dst, b)) return kTunnelBadAddress;
  unaTimedLock lock(f_tableLock, false, kTableWait);
  if (!lock.owns_lock()) return kTunnelLocked;
  // Checked again under the lock, because a removal may have shortened the table since the first
  // check.
  if (index >= f_tc.load()) return kTunnelInvalidArg;
  unaTunnelMap& entry = f_tunnels[index];
  entry.r_mapType = 1;
  entry.r_src_addr = a;
  entry.r_dst_addr = b;
  return 0;
}

int32_t unaRTPTunnelServer::updateTunnel(int32_t index, uint32_t srcSSRC, uint32_t dstSSRC) {
  if (index < 0 || index >= f_tc.load()) return kTunnelInvalidArg;
  if (srcSSRC == 0 || dstSSRC == 0) return kTunnelZeroSSRC;
  unaTimedLock lock(f_tableLock, false, kTableWait);
  if (!lock.owns_lock()) return kTunnelLocked;
  if (index >= f_tc.load()) return kTunnelInvalidArg;
  unaTunnelMap& entry = f_tunnels[index];
  entry.r_mapType = 2;
  entry.r_src_ssrc = htonl(srcSSRC);
  entry.r_dst_ssrc = htonl(dstSSRC);
  // The learned addresses belonged to the previous SSRC pair. If they stayed, sideTakes would
  // refuse the new senders unless they used exactly the same addresses.
  entry.r_known_src_addr = sockaddr_in{};
  entry.r_known_dst_addr = sockaddr_in{};
  return 0;
}

int32_t unaRTPTunnelServer::removeTunnel(int32_t index) {
  unaTimedLock lock(f_tableLock, false, kTableWait);
  if (!lock.owns_lock()) return kTunnelLocked;
  const int32_t count = f_tc.load();
  if (index < 0 || index >= count) return kTunnelNotFound;
  // Closes the gap so that live entries stay contiguous. Every later tunnel moves down by one:
  // removing index 1 of 3 puts the former index 2 at 1, so an index kept by a caller may then mean
  // another tunnel.
  for (int32_t i = index; i + 1 < count; ++i) f_tunnels[i] = f_tunnels[i + 1];
  f_tc = count - 1;
  return 0;
}

int32_t unaRTPTunnelServer::removeTunnel(uint32_t srcSSRC, uint32_t dstSSRC) {
  int32_t index = -1;
  {
    unaTimedLock lock(f_tableLock, true, kTableWait);
    if (!lock.owns_lock()) return kTunnelLocked;
    for (int32_t i = 0; i < f_tc.load() && index < 0; ++i) {
      const unaTunnelMap& entry = f_tunnels[i];
      // Takes the first SSRC entry with this exact pair in this order; a tunnel added as (2, 1) is
      // not found by (1, 2).
      if (entry.r_mapType == 2 && entry.r_src_ssrc == htonl(srcSSRC) &&
          entry.r_dst_ssrc == htonl(dstSSRC))
        index = i;
    }
  }
  if (index < 0) return kTunnelNotFound;
  return removeTunnel(index);
}

std::optional<unaTunnelMap> unaRTPTunnelServer::getTM(int32_t index) {
  // Exclusive: the relaying thread moves the counters under the shared lock.
  std::unique_lock<std::shared_mutex> lock(f_tableLock);
  if (index < 0 || index >= f_tc.load()) return std::nullopt;
  return f_tunnels[index];
}

// Counts only packets that sendTo accepted. r_num_packets_sent covers both directions of the
// tunnel, while f_ptOut sums over all tunnels.
bool unaRTPTunnelServer::forward(unaTunnelMap& tunnel, const sockaddr_in& to,
                                 std::string_view packet) {
  if (sendTo(to, packet, false, true) != 0) return false;
  tunnel.r_num_packets_sent += 1;
  f_ptOut.fetch_add(1);
  return true;
}

void unaRTPTunnelServer::onPayload(const sockaddr_in& addr, std::string_view packet,
                                   std::string_view /*payload*/) {
  relay(addr, packet);
}

bool unaRTPTunnelServer::acceptDatagram(const sockaddr_in& from, std::string_view datagram) {
  bool taken = false;
  // Twelve bytes is the fixed RTP header, and the top two bits of the first byte are the version,
  // which must be 2: 0x80 and 0x90 pass, 0x00 does not. The size test comes first, as it also
  // covers the read of the SSRC at bytes 8 to 11.
  if (datagram.size() >= 12 && (static_cast<uint8_t>(datagram[0]) & 0xC0) == 0x80) {
    uint32_t ssrcNO = 0;
    std::memcpy(&ssrcNO, datagram.data() + 8, 4);
    unaTimedLock lock(f_tableLock, true, 10);
    // Without the lock the count is taken as 0, so the datagram ends up refused.
    const int32_t count = lock.owns_lock() ? f_tc.load() : 0;
    for (int32_t i = 0; i < count && !taken; ++i) {
      const unaTunnelMap& tunnel = f_tunnels[i];
      if (tunnel.r_mapType == 1) {
        taken = rtcpAddressMatch(from, tunnel.r_src_addr) ||
                rtcpAddressMatch(from, tunnel.r_dst_addr);
      } else if (tunnel.r_mapType == 2) {
        // Nothing is learned here. An address is recorded only in relay, so a datagram that passes
        // this test but is never handed on cannot fix a side's address.
        taken = (ssrcNO == tunnel.r_src_ssrc &&
                 sideTakes(tunnel.r_known_src_addr, tunnel.r_src_hosts, from)) ||
                (ssrcNO == tunnel.r_dst_ssrc &&
                 sideTakes(tunnel.r_known_dst_addr, tunnel.r_dst_hosts, from));
      }
    }
  }
  if (!taken) f_ptRefused.fetch_add(1);
  return taken;
}

// Takes the same path as onPayload, so these packets also count, and may also teach a tunnel a
// side's address.
bool unaRTPTunnelServer::onCallVideo(const sockaddr_in& addr, std::string_view packet) {
  relay(addr, packet);
  return true;
}

void unaRTPTunnelServer::relay(const sockaddr_in& addr, std::string_view packet) {
  // Counted before any check, so packetsReceived includes packets that match no tunnel or are
  // dropped because the lock was not had in time.
  f_ptIn.fetch_add(1);
  // The receiver thread is the only one that changes counters and learned addresses, and it
  // holds the table shared, so writers (which take it exclusively) never see them move.
  unaTimedLock lock(f_tableLock, true, 10);
  if (!lock.owns_lock() || packet.size() < 12) return;
  uint32_t ssrcNO = 0;
  std::memcpy(&ssrcNO, packet.data() + 8, 4);
  const int32_t count = f_tc.load();
  // The loop does not stop at a match: a packet that fits two tunnels is forwarded through both.
  for (int32_t i = 0; i < count; ++i) {
    unaTunnelMap& tunnel = f_tunnels[i];
    if (tunnel.r_mapType == 1) {
      if (rtcpAddressMatch(addr, tunnel.r_src_addr)) {
        tunnel.r_num_packets_src += 1;
        forward(tunnel, tunnel.r_dst_addr, packet);
      } else if (rtcpAddressMatch(addr, tunnel.r_dst_addr)) {
        tunnel.r_num_packets_dst += 1;
        forward(tunnel, tunnel.r_src_addr, packet);
      }
    } else if (tunnel.r_mapType == 2) {
      if (ssrcNO == tunnel.r_src_ssrc) {
        if (!sideTakes(tunnel.r_known_src_addr, tunnel.r_src_hosts, addr)) continue;
        if (!known(tunnel.r_known_src_addr)) tunnel.r_known_src_addr = addr;
        tunnel.r_num_packets_src += 1;
        // Until the other side has sent something there is nowhere to forward to; the packet is
        // still counted for its own side, then dropped.
        if (known(tunnel.r_known_dst_addr)) forward(tunnel, tunnel.r_known_dst_addr, packet);
      } else if (ssrcNO == tunnel.r_dst_ssrc) {
        if (!sideTakes(tunnel.r_known_dst_addr, tunnel.r_dst_hosts, addr)) continue;
        if (!known(tunnel.r_known_dst_addr)) tunnel.r_known_dst_addr = addr;
        tunnel.r_num_packets_dst += 1;
        if (known(tunnel.r_known_src_addr)) forward(tunnel, tunnel.r_known_src_addr, packet);
      }
    }
  }
}

bool unaRTPTunnelServer::doOpen(bool waitForThreadsToStart) {
  {
    unaTimedLock lock(f_tableLock, false, 130);
    if (lock.owns_lock()) {
      for (int32_t i = 0; i < f_tc.load(); ++i) {
        unaTunnelMap& tunnel = f_tunnels[i];
        // Address pairs keep their configured addresses; only learned ones are forgotten. This
        // block ends before the base class opens, so the table is free again by then.
        if (tunnel.r_mapType == 2) {
          tunnel.r_known_src_addr = sockaddr_in{};
          tunnel.r_known_dst_addr = sockaddr_in{};
        }
        tunnel.r_num_packets_src = 0;
        tunnel.r_num_packets_dst = 0;
        tunnel.r_num_packets_sent = 0;
      }
      f_ptOut = 0;
      f_ptIn = 0;
      f_ptRefused = 0;
    }
  }
  return unaRTPTransmitter::doOpen(waitForThreadsToStart);
}

tsip::tsip(std::string_view bindIp, uint16_t port) {
  sockaddr_in bind = makeAddr(str2ipN(bindIp), port);
  // INADDR_NONE becomes 0, the address that stands for all local interfaces.
  if (bind.sin_addr.s_addr == INADDR_NONE) bind.sin_addr.s_addr = 0;
  tunnel = unaMake<unaRTPTunnelServer>(bind, 0, false, false, -1, nullptr);
  // Set before open, so the receiver has its address when the server starts.
  tunnel->receiver()->setBind2ip(ipN2str(bind.sin_addr.s_addr));
  tunnel->open(true);
}

tsip::~tsip() {
  tunnel->close();
  tunnel.reset();
}

void tsip::AddTunnel(uint16_t ssrc1, uint16_t ssrc2, const std::vector<uint32_t>& hosts1,
                     const std::vector<uint32_t>& hosts2) {
  // An empty host list gives a side that can never be learned, unlike the overload without lists,
  // where any host will do. An id of 0 adds no tunnel.
  tunnel->addTunnel(uint32_t{ssrc1}, uint32_t{ssrc2}, unaTunnelHosts::only(hosts1),
                    unaTunnelHosts::only(hosts2));
}

void tsip::AddTunnel(uint16_t ssrc1, uint16_t ssrc2) {
  tunnel->addTunnel(uint32_t{ssrc1}, uint32_t{ssrc2});
}

void tsip::RemoveTunnel(uint16_t ssrc1, uint16_t ssrc2) {
  tunnel->removeTunnel(uint32_t{ssrc1}, uint32_t{ssrc2});
}

}  // namespace taliq::media
