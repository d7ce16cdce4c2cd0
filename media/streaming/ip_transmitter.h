// TunaIPTransmitter: the sending streaming component, its destination sessions and its root
// RTP transmitter.
//
// Data written into the transmitter (PCM, or payload already coded) is coded by the current
// encoding and sent as RTP, or as plain datagrams, to the destinations of a root RTP
// transmitter. For plain and RTP URIs the root is made when the transmitter opens; for RTSP
// URIs an RTSP server listens instead and each SETUP adds a destination session (the first
// one makes the root, the last TEARDOWN frees it). The numbered commands of ExTransCmd open
// the root, return the SDP and add, remove, disable or enable destinations; a handler may
// answer them itself (see ExTransCmd).
//
// L8 and L16 payloads are ciphered in place with AES-128 block by block under the payload
// key setting when one is set (empty by default: no cipher), after L16 is put in network
// order; a receiver undoes both.
//
// Coders: G.711, DVI4/VDVI and GSM/GSM49 are built in; G.722.1 goes through its coder, which
// codes nothing in this build. MPEG audio (LAME) and CELT encoding go through the encoder glue
// (makeMpegEncoder, makeCeltEncoder) over the libraries named by the c_lib_lame and c_lib_celt
// settings (empty: the default); without its library opening with doEncode fails with the
// component's texts. MPEG audio passed through (doEncode off) is cut into frames and sent a
// frame a packet. Each MPEG frame goes out behind the 4-byte MPEG audio header, each CELT
// block behind its length table unless the encoder is in low-overhead mode.
//
// Ownership: a component; create with unaNew/unaMake, free with unaFree. It owns its root,
// its RTSP server, its sessions, its encoders and the roots waiting to be freed.
// Threads: providers call write on their own threads (one at a time); the root's threads call
// onPayload, onRTCP, onRTCPBye and okAddDest; the RTSP server's threads call RTSPSrvReqest;
// the idle thread frees retired roots, so a root is never freed on one of its own threads.
// Locks: f_rootLock (the root pointer: shared while sending, exclusive to replace it), then
// f_sessionsLock, then f_linkedLock; f_encoderLock before f_rootLock only (a coder sends its
// output while it is held), never after.
#ifndef TALIQ_MEDIA_STREAMING_IP_TRANSMITTER_H_
#define TALIQ_MEDIA_STREAMING_IP_TRANSMITTER_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/adpcm_coder.h"
#include "media/base/g7221.h"
#include "media/base/gsm_coder.h"
#include "media/base/mpeg_audio.h"
#include "media/streaming/ip_stream_codec_glue.h"
#include "media/streaming/ip_stream_glue.h"
#include "media/streaming/ip_streamer.h"
#include "media/streaming/rtp_transmitter.h"
#include "media/streaming/rtsp.h"

namespace taliq::media {

class TunaIPTransmitter;

// The text a command's data holds when a handler lets the command run (see ExTransCmd).
inline constexpr char kTransGoAhead[] = "6f1d2c3a-8b4e-4c57-9a2d-5e3f7b1c9d04";

// The commands of ExTransCmd.
enum unaTransCmd : int32_t {
  kTransCmdOpenRoot = 1,
  kTransCmdGetSDP = 3,
  kTransCmdAddDest = 4,
  kTransCmdRemoveDest = 5,
  kTransCmdDisableDest = 6,
  kTransCmdEnableDest = 7,
};

// One destination: the session that set it up, the SSRC expected from it and its URI.
struct unaIPTransRTSPSession {
  unaIPTransRTSPSession(std::string session, int32_t ttl, uint32_t recSSRC, std::string destURI);
  // The session text read as a base-32 number; -1 when it is not one.
  static int64_t session2id(std::string_view session);

  std::string f_destURI;
  std::string f_session;
  uint32_t f_recSSRC;
  int32_t f_ttl;
  int64_t f_id;
  std::string f_destHost;
  std::string f_destPort;  // "-1" when the URI gives none
  std::string f_destPath;
};

// A session set up over one RTSP server connection.
struct unaRTSPDestLinked {
  std::string f_session;
  int64_t f_parserID;
};

// The root transmitter's class: received packets, RTCP and BYEs go on to the component,
// which also vets destinations announced by hole packets.
class rtpTransmitter : public unaRTPTransmitter {
 public:
  rtpTransmitter(const sockaddr_in& bind2addr, int32_t payload, bool isRAW, bool noRTCP,
                 int32_t ttl, const sockaddr_in* primaryDest, TunaIPTransmitter* master);
  ~rtpTransmitter() override;

  void onPayload(const sockaddr_in& addr, std::string_view packet,
                 std::string_view payload) override;
  void onRTCPPacket(uint32_t ssrc, const sockaddr_in& from, std::string_view packet) override;
  void notifyBye(const rtp_member_info& member, bool timedOut) override;
  bool okAddDest(const sockaddr_in& addrRTP, const sockaddr_in& addrRTCP, bool fromHole) override;

