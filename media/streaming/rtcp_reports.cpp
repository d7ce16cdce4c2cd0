// The stack's report side: sequence validation, the report interval, building and sending
// reports, member time-outs and round-trip probes.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/random.h"
#include "media/base/big_endian.h"
#include "media/base/clock.h"
#include "media/streaming/rtcp_stack.h"

namespace taliq::media {
namespace {

// Sequence steps are taken modulo 65536: a forward step below 3000 counts as loss within the same
// run, a step from there up to 65436 as a jump that a second packet must confirm.
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint32_t kMinSequential = 2;


// Little-endian, unlike the RTCP headers around it: le32 and le64 in rtcp_stack.cpp read the
// round-trip probe back in this order.
void putLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void setLength(std::string& report, size_t start, size_t bytes) {
  // The field counts 32-bit words less one, so 24 bytes give 5. It is already in network order
  // here, hence the raw copy.
  const uint16_t lengthNO = rtpLength(static_cast<uint32_t>(bytes));
  std::memcpy(&report[start + 2], &lengthNO, 2);
}

// The received count starts at 0 because update_seq adds the current packet afterwards: expected
// is then max - base + 1 = 1 and received 1, so no loss shows.
void initSeq(rtp_member_info& m, uint16_t seq) {
  m.r_base_seq = seq;
  m.r_max_seq = seq;
  m.r_bad_seq = kMaxMisorder + 65437;  // 65537: no packet can match it
  m.r_cycles = 0;
  m.r_received = 0;
  m.r_received_prior = 0;
  m.r_expected_prior = 0;
}

}  // namespace

bool unaRTCPstack::update_seq(uint32_t ssrc, uint16_t seq) {
  if (ssrc == f_streamer->_SSRC()) return false;
  rtp_site_info* m = nullptr;
  bool first = false;
  {
    unaTimedLock list(f_members.lock(), false, 40);
    if (!list.owns_lock()) return false;
    int32_t index = f_members.indexOf(ssrc);
    if (index < 0) {
      newMemberLocked(ssrc);
      index = f_members.count() - 1;
    }
    m = f_members.get(index);
    first = index == 0;
    // The member's lock is taken before the list's is let go, so removal cannot free the record in
    // between. A busy member means the packet is refused.
    if (!lockFor(m->r_acq, 40)) return false;
  }
  // 64 marks a member whose RTP has not been seen yet. A first packet 100 sets the maximum to 99
  // and probation to 2, so 100 itself fits and leaves 1; 101 then ends probation and counting
  // restarts at 101.
  if (m->r_probation == 64) {
    initSeq(*m, seq);
    m->r_max_seq = static_cast<uint16_t>(seq - 1);
    m->r_probation = kMinSequential;
  }
  // In conference mode the first listed member's packets pass without sequence checks and without
  // being counted.
  if (f_confMode.load() && first) {
    memberReleaseWO(m);
    return true;
  }
  const uint16_t udelta = static_cast<uint16_t>(seq - m->r_max_seq);
  bool result = false;
  if (m->r_probation > 0) {
    if (seq == static_cast<uint16_t>(m->r_max_seq + 1)) {
      --m->r_probation;
      m->r_max_seq = seq;
      if (m->r_probation == 0) initSeq(*m, seq);
      result = true;
    } else {
      // A gap during probation refuses this packet but makes it the new starting point: one
      // consecutive packet after it ends probation.
      m->r_probation = kMinSequential - 1;
      m->r_max_seq = seq;
    }
  } else if (udelta < kMaxDropout) {
    // A forward step to a smaller number means the 16 bits wrapped: after 65534, packet 1 is a
    // step of 3 and adds a cycle.
    if (seq < m->r_max_seq) m->r_cycles += 65536;
    m->r_max_seq = seq;
    result = true;
  } else if (udelta <= 65536 - kMaxMisorder) {
    // After a maximum of 100, packet 20000 is refused and 20001 remembered. When 20001 arrives the
    // sender is taken to have restarted, and the counters begin anew.
    if (seq == m->r_bad_seq) {
      initSeq(*m, seq);
      result = true;
    } else {
      m->r_bad_seq = (uint32_t{seq} + 1) & 0xFFFF;
    }
  }
  if (result) {
    ++m->r_received;
    ++m->r_stat_received;
  }
  memberReleaseWO(m);
  return result;
}

// Works out the next report interval in milliseconds along the lines of RFC 3550. The member count
// includes this side, so it is at least 1 and can divide; the floor of 4 on the bandwidth keeps
// both divisors below from reaching 0.
uint32_t unaRTCPstack::calcTI() {
  const int32_t members = getMemberCount();
  const int32_t senders = f_senders.load();
  const int32_t bw = std::max(f_rtcp_bw.load(), 4);
  const uint32_t avg = f_avg_rtcp_size.load();
  uint32_t c = 0;
  int32_t n = 0;
  // Above 25 percent senders, everybody shares the whole bandwidth. Otherwise senders share a
  // quarter and receivers three quarters: with 1 sender among 10 members, a receiver divides 75
  // percent among 9.
  if (std::lround(senders * 100.0 / members) > 25) {
    c = avg / static_cast<uint32_t>(bw);
    n = members;
  } else if (f_we_sent.load() > 0) {
    c = avg / static_cast<uint32_t>(bw / 4);
    n = senders;
  } else {
    c = avg / static_cast<uint32_t>(bw * 75 / 100);
    n = members - senders;
  }
  const uint32_t tmin = f_initial.load() ? 2500 : 5000;
  const uint32_t td = std::max(static_cast<uint32_t>(std::max(n, 0)) * c, tmin);
  const uint32_t r = randomPercent();
  // Spreads the interval so that members do not report in step. A draw of 0 on the 2500 minimum
  // gives 1250 / 1.21828 = 1026 ms, a draw of 99 gives 3057 ms. The divisor, e - 3/2, is the RFC's
  // correction for the interval being reconsidered before sending.
  const uint32_t t = static_cast<uint32_t>((r + 50) / 100.0 * td / 1.21828);
  f_T = t;
  return t;
}

void unaRTCPstack::gotIdle() {
  if (!f_readyEv.waitFor(100)) return;
  bool checked = false;
  if (timeElapsed64U(f_tc.load()) > f_tn.load()) {
    checked = true;
    f_tc = timeMarkU();
    int32_t sent = f_we_sent.load();
    // weSentRTP raises this count to at most 5 and each check takes one off, so this side stops
    // being a sender once enough checks pass without RTP. The exchange leaves the old value in
    // sent, so 1 means it has just reached 0.
    while (sent > 0 && !f_we_sent.compare_exchange_weak(sent, sent - 1)) {
    }
    if (sent == 1) f_senders.fetch_sub(1);
    const uint32_t t = calcTI();
    // The interval is drawn again before sending: if the group has grown since the last draw, the
    // report is put off instead of going out too early.
    if (f_initial.load() || timeElapsed64U(f_tp.load()) >= t) {
      // The report goes first because buildReport sets the r_noRRsinceLastReport and r_heardOf
      // marks that timeoutMembers tests. f_tn changes last, so time-outs are measured with the
      // interval that has just ended.
      sendRTCP(false);
      timeoutMembers();
      checkRTT();
      f_tp = timeMarkU();
      f_tn = calcTI();
    } else {
      f_tn = t;
    }
    f_pmembers = getMemberCount();
  }
  f_streamer->onIdle(checked);
}

std::string unaRTCPstack::sdesPacket() const {
  // The cut keeps the name within its one-byte length field. A 10-byte name makes 4 + 4 + 2 + 10 =
  // 20 bytes, 21 with the null, padded to 24.
  const std::string cname = f_streamer->cname8().substr(0, kRtcpMaxCname);
  std::string out;
  out.push_back(static_cast<char>(0x81));
  out.push_back(static_cast<char>(202));
  out.append(2, '\0');
  appendBe32(out, f_streamer->_SSRC());
  out.push_back(1);
  out.push_back(static_cast<char>(cname.size()));
  out += cname;
  // The item list ends with a null octet and pads to the next word, no further: an extra
  // word of zeros would read as another chunk.
  out.push_back('\0');
  out.resize(align32(static_cast<uint32_t>(out.size())), '\0');
  setLength(out, 0, out.size());
  return out;
}

// Needs the member's lock held exclusively: it moves the "prior" counters on, so each call reports
// the time since the one before.
std::string unaRTCPstack::reportBlock(rtp_site_info& m) {
  int64_t expected = static_cast<int64_t>(m.r_cycles) + m.r_max_seq - m.r_base_seq + 1;
  int64_t lost = expected - m.r_received;
  // Duplicates can push received above expected. The loss is then reported as 0 and expected is
  // pulled to received, so the next interval starts level.
  if (lost < 0 || lost > 0xFFFF0000LL) {
    expected = m.r_received;
    lost = 0;
  }
  m.r_stat_lost = lost;
  const int64_t lostDelta = m.r_stat_lost - m.r_stat_lost_prev;
  const int64_t receivedDelta = m.r_stat_received - m.r_stat_received_prev;
  m.r_stat_lostPercent =
      lostDelta == 0 || receivedDelta == 0 ? 0 : std::llround(lostDelta * 100.0 / receivedDelta);
  m.r_stat_lost_prev = m.r_stat_lost;
  m.r_stat_received_prev = m.r_stat_received;
  const int64_t expectedInterval = expected - m.r_expected_prior;
  const int64_t lostInterval = expectedInterval - (int64_t{m.r_received} - m.r_received_prior);
  m.r_expected_prior = static_cast<uint32_t>(expected);
  m.r_received_prior = m.r_received;
  uint32_t fraction = 0;
  // Loss since the last block as a fraction of 256: 5 of 50 packets lost give 5 * 256 / 50 = 25.
  // Total loss would give 256, which does not fit 8 bits, hence the cap.
  if (expectedInterval != 0 && lostInterval > 0)
    fraction = static_cast<uint32_t>(std::min<int64_t>(lostInterval * 256 / expectedInterval, 255));
  std::string block;
  appendBe32(block, m.r_ssrc);
  appendBe32(block, (fraction << 24) | (static_cast<uint32_t>(lost) & 0xFFFFFF));
  appendBe32(block, static_cast<uint32_t>(m.r_cycles | m.r_max_seq));
  appendBe32(block, m.r_jitter >> 4);
  appendBe32(block, m.r_lastSRreceived);
  // The delay since the last SR goes out in units of 1/65536 second: 1500 ms become 98304. It is 0
  // until an SR has come.
  const uint32_t dlsr =
      m.r_lastSRreceivedTM == 0
          ? 0
          : static_cast<uint32_t>(timeElapsed64U(m.r_lastSRreceivedTM) * 65536 / 1000);
  appendBe32(block, dlsr);
  return block;
}

std::string unaRTCPstack::buildReport(bool bye) {
  const uint32_t own = f_streamer->_SSRC();
  std::string report;
  if (bye) {
    // The length argument is needed because the literal holds a zero byte, at which a plain C
    // string would end.
    report = std::string("\x81\xCB\x00\x01", 4);
    appendBe32(report, own);
    return report;
  }
  const std::string sdes = sdesPacket();
  const bool sender = f_we_sent.load() > 0;
  auto startPacket = [&](bool asSR) {
    const size_t start = report.size();
    report.push_back(static_cast<char>(0x80));
    report.push_back(static_cast<char>(asSR ? 200 : 201));
    report.append(2, '\0');
    appendBe32(report, own);
    if (asSR) {
      unaNTP_timestamp ntp;
      if (!getNTP(&ntp)) {
        // No NTP object (finalized or busy): the local clock's time still goes out.
        unaSNTP local;
        local.nowNTP(ntp, false);
      }
      appendBe32(report, ntp.r_seconds);
      appendBe32(report, ntp.r_fraction);
      // weSentRTP stored the timestamp as it stood in the RTP packet, in network order, so its
      // bytes are copied without swapping.
      uint32_t timestamp = f_rtpTS_no.load();
      report.append(reinterpret_cast<const char*>(&timestamp), 4);
      appendBe32(report, f_rtpPCount.load());
      appendBe32(report, f_rtpPSize.load());
    }
    return start;
  };
  size_t packetStart = startPacket(sender);
  int32_t blocks = 0;
  auto closePacket = [&] {
    report[packetStart] = static_cast<char>(0x80 | blocks);
    setLength(report, packetStart, report.size() - packetStart);
  };
  {
    unaTimedLock list(f_members.lock(), true, 100);
    if (list.owns_lock() && f_members.count() > 0) {
      const int32_t count = f_members.count();
      // Members may have gone since the last report. Each walk begins after the last member
      // visited, so when a report fills up, the next one carries on with those left out.
      if (f_lastRRIndex >= count) f_lastRRIndex = count - 1;
      int32_t index = f_lastRRIndex;
      for (int32_t visited = 0; visited < count; ++visited) {
        const int32_t next = (index + 1) % count;
        // Room for one more block: in this packet, or in a new RR packet.
        if (blocks >= kRtcpMaxBlocks ||
            report.size() + 24 + sdes.size() >= kRtcpMaxReportSize) {
          if (report.size() + 8 + 24 + sdes.size() >= kRtcpMaxReportSize) break;
          closePacket();
          packetStart = startPacket(false);
          blocks = 0;
        }
        index = next;
        rtp_site_info* m = f_members.get(index);
        if (!lockFor(m->r_acq, 20)) continue;
        // Set for each member visited, with or without a block; the next SR or RR from it clears
        // the mark in gotPacket.
        m->r_noRRsinceLastReport = true;
        if (!m->r_hardBye && !m->r_timedout && m->r_heardOf && m->r_remoteAddrRTCPValid) {
          report += reportBlock(*m);
          ++blocks;
        }
        m->r_heardOf = false;
        m->r_acq.unlock();
      }
      f_lastRRIndex = index;
    }
  }
  closePacket();
  report += sdes;
  return report;
}

bool unaRTCPstack::sendRTCP(bool bye) {
  // Regular reports come from the idle thread and the closing BYE from the stack's thread. The
  // lock also guards f_lastRRIndex, which buildReport moves under a merely shared list lock.
  std::lock_guard<std::mutex> guard(f_reportLock);
  // A side that has sent neither a report nor RTP is unknown to the others and leaves without a
  // BYE.
  if (bye && f_initial.load() && !f_we_sentEver.load()) return false;
  if (getSocket() == nullptr) return false;
  const std::string report = buildReport(bye);
  bool success = false;
  if (f_socket_M != nullptr) {
    success = f_socket_M->sendData(report.data(), static_cast<int32_t>(report.size()), false) == 0;
  } else {
    unaTimedLock list(f_members.lock(), true, 100);
    if (list.owns_lock()) {
      const int32_t count = f_confMode.load() ? std::min(f_members.count(), 1) : f_members.count();
      // A BYE is sent while the thread is already stopping, so the stop request must not cut its
      // round short.
      for (int32_t i = 0; i < count && (bye || !shouldStop()); ++i) {
        rtp_site_info* m = f_members.get(i);
        if (!lockSharedFor(m->r_acq, 10)) continue;
        const bool send = m->r_remoteAddrRTCPValid && !m->r_hardBye;
        const sockaddr_in to = m->r_remoteAddrRTCP;
        m->r_acq.unlock_shared();
        if (send) sendTo(to, report);
      }
    }
    if (!f_confMode.load()) f_streamer->pushRTCPPacket(report);
    success = true;
  }
  if (success) {
    f_initial = false;
    // A running average with weight 1/16: from 100, a report of 160 bytes gives 93 + 10 = 103.
    f_avg_rtcp_size = static_cast<uint32_t>(f_avg_rtcp_size.load() * 0.9375) +
                      static_cast<uint32_t>(report.size()) / 16;
  }
  return success;
}

void unaRTCPstack::timeoutMembers() {
  const uint32_t own = f_streamer->_SSRC();
  const uint64_t tn = f_tn.load();
  // The streamer hears of BYEs after the list is let go, so it may ask the stack about members.
  std::vector<std::pair<rtp_member_info, bool>> byes;
  unaTimedLock list(f_members.lock(), false, 100);
  if (!list.owns_lock()) return;
  for (int32_t i = 0; i < f_members.count() && !shouldStopThread(globalIndex());) {
    rtp_site_info* m = f_members.get(i);
    if (!lockFor(m->r_acq, 20)) {
      ++i;
      continue;
    }
    bool remove = false;
    bool report = false;
    if (m->r_ssrc != own && !m->r_hardBye && !m->r_timedout && !m->r_heardOf &&
        m->r_noRRsinceLastReport) {
      if (m->r_isSender && timeElapsed64U(m->r_lastPayloadTM) > 3 * tn) {
        m->r_isSender = false;
        int32_t senders = f_senders.load();
        while (senders > 0 && !f_senders.compare_exchange_weak(senders, senders - 1)) {
        }
      }
      const int32_t reports = f_memberTR.load();
      if (reports > 0 && m->r_lastRRreceivedTM != 0 &&
          timeElapsed64U(m->r_lastRRreceivedTM) > tn * static_cast<uint64_t>(reports))
        m->r_timedout = true;
    }
    // A member leaves in stages, one per pass. After a BYE from the network it is removed on the
    // next pass; a timed-out one is reported first, marked as gone on the second pass and removed
    // on the third.
    if (m->r_byeReported) {
      if (m->r_hardBye) {
        if (m->r_isSender) {
          int32_t senders = f_senders.load();
          while (senders > 0 && !f_senders.compare_exchange_weak(senders, senders - 1)) {
          }
        }
        remove = true;
      } else {
        m->r_hardBye = true;
      }
    } else if (m->r_hardBye || m->r_timedout) {
      m->r_byeReported = true;
      report = true;
    }
    if (report) byes.emplace_back(*m, !m->r_hardBye);
    // The lock must be released before removeAt, which waits for this same lock without limit.
    m->r_acq.unlock();
    if (remove) {
      f_members.removeAt(i);
    } else {
      ++i;
    }
  }
  list.unlock();
  for (const auto& [member, timedOut] : byes) f_streamer->onBye(member, timedOut);
}

void unaRTCPstack::checkRTT() {
  if (!f_rttEnabled.load()) return;
  sockaddr_in to{};
  uint32_t ssrc = 0;
  uint64_t mark = 0;
  uint32_t magic = 0;
  bool probe = false;
  {
    unaTimedLock list(f_members.lock(), true, 40);
    if (!list.owns_lock()) return;
    // One member is probed per call. Past the end the index returns to 0 and that call probes
    // nobody.
    if (f_rttLastIndex >= f_members.count()) {
      f_rttLastIndex = 0;
      return;
    }
    rtp_site_info* m = f_members.get(f_rttLastIndex);
    if (lockFor(m->r_acq, 40)) {
      if (m->r_remoteAddrRTCPValid &&
          (m->r_rttTMU == 0 || timeElapsed64U(m->r_rttTMU) > 15000)) {
        // At least 1, because 0 in r_rttTMU means never probed.
        mark = std::max<uint64_t>(timeMarkU(), 1);
        m->r_rttTMU = mark;
        m->r_rttMagic = Random(0x7FFFFFFF) ^ m->r_ssrc;
        magic = m->r_rttMagic;
        ssrc = m->r_ssrc;
        to = m->r_remoteAddrRTCP;
        probe = true;
      }
      m->r_acq.unlock();
    }
    ++f_rttLastIndex;
  }
  if (!probe) return;
  std::string data;
  // 20 bytes, the least udapteOnAPP accepts: mark at 0, magic at 8, originator at 12, target at
  // 16.
  putLe(data, mark, 8);
  putLe(data, magic, 4);
  putLe(data, f_streamer->_SSRC(), 4);
  putLe(data, ssrc, 4);
  sendAPPto(&to, 1, "_RTT", data, false);
}

}  // namespace taliq::media
