/*
 * Builds RTP packets and sends them to a list of destinations, and keeps that list in step with
 * what comes back from the network. An outgoing payload gets its header under f_sendLock, then
 * retransmit walks the list and each destination picks the socket or RTCP stack that carries it.
 * Incoming traffic reaches the hooks: comfort noise adds destinations, RTCP reports keep them
 * alive, and a BYE or silence removes those not static. Senders hold f_destLock shared and removal
 * takes it exclusively, so a destination cannot vanish during a send. A destination refuses data
 * until opened, which the transmitter's doOpen does for the whole list.
 */
#include "media/streaming/rtp_transmitter.h"

#include <arpa/inet.h>


#include "foundation/random.h"
#include "media/base/big_endian.h"
#include "media/base/clock.h"
#include "media/base/socket_layer.h"
#include "media/streaming/rtcp_members.h"

namespace taliq::media {
namespace {

// Result of unaRTPDestination::transmit before open() has succeeded or after close().
constexpr int32_t kNotOpen = 88;
constexpr uint64_t kKeepAliveMs = 5000;
constexpr uint64_t kTimeoutCheckMs = 6000;

bool sameIp(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A port that cannot be looked up becomes 0, which sameAddr later treats as matching every port.
sockaddr_in resolve(std::string_view host, std::string_view port) {
  const int32_t number = lookupPort(port);
  return makeAddr(lookupHostN(host), static_cast<uint16_t>(number < 0 ? 0 : number));
}

}  // namespace

// Type 14 is the case where this clock differs from the sample rate, so setPayload sets f_sr for
// it separately.
uint32_t rtpPayloadClockRate(int32_t pt) {
  switch (pt) {
    case 10:
    case 11:
      return 44100;
    case 14:
      return 90000;
    default:
      return 8000;
  }
}

// ---- destinations ----

unaRTPDestination::unaRTPDestination(bool dstatic, unaRTPTransmitter* trans,
                                     std::string_view destHost, std::string_view destPortRTP,
                                     std::string_view destPortRTCP, bool doOpen, int32_t ttl,
                                     uint32_t recSSRC)
    : unaRTPDestination(dstatic, trans, resolve(destHost, destPortRTP), nullptr, false, ttl,
                        recSSRC) {
  // The delegated constructor was told not to open and derived the RTCP address from the RTP port.
  // The real RTCP address must be in place before open() makes the destination usable by senders.
  f_destAddrRTCP = resolve(destHost, destPortRTCP);
  if (doOpen) open();
}

unaRTPDestination::unaRTPDestination(bool dstatic, unaRTPTransmitter* trans,
                                     const sockaddr_in& addrRTP, const sockaddr_in* addrRTCP,
                                     bool doOpen, int32_t ttl, uint32_t recSSRC)
    : f_trans(trans), f_recSSRC(recSSRC), f_ttl(ttl), f_dstatic(dstatic) {
  f_destAddrRTP = addrRTP;
  if (addrRTCP != nullptr) {
    f_destAddrRTCP = *addrRTCP;
  } else {
    f_destAddrRTCP = addrRTP;
    f_destAddrRTCP.sin_port = htons(static_cast<uint16_t>(ntohs(addrRTP.sin_port) + 1));
  }
  // Lets setupSocket create a socket for a broadcast or multicast address. The address-only
  // constructor leaves the flag true and so gets none.
  f_socketOwned = false;
  setupSocket();
  if (doOpen) open();
}

unaRTPDestination::unaRTPDestination(bool dstatic, unaRTPTransmitter* trans, uint32_t ipN)
    : f_trans(trans), f_dstatic(dstatic) {
  f_destAddrRTP = makeAddr(ipN, 0);
  f_destAddrRTCP = f_destAddrRTP;
  // With f_socketOwned still true no socket is made here, and transmit falls back to the
  // receiver's socket whatever the scope.
  setupSocket();
}

unaRTPDestination::~unaRTPDestination() { close(); }

void unaRTPDestination::setupSocket() {
  const uint32_t ipH = ntohl(f_destAddrRTP.sin_addr.s_addr);
  const uint32_t first = ipH >> 24;
  f_scope = first >= 224 && first <= 239 ? 2 : ((ipH & 0xFF) == 255 ? 1 : 0);
  if (!f_socketOwned) {
    if (f_scope == 1) {
      f_bsocket = unaMake<unaUdpSocket>();
    } else if (f_scope == 2) {
      f_msocket = unaMake<unaMulticastSocket>();
      f_mgroup = ipN2str(f_destAddrRTP.sin_addr.s_addr);
    }
  }
  f_enabled = true;
  f_closeOnBye = false;
}

// The stored value is also what open() passes when it joins the group, so a change made while
// closed still takes effect.
void unaRTPDestination::setTTL(int32_t value) {
  f_ttl = value;
  if (f_msocket != nullptr) f_msocket->setTTL(value);
}

void unaRTPDestination::markAlive() { f_lastRRTM = timeMarkU(); }

void unaRTPDestination::open() {
  // Opening counts as a sign of life: the timeout in checkDestTimeouts runs from here until the
  // first report arrives.
  f_lastRRTM = timeMarkU();
  unaRTPReceiver* receiver = f_trans != nullptr ? f_trans->receiver() : nullptr;
  unaUdpSocket* own = f_bsocket != nullptr ? f_bsocket.get() : f_msocket.get();
  // Without a socket of its own there is nothing to bind. Unicast is marked open at once;
  // broadcast or multicast without its own socket needs a receiver whose socket it can borrow.
  if (f_scope == 0 || own == nullptr) {
    f_isOpen = f_scope == 0 || receiver != nullptr;
    return;
  }
  own->setBindToIP(receiver != nullptr ? receiver->bind2ip() : f_trans->bind2ip());
  own->setBindToPort(f_trans->bind2port());
  int32_t error = 0;
  if (f_scope == 1) {
    error = own->bind();
    if (error == 0) error = own->setOptBool(SO_BROADCAST, true);
  } else {
    // The group's port is the destination's RTP port, not the local bind port set above, and must
    // be set before joining.
    f_msocket->setPort(ntohs(f_destAddrRTP.sin_port));
    error = f_msocket->mjoin(f_mgroup, 3, f_ttl, false);
  }
  f_isOpen = error == 0;
}

// Leaves a borrowed receiver socket alone and touches only sockets made by setupSocket. The object
// can be opened again afterwards.
void unaRTPDestination::close() {
  if (f_bsocket != nullptr) f_bsocket->close(true);
  if (f_msocket != nullptr) {
    f_msocket->mleave();
    f_msocket->close(true);
  }
  f_isOpen = false;
}

int32_t unaRTPDestination::transmit(std::string_view data, bool isRTCP) {
  if (!f_isOpen.load()) return kNotOpen;
  if (!f_enabled.load()) return 0;
  unaRTPReceiver* receiver = f_trans != nullptr ? f_trans->receiver() : nullptr;
  const sockaddr_in& to = isRTCP ? f_destAddrRTCP : f_destAddrRTP;
  int32_t result = kSockENOTSOCK;
  // RTCP leaves through the stack when there is one. Without a stack it takes the same socket
  // choice as RTP below, only with the RTCP address as target.
  if (isRTCP && receiver != nullptr && receiver->rtcp() != nullptr) {
    result = receiver->rtcp()->sendDataRTCP(&to, data);
  } else {
    unaSocket* shared = receiver != nullptr ? receiver->socket() : nullptr;
    auto* sharedUdp = dynamic_cast<unaUdpSocket*>(shared);
    auto* sharedMc = dynamic_cast<unaMulticastSocket*>(shared);
    unaUdpSocket* via = nullptr;
    // The destination's own socket comes first, the receiver's second. A multicast destination
    // borrows the receiver's socket only if that is a multicast one; if no candidate fits, via
    // stays null and the result remains kSockENOTSOCK.
    if (f_scope == 1) {
      via = f_bsocket != nullptr ? f_bsocket.get() : sharedUdp;
    } else if (f_scope == 2) {
      via = f_msocket != nullptr ? static_cast<unaUdpSocket*>(f_msocket.get()) : sharedMc;
    } else {
      via = sharedUdp;
    }
    if (via != nullptr) {
      result = via->sendto(to, data.data(), static_cast<int32_t>(data.size()), 0, 10, false);
    }
  }
  if (result == 0 && receiver != nullptr) receiver->onDataSent(isRTCP, data);
  return result;
}

bool unaRTPDestination::sameAddr(bool isRTP, const sockaddr_in& addr, bool checkIPOnly) const {
  const sockaddr_in& own = isRTP ? f_destAddrRTP : f_destAddrRTCP;
  if (!sameIp(own, addr)) return false;
  return checkIPOnly || own.sin_port == 0 || addr.sin_port == 0 || own.sin_port == addr.sin_port;
}

// ---- transmitter ----

unaRTPTransmitter::unaRTPTransmitter(const sockaddr_in& bind2addr, int32_t payload, bool isRAW,
                                     bool noRTCP, int32_t ttl, const sockaddr_in* primaryDest)
    : f_isRAW(isRAW), f_ttl(ttl) {
  setPayload(payload);
  // Runs before f_receiver exists, so the destination is only stored, not opened; doOpen opens it.
  // Neither branch goes through okAddDest, which is virtual and would not reach a subclass from a
  // constructor.
  if (primaryDest != nullptr && primaryDest->sin_addr.s_addr != 0) {
    if (isMulticastAddrN(primaryDest->sin_addr.s_addr)) {
      destAdd(true, primaryDest->sin_addr.s_addr);
    } else {
      f_destinations.push_back(
          unaMake<unaRTPDestination>(true, this, *primaryDest, nullptr, false, ttl, 0));
    }
  }
  // Broadcast and multicast destinations read this string in open() to bind their own sockets to
  // the same local port.
  f_bind2port = std::to_string(ntohs(bind2addr.sin_port));
  f_receiver = unaMake<unaRTPReceiver>(&bind2addr, primaryDest, noRTCP, this, ttl, true, isRAW);
  f_receiver->setCN_resendInterval(0);
}

unaRTPTransmitter::~unaRTPTransmitter() = default;

void unaRTPTransmitter::BeforeDestruction() {
  // The stack's threads call back into this object: close ends them before the receiver goes.
  close(true);
  f_receiver.reset();
  unaObject::BeforeDestruction();
}

void unaRTPTransmitter::setOnAddDest(unaRTPOnAddDestination handler) {
  std::lock_guard<std::mutex> lock(f_onAddDestLock);
  f_onAddDest = std::move(handler);
}

// Resets the sampling rate too, so setSamplingRate has to be called after this to have an effect.
// For type 14 the defaults are a 90000 clock and 44100 samples per second.
void unaRTPTransmitter::setPayload(int32_t pt) {
  f_payload = pt;
  f_RTPclockRate = rtpPayloadClockRate(pt);
  f_sr = pt == 14 ? 44100 : rtpPayloadClockRate(pt);
}

bool unaRTPTransmitter::open(bool waitForThreadsToStart) { return doOpen(waitForThreadsToStart); }

// Without clearAllDest the closed destinations stay in the list, and the next open() opens them
// again.
void unaRTPTransmitter::close(bool clearAllDest) {
  doClose();
  if (clearAllDest) {
    std::unique_lock<std::shared_mutex> lock(f_destLock);
    f_destinations.clear();
  }
}

bool unaRTPTransmitter::doOpen(bool waitForThreadsToStart) {
  // Each opening starts from a random timestamp, and clearing f_rtpPingTM makes the keep-alive
  // wait start afresh.
  f_timestamp = Random(0x70000000);
  f_rtpPingTM = 0;
  {
    // The second argument selects shared access; false, as in checkDestTimeouts, is exclusive. If
    // the lock is not obtained in time, the destinations are left unopened but the receiver still
    // starts.
    unaTimedLock lock(f_destLock, true, 1000);
    if (lock.owns_lock())
      for (auto& dest : f_destinations) dest->open();
  }
  // A unicast UDP receiver binds both its sockets here, so sending works and the ports are
  // known as soon as this returns; its threads come up behind (a thread's start takes a
  // while). Any other receiver binds on its own thread, which is waited for.
  if (f_receiver->bindEarly() == 0) {
    f_receiver->start(0);
  } else {
    f_receiver->start(10000);
    f_receiver->waitStarted(10000);
    if (waitForThreadsToStart && rtcp() != nullptr) rtcp()->waitReady(3000);
  }
  f_socketError = f_receiver->socketError();
  // Puts the first check made by onIdle a full interval after opening.
  f_lastDestTOCheckTM = timeMarkU();
  return active();
}

void unaRTPTransmitter::doClose() {
  // Both are asked to stop before the destinations close, and stopAll comes after. The list lock
  // is given up before stopAll, because hooks running on the receiver's threads take the same
  // lock.
  f_receiver->askStop();
  if (rtcp() != nullptr) rtcp()->askStop();
  {
    unaTimedLock lock(f_destLock, true, 998);
    if (lock.owns_lock())
      for (auto& dest : f_destinations) dest->close();
  }
  f_receiver->stopAll();
  std::lock_guard<std::mutex> lock(f_sendLock);
  f_sendBuf.clear();
  f_sendBuf.shrink_to_fit();
}

bool unaRTPTransmitter::okAddDest(const sockaddr_in& addrRTP, const sockaddr_in& addrRTCP,
                                  bool fromHole) {
  bool accept = true;
  unaRTPOnAddDestination handler;
  {
    std::lock_guard<std::mutex> lock(f_onAddDestLock);
    // The handler is copied and then called without the lock, so it may itself call setOnAddDest
    // without deadlocking. With no handler set, every destination is accepted.
    handler = f_onAddDest;
  }
  if (handler) handler(this, fromHole, addrRTP, addrRTCP, accept);
  return accept;
}

// The duplicate check, the okAddDest call and the construction, which may open a socket, all run
// without f_destLock held. A handler may therefore use the destination operations itself.
int32_t unaRTPTransmitter::destAdd(bool dstatic, const sockaddr_in& addrRTP,
                                   const sockaddr_in* addrRTCP, bool doOpen, bool fromHole,
                                   uint32_t recSSRC) {
  if (addrRTP.sin_addr.s_addr == 0) return -1;
  if (destHas(addrRTP)) return -1;
  sockaddr_in rtcpAddr = addrRTP;
  if (addrRTCP != nullptr) {
    rtcpAddr = *addrRTCP;
  } else {
    rtcpAddr.sin_port = htons(static_cast<uint16_t>(ntohs(addrRTP.sin_port) + 1));
  }
  if (!okAddDest(addrRTP, rtcpAddr, fromHole)) return -1;
  auto dest = unaMake<unaRTPDestination>(dstatic, this, addrRTP, &rtcpAddr, doOpen, f_ttl, recSSRC);
  std::unique_lock<std::shared_mutex> lock(f_destLock);
  // Looks again under the exclusive lock, since another thread may have added the same address
  // after destHas, or destHas may have given up waiting. On a match the lock, declared last, is
  // released before dest is destroyed.
  for (const auto& known : f_destinations)
    if (known->sameAddr(true, addrRTP, false)) return -1;
  f_destinations.push_back(std::move(dest));
  return static_cast<int32_t>(f_destinations.size()) - 1;
}

int32_t unaRTPTransmitter::destAdd(bool dstatic, std::string_view uri, bool doOpen, int32_t ttl,
                                   uint32_t recSSRC) {
  unaURICrack crack;
  // The port must be given or implied by the URI, as RTCP is put on the next one: 5004 for RTP
  // gives 5005.
  if (!crackURI(uri, crack) || crack.r_hostName.empty() || crack.r_port <= 0) return -1;
  return destAdd(dstatic, crack.r_hostName, std::to_string(crack.r_port),
                 std::to_string(crack.r_port + 1), doOpen, ttl, recSSRC, false);
}

int32_t unaRTPTransmitter::destAdd(bool dstatic, std::string_view remoteHost,
                                   std::string_view remotePortRTP, std::string_view remotePortRTCP,
                                   bool doOpen, int32_t /*ttl*/, uint32_t recSSRC, bool fromHole) {
  // A host that does not resolve yields address 0, which the overload called below turns into -1.
  const sockaddr_in rtp = resolve(remoteHost, remotePortRTP);
  const sockaddr_in rtcp = resolve(remoteHost, remotePortRTCP);
  return destAdd(dstatic, rtp, &rtcp, doOpen, fromHole, recSSRC);
}

// Adds without looking for duplicates or asking okAddDest, and leaves the destination closed. Its
// transmit returns 88 until doOpen or destEnable opens it.
int32_t unaRTPTransmitter::destAdd(bool dstatic, uint32_t ipN) {
  auto dest = unaMake<unaRTPDestination>(dstatic, this, ipN);
  std::unique_lock<std::shared_mutex> lock(f_destLock);
  f_destinations.push_back(std::move(dest));
  return static_cast<int32_t>(f_destinations.size()) - 1;
}

bool unaRTPTransmitter::destHas(const sockaddr_in& addrRTP) {
  unaTimedLock lock(f_destLock, true, 998);
  // A timeout reads as "not there"; destAdd makes up for it by checking again under the exclusive
  // lock.
  if (!lock.owns_lock()) return false;
  for (const auto& dest : f_destinations)
    if (dest->sameAddr(true, addrRTP, false)) return true;
  return false;
}

int32_t unaRTPTransmitter::destGetCount() {
  std::shared_lock<std::shared_mutex> lock(f_destLock);
  return static_cast<int32_t>(f_destinations.size());
}

bool unaRTPTransmitter::destInfo(int32_t index, sockaddr_in& addrRTP, sockaddr_in& addrRTCP,
                                 bool& enabled) {
  // The addresses are copied out under the lock because a reference into the list could outlive a
  // removal.
  std::shared_lock<std::shared_mutex> lock(f_destLock);
  if (index < 0 || index >= static_cast<int32_t>(f_destinations.size())) return false;
  addrRTP = f_destinations[index]->addrRTP();
  addrRTCP = f_destinations[index]->addrRTCP();
  enabled = f_destinations[index]->enabled();
  return true;
}

bool unaRTPTransmitter::destEnable(int32_t index, bool doEnable) {
  std::shared_lock<std::shared_mutex> lock(f_destLock);
  if (index < 0 || index >= static_cast<int32_t>(f_destinations.size())) return false;
  unaRTPDestination& dest = *f_destinations[index];
  // The list itself does not change, so shared access is enough for it. The exclusive object lock
  // keeps out senders, which hold the same object shared, while open() works on the socket.
  // Disabling leaves the socket open.
  if (dest.acquire(false, 60)) {
    dest.setEnabled(doEnable);
    if (doEnable && !dest.isOpen()) dest.open();
    dest.releaseWO();
  }
  return true;
}

// Later destinations move down by one, so indexes handed out by destAdd or held by a caller shift.
// Erasing destroys the destination and closes its sockets.
bool unaRTPTransmitter::destRemove(int32_t index) {
  std::unique_lock<std::shared_mutex> lock(f_destLock);
  if (index < 0 || index >= static_cast<int32_t>(f_destinations.size())) return false;
  f_destinations.erase(f_destinations.begin() + index);
  return true;
}

// Removes the first match only, and an entry with port 0 matches any port at that IP.
bool unaRTPTransmitter::destRemove(const sockaddr_in& addrRTP) {
  std::unique_lock<std::shared_mutex> lock(f_destLock);
  for (auto it = f_destinations.begin(); it != f_destinations.end(); ++it) {
    if ((*it)->sameAddr(true, addrRTP, false)) {
      f_destinations.erase(it);
      return true;
    }
  }
  return false;
}

int32_t unaRTPTransmitter::transmit(uint32_t samplesDelta, std::string_view data, bool marker,
                                    int32_t tpayload, const sockaddr_in* addr,
                                    std::string_view prebuf, bool updateWeSent) {
  if (f_paused.load() || !active()) return 0;
  // Raw mode adds no header and ignores samplesDelta, marker, payload type, addr and prebuf.
  if (f_isRAW) {
    unaTimedLock lock(f_destLock, true, 20);
    if (!lock.owns_lock()) return 0;
    int32_t taken = 0;
    for (auto& dest : f_destinations) {
      if (!dest->acquire(true, 20)) continue;
      if (dest->transmit(data, false) == 0) taken += static_cast<int32_t>(data.size());
      dest->releaseRO();
    }
    return taken;
  }
  std::string packet;
  {
    // Sequence number and timestamp are taken under one lock, so packets from concurrent callers
    // get both in the same order. The finished packet is copied out, which keeps slow sends from
    // blocking the next caller.
    std::lock_guard<std::mutex> lock(f_sendLock);
    const int32_t pt = tpayload >= 0 ? tpayload : f_payload.load();
    // With a stack the number comes from its counter, otherwise from f_seq, whose low 16 bits are
    // used, so 65535 is followed by 0.
    const uint16_t seq = rtcp() != nullptr ? rtcp()->getNextSeq() : getNextSeq();
    const uint32_t step = static_cast<uint32_t>(
        static_cast<uint32_t>(uint64_t{f_RTPclockRate.load()} * samplesDelta) / f_sr.load());
    // fetch_add returns the value before the addition, so adding step again gives this packet the
    // advanced timestamp, matching what timestamp() reports.
    const uint32_t timestamp = f_timestamp.fetch_add(step) + step;
    rtp_hdr header{};
    // RTP version 2 with no padding, extension or CSRC entries.
    header.r_V_P_X_CC = 0x80;
    // The marker is the top bit above a 7-bit payload type: type 14 with the marker set gives
    // 0x8E.
    header.r_M_PT = static_cast<uint8_t>((pt & 0x7F) | (marker ? 0x80 : 0));
    header.r_seq_NO = htons(seq);
    header.r_timestamp_NO = htonl(timestamp);
    header.r_ssrc_NO = htonl(_SSRC());
    f_sendBuf.assign(reinterpret_cast<const char*>(&header), sizeof(header));
    f_sendBuf.append(prebuf);
    f_sendBuf.append(data);
    packet = f_sendBuf;
  }
  if (addr != nullptr) return sendTo(*addr, packet, false, updateWeSent);
  // Failures of single destinations do not show in the return value; they are left in
  // f_socketError.
  retransmit(packet, updateWeSent, false);
  return 0;
}

int32_t unaRTPTransmitter::retransmit(std::string_view data, bool updateWeSent, bool isRTCP) {
  if (f_paused.load() || data.empty()) return 0;
  unaTimedLock lock(f_destLock, true, 20);
  if (!lock.owns_lock()) return 0;
  int32_t total = 0;
  unaRTCPstack* stack = rtcp();
  for (auto& dest : f_destinations) {
    // A destination that stays locked, for instance while destEnable opens it, misses this packet
    // instead of holding up the others.
    if (!dest->acquire(true, 20)) continue;
    bool served = false;
    if (isRTCP && stack != nullptr) {
      // Only the member's existence matters here, so it is released at once. Sending to it as well
      // would give that address the report twice.
      if (rtp_site_info* member = stack->memberByAddrAcq(false, dest->addrRTCP(), true, 10)) {
        unaRTCPstack::memberReleaseRO(member);
        served = true;  // the stack reports to its members itself
      }
    }
    if (!served) {
      const int32_t result = dest->transmit(data, isRTCP);
      // transmit also returns 0 for a disabled destination without sending, so enabled() is
      // checked to keep it out of the total.
      served = result == 0 && dest->enabled();
      if (result != 0) f_socketError = result;
    }
    if (served) {
      total += static_cast<int32_t>(data.size());
      if (updateWeSent) f_receiver->weSent(&dest->addrRTP(), data);
    }
    dest->releaseRO();
  }
  return total;
}

// The address need not be in the destination list. RTP goes out through the receiver's socket;
// RTCP needs the stack, and without one the result stays kSockENOTSOCK.
int32_t unaRTPTransmitter::sendTo(const sockaddr_in& addr, std::string_view data, bool isRTCP,
                                  bool ownPacket) {
  if (f_paused.load()) return 0;
  if (addr.sin_addr.s_addr == 0 || f_receiver == nullptr) return kSockENOTSOCK;
  int32_t result = kSockENOTSOCK;
  if (isRTCP) {
    if (rtcp() != nullptr) result = rtcp()->sendDataRTCP(&addr, data);
  } else if (auto* udp = dynamic_cast<unaUdpSocket*>(f_receiver->socket())) {
    result = udp->sendto(addr, data.data(), static_cast<int32_t>(data.size()), 0, 10, false);
    if (result == 0) {
      f_receiver->onDataSent(false, data);
      if (ownPacket) f_receiver->weSent(&addr, data);
    }
  }
  if (result != 0) f_socketError = result;
  return result;
}

void unaRTPTransmitter::onPayload(const sockaddr_in& addr, std::string_view packet,
                                  std::string_view /*payload*/) {
  // The mask drops the marker bit, so comfort noise is recognised with or without it. Raw
  // datagrams have no RTP header to read and are passed over.
  if (packet.size() >= sizeof(rtp_hdr) && (static_cast<uint8_t>(packet[1]) & 0x7F) == 13 &&
      !f_isRAW) {
    const uint32_t ssrc = be32At(packet, 8);
    // RTCP is assumed on the next port, 5005 for a sender at 5004, unless the stack already knows
    // the member's real RTCP address.
    sockaddr_in rtcpAddr = addr;
    rtcpAddr.sin_port = htons(static_cast<uint16_t>(ntohs(addr.sin_port) + 1));
    if (rtcp() != nullptr) {
      if (rtp_site_info* member = rtcp()->memberBySSRCAcq(ssrc, true, 20)) {
        if (member->r_remoteAddrRTCPValid) rtcpAddr = member->r_remoteAddrRTCP;
        unaRTCPstack::memberReleaseRO(member);
      }
    }
    // Repeated comfort noise from a known sender ends in -1 and changes nothing. The SSRC is
    // stored so that later reports can be matched to this destination even if their address
    // differs.
    destAdd(false, addr, &rtcpAddr, true, true, ssrc);
  }
  if (f_isTranslator.load()) retransmit(packet, false, false);
}

void unaRTPTransmitter::checkDestTimeouts(uint32_t ssrc, std::string_view blocks,
                                          const sockaddr_in* sender) {
  unaRTCPstack* stack = rtcp();
  // Life is judged by RTCP reports, so without a stack nothing can be timed out. Marking comes
  // before removal, so a report arriving late can still save its destination.
  if (stack == nullptr || stack->memberTimeoutReports() < 1 || stack->conferenceMode()) return;
  if (sender != nullptr) {
    unaTimedLock lock(f_destLock, true, 20);
    if (lock.owns_lock()) {
      bool aboutUs = false;
      // Each report block is 24 bytes and begins with the SSRC it reports on; one block naming our
      // SSRC is enough.
      for (size_t at = 0; at + 24 <= blocks.size(); at += 24)
        aboutUs = aboutUs || be32At(blocks, at) == _SSRC();
      for (auto& dest : f_destinations) {
        if (dest->dstatic()) continue;
        // A destination with a known SSRC is matched by the reporter's SSRC alone. One without
        // needs both a block about our stream and a matching RTCP address, so a peer reporting on
        // somebody else's stream does not count.
        if ((dest->recSSRC() != 0 && dest->recSSRC() == ssrc) ||
            (dest->recSSRC() == 0 && aboutUs && dest->sameAddr(false, *sender, false)))
          dest->markAlive();
      }
    }
  }
  // Expired destinations are moved here so that notifyBye runs after the list lock is released; it
  // takes that lock itself, and the lock is not recursive. Their sockets also close outside it.
  std::vector<unaPtr<unaRTPDestination>> gone;
  {
    unaTimedLock lock(f_destLock, false, 20);
    if (!lock.owns_lock()) return;
    for (auto it = f_destinations.begin(); it != f_destinations.end();) {
      // Exactly 25000 ms since the last sign of life still counts as alive; 25001 ms does not.
      if (!(*it)->dstatic() && timeElapsed64U((*it)->lastRRTM()) > kRtpDestinationTimeout) {
        gone.push_back(std::move(*it));
        it = f_destinations.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& dest : gone) {
    rtp_member_info member;
    member.r_remoteAddrRTP = dest->addrRTP();
    member.r_remoteAddrRTPValid = true;
    member.r_remoteAddrRTCP = dest->addrRTCP();
    member.r_remoteAddrRTCPValid = true;
    // Goes through the virtual hook so that a subclass learns of a timeout as it does of a BYE.
    // The default also drops other non-static destinations with the same RTCP address.
    notifyBye(member, true);
  }
}

void unaRTPTransmitter::onRTCPPacket(uint32_t ssrc, const sockaddr_in& from,
                                     std::string_view packet) {
  std::string_view rest = packet;
  while (rest.size() >= 8) {
    // The length field counts 32-bit words minus one. A sender report with one block has 12 there:
    // 12 * 4 + 4 = 52 bytes, which is 28 up to the blocks plus 24 for the block. A length beyond
    // the remaining data ends the walk.
    const size_t length = size_t{be16At(rest, 2)} * 4 + 4;
    if (length > rest.size()) break;
    const std::string_view one = rest.substr(0, length);
    const uint8_t type = static_cast<uint8_t>(one[1]);
    const uint32_t reporter = be32At(one, 4);
    if (type == 200 && length >= 28) {
      checkDestTimeouts(reporter, one.substr(28), &from);
    } else if (type == 201) {
      checkDestTimeouts(reporter, one.substr(8), &from);
    } else if (type == 204 && length >= 12 && one.substr(8, 4) == "NPNG" && rtcp() != nullptr) {
      sockaddr_in target{};
      bool known = false;
      // The address is copied and the member released before sending, so the member is not held
      // during network work.
      if (rtp_site_info* member = rtcp()->memberBySSRCAcq(reporter, true, 100)) {
        known = member->r_remoteAddrRTPValid;
        target = member->r_remoteAddrRTP;
        unaRTCPstack::memberReleaseRO(member);
      }
      if (known) f_receiver->sendRTP_CN_To(target);
    }
    rest.remove_prefix(length);
  }
  // Keep-alive: while we send nothing, a comfort-noise packet every 5 s keeps the path open.
  unaRTCPstack* stack = rtcp();
  if (stack == nullptr) return;
  // Our own traffic keeps the path open, so the wait restarts and comfort noise begins only after
  // sending has ceased.
  if (stack->weSent() >= 1) {
    f_rtpPingTM = timeMarkU();
    return;
  }
  if (!f_rtpPing.load() || ssrc == 0) return;
  uint32_t target = ssrc;
  // In a conference the packet goes to the stack's first member; if there is none, the reporter's
  // SSRC is kept.
  if (stack->conferenceMode()) {
    uint32_t first = 0;
    if (stack->memberSSRCbyIndex(0, first)) target = first;
  }
  const uint64_t last = f_rtpPingTM.load();
  // The first pass only starts the clock. This code runs when RTCP arrives, so the interval is a
  // minimum: with the clock at 1000, a packet at 6000 sends nothing and one at 6001 does.
  if (last == 0) {
    f_rtpPingTM = timeMarkU();
  } else if (timeElapsed64U(last) > kKeepAliveMs) {
    rtp_member_info member;
    if (stack->copyMember(target, member) && member.r_remoteAddrRTPValid)
      f_receiver->sendRTP_CN_To(member.r_remoteAddrRTP);
    f_rtpPingTM = timeMarkU();
  }
}

void unaRTPTransmitter::notifyBye(const rtp_member_info& member, bool /*timedOut*/) {
  unaRTCPstack* stack = rtcp();
  if (stack == nullptr || stack->conferenceMode() || !member.r_remoteAddrRTCPValid) return;
  // Declared before the lock so that it is destroyed after it: the removed destinations close
  // their sockets once the list is free again.
  std::vector<unaPtr<unaRTPDestination>> gone;
  unaTimedLock lock(f_destLock, false, 100);
  if (!lock.owns_lock()) return;
  for (auto it = f_destinations.begin(); it != f_destinations.end();) {
    if ((*it)->sameAddr(false, member.r_remoteAddrRTCP, false)) {
      if (!(*it)->dstatic()) {
        gone.push_back(std::move(*it));
        it = f_destinations.erase(it);
        continue;
      }
      // Static destinations stay listed, and close only if setCloseOnBye asked for it. The
      // exclusive list lock ensures no sender is using the socket at that moment.
      if ((*it)->closeOnBye()) (*it)->close();
    }
    ++it;
  }
}

void unaRTPTransmitter::onIdle() {
  // Limits the sweep to one per 6 s however often the receiver calls. When no reports arrive to
  // trigger a check, a destination can thus outlast its 25 s by several seconds.
  if (timeElapsed64U(f_lastDestTOCheckTM.load()) < kTimeoutCheckMs) return;
  f_lastDestTOCheckTM = timeMarkU();
  // With no sender nothing is marked alive; the call only removes what has expired.
  checkDestTimeouts(0, {}, nullptr);
}

}  // namespace taliq::media
