// unaRTCPstack: the RTCP side (RFC 3550) of one RTP streamer, and getNTP.
//
// The stack receives RTCP on its own socket (UDP, multicast or TCP), keeps one record per remote
// SSRC with the sequence validation of RFC 3550 A.1 and the interarrival jitter of A.8, sends
// sender or receiver reports with SDES on the A.7 schedule from an idle ticker (100 ms), times
// members out, reports BYEs, answers and measures "_RTT" round-trip probes in APP packets, and
// sends BYE when it stops. Every packet length is checked against the datagram before use.
//
// The streamer is reached through unaRTCPStreamerHooks, which the RTP streamers implement.
// Time marks come from gtc (media/base/clock.h); the report interval's random factor comes from
// a source tests may replace.
//
// Threads: the stack's receive thread, its idle thread, and the owner's threads (gotRTPpacket,
// update_seq, weSentRTP, getNextSeq). Locks: the member list's, then a member's (never the other
// way). Counters shared between the threads are atomics. Hooks run on the thread that produced
// the event. Make stacks with unaNew/unaMake and free them with unaFree/unaPtr; the streamer
// must outlive its stack.
#ifndef TALIQ_MEDIA_STREAMING_RTCP_STACK_H_
#define TALIQ_MEDIA_STREAMING_RTCP_STACK_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "media/base/event.h"
#include "media/base/object.h"
#include "media/base/socket.h"
#include "media/base/thread.h"
#include "media/base/udp_socket.h"
#include "media/streaming/rtcp_members.h"
#include "media/streaming/rtp_encodings.h"
#include "media/streaming/sntp.h"

namespace taliq::media {

inline constexpr uint32_t kRtcpMaxReportSize = 1450;
inline constexpr int32_t kRtcpMaxBlocks = 31;
inline constexpr size_t kRtcpMaxCname = 255;

// The current NTP time (the process-wide SNTP measurement's offset applied when one was
// made). With an empty NTP server name nothing is synchronised and the local clock is used.
// False once finalized or when the object's lock is not had within 300 ms.
bool getNTP(unaNTP_timestamp* ntp);
// Frees the process-wide SNTP object; later getNTP calls are false.
void finalizeNTP();

// What the stack needs of its RTP streamer.
class unaRTCPStreamerHooks {
 public:
  virtual ~unaRTCPStreamerHooks() = default;
  virtual uint32_t _SSRC() const = 0;
  virtual std::string cname8() const = 0;
  virtual bool isMulticast() const { return false; }
  virtual bool isUDP() const { return true; }
  virtual int32_t ttl() const { return 1; }
  virtual bool rentSockets() const { return false; }
  // An RTP receiver lends its bind address (and its multicast group) to the stack.
  virtual bool isReceiver() const { return false; }
  virtual std::string bind2ip() const { return "0.0.0.0"; }
  virtual std::string ip() const { return {}; }
  // The RTP clock rate of a payload type, for the jitter.
  virtual uint32_t rtpClockRate(uint8_t /*payloadType*/) const { return 8000; }
  virtual void onIdle(bool /*intervalChecked*/) {}
  virtual void onSsrcCNAME(uint32_t /*ssrc*/, std::string_view /*cname*/) {}
  virtual void onBye(const rtp_member_info& /*member*/, bool /*timedOut*/) {}
  virtual void onRTCPPacket(uint32_t /*ssrc*/, const sockaddr_in& /*from*/,
                            std::string_view /*packet*/) {}
  virtual void pushRTCPPacket(std::string_view /*report*/) {}
  virtual void onDataSent(bool /*rtcp*/, std::string_view /*data*/) {}
};

class unaRTCPstack;

class unaRTCPIdleThread : public unaThread {
 public:
  explicit unaRTCPIdleThread(unaRTCPstack* rtcp) : unaThread(false, 0), f_rtcp(rtcp) {}
  ~unaRTCPIdleThread() override { stop(1000, true); }

 protected:
  intptr_t execute(int32_t globalIndex) override;

