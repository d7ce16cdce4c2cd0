// unaRTPStreamer and unaRTPReceiver: the RTP socket thread under every network streamer.
//
// A receiver owns one socket (UDP, multicast, or TCP as client or server) and, unless raw or
// told otherwise, an RTCP stack on the next port. Its thread reads datagrams, classifies them
// (rtp_datagram.h), validates RTP sequence numbers through the stack, takes call-video packets
// into the process's frame buffer and hands other payloads to onPayload. After five datagrams
// in a row that are not RTP it treats all later ones as raw. A TCP server keeps one connection:
// it accepts while none is kept and again after the kept one closes. Stopping sends a one-byte
// wake-up datagram to its own UDP socket so that a pending receive returns at once.
//
// A receiver made by a transmitter (rtp_transmitter.h) forwards its hooks to it and shares its
// socket with it for sending.
//
// Ownership: make with unaNew/unaMake, free with unaFree/unaPtr (the thread stops first, then
// the stack and the socket go). The transmitter passed in must outlive the receiver.
//
// Threads: the receiver thread runs onPayload, onNeedRTPHole and the call-video assembly; the
// stack's threads run onIdle, onRTCPPacket, onSsrcCNAME, onBye and pushRTCPPacket. Any thread
// may call the public operations; the socket is configured before the thread starts.
#ifndef TALIQ_MEDIA_STREAMING_RTP_RECEIVER_H_
#define TALIQ_MEDIA_STREAMING_RTP_RECEIVER_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "media/base/event.h"
#include "media/base/object.h"
#include "media/base/socket.h"
#include "media/base/thread.h"
#include "media/base/udp_socket.h"
#include "media/streaming/rtcp_stack.h"
#include "media/streaming/rtp_datagram.h"

namespace taliq::media {

class unaRTPTransmitter;

// How long a stop waits for the receiver's thread, whose start-out also stops the stack.
inline constexpr int32_t kStreamerStopWait = 6000;

class unaRTPStreamer : public unaThread, public unaRTCPStreamerHooks {
 public:
  unaRTPStreamer();
  ~unaRTPStreamer() override;
  // userName := the class name.
  void AfterConstruction() override;
  // Stops the thread, then frees the stack and the socket.
  void BeforeDestruction() override;
  std::string getClassID() const override { return "unaRTPStreamer"; }

  // Asks the thread and the stack to stop together and waits for both.
  void stopAll();
  // While rented, the threads do not read the sockets.
  void rentSockets(bool doRent) { f_socketNoReading = doRent; }

  // What the RTCP stack asks of its streamer.
  uint32_t _SSRC() const override { return f_ssrc.load(); }
  std::string cname8() const override;
  bool isMulticast() const override { return f_isMC; }
  bool isUDP() const override { return f_isUDP; }
  int32_t ttl() const override { return f_ttl; }
  bool rentSockets() const override { return f_socketNoReading.load(); }

  // A payload of an RTP packet (or a raw datagram) from `addr`; `payload` lies in `packet`,
  // without header and padding.
  virtual void onPayload(const sockaddr_in& /*addr*/, std::string_view /*packet*/,
                         std::string_view /*payload*/) {}

  bool noRTCP() const { return f_noRTCP; }
  bool isRAW() const { return f_isRAW.load(); }
  void setIsRAW(bool value) { f_isRAW = value; }
  const std::string& userName() const { return f_userName; }
  void setUserName(std::string value) { f_userName = std::move(value); }
  int32_t socketError() const { return f_socketError.load(); }
  bool active() const { return f_active.load(); }
  unaRTCPstack* rtcp() const { return f_rtcp.get(); }
  unaSocket* socket() const { return f_socket.get(); }
  // The SSRC taken at the next start (0: random).
  void setNewSSRC(uint32_t ssrc) { f_ssrcParent = ssrc; }

 protected:
  // Sends the wake-up datagram (once) when a receive may be pending; under f_wakeLock.
  bool grantStop() override;
  // Builds the CNAME, clears the wake-up state.
  void startIn() override;

  bool f_noRTCP = false;
  std::atomic<bool> f_isRAW{false};
  std::atomic<bool> f_socketNoReading{false};
  std::atomic<uint32_t> f_ssrc{0};
  std::atomic<uint32_t> f_ssrcParent{0};
  std::string f_cname8;
  std::string f_userName;
  bool f_isUDP = true;
  bool f_isMC = false;
  std::atomic<bool> f_pingsockInProgress{false};
  std::atomic<bool> f_pingsockDone{false};
  unaPtr<unaSocket> f_socket;
  std::atomic<int32_t> f_socketError{0};
  int32_t f_ttl = 1;
  uint16_t f_mcport = 0;
  unaPtr<unaRTCPstack> f_rtcp;
  std::atomic<bool> f_active{false};
  mutable std::mutex f_nameLock;  // f_cname8
  // Held while a stop wakes the socket and while the thread's end closes it, so the wake never
  // looks up the address of a handle that is being closed (and perhaps already reused by
  // another socket, which would then get the wake-up datagram).
  std::mutex f_wakeLock;
};

class unaRTPReceiver : public unaRTPStreamer {
 public:
  // `bind2addr` gives the local port (0: any); `remoteAddr` the remote host or multicast group
  // (null: none). TCP implies raw and is a server without a remote address.
  unaRTPReceiver(const sockaddr_in* bind2addr, const sockaddr_in* remoteAddr, bool noRTCP,
                 unaRTPTransmitter* transmitter, int32_t ttl, bool isUDP, bool isRAW);
  // A receiver without socket: raw as given, no RTCP, UDP, not a server.
  explicit unaRTPReceiver(bool isRAW);
  ~unaRTPReceiver() override;
  void AfterConstruction() override;
  std::string getClassID() const override { return "unaRTPReceiver"; }

