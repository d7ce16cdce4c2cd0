// unaIPStreamer: the URI-driven base of the streaming components (receiver, transmitter,
// duplex), and its idle thread.
//
// A streamer is a pipe that carries a stream over the network as plain datagrams, as an RTP
// session or under RTSP. The base keeps what they share: the URI and what it says (protocol,
// socket type, host, port, user), the SDP and the format it gives (rate, channels, bits,
// encoding, bit rate, and the RTP mapping), the STUN server setting, the bandwidth figures over
// 2-second windows, and the parsing and sending of RTCP APP packets. Descendants supply the
// lower streamer (an RTP receiver or transmitter) through doGetRTCP and lowerStreamer.
//
// Ownership: a component; create with unaNew, free with unaFree. The streamer owns its idle
// thread and its SDP parser; the lower streamer belongs to the descendant.
// Threads: the idle thread calls onIdle every 100 ms while open; the lower streamer's threads
// run the RTCP and payload hooks and setNewFormat; settings are made before open. The format
// fields are written on the receiving thread only; the bandwidth figures are guarded by their
// spin counter.
#ifndef TALIQ_MEDIA_STREAMING_IP_STREAMER_H_
#define TALIQ_MEDIA_STREAMING_IP_STREAMER_H_

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "media/base/pipe.h"
#include "media/base/socket_layer.h"
#include "media/base/thread.h"
#include "media/streaming/rtcp_stack.h"
#include "media/streaming/rtp_encodings.h"
#include "media/streaming/sdp_parser.h"

namespace taliq::media {

class unaIPStreamer;
struct rtp_member_info;

// The optional codec libraries whose file names a streamer keeps.
enum unaKnownLibEnum : int32_t {
  c_lib_lame = 0,
  c_lib_celt = 1,
  c_lib_mpg = 2,
  c_lib_speex = 3,
  c_lib_speexDSP = 4,
};

// What an RTCP APP event carries; `r_data` points into the datagram and is valid during the
// event only.
struct unaIPStreamOnRTCPAppParams {
  uint32_t r_SSRC = 0;
  uint32_t r_fromIP4 = 0;   // host order
  uint16_t r_fromPort = 0;  // host order
  char r_cmd[5] = {};
  uint8_t r_subtype = 0;
  const uint8_t* r_data = nullptr;
  uint32_t r_len = 0;
};

using unaIPStreamOnRTCPAppEvent =
    std::function<void(unaIPStreamer* sender, const unaIPStreamOnRTCPAppParams& params)>;

// The 20-byte PCM format block a streamer offers its consumers.
#pragma pack(push, 1)
struct unaWaveFormat {
  uint32_t r_formatTag = 0;  // 1: PCM
  uint32_t r_samplesPerSec = 0;
  uint32_t r_bitsPerSample = 0;
  uint32_t r_numChannels = 0;
  uint32_t r_channelMask = 0;
};
#pragma pack(pop)
static_assert(sizeof(unaWaveFormat) == 20);

// Calls its streamer's onIdle every 100 ms until told to stop.
class unaIdleThread : public unaThread {
 public:
  explicit unaIdleThread(unaIPStreamer* master) : f_master(master) {}
  ~unaIdleThread() override;

 protected:
  intptr_t execute(int32_t globalIndex) override;

 private:
  unaIPStreamer* f_master;
};

class unaIPStreamer : public unavclInOutPipe {
 public:
  // Protocols of a URI.
  static constexpr int32_t kProtoPlain = 1;
  static constexpr int32_t kProtoRTP = 2;
  static constexpr int32_t kProtoRTSP = 3;
  static constexpr int32_t kProtoUnknown = -1;
  // Socket types.
  static constexpr int32_t kSocketUDP = 1;
  static constexpr int32_t kSocketUDPMulticast = 2;
  static constexpr int32_t kSocketTCP = 4;
  static constexpr uint32_t kWorkBufferSize = 8000;
  static constexpr const char* kDefaultSDP =
      "v=0\r\nm=audio 0 RTP/AVP 98\r\na=rtpmap:98 L16/8000/1\r\n\r\n";

  explicit unaIPStreamer(unaComponent* owner = nullptr);
  ~unaIPStreamer() override;
  // Idle thread, work buffer, SDP parser and the defaults; then the default SDP (L16 at
  // 8000 Hz, mono, payload type 98).
  void AfterConstruction() override;
  // Closes, then frees the idle thread.
  void BeforeDestruction() override;

  // Closes the streamer and takes a new URI (see the README for the schemes). An unparsable
  // text leaves everything but descriptionError ("Invalid URI, err=N") as it was.
  virtual void setURI(const std::string& uri);
  // Applies an SDP and takes its first media description's format (nothing when unchanged).
  void setSDP(const std::string& sdp);
  // "[stun://]host[:port]"; another scheme or an unparsable text changes nothing.
  void setSTUNserver(const std::string& text);

