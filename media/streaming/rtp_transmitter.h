// unaRTPDestination and unaRTPTransmitter: RTP sent to a list of destinations.
//
// A transmitter owns an unaRTPReceiver that binds the local port, so sending and receiving
// share one socket and one RTCP stack. Destinations are unicast (sent through that socket),
// broadcast or multicast (each with a socket of its own). A comfort-noise packet (payload type
// 13) from an unknown sender adds that sender as a destination when okAddDest allows it;
// destinations not marked static are removed when no RTCP report has shown life for 25 s
// (measured with gtc, so tests move the clock) or when their member says BYE. While not
// sending, the transmitter keeps the path open with a comfort-noise packet every 5 s.
//
// Ownership: make with unaNew/unaMake, free with unaFree/unaPtr; the transmitter owns its
// receiver, its destinations and their sockets.
//
// Threads: no thread of its own. Owners call transmit, retransmit, sendTo and the destination
// operations from any thread; the receiver's and the stack's threads call the hooks. Lock order:
// the destination list (a shared/exclusive lock), then a destination's object lock.
#ifndef TALIQ_MEDIA_STREAMING_RTP_TRANSMITTER_H_
#define TALIQ_MEDIA_STREAMING_RTP_TRANSMITTER_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/object.h"
#include "media/base/udp_socket.h"
#include "media/streaming/rtp_receiver.h"

namespace taliq::media {

class unaRTPTransmitter;

inline constexpr uint64_t kRtpDestinationTimeout = 25000;

class unaRTPDestination : public unaObject {
 public:
  // By host and ports (names or numbers; an unresolvable host gives address 0).
  unaRTPDestination(bool dstatic, unaRTPTransmitter* trans, std::string_view destHost,
                    std::string_view destPortRTP, std::string_view destPortRTCP, bool doOpen,
                    int32_t ttl, uint32_t recSSRC);
  // By address; without `addrRTCP` the RTP address with port + 1.
  unaRTPDestination(bool dstatic, unaRTPTransmitter* trans, const sockaddr_in& addrRTP,
                    const sockaddr_in* addrRTCP, bool doOpen, int32_t ttl, uint32_t recSSRC);
  // Only the IPv4 address (network order), port 0, sent through the receiver's socket.
  unaRTPDestination(bool dstatic, unaRTPTransmitter* trans, uint32_t ipN);
  ~unaRTPDestination() override;

  void open();
  void close();
  // 0 or an error: 88 when not open; 0 and nothing sent while disabled.
  int32_t transmit(std::string_view data, bool isRTCP);
  // IPv4 equal; ports too unless `checkIPOnly` or either port is 0.
  bool sameAddr(bool isRTP, const sockaddr_in& addr, bool checkIPOnly) const;

  const sockaddr_in& addrRTP() const { return f_destAddrRTP; }
  const sockaddr_in& addrRTCP() const { return f_destAddrRTCP; }
  int32_t scope() const { return f_scope; }
  uint32_t recSSRC() const { return f_recSSRC; }
  bool isOpen() const { return f_isOpen.load(); }
  bool enabled() const { return f_enabled.load(); }
  void setEnabled(bool value) { f_enabled = value; }
  bool dstatic() const { return f_dstatic; }
  bool closeOnBye() const { return f_closeOnBye; }
  void setCloseOnBye(bool value) { f_closeOnBye = value; }
  int32_t ttl() const { return f_ttl; }
  void setTTL(int32_t value);
  uint64_t lastRRTM() const { return f_lastRRTM.load(); }
  void markAlive();

 private:
  void setupSocket();

