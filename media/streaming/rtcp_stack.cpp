/*
 * Runs one RTCP session: it opens the socket, receives and parses compound packets, keeps the
 * member table current and sends APP packets. A start binds and resets the session on the caller's
 * thread; the stack's thread then receives while a second thread ticks gotIdle for reports and
 * time-outs. At the end the ticker stops first, the BYE goes out next, and then startOut closes
 * the socket and empties the table. Other code reaches a member through the acquire calls and must
 * release it in the mode it was taken.
 */
#include "media/streaming/rtcp_stack.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

#include "foundation/random.h"
#include "media/base/big_endian.h"
#include "media/base/clock.h"
#include "media/base/net_settings.h"
#include "media/base/socket_layer.h"

namespace taliq::media {
namespace {

constexpr int32_t kEarlierRunWait = 3000;

// The caller must have checked that four bytes are there from `at` on; udapteOnAPP does so with
// its 20-byte minimum.
uint32_t le32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint64_t le64(std::string_view bytes, size_t at) {
  return uint64_t{le32(bytes, at)} | (uint64_t{le32(bytes, at + 4)} << 32);
}

// One clock client shared by the stacks of the process. Once finalized is set, getNTP refuses from
// then on and never makes the client again.
struct NtpState {
  std::shared_mutex lock;
  unaPtr<unaSNTP> sntp;
  bool synchAsked = false;
  bool finalized = false;
};

NtpState& ntpState() {
  static NtpState state;
  return state;
}

}  // namespace

// Gives up after 300 ms, so a report is not held back by a busy client. A null ntp merely creates
// the client and asks for the synchronisation.
bool getNTP(unaNTP_timestamp* ntp) {
  NtpState& state = ntpState();
  unaTimedLock guard(state.lock, false, 300);
  if (!guard.owns_lock() || state.finalized) return false;
  if (state.sntp == nullptr) state.sntp = unaMake<unaSNTP>();
  if (!state.synchAsked) {
    // Set before the name is looked at, so a server configured after the first call is not picked
    // up.
    state.synchAsked = true;
    // No default: without a configured name nothing is asked and the local clock serves.
    const std::string name = netSettings().ntpServerName;
    if (!name.empty()) state.sntp->synch(name);
  }
  if (ntp != nullptr) state.sntp->nowNTP(*ntp, true);
  return true;
}

void finalizeNTP() {
  NtpState& state = ntpState();
  std::unique_lock<std::shared_mutex> guard(state.lock);
  state.sntp.reset();
  state.finalized = true;
}

intptr_t unaRTCPIdleThread::execute(int32_t /*globalIndex*/) {
  while (!shouldStop()) {
    f_rtcp->gotIdle();
    sleepThread(100);
  }
  return 0;
}

// Makes one socket, of the kind the streamer asks for. The streamer is kept as a pointer and
// called from the stack's threads, so it must outlive their runs.
unaRTCPstack::unaRTCPstack(unaRTCPStreamerHooks* streamer, bool useNTP)
    : unaThread(false, 0), f_streamer(streamer) {
  f_idleThread = unaMake<unaRTCPIdleThread>(this);
  if (streamer->isMulticast()) {
    f_socket_M = unaMake<unaMulticastSocket>();
  } else if (streamer->isUDP()) {
    f_socket_U = unaMake<unaUdpSocket>();
  } else {
    f_socket_T = unaMake<unaTcpSocket>();
  }
  // Asking now gives the clock time to synchronise before the first sender report needs it.
  if (useNTP) getNTP(nullptr);
}

unaRTCPstack::~unaRTCPstack() {
  askStop();
  stop(3000, true);
}

void unaRTCPstack::BeforeDestruction() {
  // Asking first wakes the receive wait (a forced stop does not ask); the bound covers a TCP
  // socket, which cannot be woken, so the BYE still goes out.
  askStop();
  stop(3000, true);
  unaThread::BeforeDestruction();
  // The ticker goes before the table is cleared, since gotIdle walks the members.
  f_idleThread.reset();
  std::unique_lock<std::shared_mutex> guard(f_members.lock());
  f_members.clear();
}

unaSocket* unaRTCPstack::getSocket() const {
  if (f_socket_M != nullptr) return f_socket_M.get();
  if (f_socket_U != nullptr) return f_socket_U.get();
  return f_socket_T.get();
}

// Gives 0 to 99. An installed f_random makes calcTI's intervals repeatable.
uint32_t unaRTCPstack::randomPercent() { return f_random ? f_random() % 100 : Random(100); }

// Refuses only when an earlier run is still alive. A failed bind or join still grants the start:
// the error stays in f_openError and execute returns at once.
bool unaRTCPstack::grantStart() {
  // A run that a forced stop gave up on closes the socket when it ends: it must be gone first.
  if (!waitForTerminate(kEarlierRunWait)) return false;
  // Shared with grantStop and startOut, so that a stop does not try to wake a socket that is being
  // opened or closed.
  std::lock_guard<std::mutex> wake(f_wakeLock);
  f_socketBound = false;
  f_stopWoken = false;
  int32_t error = 0;
  if (unaSocket* socket = getSocket()) {
    // A start that was refused after its bind leaves the socket open.
    socket->close(true);
    if (f_streamer->isReceiver()) socket->setBindToIP(f_streamer->bind2ip());
    if (f_socket_M != nullptr) {
      f_socket_M->setBindToPort(bind2port());
      error = f_socket_M->mjoin(f_streamer->ip(), 3, f_streamer->ttl(), false);
    } else {
      int32_t port = lookupPort(bind2port());
      error = kSockEADDRINUSE;
      // Looks for a free port upwards: with 5005 taken it tries 5006, and so on for 100 ports, up
      // to 5104. The port is stored afterwards so that callers can learn which one was bound.
      for (int attempt = 0; attempt < 100; ++attempt) {
        socket->setBindToPort(std::to_string(port));
        if (socket->bind() == 0) {
          error = 0;
          break;
        }
        socket->closeSocket();
        port += 1;
      }
      setBind2port(std::to_string(port));
    }
  }
  f_openError = error;
  f_socketError = error;
  f_socketBound = error == 0 && getSocket() != nullptr;
  // The session starts here, not on the new thread: a streamer may send through the stack
  // (its sequence numbers) as soon as start returns, before the thread runs.
  resetSession();
  return true;
}

bool unaRTCPstack::grantStop() {
  // A TCP socket cannot be woken this way: its stop waits for the read's time-out.
  if (f_socket_T != nullptr) return true;
  std::lock_guard<std::mutex> guard(f_wakeLock);
  if (!f_socketBound.load()) return true;
  // Set before the wake, so that the receive loop, once woken, sees the flag and does not parse
  // the wake datagram as RTCP.
  f_stopWoken = true;
  unaUdpSocket* socket = f_socket_M != nullptr ? f_socket_M.get() : f_socket_U.get();
  if (socket != nullptr) wakeReceive(*socket);
  return true;
}

// calcTI reads the bandwidth, the average size, the sender count and f_initial, so these are set
// before it is called. With an empty table the first interval rests on the 2500 ms minimum.
void unaRTCPstack::resetSession() {
  f_tp = 0;
  f_tn = 0;
  f_pmembers = 0;
  f_senders = 0;
  f_rtcp_bw = 200;
  f_we_sent = 0;
  f_we_sentEver = false;
  f_avg_rtcp_size = 100;
  f_initial = true;
  f_tc = timeMarkU();
  f_tn = calcTI();
  f_rtpPCount = 0;
  f_rtpPSize = 0;
  // A random first sequence number, as RTP recommends; getNextSeq counts on from it.
  f_seq = Random(65536);
}

void unaRTCPstack::startOut() {
  f_idleThread->stop();
  {
    // Closing under the wake lock keeps grantStop from using the socket meanwhile. The group is
    // left first, while the socket is still open.
    std::lock_guard<std::mutex> wake(f_wakeLock);
    f_socketBound = false;
    if (f_socket_M != nullptr) f_socket_M->mleave();
    if (unaSocket* socket = getSocket()) socket->close(true);
  }
  std::unique_lock<std::shared_mutex> guard(f_members.lock());
  f_members.clear();
}

intptr_t unaRTCPstack::execute(int32_t /*globalIndex*/) {
  if (f_openError.load() != 0) return 0;
  // Ready before the idle ticker's start pause: the owner's start waits for this, and
  // datagrams that come meanwhile wait in the socket.
  f_readyEv.setState(true);
  f_idleThread->start(10000);
  std::string buffer(4096, '\0');
  // The wait doubles while nothing comes and drops to 18 ms after a packet: 100 grows through 200,
  // 400, 800 and 1600 to 3200, and 18 ends at 2304. A quiet session thus wakes seldom, and a busy
  // one notices a stop soon.
  int32_t wait = 100;
  while (!shouldStop()) {
    // While rentSockets answers true this loop leaves the socket unread and asks again every 10
    // ms.
    if (f_streamer->rentSockets()) {
      sleepThread(10);
      continue;
    }
    sockaddr_in sender{};
    int32_t count = 0;
    if (f_socket_T != nullptr) {
      int32_t size = static_cast<int32_t>(buffer.size());
      if (f_socket_T->read(buffer.data(), size, wait, false) == 0) count = size;
      f_socket_T->getSockAddr(sender);
    } else {
      unaUdpSocket* socket = f_socket_M != nullptr ? f_socket_M.get() : f_socket_U.get();
      count = socket->recvfrom(sender, buffer.data(), static_cast<int32_t>(buffer.size()), false,
                               0, wait);
      if (count < 0 && count != -2) sleepThread(10);  // an error, not a quiet wait
    }
    if (shouldStop() || f_stopWoken.load()) break;  // what woke the wait may be a stop's byte
    if (count > 0) {
      wait = 18;
      gotPacket(sender, std::string_view(buffer.data(), static_cast<size_t>(count)), true);
      // Received packets weigh into the average like sent ones, because the interval depends on
      // the traffic of the whole group.
      f_avg_rtcp_size = static_cast<uint32_t>(f_avg_rtcp_size.load() * 0.9375) +
                        static_cast<uint32_t>(count) / 16;
    } else if (wait < 2240) {
      wait *= 2;
    }
  }
  // The ticker is stopped before the BYE, so no regular report can follow it. The BYE needs the
  // member addresses and the socket, both of which startOut takes away afterwards.
  f_idleThread->stop();
  sendRTCP(true);
  f_readyEv.setState(false);
  return 0;
}

// Needs the list's lock held exclusively. Appends the record, which update_seq relies on when it
// takes the last index. The probation of 64 tells update_seq to start the sequence at the first
// RTP packet, and the time stamp makes the time-out count from now.
rtp_site_info* unaRTCPstack::newMemberLocked(uint32_t ssrc) {
  auto member = std::make_unique<rtp_site_info>();
  member->r_ssrc = ssrc;
  member->r_probation = 64;
  member->r_lastRRreceivedTM = timeMarkU();
  return f_members.add(std::move(member));
}

void unaRTCPstack::ensureMember(uint32_t ssrc, const sockaddr_in& sender) {
  // gotPacket passes 0 for a packet too short to hold an SSRC.
  if (ssrc == 0) return;
  unaTimedLock list(f_members.lock(), false, 100);
  if (!list.owns_lock()) return;
  int32_t index = f_members.indexOf(ssrc);
  rtp_site_info* member = index >= 0 ? f_members.get(index) : newMemberLocked(ssrc);
  unaTimedLock lock(member->r_acq, false, 10);
  // The first address heard stays; later packets from elsewhere do not move the member.
  if (lock.owns_lock() && !member->r_remoteAddrRTCPValid) {
    member->r_remoteAddrRTCP = sender;
    member->r_remoteAddrRTCPValid = true;
  }
}

// Returns the member locked, shared when ro is true and exclusive otherwise; the caller must
// release it with the matching call. Null means unknown or busy, without telling which. The
// time-out applies to each of the two locks, so the wait can last twice as long.
rtp_site_info* unaRTCPstack::memberBySSRCAcq(uint32_t ssrc, bool ro, int32_t timeout) {
  unaTimedLock list(f_members.lock(), true, timeout);
  if (!list.owns_lock()) return nullptr;
  rtp_site_info* member = f_members.get(f_members.indexOf(ssrc));
  if (member == nullptr) return nullptr;
  const bool had = ro ? lockSharedFor(member->r_acq, timeout)
                      : lockFor(member->r_acq, timeout);
  return had ? member : nullptr;
}

// A matching member that stays busy is passed over, and the search goes on to the next match.
rtp_site_info* unaRTCPstack::memberByAddrAcq(bool isRTP, const sockaddr_in& addr, bool ro,
                                             int32_t timeout) {
  unaTimedLock list(f_members.lock(), true, 200);
  if (!list.owns_lock()) return nullptr;
  for (int32_t i = 0; i < f_members.count(); ++i) {
    rtp_site_info* member = f_members.get(i);
    const bool valid = isRTP ? member->r_remoteAddrRTPValid : member->r_remoteAddrRTCPValid;
    if (!valid ||
        !rtcpAddressMatch(isRTP ? member->r_remoteAddrRTP : member->r_remoteAddrRTCP, addr))
      continue;
    const bool had = ro ? lockSharedFor(member->r_acq, timeout)
                        : lockFor(member->r_acq, timeout);
    if (had) return member;
  }
  return nullptr;
}

// The index is a place in the list, which shifts when a member is removed. It leaves this side
// out, while getMemberCount counts it, so the last valid index is getMemberCount() - 2.
rtp_site_info* unaRTCPstack::memberByIndexAcq(int32_t index, bool ro, int32_t timeout) {
  unaTimedLock list(f_members.lock(), true, 200);
  if (!list.owns_lock()) return nullptr;
  rtp_site_info* member = f_members.get(index);
  if (member == nullptr) return nullptr;
  const bool had = ro ? lockSharedFor(member->r_acq, timeout)
                      : lockFor(member->r_acq, timeout);
  return had ? member : nullptr;
}

bool unaRTCPstack::memberSSRCbyIndex(int32_t index, uint32_t& ssrc) {
  rtp_site_info* member = memberByIndexAcq(index, true, 100);
  if (member == nullptr) return false;
  ssrc = member->r_ssrc;
  memberReleaseRO(member);
  return true;
}

void unaRTCPstack::memberReleaseRO(rtp_site_info* member) {
  if (member != nullptr) member->r_acq.unlock_shared();
}

void unaRTCPstack::memberReleaseWO(rtp_site_info* member) {
  if (member != nullptr) member->r_acq.unlock();
}

bool unaRTCPstack::copyMember(uint32_t ssrc, rtp_member_info& info) {
  rtp_site_info* member = memberBySSRCAcq(ssrc, true, 100);
  if (member == nullptr) return false;
  // Copies the plain data without the lock, so the caller can use the snapshot after the release.
  info = *member;
  memberReleaseRO(member);
  return true;
}

// Gives the milliseconds left before the member times out, -2 if it is unknown or busy, -1 if it
// has no report time. With 3 intervals of 5000 ms and a report 4000 ms ago, 11000 are left; an
// overdue member gives 1000, because the removal waits for a later pass.
int64_t unaRTCPstack::getMemberTimeout(uint32_t ssrc) {
  rtp_member_info info;
  if (!copyMember(ssrc, info)) return -2;
  if (info.r_lastRRreceivedTM == 0) return -1;
  const int64_t left = int64_t{f_memberTR.load()} * f_tn.load() -
                       static_cast<int64_t>(timeElapsed64U(info.r_lastRRreceivedTM));
  return left > 0 ? left : 1000;
}

// Our own SSRC succeeds with an empty name. For others an empty name counts as failure, since
// their SDES has not come yet.
bool unaRTCPstack::getMemberCNAME(uint32_t ssrc, std::string& cname) {
  if (ssrc == f_streamer->_SSRC()) {
    cname.clear();
    return true;
  }
  rtp_member_info info;
  if (!copyMember(ssrc, info)) return false;
  cname = info.r_cname;
  return !cname.empty();
}

int32_t unaRTCPstack::getMemberCount() {
  unaTimedLock list(f_members.lock(), true, 200);
  // The extra one is this side. When the list stays busy the answer is 1, which is still a valid
  // divisor for calcTI.
  return (list.owns_lock() ? f_members.count() : 0) + 1;
}

// The counter is wider than the sequence number and the cast wraps it, so 0 follows 65535.
uint16_t unaRTCPstack::getNextSeq() { return static_cast<uint16_t>(f_seq.fetch_add(1) + 1); }

void unaRTCPstack::updateOnSDES(uint32_t ssrc, std::string_view cname) {
  rtp_site_info* member = memberBySSRCAcq(ssrc, false, 60);
  if (member == nullptr) return;
  member->r_cname.assign(cname.substr(0, kRtcpMaxCname));
  memberReleaseWO(member);
}

// Walks the packets of one datagram in order and stops at the first malformed one; what came
// before it has already taken effect. An unknown packet type is stepped over by its length.
void unaRTCPstack::gotPacket(const sockaddr_in& addr, std::string_view packet, bool isTop) {
  const uint32_t own = f_streamer->_SSRC();
  std::string_view rest = packet;
  uint32_t topSSRC = 0;
  bool first = isTop;
  while (rest.size() >= 4) {
    const uint8_t b0 = static_cast<uint8_t>(rest[0]);
    // Every packet must carry version 2, and the first one must not have the padding bit, since
    // only the last packet of a compound may be padded.
    if ((b0 & 0xC0) != 0x80 || (first && (b0 & 0x20) != 0)) break;
    const uint32_t length = rtpLength2bytes(static_cast<uint16_t>(
        htons(static_cast<uint16_t>((static_cast<uint8_t>(rest[2]) << 8) |
                                    static_cast<uint8_t>(rest[3])))));
    // A packet longer than what arrived is not used, nor anything after it.
    if (length > rest.size()) break;
    const std::string_view p = rest.substr(0, length);
    const uint32_t ssrc = length >= 8 ? be32At(p, 4) : 0;
    if (first) topSSRC = ssrc;
    const bool foreign = ssrc != own;
    switch (static_cast<uint8_t>(p[1])) {
      case 200:  // SR
        // 28 bytes are the 8-byte header and the 20 bytes of sender information.
        if (length >= 28 && foreign) {
          ensureMember(ssrc, addr);
          if (rtp_site_info* m = memberBySSRCAcq(ssrc, false, 100)) {
            // Keeps the middle 32 bits of the NTP time, the low half of the seconds and the high
            // half of the fraction; reportBlock sends them back so that the sender can work out
            // its round trip.
            m->r_lastSRreceived = (be32At(p, 8) << 16) | (be32At(p, 12) >> 16);
            m->r_lastSRreceivedTM = m->r_lastRRreceivedTM = timeMarkU();
            m->r_noRRsinceLastReport = false;
            // A report brings a timed-out member back, but not one that has said BYE.
            m->r_timedout = m->r_hardBye;
            memberReleaseWO(m);
          }
        }
        break;
      case 201:  // RR
        if (length >= 8) {
          ensureMember(ssrc, addr);
          if (foreign) {
            if (rtp_site_info* m = memberBySSRCAcq(ssrc, false, 100)) {
              m->r_lastRRreceivedTM = timeMarkU();
              m->r_noRRsinceLastReport = false;
              m->r_timedout = m->r_hardBye;
              memberReleaseWO(m);
            }
          }
        }
        break;
      case 202: {  // SDES: the first chunk only
        if (length < 8 || !foreign) break;
        ensureMember(ssrc, addr);
        size_t at = 8;
        while (at + 2 <= p.size() && p[at] != 0) {
          const uint8_t type = static_cast<uint8_t>(p[at]);
          const size_t itemLength = static_cast<uint8_t>(p[at + 1]);
          // An item that claims to run past the packet ends the walk; items before it have been
          // taken.
          if (at + 2 + itemLength > p.size()) break;
          if (type == 1) {
            const std::string_view cname = p.substr(at + 2, itemLength);
            updateOnSDES(ssrc, cname);
            f_streamer->onSsrcCNAME(ssrc, cname);
          }
          at += 2 + itemLength;
        }
        break;
      }
      case 203:  // BYE
        if (length >= 8 && foreign) {
          // No member is made for a BYE from an unknown source.
          if (rtp_site_info* m = memberBySSRCAcq(ssrc, false, 100)) {
            m->r_hardBye = true;
            // The flag lets a repeated BYE through without a second call to the streamer. The
            // member is released before onBye, so the handler can ask the stack about it;
            // timeoutMembers removes the record later.
            const bool report = !m->r_byeReported;
            m->r_byeReported = true;
            const rtp_member_info copy = *m;
            memberReleaseWO(m);
            if (report) f_streamer->onBye(copy, false);
          }
        }
        break;
      case 204:  // APP
        if (length >= 12) {
          if (foreign) ensureMember(ssrc, addr);
          udapteOnAPP(addr, p, p.substr(12), p.substr(8, 4), b0 & 0x1F);
        }
        break;
      default:
        break;
    }
    rest.remove_prefix(length);
    first = false;
  }
  if (isTop && topSSRC != 0 && topSSRC != own) f_streamer->onRTCPPacket(topSSRC, addr, packet);
}

// Updates a known member but makes none; update_seq is what adds a member on RTP. Packets from a
// member that stays busy for 20 ms are left out of the statistics.
void unaRTCPstack::gotRTPpacket(const sockaddr_in& addr, std::string_view packet) {
  if (packet.size() < sizeof(rtp_hdr)) return;
  const uint32_t ssrc = be32At(packet, 8);
  if (ssrc == f_streamer->_SSRC()) return;
  rtp_site_info* m = memberBySSRCAcq(ssrc, false, 20);
  if (m == nullptr) return;
  if (!m->r_remoteAddrRTPValid) {
    m->r_remoteAddrRTP = addr;
    m->r_remoteAddrRTPValid = true;
  }
  const uint64_t now = timeMarkU();
  m->r_lastPayloadTM = now;
  m->r_heardOf = true;
  // Counted once per member, when it turns sender; timeoutMembers takes it off again when the
  // payload stops or the member goes.
  if (!m->r_isSender) {
    m->r_isSender = true;
    f_senders.fetch_add(1);
  }
  // Interarrival jitter (RFC 3550 A.8): the arrival time in RTP units against the timestamp.
  const uint32_t rate = f_streamer->rtpClockRate(static_cast<uint8_t>(packet[1]) & 0x7F);
  // 2000 ms at a rate of 8000 become 16000 units. The two clocks need not agree, since only the
  // change in transit between packets is used.
  const uint32_t arrival = static_cast<uint32_t>(now * rate / 1000);
  const uint32_t transit = arrival - be32At(packet, 4);
  if (m->r_jitterValid) {
    // The signed view of the difference keeps it small when the unsigned values wrap.
    int32_t d = static_cast<int32_t>(transit - m->r_transit);
    if (d < 0) d = -d;
    // The jitter is held times 16. From 160, which is 10 units, a change of 26 gives 160 + 26 - 10
    // = 176, or 11 units.
    m->r_jitter += static_cast<uint32_t>(d) - ((m->r_jitter + 8) >> 4);
  }
  m->r_transit = transit;
  m->r_jitterValid = true;
  memberReleaseWO(m);
}

// Handles both halves of the round-trip probe that checkRTT sends: subtype 1 asks and is echoed by
// its target, subtype 2 is the echo coming home.
void unaRTCPstack::udapteOnAPP(const sockaddr_in& addr, std::string_view packet,
                               std::string_view data, std::string_view name, uint8_t subtype) {
  if (!f_rttEnabled.load() || name != "_RTT" || data.size() < 20) return;
  const uint32_t own = f_streamer->_SSRC();
  const uint32_t sender = be32At(packet, 4);
  const uint32_t originator = le32(data, 12);
  const uint32_t target = le32(data, 16);
  if (subtype == 1 && target == own) {
    // The echo goes out under our own SSRC, so that the prober sees it come from its target.
    std::string echo(packet);
    // Keeps the version and padding bits and turns the subtype into 2. The data stays as it came,
    // so the prober finds its own mark and magic in it.
    echo[0] = static_cast<char>((static_cast<uint8_t>(echo[0]) & 0xE0) | 2);
    for (int i = 0; i < 4; ++i) echo[4 + i] = static_cast<char>(own >> (24 - 8 * i));
    sendTo(addr, echo);
  } else if (subtype == 2 && originator == own && target == sender) {
    if (rtp_site_info* m = memberBySSRCAcq(sender, false, 100)) {
      // The magic ties the echo to the latest probe; an echo of an earlier one is ignored. The
      // mark is this side's own clock, so no common time is needed.
      if (le32(data, 8) == m->r_rttMagic)
        m->r_rtt = static_cast<uint32_t>(timeElapsed64U(le64(data, 0)));
      memberReleaseWO(m);
    }
  }
}

int32_t unaRTCPstack::sendTo(const sockaddr_in& addr, std::string_view data) {
  // A TCP socket has a single peer, so the address is not used.
  if (f_socket_T != nullptr) return f_socket_T->send(data.data(), static_cast<int32_t>(data.size()), false);
  unaUdpSocket* socket = f_socket_M != nullptr ? f_socket_M.get() : f_socket_U.get();
  if (socket == nullptr) return kSockENOTSOCK;
  return socket->sendto(addr, data.data(), static_cast<int32_t>(data.size()), 0, 10, false);
}

int32_t unaRTCPstack::sendDataRTCP(const sockaddr_in* addr, std::string_view data) {
  int32_t result = kSockENOTSOCK;
  if (f_socket_M != nullptr) {
    result = f_socket_M->sendData(data.data(), static_cast<int32_t>(data.size()), false);
  } else if (f_socket_U != nullptr && addr != nullptr) {
    result = f_socket_U->sendto(*addr, data.data(), static_cast<int32_t>(data.size()), 0, 10, false);
  } else if (f_socket_T != nullptr) {
    result = f_socket_T->send(data.data(), static_cast<int32_t>(data.size()), false);
  }
  // The streamer hears only of data that went out. A UDP socket without an address sends nothing
  // and leaves the error in place.
  if (result == 0) f_streamer->onDataSent(true, data);
  return result;
}

int32_t unaRTCPstack::sendAPPto(const sockaddr_in* addr, uint8_t subtype, const char cmd[4],
                                std::string_view data, bool sendCNAMEasWell) {
  if (getSocket() == nullptr) return kSockENOTSOCK;
  if (addr != nullptr && addr->sin_addr.s_addr == 0 && f_socket_M == nullptr) return 0;
  std::string app;
  app.push_back(static_cast<char>(0x80 | (subtype & 0x1F)));
  app.push_back(static_cast<char>(204));
  // The length covers the padding added below: 20 bytes of data make 32 in all, so the field holds
  // 7.
  const uint16_t lengthNO = rtpLength(align32(static_cast<uint32_t>(data.size()) + 12));
  app.append(reinterpret_cast<const char*>(&lengthNO), 2);
  appendBe32(app, f_streamer->_SSRC());
  app.append(cmd, 4);
  app.append(data);
  app.resize(align32(static_cast<uint32_t>(app.size())), '\0');
  const std::string datagram = sendCNAMEasWell ? sdesPacket() + app : app;
  int32_t result = 0;
  if (f_socket_M != nullptr) {
    result = f_socket_M->sendData(datagram.data(), static_cast<int32_t>(datagram.size()), false);
  } else if (addr != nullptr) {
    result = sendTo(*addr, datagram);
  } else {
    unaTimedLock list(f_members.lock(), true, 100);
    if (list.owns_lock()) {
      for (int32_t i = 0; i < f_members.count() && !shouldStop(); ++i) {
        rtp_site_info* m = f_members.get(i);
        if (!lockSharedFor(m->r_acq, 10)) continue;
        const bool valid = m->r_remoteAddrRTCPValid;
        const sockaddr_in to = m->r_remoteAddrRTCP;
        // The member is let go before the send, so a slow socket does not block those waiting for
        // it.
        m->r_acq.unlock_shared();
        if (valid) {
          const int32_t sent = sendTo(to, datagram);
          // The last failure is the result, even if other members were reached.
          if (sent != 0) result = sent;
        }
      }
    }
  }
  if (result != 0) f_socketError = result;
  return result;
}

void unaRTCPstack::weSentRTP(const sockaddr_in* /*addr*/, std::string_view packet,
                             uint32_t payloadLen) {
  int32_t current = f_we_sent.load();
  // Stops at 5, which bounds how many idle checks this side still counts as a sender after its
  // last packet. The loop leaves the earlier value in current, so 0 means it has just become one,
  // and gotIdle undoes the count.
  while (current < 5 && !f_we_sent.compare_exchange_weak(current, current + 1)) {
  }
  if (current == 0) f_senders.fetch_add(1);
  f_we_sentEver = true;
  if (packet.size() >= sizeof(rtp_hdr)) {
    uint32_t timestampNO = 0;
    std::memcpy(&timestampNO, packet.data() + 4, 4);
    f_rtpTS_no = timestampNO;
  }
  // Packets without payload stay out of the totals that sender reports carry.
  if (payloadLen > 0) {
    f_rtpPCount.fetch_add(1);
    f_rtpPSize.fetch_add(payloadLen);
  }
}

}  // namespace taliq::media