  // Values <= 0 keep the current ones; onFormatChange runs only when something changed.
  void setNewFormat(int32_t rate, int32_t channels, int32_t bits, int32_t encoding,
                    int32_t bitrate);
  // Adds bytes to the incoming or outgoing window; every 2 s the figures (bits per second)
  // are renewed.
  void updateBW(bool incoming, uint32_t bytes);

  // Sends an RTCP APP packet: to `addr` when given, else to every destination of a
  // transmitter below or to the members of a receiver's session. ENOTSOCK without a lower
  // streamer or RTCP stack.
  int32_t sendRTCPApp(uint8_t subtype, const char name[4], const sockaddr_in* addr,
                      bool sendCNAME, std::string_view data);

  // RTCP member time-out in report intervals.
  void setTR(int32_t reports);
  int32_t getTR() const;

  // Parses the APP packets of an RTCP datagram from `from` and raises onRTCPApp for each one
  // not sent under our own SSRC.
  void parseRTCP(const sockaddr_in& from, std::string_view datagram);

  const std::string& URI() const { return f_URI; }
  const std::string& uriHost() const { return f_URIHost; }
  const std::string& uriPort() const { return f_URIPort; }
  const std::string& URIuserName() const { return f_URIuserName; }
  const std::string& URIuserPass() const { return f_URIuserPass; }
  int32_t protocol() const { return f_protocol; }
  int32_t socketType() const { return f_socketType; }
  const std::string& SDP() const { return f_SDP; }
  bool SDPignorePort() const { return f_SDPignoreP; }
  void setSDPignorePort(bool value) { f_SDPignoreP = value; }
  const unaRTPMap& mapping() const { return f_mapping; }
  const unaRTPMap* getMapping() const { return &f_mapping; }
  std::string descriptionInfo() const;
  std::string descriptionError() const;
  bool swapRAWbytes() const { return f_swrb; }
  void setSwapRAWbytes(bool value) { f_swrb = value; }
  const std::string& bind2port() const { return f_bind2port; }
  const std::string& bind2ip() const { return f_bind2ip; }
  void setBind2ip(std::string value) { f_bind2ip = std::move(value); }
  void setBind2port(std::string value) { f_bind2port = std::move(value); }
  uint32_t inBandwidth() const { return f_bwIn.load(); }
  uint32_t outBandwidth() const { return f_bwOut.load(); }
  uint32_t _SSRC() const { return f_ssrc; }
  void set_SSRC(uint32_t value) { f_ssrc = value; }
  unaRTCPstack* rtcp() { return doGetRTCP(); }
  int32_t TTL() const { return f_ttl; }
  void setTTL(int32_t value) { f_ttl = value; }
  bool mpegTS_aware() const { return f_mpegTS_aware.load(); }
  void setMpegTS_aware(bool value) { f_mpegTS_aware = value; }
  bool mpegTS_enabled() const { return f_mpegTS_enabled.load(); }
  void setMpegTS_enabled(bool value) { f_mpegTS_enabled = value; }
  uint32_t mpegTS_PID() const { return f_mpegTS_PID.load(); }
  void setMpegTS_PID(uint32_t value) { f_mpegTS_PID = value; }
  int32_t bitrate() const { return f_br; }
  bool ignoreLocalIPs() const { return f_ignoreLocalIPs; }
  void setIgnoreLocalIPs(bool value) { f_ignoreLocalIPs = value; }
  bool doEncode() const { return f_encode; }
  void setDoEncode(bool value) { f_encode = value; }
  bool enableRTCP() const { return f_enableRTCP; }
  void setEnableRTCP(bool value) { f_enableRTCP = value; }
  bool customPayloadAware() const { return f_cpa.load(); }
  void setCustomPayloadAware(bool value) { f_cpa = value; }
  const std::string& STUNserver() const { return f_STUNserver; }
  const std::string& STUNPort() const { return f_STUNPort; }
  int32_t frameSize() const { return f_frameSize; }
  // Current sampling rate, channels, bits and encoding code.
  int32_t samplingRate() const { return f_sps; }
  int32_t numChannels() const { return f_nch; }
  int32_t bitsPerSample() const { return f_bits; }
  int32_t encoding() const { return f_enc; }
  std::string getExLib(unaKnownLibEnum index) const;
  void setExLib(unaKnownLibEnum index, std::string name);
  void setOnRTCPApp(unaIPStreamOnRTCPAppEvent handler) { f_onRTCPApp = std::move(handler); }

  // Hooks the receiving glue (ip_stream_glue.h) calls; the descendants fill them in.
  // Every RTP packet's header with its payload.
  virtual void onRTPHdr(std::string_view /*header*/, std::string_view /*payload*/) {}
  // A T.140 text payload.
  virtual void onNewText(std::string_view /*utf8*/) {}
  // Streams per CELT frame when payloads must be split into frames first (a CELT decoder in
  // the normal mode), else 0.
  virtual int32_t celtStreamsToSplit() { return 0; }
  // Kind of the address holes are punched to (1 unicast, 2 multicast, 0 none).
  virtual int32_t holeAddressKind() const { return 0; }
  // Payload bytes into the decoding path (the pipe's doWrite).
  uint32_t writePayload(std::string_view data) {
    return doWrite(data.data(), static_cast<uint32_t>(data.size()), nullptr);
  }
  // Decoded data on to the consumers (the pipe's onNewData).
  bool deliver(const void* data, uint32_t len) { return onNewData(data, len, nullptr); }
  // The description texts, for the glue and the descendants.
  void setDescriptionInfo(std::string text);
  void setDescriptionError(std::string text);

