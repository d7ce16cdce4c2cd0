// The classes that tie the lower layers to a streaming component (ip_streamer.h): the
// receiving RTP thread with its payload dispatch, the transport-stream demuxer that feeds the
// component, the decoders that hand their output to it, and the bit reader over a growing
// buffer used for MPEG audio framing.
//
// Each glue object keeps `f_master`, the component it serves (not owned); the component
// creates it, sets the master before use and frees it.
//
// Threads: an rtpReceiver's thread runs the payload dispatch, the demuxer and the decoders
// fed from it; the RTCP stack's threads run the RTCP, CNAME, BYE and hole hooks. A bitReader
// and the decoders are used by one thread at a time.
#ifndef TALIQ_MEDIA_STREAMING_IP_STREAM_GLUE_H_
#define TALIQ_MEDIA_STREAMING_IP_STREAM_GLUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/bit_reader.h"
#include "media/base/g7221.h"
#include "media/base/gsm_coder.h"
#include "media/base/mpeg_ts.h"
#include "media/streaming/ip_streamer.h"
#include "media/streaming/rtp_receiver.h"
#include "media/streaming/rtsp.h"

namespace taliq::media {

// The limits of a CELT payload's length table; a payload beyond them is dropped whole.
inline constexpr int32_t kCeltMaxFrames = 50;
inline constexpr int32_t kCeltMaxStreams = 16;

// Splits a CELT payload (length table first: per frame, per stream, bytes of 255 adding up
// until one below 255; then the streams' bytes in the same order) into the streams' data.
// False, with `out` empty, when the table needs more than 50 frames, `numStreams` is not
// 1..16, or the lengths reach past the payload.
bool celtSplitFrames(std::string_view payload, int32_t numStreams,
                     std::vector<std::string_view>& out);

// True when a raw datagram is an MPEG-2 transport stream: at least 188 bytes, and every
// complete 188-byte block from the start begins with 0x47.
bool looksLikeMpegTS(std::string_view datagram);

// Custom payload types 110..121: the format each one sets (-1 keeps a value); false for the
// others.
bool customPayloadFormat(int32_t pt, int32_t& rate, int32_t& channels, int32_t& bits,
                         int32_t& encoding, int32_t& bitrate);

class rtpReceiver;

// Hands the payload of the component's transport-stream PID to it.
class mpegTSDemuxer : public unaMpegTSDemuxer {
 public:
  explicit mpegTSDemuxer(unaBitReader_abstract* reader) : unaMpegTSDemuxer(reader) {}
  void setMaster(unaIPStreamer* master) { f_master = master; }

 protected:
  void onDX_payload(int32_t pid, const uint8_t* data, void* userData, int32_t len) override;

 private:
  unaIPStreamer* f_master = nullptr;
  int32_t f_formatNotifiedPID = -1;
};

class rtpReceiver : public unaRTPReceiver {
 public:
  // As unaRTPReceiver's constructors.
  rtpReceiver(const sockaddr_in* bind2addr, const sockaddr_in* remoteAddr, bool noRTCP,
              unaRTPTransmitter* transmitter, int32_t ttl, bool isUDP, bool isRAW)
      : unaRTPReceiver(bind2addr, remoteAddr, noRTCP, transmitter, ttl, isUDP, isRAW) {}
  explicit rtpReceiver(bool isRAW) : unaRTPReceiver(isRAW) {}
  ~rtpReceiver() override;
  // The transport-stream reader and demuxer, the first-packet state; then the base's.
  void AfterConstruction() override;
  // The base's (the thread stops), then the demuxer and the reader.
  void BeforeDestruction() override;
  std::string getClassID() const override { return "rtpReceiver"; }

  // Sets the master of the receiver and of its demuxer; call before the thread starts.
  void setMaster(unaIPStreamer* master);
  unaIPStreamer* master() const { return f_master; }
  mpegTSDemuxer* demuxer() const { return f_mpegDemuxer.get(); }

  // The dispatch of one payload: `payload` lies in `packet` (whose first bytes are the RTP
  // header unless the stream is raw). Runs on the receiver thread.
  void dispatch(std::string_view packet, std::string_view payload);

  void onPayload(const sockaddr_in& addr, std::string_view packet,
                 std::string_view payload) override;
  void onRTCPPacket(uint32_t ssrc, const sockaddr_in& from, std::string_view packet) override;
  void onDataSent(bool rtcp, std::string_view data) override;
  void onSsrcCNAME(uint32_t ssrc, std::string_view cname) override;
  void onBye(const rtp_member_info& member, bool timedOut) override;
  void onNeedRTPHole(const rtp_member_info* member) override;

 protected:
  // The base's, then the component's transport stream counts as not found.
  void startIn() override;

 private:
  void feedMpegTS(std::string_view data);

  unaIPStreamer* f_master = nullptr;
  unaPtr<unaBitReader_stream> f_mpegtsReader;
  unaPtr<mpegTSDemuxer> f_mpegDemuxer;
  bool f_firstPacket = true;
  int32_t f_firstPacketPayloadType = 0;
};

// The receiving component's RTSP client: responses and request errors go on to it.
class RTSPRec : public unaRTSPClient {
 public:
  RTSPRec(std::string userAgent, class TunaIPReceiver* master)
      : unaRTSPClient(std::move(userAgent)), f_master(master) {}
  ~RTSPRec() override;

  void onResponse(const std::string& uri, const std::string& control, unaHTTPparser& response,
                  int32_t method) override;
  void onReqError(const std::string& uri, const std::string& control, int32_t method,
                  int32_t error) override;

 private:
  class TunaIPReceiver* f_master;
};

// GSM output to the component.
class GSMdecoder : public unaGSMDecoder {
 public:
  explicit GSMdecoder(bool isWav49) : unaGSMDecoder(isWav49) {}
  void setMaster(unaIPStreamer* master) { f_master = master; }

 protected:
  void onNewData(const void* data, int32_t len) override;

 private:
  unaIPStreamer* f_master = nullptr;
};

// G.722.1 output to the component.
class G7221decoder : public unaG7221Decoder {
 public:
  G7221decoder(int32_t sampleRate, int32_t bitrate) : unaG7221Decoder(sampleRate, bitrate) {}
  void setMaster(unaIPStreamer* master) { f_master = master; }

 protected:
  void notify(const void* data, int32_t len) override;

 private:
  unaIPStreamer* f_master = nullptr;
};

// A bit reader over bytes written to it as they come: each fetch takes everything written
// since the last one.
class bitReader : public unaBitReader_abstract {
 public:
  bitReader() = default;
  ~bitReader() override;

  // Appends bytes to what is pending; nothing for no data or len <= 0.
  void write(const void* data, int32_t len);
  // Fewer than `numBits` bits between the sub-buffer's rest and what is pending.
  bool eof(int32_t numBits) override;
  // Moves every pending byte into the sub-buffer (after its unread rest when `keep`); `size`
  // is not a limit. Returns the bytes moved.
  int32_t readSubBuf(int32_t size, bool keep) override;
  int32_t pending() const { return static_cast<int32_t>(f_bufWrite.size()); }

 protected:
  // The base's, and everything pending is forgotten.
  void doRestart() override;

 private:
  std::string f_bufWrite;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_IP_STREAM_GLUE_H_