 private:
  TunaIPTransmitter* f_master;
};

// GSM frames coded for a transmitter go out a frame a packet.
class GSMencoder : public unaGSMEncoder {
 public:
  GSMencoder(bool isWav49, TunaIPTransmitter* master) : unaGSMEncoder(isWav49), f_master(master) {}

 protected:
  void onNewData(const void* data, int32_t len) override;

 private:
  TunaIPTransmitter* f_master;
};

// The RTSP server of a transmitter: its requests go to RTSPSrvReqest.
class RTSPSrv : public unaRTSPServer {
 public:
  explicit RTSPSrv(TunaIPTransmitter* master) : f_master(master) {}
  ~RTSPSrv() override;
  void onRequest(int32_t method, const std::string& address, unaRTSPServerParser& request,
                 std::string& headers, std::string& body, std::string& message,
                 int32_t& code) override;

 private:
  TunaIPTransmitter* f_master;
};

// What a SETUP's Transport header asks for.
struct unaRTSPSetupTransport {
  int32_t code = 200;  // 456 no header, 406 not RTP/AVP, 461 not over UDP or no client port
  std::string message;
  bool multicast = false;
  std::string rtpPort;
  std::string rtcpPort;
  std::string destination;  // empty: the client's own address
  uint32_t ssrc = 0;
};

// Reads a SETUP's Transport header value (`transport`) into `out`; the code says whether the
// request can be served.
void parseSetupTransport(std::string_view transport, unaRTSPSetupTransport& out);

// (sender, udata, cmd, data): leave `data` as it is to let the command run; anything else is
// the answer and the command does not run.
using unaIPTransCmdEvent =
    std::function<void(TunaIPTransmitter* sender, uint32_t udata, int32_t cmd, std::string& data)>;
// May replace the data (point `data` and `len` elsewhere; the bytes must outlive the call).
using unaIPTransEncodeWriteEvent =
    std::function<void(TunaIPTransmitter* sender, const void*& data, uint32_t& len)>;

class TunaIPTransmitter : public unaIPStreamer, public unaEncodedDataSink {
 public:
  explicit TunaIPTransmitter(unaComponent* owner = nullptr);
  ~TunaIPTransmitter() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Closes and takes the URI; an RTSP URI that is not multicast binds its root to any port.
  void setURI(const std::string& uri) override;

  // Runs command `cmd` (kTransCmd*) with `data` in and out; 0, or the command's error (-10 for
  // a root that did not open). A handler set by setOnExTransCmd sees the command first.
  virtual int32_t ExTransCmd(int32_t cmd, std::string& data, uint32_t udata);
  // Serves one RTSP request (the server's threads); code, message, headers and body come
  // back as 200, "OK" and empty unless the request says otherwise.
  virtual void RTSPSrvReqest(int32_t method, const std::string& address,
                             unaRTSPServerParser& request, std::string& headers,
                             std::string& body, std::string& message, int32_t& code);
  // Sends one coded block to every destination behind its prefix (see the top of this file);
  // kDefaultPayloadType stands for the transmitter's own payload type. The encoders' output
  // arrives here too.
  void onDataEncoded(int32_t samples, const void* data, int32_t payloadType, bool marker,
                     uint32_t length) override;
  // Every RTP packet the root receives; the length counts into inBytes(1).
  virtual void onPayload(const sockaddr_in& addr, std::string_view packet,
                         std::string_view payload);
  void onRTCPBye(const rtp_member_info& member, bool timedOut) override;
  void setupSessionParams() override;
  void onIdle() override;

  // The text's UTF-8 bytes as one packet (payload type 113 when customPayloadAware);
  // E_FAIL without text or root, else 0.
  int32_t sendText(const std::string& text);
  int32_t sendData(std::string_view data);

  // Adds a session (and its destination to the root, opened when `enabled`); the index of
  // the session, or of the one already holding that id.
  int32_t destAdd(bool dstatic, const std::string& uri, int32_t ttl, uint32_t recSSRC,
                  const std::string& session, bool enabled);
  bool destEnable(int32_t index, bool enable);
  bool destEnable(const std::string& uri, const std::string& session, bool enable);
  void destRemove(int32_t index);
  // By session id, else by destination URI; true when found.
  bool destRemove(const std::string& uri, const std::string& session);
  // Copies of a session; false when there is none.
  bool sessionBySession(const std::string& session, unaIPTransRTSPSession& out);
  bool sessionByDestURI(const std::string& uri, unaIPTransRTSPSession& out);
  int32_t getDestCount();
  int32_t destCount() { return getDestCount(); }