  // Copies the RTCP member time-out into the stack in use.
  virtual void setupSessionParams();
  // Every 100 ms while open: renews the bandwidth figures.
  virtual void onIdle();
  // An RTCP datagram: its APP packets, then its bytes into inBytes(1).
  virtual void onRTCP(uint32_t ssrc, const sockaddr_in& from, std::string_view packet);
  virtual void onRTCPBye(const rtp_member_info& /*member*/, bool /*timedOut*/) {}
  // Holes to punch: socket kind, host, RTP port, RTCP port (texts, empty when unknown).
  virtual void needHoles(int32_t /*kind*/, const std::string& /*host*/,
                         const std::string& /*rtpPort*/, const std::string& /*rtcpPort*/) {}

 protected:
  // The RTCP stack of the lower streamer, or none.
  virtual unaRTCPstack* doGetRTCP() = 0;
  // The lower streamer's transmitter or receiver, for sendRTCPApp; none in the base.
  virtual class unaRTPTransmitter* lowerTransmitter() { return nullptr; }
  virtual class unaRTPReceiver* lowerReceiver() { return nullptr; }
  // The punched RTCP address of a receiver (0.0.0.0 when none).
  virtual sockaddr_in punchedRTCPAddr() const { return sockaddr_in{}; }
  // Stores the format into the mapping and raises the format-change notifications.
  virtual void onFormatChange(int32_t rate, int32_t channels, int32_t bits, int32_t encoding,
                              int32_t bitrate);

  bool doOpen() override;
  void doClose() override;
  bool isActive() override { return f_active.load(); }
  uint32_t doRead(void* /*data*/, uint32_t /*len*/) override { return 0; }
  uint32_t getAvailableDataLen(int32_t /*index*/) override { return 0; }
  std::vector<uint8_t> getFormatExchangeData() override;

  std::array<std::string, 5> f_exLib;
  unaURICrack f_crack;
  std::string f_URI;
  std::string f_URIHost;
  std::string f_URIPort;
  std::string f_SDPPort;
  std::string f_URIuserName;
  std::string f_URIuserPass;
  std::atomic<bool> f_active{false};
  int32_t f_protocol = kProtoUnknown;
  int32_t f_socketType = kSocketUDP;
  mutable std::mutex f_descLock;  // f_descInfo, f_descError
  std::string f_descInfo;
  std::string f_descError;
  std::string f_SDP;
  bool f_encode = true;
  int32_t f_frameSize = 0;
  std::atomic<int32_t> f_memberTR{6};
  unaPtr<unaIdleThread> f_idleThread;
  uint32_t f_ssrc = 0;
  unaRTPMap f_mapping;
  unaSDPParser f_sdpParser;
  bool f_SDPignoreP = false;
  unaWaveFormat f_exvcFormat;
  int32_t f_sps = 0;
  int32_t f_nch = 0;
  int32_t f_bits = 0;
  int32_t f_enc = -1;
  int32_t f_br = 0;
  std::string f_bind2port = "0";
  std::string f_bind2ip = "0.0.0.0";
  bool f_swrb = true;
  std::string f_buf;
  uint64_t f_bwTM = 0;
  uint64_t f_bwInDelta = 0;
  uint64_t f_bwOutDelta = 0;
  std::atomic<uint32_t> f_bwIn{0};
  std::atomic<uint32_t> f_bwOut{0};
  std::atomic<int32_t> f_bwAcq{0};
  bool f_enableRTCP = true;
  std::atomic<bool> f_cpa{true};
  int32_t f_ttl = -1;
  std::atomic<uint32_t> f_mpegTS_PID{0};
  std::atomic<bool> f_mpegTS_aware{true};
  std::atomic<bool> f_mpegTS_enabled{false};
  std::string f_STUNserver;
  std::string f_STUNPort;
  unaIPStreamOnRTCPAppEvent f_onRTCPApp;
  bool f_ignoreLocalIPs = false;
};

// Rate, channels, bits and encoding code of a static RTP payload type (MPA: 0, 0, 0, 17);
// false for payload types without a static format.
bool staticPayloadFormat(int32_t pt, int32_t& rate, int32_t& channels, int32_t& bits,
                         int32_t& encoding);

// True when `host` (dotted text or a name) is 0.0.0.0, in 127.0.0.0/8 or one of this
// machine's addresses.
bool isThisMachine(const std::string& host);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_IP_STREAMER_H_