  // A comfort-noise packet to `addr` from the receiver's socket: 0 or an error (ENOTSOCK
  // without socket; 0 and nothing sent for address 0.0.0.0).
  int32_t sendRTP_CN_To(const sockaddr_in& addr);
  // The stack's bookkeeping for an RTP packet we sent.
  void weSent(const sockaddr_in* addr, std::string_view packet);
  // Waits up to `timeout` ms until the thread has made its start-up steps.
  bool waitStarted(int32_t timeout) { return f_started.waitFor(timeout); }
  // For a stopped unicast UDP receiver: binds its socket and its RTCP stack's on the calling
  // thread, so both local ports are known at once (a thread's start takes a while); the next
  // start keeps them. 0, or the bind's error.
  int32_t bindEarly();

  // A member (null: nobody known yet) that should be sent a comfort-noise hole.
  virtual void onNeedRTPHole(const rtp_member_info* /*member*/) {}

  void onPayload(const sockaddr_in& addr, std::string_view packet,
                 std::string_view payload) override;
  void onRTCPPacket(uint32_t ssrc, const sockaddr_in& from, std::string_view packet) override;
  void onSsrcCNAME(uint32_t ssrc, std::string_view cname) override;
  void onBye(const rtp_member_info& member, bool timedOut) override;
  void pushRTCPPacket(std::string_view report) override;
  void onIdle(bool intervalChecked) override;
  bool isReceiver() const override { return true; }
  std::string bind2ip() const override { return f_bind2ip; }
  std::string ip() const override { return f_ip; }
  uint32_t rtpClockRate(uint8_t payloadType) const override;

  const std::string& bind2port() const { return f_bind2port; }
  void setBind2port(std::string value) { f_bind2port = std::move(value); }
  void setBind2ip(std::string value) { f_bind2ip = std::move(value); }
  bool isServer() const { return f_isServer; }
  int32_t CN_resendInterval() const { return f_CN_resendInterval.load(); }
  void setCN_resendInterval(int32_t value) { f_CN_resendInterval = value; }
  // The bound local port, "<none>" before a start.
  std::string portLocal() const;
  // Consecutive datagrams that were not RTP.
  int32_t broken() const { return f_broken.load(); }
  // Takes datagrams only from `addr` (address and port); with `lockSSRC`, also only RTP of
  // the first SSRC that comes from there after a start (comfort noise aside, which any
  // member may send). Before start; the next start applies it.
  void setOnlyFrom(const sockaddr_in& addr, bool lockSSRC);
  // Datagrams dropped by that rule since the last start.
  uint64_t foreignDropped() const { return f_foreign.load(); }
  unaRTPTransmitter* transmitter() const { return f_transmitter; }

 protected:
  intptr_t execute(int32_t globalIndex) override;
  // Clears the start-up mark of an earlier run before the thread starts.
  bool grantStart() override;
  void startIn() override;
  void startOut() override;

 private:
  // One datagram into `buffer`: its size (0 for none) and its sender.
  int32_t readOne(std::string& buffer, sockaddr_in& from, int32_t wait);
  void handleDatagram(const sockaddr_in& from, std::string_view datagram);
  void setPortLocal(std::string value);
  // f_ssrc := the SSRC asked for, else a random non-zero one.
  void chooseSSRC();

  std::string f_bind2port = "0";
  std::string f_bind2ip = "0.0.0.0";
  std::string f_ip = "0.0.0.0";
  int32_t f_lastIdleCheckIndex = 0;
  std::atomic<int32_t> f_CN_resendInterval{12000};
  bool f_isServer = false;
  std::atomic<int32_t> f_broken{0};
  std::string f_portL = "<none>";
  mutable std::mutex f_portLock;  // f_portL
  unaRTPTransmitter* f_transmitter = nullptr;
  unaPtr<unaSocket> f_connection;  // the TCP server's kept connection
  unaEvent f_started{true, false};
  bool f_boundEarly = false;  // bindEarly's socket awaits the next start
  // Set before a start, read by the thread.
  sockaddr_in f_onlyFrom{};
  bool f_hasOnlyFrom = false;
  bool f_lockSSRC = false;
  std::atomic<uint64_t> f_foreign{0};
  // The receiver thread's: the stream's own sender (the remote host when one was given, else
  // the first datagram's source), whether a valid RTP packet came, and the locked SSRC.
  sockaddr_in f_streamSender{};
  bool f_haveSender = false;
  bool f_sawRTP = false;
  bool f_haveSSRC = false;
  uint32_t f_peerSSRC = 0;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_RTP_RECEIVER_H_
