// TunaIPReceiver: the receiving streaming component, and its data watchdog.
//
// Given a URI the receiver takes a stream as plain datagrams or as an RTP session (a remote
// host is listened to through the receiver's own port; a host that is this machine is bound
// to), decodes the payload by its encoding and hands PCM (or the raw payload, or text) to its
// consumers. It punches holes towards the sender it hears (an RTCP "HELO" APP packet and, for
// unicast, a comfort-noise packet), and its watchdog closes and reopens it after 20 s without
// data. L8 and L16 payloads are deciphered block by block with AES-128 under the payload key
// setting when one is set (empty by default: no cipher).
//
// Decoders: G.711, DVI4/VDVI, GSM and GSM49 are built in; G.722.1 goes through its (silent)
// coder; MPEG audio (libmpg123), Speex (libspeex) and CELT go through their optional libraries
// (ip_stream_codec_glue.h), loaded by the names of getExLib (empty: the defaults of
// codec_library.h). Without a library such payloads are dropped with the error texts as the
// component has always written them, and a new receiver's descriptionError names the missing
// MPEG and Speex libraries ("No mpeg decoder", "No Speex library").
//
// Ownership: a component; create with unaNew, free with unaFree. It owns its RTP receiver,
// its decoders and its watchdog. Threads: payloads are decoded on the RTP receiver's thread
// and reach the consumers there; the watchdog reopens from its own thread through the pipe's
// locked activation.
#ifndef TALIQ_MEDIA_STREAMING_IP_RECEIVER_H_
#define TALIQ_MEDIA_STREAMING_IP_RECEIVER_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/adpcm_coder.h"
#include "media/base/event.h"
#include "media/base/thread.h"
#include "media/streaming/ip_stream_codec_glue.h"
#include "media/streaming/ip_stream_glue.h"
#include "media/streaming/ip_streamer.h"

namespace taliq::media {

class TunaIPReceiver;

// False for 0 and the addresses of 0/8, 10/8, 127/8, 169.254/16, 172.16/12, 192.0.0/24,
// 192.0.2/24, 192.168/16, 198.18/15, 198.51.100/24 and 203.0.113/24 (host order).
bool isPublicIPv4(uint32_t ipH);

// Reopens its receiver after 20 s without a sign of data.
class unaReceiverDataWatchDog : public unaThread {
 public:
  static constexpr uint64_t kSilenceMs = 20000;
  explicit unaReceiverDataWatchDog(TunaIPReceiver* receiver) : f_rec(receiver) {}
  ~unaReceiverDataWatchDog() override;

 protected:
  intptr_t execute(int32_t globalIndex) override;

 private:
  TunaIPReceiver* f_rec;
  std::atomic<uint64_t> f_dataTM{0};
};

using unaIPReceiverTextEvent = std::function<void(unaComponent* sender, const std::string& text)>;
using unaIPReceiverRTPHdrEvent = std::function<void(
    unaComponent* sender, std::string_view header, std::string_view payload)>;
// May replace the data (point `data` and `len` elsewhere; the bytes must outlive the call).
using unaIPReceiverDecodeWriteEvent =
    std::function<void(unaComponent* sender, const void*& data, uint32_t& len)>;

class TunaIPReceiver : public unaIPStreamer {
 public:
  static constexpr const char* kUserAgent = "unaRTPSClient/1.1";

  explicit TunaIPReceiver(unaComponent* owner = nullptr);
  ~TunaIPReceiver() override;
  // reconnectIfNoData, CNresendInterval 12000, the MPEG decoder and the Speex library (each
  // kept only when its library loaded, else named in descriptionError), the watchdog object;
  // then the base's.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // The payload key (hexadecimal text, empty: L8/L16 go unciphered); defaults to the
  // process's setting.
  void setPayloadKey(std::string key);
  std::string payloadKey() const;

  bool reconnectIfNoData() const { return f_rifnd.load(); }
  void setReconnectIfNoData(bool value) { f_rifnd = value; }
  // Takes datagrams only from the URI's host and port (a remote one), and RTP only of the
  // first SSRC that comes from there: for a call through a relay. Applies at the next open.
  bool peerOnly() const { return f_peerOnly.load(); }
  void setPeerOnly(bool value) { f_peerOnly = value; }
  void setCNRI(int32_t ms);
  int32_t getCNRI();
  rtpReceiver* rec() const { return f_receiverRTPPtr.load(); }
  unaMpegTSDemuxer* getDemuxer() const;
  void setOnText(unaIPReceiverTextEvent handler) { f_onText = std::move(handler); }
  void setOnRTPHeader(unaIPReceiverRTPHdrEvent handler) { f_onRTPHdr = std::move(handler); }
  void setOnBeforeDecodeWrite(unaIPReceiverDecodeWriteEvent handler) {
    f_onBeforeDecodeWrite = std::move(handler);
  }
  void setOnAfterDecodeWrite(unaIPReceiverDecodeWriteEvent handler) {
    f_onAfterDecodeWrite = std::move(handler);
  }
  // Where holes go (0.0.0.0 before any).
  sockaddr_in holeAddrRTP() const;
  sockaddr_in holeAddrRTCP() const;
  // Times the watchdog reopened the receiver.
  int32_t watchdogReopens() const { return f_reopens.load(); }
  // For the watchdog: set while it reopens the receiver.
  void setKeepWD(bool value) { f_keepWD = value; }
  void countReopen() { ++f_reopens; }