 private:
  unaRTCPstack* f_rtcp;
};

class unaRTCPstack : public unaThread {
 public:
  unaRTCPstack(unaRTCPStreamerHooks* streamer, bool useNTP);
  ~unaRTCPstack() override;
  void BeforeDestruction() override;

  // Members: the record with its lock taken (shared when `ro`); release with memberReleaseRO
  // or memberReleaseWO.
  rtp_site_info* memberBySSRCAcq(uint32_t ssrc, bool ro, int32_t timeout);
  rtp_site_info* memberByAddrAcq(bool isRTP, const sockaddr_in& addr, bool ro, int32_t timeout);
  rtp_site_info* memberByIndexAcq(int32_t index, bool ro, int32_t timeout);
  bool memberSSRCbyIndex(int32_t index, uint32_t& ssrc);
  static void memberReleaseRO(rtp_site_info* member);
  static void memberReleaseWO(rtp_site_info* member);
  bool copyMember(uint32_t ssrc, rtp_member_info& info);
  // -2 unknown, -1 no SR or RR yet, else the ms left before the member times out (1000 when
  // none are left).
  int64_t getMemberTimeout(uint32_t ssrc);
  bool getMemberCNAME(uint32_t ssrc, std::string& cname);
  int32_t getMemberCount();
  int32_t memberCount() { return getMemberCount(); }
  uint16_t getNextSeq();
  unaSocket* getSocket() const;

  // An APP packet (with the SDES packet before it when asked) to `addr`, the group, or every
  // member when `addr` is null. 0 or a socket error (ENOTSOCK without a socket).
  int32_t sendAPPto(const sockaddr_in* addr, uint8_t subtype, const char cmd[4],
                    std::string_view data, bool sendCNAMEasWell);
  int32_t sendDataRTCP(const sockaddr_in* addr, std::string_view data);
  // Bookkeeping after the owner sent an RTP packet.
  void weSentRTP(const sockaddr_in* addr, std::string_view packet, uint32_t payloadLen);
  // Sequence validation of one RTP packet of `ssrc`.
  bool update_seq(uint32_t ssrc, uint16_t seq);

  // The report interval (ms) per RFC 3550 A.7.
  uint32_t calcTI();
  // Builds and sends a report (or BYE); true when it went out.
  bool sendRTCP(bool bye);
  // The report as sendRTCP would build it (members are marked as visited).
  std::string buildReport(bool bye);

  virtual void gotPacket(const sockaddr_in& addr, std::string_view packet, bool isTop);
  virtual void gotRTPpacket(const sockaddr_in& addr, std::string_view packet);
  virtual void gotIdle();
  virtual void udapteOnAPP(const sockaddr_in& addr, std::string_view packet,
                           std::string_view data, std::string_view name, uint8_t subtype);

  // The uniform 0..99 of the interval's random factor.
  void setRandomSource(std::function<uint32_t()> source) { f_random = std::move(source); }

  // The RTCP port: the one asked for, then the one bound (written by the thread that starts
  // the stack, read by the owner for its client ports).
  std::string bind2port() const {
    std::lock_guard<std::mutex> hold(f_b2portLock);
    return f_b2portRTCP;
  }
  void setBind2port(std::string value) {
    std::lock_guard<std::mutex> hold(f_b2portLock);
    f_b2portRTCP = std::move(value);
  }
  // The last socket error: the bind's at start, or a later send's.
  int32_t socketError() const { return f_socketError.load(); }
  // True from a start whose bind succeeded until the stack stops: the socket takes sends and
  // bind2port() names the bound port.
  bool socketBound() const { return f_socketBound.load(); }
  uint16_t seqNum() const { return static_cast<uint16_t>(f_seq.load()); }
  bool rttEnabled() const { return f_rttEnabled.load(); }
  void setRttEnabled(bool value) { f_rttEnabled = value; }
  int32_t memberTimeoutReports() const { return f_memberTR.load(); }
  void setMemberTimeoutReports(int32_t value) { f_memberTR = value; }
  bool conferenceMode() const { return f_confMode.load(); }
  void setConferenceMode(bool value) { f_confMode = value; }
  bool addrChangeAutoResolve() const { return true; }
  unaRTCPStreamerHooks* streamer() const { return f_streamer; }
  int32_t senders() const { return f_senders.load(); }
  int32_t weSent() const { return f_we_sent.load(); }
  uint32_t avgRtcpSize() const { return f_avg_rtcp_size.load(); }
  uint32_t nextInterval() const { return f_tn.load(); }
  bool initial() const { return f_initial.load(); }
  // Set while the receive loop runs.
  bool waitReady(int32_t timeout) { return f_readyEv.waitFor(timeout); }

