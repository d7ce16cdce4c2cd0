#include "media/streaming/rtp_receiver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "foundation/random.h"
#include "media/base/clock.h"
#include "media/base/socket_layer.h"
#include "media/base/text.h"
#include "media/streaming/rtp_transmitter.h"

namespace taliq::media {
namespace {

constexpr int32_t kBrokenLimit = 4;
constexpr int32_t kUdpBuffer = 4096;
// How long a read waits right after a datagram. A stop sends the socket a
// wake-up datagram, so the wait only bounds how late a lost one is noticed;
// waking less often between the packets of a stream saves CPU.
constexpr int32_t kReadWait = 100;
constexpr int32_t kTcpBuffer = 14096;

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

constexpr uint8_t kComfortNoise = 13;

std::string boundPort(unaSocket& socket) {
  sockaddr_in bound{};
  if (socket.getSockAddrBound(bound) != 0) return "<none>";
  return std::to_string(ntohs(bound.sin_port));
}

}  // namespace

unaRTPStreamer::unaRTPStreamer() : unaThread(false, 0) {}

unaRTPStreamer::~unaRTPStreamer() { stop(3000, true); }

void unaRTPStreamer::AfterConstruction() {
  unaThread::AfterConstruction();
  f_userName = getClassID();
}

void unaRTPStreamer::BeforeDestruction() {
  stopAll();
  unaThread::BeforeDestruction();
  f_rtcp.reset();
  f_socket.reset();
}

void unaRTPStreamer::stopAll() {
  // Both wind down at once: the stack's receive wait (up to 2240 ms) overlaps the receiver's.
  askStop();
  if (f_rtcp != nullptr) f_rtcp->askStop();
  stop(kStreamerStopWait, true);
  if (f_rtcp != nullptr) f_rtcp->stop(kStreamerStopWait, true);
}

std::string unaRTPStreamer::cname8() const {
  std::lock_guard<std::mutex> lock(f_nameLock);
  return f_cname8;
}

bool unaRTPStreamer::grantStop() {
  if (f_pingsockInProgress.exchange(true)) return true;
  // The thread may end as soon as the flag above is up: its close waits for this wake.
  std::lock_guard<std::mutex> wake(f_wakeLock);
  auto* udp = dynamic_cast<unaUdpSocket*>(f_socket.get());
  if (f_isUDP && udp != nullptr && udp->handle() >= 0 && !f_pingsockDone.load()) {
    wakeReceive(*udp);
    f_pingsockDone = true;
  }
  return true;
}

void unaRTPStreamer::startIn() {
  {
    std::lock_guard<std::mutex> lock(f_nameLock);
    f_cname8 = f_userName + "@" + hostName();
  }
  f_pingsockInProgress = false;
  f_pingsockDone = false;
}

unaRTPReceiver::unaRTPReceiver(const sockaddr_in* bind2addr, const sockaddr_in* remoteAddr,
                               bool noRTCP, unaRTPTransmitter* transmitter, int32_t ttl,
                               bool isUDP, bool isRAW)
    : f_transmitter(transmitter) {
  f_isUDP = isUDP;
  f_isRAW = isRAW || !isUDP;
  f_noRTCP = noRTCP;
  f_ttl = ttl;
  const bool hasRemote = remoteAddr != nullptr && remoteAddr->sin_addr.s_addr != 0;
  f_ip = hasRemote ? ipN2str(remoteAddr->sin_addr.s_addr) : "0.0.0.0";
  f_isMC = isUDP && hasRemote && isMulticastAddrN(remoteAddr->sin_addr.s_addr);
  f_mcport = hasRemote && transmitter == nullptr ? ntohs(remoteAddr->sin_port) : 0;
  f_bind2port = bind2addr != nullptr ? std::to_string(ntohs(bind2addr->sin_port)) : "0";
  if (f_isMC) {
    auto socket = unaMake<unaMulticastSocket>();
    socket->setBindToPort(std::to_string(f_mcport));
    socket->setPort(hasRemote ? ntohs(remoteAddr->sin_port) : 0);
    f_socket = std::move(socket);
  } else if (isUDP) {
    f_socket = unaMake<unaUdpSocket>();
  } else {
    auto socket = unaMake<unaTcpSocket>();
    f_isServer = !hasRemote;
    if (hasRemote) socket->setHost(f_ip);
    f_socket = std::move(socket);
  }
  if (!f_isRAW.load() && !noRTCP) {
    f_rtcp = unaMake<unaRTCPstack>(this, transmitter != nullptr);
  }
}

unaRTPReceiver::unaRTPReceiver(bool isRAW) {
  f_isRAW = isRAW;
  f_noRTCP = true;
}

unaRTPReceiver::~unaRTPReceiver() { stop(3000, true); }

void unaRTPReceiver::AfterConstruction() {
  unaRTPStreamer::AfterConstruction();
  f_CN_resendInterval = 12000;
}

std::string unaRTPReceiver::portLocal() const {
  std::lock_guard<std::mutex> lock(f_portLock);
  return f_portL;
}

void unaRTPReceiver::setPortLocal(std::string value) {
  std::lock_guard<std::mutex> lock(f_portLock);
  f_portL = std::move(value);
}

uint32_t unaRTPReceiver::rtpClockRate(uint8_t payloadType) const {
  return rtpPayloadClockRate(payloadType);
}

bool unaRTPReceiver::grantStart() {
  f_started.setState(false);
  return true;
}

void unaRTPReceiver::setOnlyFrom(const sockaddr_in& addr, bool lockSSRC) {
  f_onlyFrom = addr;
  f_hasOnlyFrom = true;
  f_lockSSRC = lockSSRC;
}

void unaRTPReceiver::chooseSSRC() {
  uint32_t ssrc = f_ssrcParent.load();
  while (ssrc == 0) ssrc = (Random(0x10000) << 16) | Random(0x10000);
  f_ssrc = ssrc;
}

int32_t unaRTPReceiver::bindEarly() {
  if (f_socket == nullptr || !f_isUDP || f_isMC || status() != unatsStopped) return kSockENOTSOCK;
  // A run that a forced stop gave up on closes the socket when it ends: it must be gone first.
  if (!waitForTerminate(kStreamerStopWait)) return kSockETIMEDOUT;
  f_socket->setBindToIP(f_bind2ip);
  const int32_t bindPort = lookupPort(f_bind2port);
  if (bindPort > 0) f_socket->setBindToPort(std::to_string(bindPort));
  const int32_t error = f_socket->bind();
  if (error != 0) return error;
  // The stack reports under the SSRC from its first packet on.
  chooseSSRC();
  const std::string port = boundPort(*f_socket);
  setPortLocal(port);
  if (f_rtcp != nullptr) {
    f_rtcp->setBind2port(std::to_string(lookupPort(port) + 1));
    // The stack binds as its start begins; its thread comes up on its own, unwaited for.
    f_rtcp->start(0);
  }
  f_boundEarly = true;
  // Sends go out from here on; the thread reads once it runs.
  f_active = true;
  return 0;
}

void unaRTPReceiver::startIn() {
  unaRTPStreamer::startIn();
  f_broken = 0;
  f_foreign = 0;
  f_sawRTP = false;
  f_haveSSRC = false;
  f_peerSSRC = 0;
  // A unicast stream from a named host comes from that host; otherwise the first datagram
  // names the sender.
  f_streamSender = sockaddr_in{};
  f_haveSender = false;
  if (const uint32_t remote = str2ipN(f_ip); !f_isMC && remote != 0 && remote != INADDR_NONE) {
    f_streamSender.sin_addr.s_addr = remote;
    f_haveSender = true;
  }
  const bool boundEarly = std::exchange(f_boundEarly, false);
  if (!boundEarly) {
    chooseSSRC();
    setPortLocal("<none>");
  }
  f_connection.reset();
  if (f_socket == nullptr) {
    f_socketError = 0;
    f_started.setState(true);
    return;
  }
  f_socket->setBindToIP(f_bind2ip);
  const int32_t bindPort = lookupPort(f_bind2port);
  if (f_isMC) {
    auto* socket = static_cast<unaMulticastSocket*>(f_socket.get());
    if (bindPort > 0) socket->setBindToPort(std::to_string(bindPort));
    f_socketError = socket->mjoin(f_ip, f_transmitter != nullptr ? 3 : 1, 1, false);
  } else if (f_isUDP) {
    if (bindPort > 0) f_socket->setBindToPort(std::to_string(bindPort));
    f_socketError = boundEarly ? 0 : f_socket->bind();
  } else {
    if (!f_isServer) {
      f_socket->setHost(f_ip);
      f_socket->setPort(f_bind2port);
    } else if (bindPort > 0) {
      f_socket->setBindToPort(std::to_string(bindPort));
    }
    f_socketError = 0;
  }
  if (f_isUDP && f_socketError.load() == 0) {
    const std::string port = boundPort(*f_socket);
    setPortLocal(port);
    if (f_rtcp != nullptr) {
      const int32_t base = f_isMC ? f_mcport : lookupPort(port);
      if (!boundEarly) f_rtcp->setBind2port(std::to_string(base + 1));
      // The stack binds as it starts; one that could not bind never gets ready.
      if (f_rtcp->start(10000) && f_rtcp->socketBound()) f_rtcp->waitReady(1000);
    }
    f_active = true;
  }
  f_started.setState(true);
}

void unaRTPReceiver::startOut() {
  {
    std::lock_guard<std::mutex> wake(f_wakeLock);
    if (f_isMC && f_socket != nullptr) static_cast<unaMulticastSocket*>(f_socket.get())->mleave();
    f_connection.reset();
    if (f_socket != nullptr) f_socket->close(true);
  }
  if (f_rtcp != nullptr) {
    // A forced stop alone does not wake the stack: asked first, its grown receive wait (up to
    // 2240 ms while nothing comes) ends at once instead of being waited out.
    f_rtcp->askStop();
    f_rtcp->stop(kStreamerStopWait, true);
  }
  f_active = false;
}

int32_t unaRTPReceiver::readOne(std::string& buffer, sockaddr_in& from, int32_t wait) {
  if (f_isUDP) {
    if (f_socket == nullptr) {
      sleepThread(wait);
      return 0;
    }
    if (f_socketNoReading.load()) {
      sleepThread(10);
      return 0;
    }
    // MSG_TRUNC gives a longer datagram's real size, so it is dropped rather than cut.
    const int32_t n = static_cast<unaUdpSocket*>(f_socket.get())
                          ->recvfrom(from, buffer.data(), static_cast<int32_t>(buffer.size()),
                                     false, MSG_TRUNC, wait);
    return n > static_cast<int32_t>(buffer.size()) ? 0 : std::max(n, 0);
  }
  unaSocket* source = f_socket.get();
  if (f_isServer) {
    if (f_connection == nullptr) {
      int handle = -1;
      f_connection = f_socket->accept(handle, wait);
      return 0;
    }
    source = f_connection.get();
  }
  int32_t size = static_cast<int32_t>(buffer.size());
  if (source->read(buffer.data(), size, wait, false) != 0) {
    if (f_isServer && !source->isActive()) f_connection.reset();
    return 0;
  }
  if (size == 0) {
    if (f_isServer) f_connection.reset();  // the peer closed: take the next one
    return 0;
  }
  source->getSockAddr(from);
  return size;
}

void unaRTPReceiver::handleDatagram(const sockaddr_in& from, std::string_view datagram) {
  if ((f_hasOnlyFrom && !sameAddress(from, f_onlyFrom)) ||
      (f_transmitter != nullptr && !f_transmitter->acceptDatagram(from, datagram))) {
    f_foreign.fetch_add(1);
    return;
  }
  if (!f_haveSender) {
    f_streamSender = from;
    f_haveSender = true;
  }
  const unaRTPDatagram info = rtpClassify(datagram, f_isRAW.load());
  switch (info.kind) {
    case unaRTPKind::tooShort:
      return;
    case unaRTPKind::invalid:
      // Only the stream's own sender can turn it raw, and only before its first RTP packet:
      // anyone else's junk would otherwise spoil the stream for good.
      if (!f_sawRTP && from.sin_addr.s_addr == f_streamSender.sin_addr.s_addr &&
          (f_streamSender.sin_port == 0 || from.sin_port == f_streamSender.sin_port) &&
          f_broken.fetch_add(1) + 1 > kBrokenLimit)
        f_isRAW = true;
      return;
    case unaRTPKind::malformed:
      f_broken = 0;
      return;
    case unaRTPKind::rtp:
      if (f_hasOnlyFrom && f_lockSSRC && info.payloadType != kComfortNoise) {
        if (!f_haveSSRC) {
          f_peerSSRC = info.ssrc;
          f_haveSSRC = true;
        } else if (info.ssrc != f_peerSSRC) {
          f_foreign.fetch_add(1);
          return;
        }
      }
      f_broken = 0;
      if (f_rtcp != nullptr) {
        f_rtcp->gotRTPpacket(from, datagram);
        if (!f_rtcp->update_seq(info.ssrc, info.seq)) return;
      }
      f_sawRTP = true;
      break;
    case unaRTPKind::raw:
      break;
  }
  switch (rtpDelivery(datagram, info)) {
    case unaRTPDelivery::callVideo:
      // A relay passes call video on; every other receiver assembles it here.
      if (f_transmitter == nullptr || !f_transmitter->onCallVideo(from, datagram))
        callVideoTake(datagram.substr(info.headerLen));
      break;
    case unaRTPDelivery::payload:
      onPayload(from, datagram,
                datagram.substr(info.headerLen,
                                datagram.size() - info.headerLen - info.paddingLen));
      break;
    case unaRTPDelivery::drop:
      break;
  }
}

intptr_t unaRTPReceiver::execute(int32_t /*globalIndex*/) {
  if (f_socketError.load() != 0) return 0;
  const int32_t mtu = static_cast<int32_t>(unaSocket::getGeneralMTU());
  std::string buffer(static_cast<size_t>(f_isUDP ? std::max(kUdpBuffer, mtu) : kTcpBuffer), '\0');
  if (!f_isUDP && f_socket != nullptr) {
    sleepThread(100);
    f_socketError = f_isServer ? f_socket->listen(128) : f_socket->connect();
    setPortLocal(boundPort(*f_socket));
    if (f_socketError.load() == 0) f_active = true;
  }
  int32_t wait = 100;
  while (!shouldStop() && f_socketError.load() == 0) {
    sockaddr_in from{};
    const int32_t n = readOne(buffer, from, wait);
    // What woke the wait may be a stop's byte, sent before the stop raises the thread's flag.
    if (f_pingsockInProgress.load()) break;
    if (n > 0) {
      wait = kReadWait;
    } else if (wait < 1800) {
      wait *= 2;
    }
    if (n > 0 && !f_pingsockInProgress.load()) {
      handleDatagram(from, std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    if (n <= 0 && !f_isUDP) sleepThread(10);
  }
  return 0;
}

int32_t unaRTPReceiver::sendRTP_CN_To(const sockaddr_in& addr) {
  auto* udp = dynamic_cast<unaUdpSocket*>(f_socket.get());
  if (udp == nullptr) return kSockENOTSOCK;
  if (addr.sin_addr.s_addr == 0) return 0;
  uint16_t seq = 1;
  if (f_transmitter != nullptr && f_transmitter->rtcp() != nullptr) {
    seq = f_transmitter->rtcp()->getNextSeq();
  } else if (f_rtcp != nullptr) {
    seq = f_rtcp->getNextSeq();
  }
  const std::string packet = rtpComfortNoise(seq, _SSRC());
  const int32_t result = udp->sendto(addr, packet, 0, 100);
  if (result == 0) onDataSent(false, packet);
  return result;
}

void unaRTPReceiver::weSent(const sockaddr_in* addr, std::string_view packet) {
  if (f_rtcp != nullptr && packet.size() >= sizeof(rtp_hdr))
    f_rtcp->weSentRTP(addr, packet, static_cast<uint32_t>(packet.size() - sizeof(rtp_hdr)));
}

void unaRTPReceiver::onPayload(const sockaddr_in& addr, std::string_view packet,
                               std::string_view payload) {
  if (f_transmitter != nullptr) f_transmitter->onPayload(addr, packet, payload);
}

void unaRTPReceiver::onRTCPPacket(uint32_t ssrc, const sockaddr_in& from,
                                  std::string_view packet) {
  if (f_transmitter != nullptr) f_transmitter->onRTCPPacket(ssrc, from, packet);
}

void unaRTPReceiver::onSsrcCNAME(uint32_t ssrc, std::string_view cname) {
  if (f_transmitter != nullptr) f_transmitter->onSsrcCNAME(ssrc, cname);
}

void unaRTPReceiver::onBye(const rtp_member_info& member, bool timedOut) {
  if (f_transmitter != nullptr) f_transmitter->notifyBye(member, timedOut);
}

void unaRTPReceiver::pushRTCPPacket(std::string_view report) {
  if (f_transmitter != nullptr) f_transmitter->pushRTCPPacket(report);
}

void unaRTPReceiver::onIdle(bool intervalChecked) {
  if (f_rtcp != nullptr && intervalChecked) {
    // The stack counts its own record last, after the foreign members of its list.
    const int32_t count = f_rtcp->getMemberCount();
    if (count == 0) {
      onNeedRTPHole(nullptr);
    } else {
      if (f_lastIdleCheckIndex >= count) f_lastIdleCheckIndex = 0;
      if (f_lastIdleCheckIndex < count - 1) {
        rtp_member_info copy;
        bool have = false;
        if (rtp_site_info* member = f_rtcp->memberByIndexAcq(f_lastIdleCheckIndex, true, 20)) {
          copy = *member;
          have = true;
          unaRTCPstack::memberReleaseRO(member);
        }
        const int32_t resend = f_CN_resendInterval.load();
        if (have && (copy.r_lastPayloadTM == 0 ||
                     (resend > 0 && timeElapsed64U(copy.r_lastPayloadTM) >
                                        static_cast<uint64_t>(resend))))
          onNeedRTPHole(&copy);
      } else if (count < 2) {
        onNeedRTPHole(nullptr);
      }
      f_lastIdleCheckIndex += 1;
    }
  }
  if (f_transmitter != nullptr) f_transmitter->onIdle();
}

}  // namespace taliq::media