  // What the RTSP client reports (on its thread): the DESCRIBE, SETUP and PLAY steps.
  virtual void rtspGotResponse(const std::string& uri, const std::string& control,
                               unaHTTPparser& response, int32_t method);
  virtual void rtspGotError(const std::string& uri, const std::string& control, int32_t method,
                            int32_t error);
  const std::string& rtspSession() const { return f_receiverRTSP_session; }

  void onRTPHdr(std::string_view header, std::string_view payload) override;
  void onNewText(std::string_view utf8) override;
  int32_t holeAddressKind() const override { return f_addrST.load(); }
  int32_t celtStreamsToSplit() override;
  void setupSessionParams() override;
  void needHoles(int32_t kind, const std::string& host, const std::string& rtpPort,
                 const std::string& rtcpPort) override;

 protected:
  bool doOpen() override;
  void doClose() override;
  bool isActive() override;
  uint32_t doWrite(const void* data, uint32_t len, unavclInOutPipe* provider) override;
  bool onNewData(const void* data, uint32_t len, unavclInOutPipe* provider) override;
  void onFormatChange(int32_t rate, int32_t channels, int32_t bits, int32_t encoding,
                      int32_t bitrate) override;
  unaRTCPstack* doGetRTCP() override;
  unaRTPReceiver* lowerReceiver() override { return rec(); }
  sockaddr_in punchedRTCPAddr() const override { return holeAddrRTCP(); }

 private:
  // Opens a plain or RTP stream; false when the RTP receiver cannot start.
  bool openRTP();
  void expandG711(const uint8_t* data, uint32_t len, bool alaw);
  void decipherAndSwap(uint8_t* data, uint32_t len);
  // Feeds MPEG audio to its decoder and passes the PCM on until it needs more input.
  void decodeMpeg(const void* data, uint32_t len);
  // The Speex and CELT decoders for a new format (under f_decoderLock).
  void makeSpeexDecoder(int32_t rate);
  void makeCeltDecoder(int32_t rate, int32_t channels);
  // Opens and closes the decoders whose libraries are bound.
  void openLibraryDecoders();
  void closeLibraryDecoders();

  // After a DESCRIBE: the RTP receiver and the SETUP with its client ports.
  void rtspSetup(const unaSDPMediaDescription& md);

  // Replaces the RTP receiver (the RTSP thread makes one after DESCRIBE); the old one is freed
  // after the new one is published.
  void setReceiverRTP(unaPtr<rtpReceiver> receiver);

  std::mutex f_receiverRTPLock;  // f_receiverRTP
  unaPtr<rtpReceiver> f_receiverRTP;
  std::atomic<rtpReceiver*> f_receiverRTPPtr{nullptr};  // what the other threads read
  unaPtr<RTSPRec> f_receiverRTSP;
  std::string f_receiverRTSP_session;
  unaEvent f_teardownAnswered{true, false};
  unaPtr<unaReceiverDataWatchDog> f_dataWatchDog;
  std::atomic<bool> f_keepWD{false};
  mutable std::mutex f_holeLock;  // f_addrRTP, f_addrRTCP
  sockaddr_in f_addrRTP{};
  sockaddr_in f_addrRTCP{};
  std::atomic<int32_t> f_addrST{0};
  std::atomic<bool> f_noHoles{false};
  // The MPEG decoder lives as long as the receiver; its lock is its own because its format
  // announcements reach onFormatChange, which takes f_decoderLock.
  std::mutex f_mpegLock;
  unaPtr<mpegDecoder> f_decoderMPEG;
  std::vector<uint8_t> f_mpegPCM;  // what the MPEG decoder reads into, under f_mpegLock
  unaPtr<unaSpeexLib> f_speexLib;  // outlives the Speex decoder made on it
  mutable std::mutex f_decoderLock;  // the decoders below
  unaPtr<unaADPCM_decoder> f_decoderADPCM;
  unaPtr<GSMdecoder> f_decoderGSM;
  unaPtr<G7221decoder> f_decoderG7221;
  unaPtr<speexDecoder> f_decoderSpeex;
  unaPtr<celtDecoder> f_decoderCELT;
  unaIPReceiverTextEvent f_onText;
  unaIPReceiverRTPHdrEvent f_onRTPHdr;
  unaIPReceiverDecodeWriteEvent f_onBeforeDecodeWrite;
  unaIPReceiverDecodeWriteEvent f_onAfterDecodeWrite;
  std::atomic<bool> f_rifnd{true};
  std::atomic<bool> f_peerOnly{false};
  std::atomic<int32_t> f_cnri{12000};
  std::atomic<int32_t> f_reopens{0};
  mutable std::mutex f_keyLock;
  std::string f_payloadKey;
  std::string f_work;  // doWrite's buffer, receiver thread only
  std::vector<int16_t> f_g711;  // expandG711's samples, receiver thread only
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_IP_RECEIVER_H_