  unaRTPTransmitter* f_trans;
  unaPtr<unaMulticastSocket> f_msocket;
  unaPtr<unaUdpSocket> f_bsocket;
  std::string f_mgroup;
  sockaddr_in f_destAddrRTP{};
  sockaddr_in f_destAddrRTCP{};
  int32_t f_scope = 0;
  uint32_t f_recSSRC = 0;
  std::atomic<bool> f_isOpen{false};
  std::atomic<bool> f_enabled{true};
  bool f_socketOwned = true;
  int32_t f_ttl = -1;
  bool f_dstatic = false;
  std::atomic<uint64_t> f_lastRRTM{0};
  bool f_closeOnBye = false;
};

// (sender, fromHole, destRTP, destRTCP, accept): set `accept` false to refuse a destination.
using unaRTPOnAddDestination = std::function<void(unaRTPTransmitter* sender, bool fromHole,
                                                  const sockaddr_in& destRTP,
                                                  const sockaddr_in& destRTCP, bool& accept)>;

class unaRTPTransmitter : public unaObject {
 public:
  // Binds to `bind2addr`'s port (0: any). A primary destination becomes a static destination
  // (a multicast group: by address; else host:port with RTCP on port + 1, not opened).
  unaRTPTransmitter(const sockaddr_in& bind2addr, int32_t payload, bool isRAW, bool noRTCP,
                    int32_t ttl, const sockaddr_in* primaryDest);
  ~unaRTPTransmitter() override;
  // close(true), then frees the receiver, while the subclass's hooks still stand.
  void BeforeDestruction() override;

  // Opens (doOpen); true when the receiver is active afterwards. A unicast UDP receiver's
  // sockets are bound before this returns (sends work at once) while its threads may still be
  // coming up; other receivers' threads are waited for.
  bool open(bool waitForThreadsToStart = true);
  void close(bool clearAllDest = false);

  // Index of the new destination, or -1: no RTP address, one with that RTP address exists, or
  // okAddDest refused.
  int32_t destAdd(bool dstatic, const sockaddr_in& addrRTP, const sockaddr_in* addrRTCP,
                  bool doOpen, bool fromHole, uint32_t recSSRC);
  // "udp://host:port" and the like; RTCP on the next port. -1 for an unusable URI.
  int32_t destAdd(bool dstatic, std::string_view uri, bool doOpen, int32_t ttl, uint32_t recSSRC);
  int32_t destAdd(bool dstatic, std::string_view remoteHost, std::string_view remotePortRTP,
                  std::string_view remotePortRTCP, bool doOpen, int32_t ttl, uint32_t recSSRC,
                  bool fromHole);
  int32_t destAdd(bool dstatic, uint32_t ipN);
  bool destHas(const sockaddr_in& addrRTP);
  int32_t destGetCount();
  // Copies of a destination's addresses and state (false for no such index).
  bool destInfo(int32_t index, sockaddr_in& addrRTP, sockaddr_in& addrRTCP, bool& enabled);
  // Enabling opens a closed destination.
  bool destEnable(int32_t index, bool doEnable);
  bool destRemove(int32_t index);
  bool destRemove(const sockaddr_in& addrRTP);

  // One packet of `samplesDelta` samples (RTP header built here unless raw) to every
  // destination, or to `addr` alone. Raw: the bytes taken in total; RTP: 0 or an error.
  int32_t transmit(uint32_t samplesDelta, std::string_view data, bool marker = false,
                   int32_t tpayload = -1, const sockaddr_in* addr = nullptr,
                   std::string_view prebuf = {}, bool updateWeSent = true);
  // The bytes as they are to every destination; bytes taken in total.
  int32_t retransmit(std::string_view data, bool updateWeSent, bool isRTCP);
  // 0 or an error (ENOTSOCK without address, receiver, socket or stack).
  int32_t sendTo(const sockaddr_in& addr, std::string_view data, bool isRTCP, bool ownPacket);

  void setNewSSRC(uint32_t ssrc) { f_receiver->setNewSSRC(ssrc); }
  uint16_t getNextSeq() { return static_cast<uint16_t>(f_seq.fetch_add(1) + 1); }
  // Types 10 and 11: 44100/44100; 14: 90000/44100; all others 8000/8000.
  void setPayload(int32_t pt);
  // The rate of the samples that `transmit` counts, when it is not the payload type's: MPEG
  // audio keeps its 90 kHz clock at whatever rate it was coded.
  void setSamplingRate(uint32_t rate) {
    if (rate > 0) f_sr = rate;
  }