 protected:
  intptr_t execute(int32_t globalIndex) override;
  // Binds the socket on the starting thread, so that the port is known and sends work as soon
  // as start returns; the receive loop only reads.
  bool grantStart() override;
  // Wakes the receive wait (which grows to seconds while nothing comes) with a byte to the
  // stack's own UDP socket, so a stop and its BYE do not wait for it. Any thread.
  bool grantStop() override;
  void startOut() override;

 private:
  // A new session's counters, sequence start and first report interval.
  void resetSession();
  void ensureMember(uint32_t ssrc, const sockaddr_in& sender);
  rtp_site_info* newMemberLocked(uint32_t ssrc);
  void updateOnSDES(uint32_t ssrc, std::string_view cname);
  void timeoutMembers();
  void checkRTT();
  std::string sdesPacket() const;
  std::string reportBlock(rtp_site_info& member);
  int32_t sendTo(const sockaddr_in& addr, std::string_view data);
  uint32_t randomPercent();

  std::string f_b2portRTCP = "0";
  mutable std::mutex f_b2portLock;  // f_b2portRTCP
  unaRTCPSourceList f_members;
  unaPtr<unaUdpSocket> f_socket_U;
  unaPtr<unaMulticastSocket> f_socket_M;
  unaPtr<unaTcpSocket> f_socket_T;
  unaEvent f_readyEv{true, false};
  std::atomic<int32_t> f_socketError{0};
  // The bind's result of the current start; a failed send never ends the receive loop.
  std::atomic<int32_t> f_openError{0};
  std::atomic<bool> f_socketBound{false};
  // Set by a stop before its wake-up byte is sent, so the loop that reads the byte ends even
  // when the stop has not yet raised the thread's own flag; cleared by the next start.
  std::atomic<bool> f_stopWoken{false};
  // Held while a stop wakes the socket and while the loop's end closes it, so the wake never
  // looks up the address of a handle that is being closed (and perhaps reused).
  std::mutex f_wakeLock;
  unaRTCPStreamerHooks* f_streamer;
  std::atomic<uint32_t> f_seq{0};
  std::atomic<uint64_t> f_tp{0};
  std::atomic<uint64_t> f_tc{0};
  std::atomic<uint32_t> f_tn{0};
  std::atomic<int32_t> f_pmembers{0};
  std::atomic<int32_t> f_senders{0};
  std::atomic<int32_t> f_rtcp_bw{200};
  std::atomic<int32_t> f_we_sent{0};
  std::atomic<bool> f_we_sentEver{false};
  std::atomic<uint32_t> f_avg_rtcp_size{100};
  std::atomic<bool> f_initial{true};
  std::atomic<uint32_t> f_T{0};
  std::atomic<uint32_t> f_rtpTS_no{0};
  std::atomic<uint32_t> f_rtpPCount{0};
  std::atomic<uint32_t> f_rtpPSize{0};
  unaPtr<unaRTCPIdleThread> f_idleThread;
  std::atomic<bool> f_rttEnabled{true};
  int32_t f_rttLastIndex = 0;
  int32_t f_lastRRIndex = -1;
  std::atomic<int32_t> f_memberTR{6};
  std::atomic<bool> f_confMode{false};
  std::mutex f_reportLock;  // one report at a time (idle thread, stop)
  std::function<uint32_t()> f_random;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_RTCP_STACK_H_