  // The payload key (hexadecimal text, empty: L8/L16 go unciphered); defaults to the process's
  // setting.
  void setPayloadKey(std::string key);
  std::string payloadKey() const;
  bool autoAddDestFromHolePacket() const { return f_autoAddDestFromHolePacket.load(); }
  void setAutoAddDestFromHolePacket(bool value) { f_autoAddDestFromHolePacket = value; }
  // Talks only with the URI's peer (a remote plain or RTP URI): no destination is learned from
  // hole packets, and the root takes datagrams only from the peer's address. For a call
  // through a relay; applies at the next open, which otherwise allows hole destinations.
  bool peerOnly() const { return f_peerOnly.load(); }
  void setPeerOnly(bool value) { f_peerOnly = value; }
  // The root, or none; valid while the caller keeps the transmitter from changing it.
  unaRTPTransmitter* transRoot();
  RTSPSrv* rtspServer() { return f_transRTSP.get(); }
  void setOnExTransCmd(unaIPTransCmdEvent handler);
  void setOnBeforeEncodeWrite(unaIPTransEncodeWriteEvent handler) {
    f_onBeforeEncodeWrite = std::move(handler);
  }
  void setOnAfterEncodeWrite(unaIPTransEncodeWriteEvent handler) {
    f_onAfterEncodeWrite = std::move(handler);
  }
  // Whether the root's RTP port is known: for waiting on an open from another thread.
  std::string rootPorts();

 protected:
  bool doOpen() override;
  void doClose() override;
  uint32_t doWrite(const void* data, uint32_t len, unavclInOutPipe* provider) override;
  void onFormatChange(int32_t rate, int32_t channels, int32_t bits, int32_t encoding,
                      int32_t bitrate) override;
  unaRTCPstack* doGetRTCP() override;
  unaRTPTransmitter* lowerTransmitter() override { return transRoot(); }
  // Makes the root (the class of the root transmitter).
  virtual unaPtr<unaRTPTransmitter> makeRoot(const sockaddr_in& bind, const sockaddr_in* remote,
                                             bool noRTCP, bool isRAW, int32_t payload);
  // The MPEG audio (c_lib_lame) and CELT (c_lib_celt) encoders, their output going to
  // onDataEncoded; none when the library does not load.
  virtual unaPtr<mpegEncoder> makeMpegEncoder();
  virtual unaPtr<celtEncoder> makeCeltEncoder(int32_t rate, int32_t channels, int32_t frameSize);

 private:
  friend class rtpTransmitter;
  friend class GSMencoder;
  int32_t openRoot(uint32_t socketKind, std::string& data);
  void retireRoot();
  void sendMpegFrames(const void* data, uint32_t len);
  void sendG711(const uint8_t* data, uint32_t len);
  void cipherAndSwap(uint8_t* data, uint32_t len);
  int32_t sessionIndexLocked(int64_t id) const;
  int32_t rootDestIndex(unaRTPTransmitter& root, const std::string& uri);
  void teardownConnection(int64_t parserID);
  void describe(std::string& body);
  void setup(const std::string& address, unaRTSPServerParser& request, const std::string& path,
             std::string& headers, std::string& message, int32_t& code);

  std::shared_mutex f_rootLock;  // f_transRTP_root
  unaPtr<unaRTPTransmitter> f_transRTP_root;
  std::mutex f_idleKillLock;
  std::vector<unaPtr<unaRTPTransmitter>> f_idleKill;
  unaPtr<RTSPSrv> f_transRTSP;
  std::mutex f_linkedLock;
  std::vector<unaRTSPDestLinked> f_rtspDestLinked;
  std::shared_mutex f_sessionsLock;
  std::vector<unaIPTransRTSPSession> f_sessions;
  std::mutex f_encoderLock;  // the encoders and the MPEG framing state
  unaPtr<unaADPCM_encoder> f_encoderADPCM;
  unaPtr<GSMencoder> f_encoderGSM;
  unaPtr<unaG7221Encoder> f_encoderG7221;
  unaPtr<mpegEncoder> f_encoderMPEG;
  unaPtr<celtEncoder> f_encoderCELT;
  std::atomic<bool> f_celtLowOverhead{false};  // of f_encoderCELT, read while sending
  bitReader f_mpegBuf;
  unaPtr<unaMpegAudio_layer123> f_mpegParser;
  std::vector<uint8_t> f_mpegFrame;
  bool f_mpegAnalyze = false;
  int64_t f_mpegFS_SOratio = 0;
  int32_t f_mpegFS_SOcount = 0;
  std::vector<uint8_t> f_work;  // doWrite's buffer, provider thread only
  uint64_t f_tm = 0;
  std::atomic<bool> f_autoAddDestFromHolePacket{true};
  std::atomic<bool> f_peerOnly{false};
  std::mutex f_handlerLock;
  unaIPTransCmdEvent f_onExTransCmd;
  unaIPTransEncodeWriteEvent f_onBeforeEncodeWrite;
  unaIPTransEncodeWriteEvent f_onAfterEncodeWrite;
  mutable std::mutex f_keyLock;
  std::string f_payloadKey;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_IP_TRANSMITTER_H_