  // Hooks; the receiver's threads call them.
  // Whether the receiver looks at a datagram from `from` at all (before sequence checks and
  // the raw-mode count); every datagram is taken by default.
  virtual bool acceptDatagram(const sockaddr_in& /*from*/, std::string_view /*datagram*/) {
    return true;
  }
  virtual void onPayload(const sockaddr_in& addr, std::string_view packet,
                         std::string_view payload);
  // A call-video packet from `addr`; true when the transmitter took it, false to let the
  // receiver assemble it into the process's frame buffer (the default).
  virtual bool onCallVideo(const sockaddr_in& /*addr*/, std::string_view /*packet*/) {
    return false;
  }
  virtual void onRTCPPacket(uint32_t ssrc, const sockaddr_in& from, std::string_view packet);
  virtual void onSsrcCNAME(uint32_t /*ssrc*/, std::string_view /*cname*/) {}
  virtual void notifyBye(const rtp_member_info& member, bool timedOut);
  virtual void onIdle();
  virtual void pushRTCPPacket(std::string_view report) { retransmit(report, false, true); }
  virtual bool okAddDest(const sockaddr_in& addrRTP, const sockaddr_in& addrRTCP, bool fromHole);
  // Removes dead destinations: with report blocks (an SR or RR of `ssrc` from `sender`) the
  // destinations it shows alive are marked first.
  void checkDestTimeouts(uint32_t ssrc, std::string_view blocks, const sockaddr_in* sender);

  unaRTPReceiver* receiver() const { return f_receiver.get(); }
  unaRTCPstack* rtcp() const { return f_receiver != nullptr ? f_receiver->rtcp() : nullptr; }
  uint32_t _SSRC() const { return f_receiver->_SSRC(); }
  bool active() const { return f_receiver->active(); }
  bool isRAW() const { return f_isRAW; }
  bool paused() const { return f_paused.load(); }
  void setPaused(bool value) { f_paused = value; }
  bool isTranslator() const { return f_isTranslator.load(); }
  void setIsTranslator(bool value) { f_isTranslator = value; }
  bool rtpPing() const { return f_rtpPing.load(); }
  void setRtpPing(bool value) { f_rtpPing = value; }
  int32_t socketError() const { return f_socketError.load(); }
  int32_t payload() const { return f_payload.load(); }
  uint32_t RTPclockRate() const { return f_RTPclockRate.load(); }
  uint32_t samplingRate() const { return f_sr.load(); }
  uint32_t timestamp() const { return f_timestamp.load(); }
  int32_t ttl() const { return f_ttl; }
  const std::string& bind2ip() const { return f_bind2ip; }
  const std::string& bind2port() const { return f_bind2port; }
  // Any thread; the receiver's thread calls the handler.
  void setOnAddDest(unaRTPOnAddDestination handler);

 protected:
  virtual bool doOpen(bool waitForThreadsToStart);
  virtual void doClose();

 private:
  friend class unaRTPDestination;
  bool f_isRAW;
  std::string f_bind2ip = "0.0.0.0";
  std::string f_bind2port = "0";
  std::atomic<uint32_t> f_timestamp{0};
  std::mutex f_sendLock;  // f_sendBuf and the timestamp step
  std::string f_sendBuf;
  std::atomic<bool> f_isTranslator{false};
  std::atomic<int32_t> f_socketError{0};
  std::atomic<bool> f_paused{false};
  int32_t f_ttl;
  std::atomic<int32_t> f_payload{0};
  std::atomic<uint32_t> f_RTPclockRate{8000};
  std::atomic<uint32_t> f_sr{8000};
  std::shared_mutex f_destLock;
  std::vector<unaPtr<unaRTPDestination>> f_destinations;
  std::atomic<uint64_t> f_lastDestTOCheckTM{0};
  std::atomic<bool> f_rtpPing{true};
  std::atomic<uint64_t> f_rtpPingTM{0};
  std::atomic<uint32_t> f_seq{0};
  unaPtr<unaRTPReceiver> f_receiver;
  std::mutex f_onAddDestLock;
  unaRTPOnAddDestination f_onAddDest;
};

// The RTP clock rate of a payload type as the transmitter sets it.
uint32_t rtpPayloadClockRate(int32_t pt);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_RTP_TRANSMITTER_H_
