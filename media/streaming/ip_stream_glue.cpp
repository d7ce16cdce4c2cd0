/*
 * Sorts what an RTP receiver gets into audio payload, text and transport-stream data for the
 * component. A packet enters at onPayload and goes on to dispatch, which takes the format from the
 * first packet it recognises and remembers that payload type for its final check. Transport-stream
 * bytes instead pass through the reader and the demuxer, which returns the chosen PID's data to
 * the same component. The master can be set only after AfterConstruction, because it is passed on
 * to the demuxer created there. The smaller decoders and the bit reader stand apart from this
 * path.
 */
#include "media/streaming/ip_stream_glue.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "media/base/socket_layer.h"
#include "media/streaming/rtcp_members.h"

namespace taliq::media {
namespace {

constexpr size_t kTsPacket = 188;
constexpr uint8_t kTsSync = 0x47;
constexpr int32_t kPtMPA = 14;
constexpr int32_t kPtMP2T = 33;
constexpr int32_t kPtText = 113;
constexpr int32_t kEncMPA = 17;
constexpr int32_t kEncCELT = 104;
constexpr size_t kMpaHeader = 4;

struct CustomFormat {
  int32_t pt;
  int32_t encoding;
  int32_t rate;
  int32_t channels;
  int32_t bits;
  int32_t bitrate;
};

// Rows are positional and follow the field order of CustomFormat: {120, 106, 16000, 1, 16, 24} is
// type 120, encoding 106, rate 16000, one channel, 16 bits, bit rate 24. Reordering the fields
// would silently shift the values.
constexpr CustomFormat kCustomFormats[] = {
    {110, 101, 8000, 1, 16, -1},   {111, 101, 16000, 1, 16, -1}, {112, 101, 32000, 1, 16, -1},
    {113, 103, 1000, -1, -1, -1},  {114, 102, -1, -1, -1, -1},   {115, 21, -1, 1, 16, -1},
    {116, 104, 16000, 1, 16, -1},  {117, 104, 24000, 1, 16, -1}, {118, 104, 48000, 2, 16, -1},
    {119, 105, 8000, 1, 16, -1},   {120, 106, 16000, 1, 16, 24}, {121, 106, 32000, 1, 16, 48},
};

// The payload types whose static format a first packet sets.
bool setsStaticFormat(int32_t pt) {
  switch (pt) {
    case 0: case 3: case 5: case 6: case 8: case 10: case 11: case 16: case 17:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The payload carries no frame count, so the end of the table is found by adding up table bytes
// and the lengths they announce until the sum covers the payload. With one stream and 9 bytes
// starting 3, 4, the sum is 4 after the first frame and 9 after the second; the table is 2 bytes
// long, and the data lies at 2 to 4 and 5 to 8. An empty payload succeeds with no parts.
bool celtSplitFrames(std::string_view payload, int32_t numStreams,
                     std::vector<std::string_view>& out) {
  out.clear();
  if (numStreams < 1 || numStreams > kCeltMaxStreams) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  const size_t size = payload.size();
  std::vector<size_t> lengths;
  size_t pos = 0;
  size_t consumed = 0;
  int32_t frames = 0;
  while (consumed < size) {
    if (frames == kCeltMaxFrames) return false;
    for (int32_t s = 0; s < numStreams; ++s) {
      size_t length = 0;
      for (;;) {
        if (pos >= size) return false;
        const uint8_t b = p[pos++];
        ++consumed;
        length += b;
        if (b < 255) break;
      }
      consumed += length;
      lengths.push_back(length);
    }
    ++frames;
  }
  size_t at = pos;
  for (size_t length : lengths) {
    // Since at never exceeds size, the subtraction cannot wrap. The sum above may overshoot: 4
    // bytes starting with 5 end the table at once, and 5 is then refused against the 3 bytes left.
    // Clearing drops the parts already collected.
    if (length > size - at) {
      out.clear();
      return false;
    }
    // Empty streams are left out, so the result can hold fewer parts than frames times streams.
    if (length > 0) out.push_back(payload.substr(at, length));
    at += length;
  }
  return true;
}

bool looksLikeMpegTS(std::string_view datagram) {
  if (datagram.size() < kTsPacket) return false;
  // A tail shorter than a block is not checked: of 400 bytes only offsets 0 and 188 are tested.
  for (size_t at = 0; at + kTsPacket <= datagram.size(); at += kTsPacket)
    if (static_cast<uint8_t>(datagram[at]) != kTsSync) return false;
  return true;
}

bool customPayloadFormat(int32_t pt, int32_t& rate, int32_t& channels, int32_t& bits,
                         int32_t& encoding, int32_t& bitrate) {
  for (const CustomFormat& f : kCustomFormats) {
    if (f.pt != pt) continue;
    rate = f.rate;
    channels = f.channels;
    bits = f.bits;
    encoding = f.encoding;
    bitrate = f.bitrate;
    return true;
  }
  return false;
}

void mpegTSDemuxer::onDX_payload(int32_t pid, const uint8_t* data, void* /*userData*/,
                                 int32_t len) {
  if (f_master == nullptr || !f_master->mpegTS_aware() ||
      static_cast<uint32_t>(pid) != f_master->mpegTS_PID())
    return;
  // The format is announced once per PID and before its first payload. While the stream type is
  // still unknown, data is dropped instead of reaching the component without a format.
  if (f_formatNotifiedPID != pid) {
    auto* es = dynamic_cast<unaMpegES*>(estreams()->byId(pid));
    if (es == nullptr || es->streamType() == 0) return;
    f_formatNotifiedPID = pid;
    // In MPEG transport streams these two types are MPEG-1 and MPEG-2 audio. Other types leave the
    // format alone, but their payload is still passed on.
    if (es->streamType() == 3 || es->streamType() == 4)
      f_master->setNewFormat(-1, -1, -1, kEncMPA, -1);
  }
  if (data != nullptr && len > 0)
    f_master->writePayload(std::string_view(reinterpret_cast<const char*>(data),
                                            static_cast<size_t>(len)));
}

rtpReceiver::~rtpReceiver() = default;

void rtpReceiver::AfterConstruction() {
  f_mpegtsReader = unaMake<unaBitReader_stream>();
  // The demuxer keeps working on the reader through a raw pointer, so the reader is created first
  // and, in BeforeDestruction, released last.
  f_mpegDemuxer = unaMake<mpegTSDemuxer>(f_mpegtsReader.get());
  f_firstPacket = true;
  f_firstPacketPayloadType = 0;
  unaRTPReceiver::AfterConstruction();
}

void rtpReceiver::BeforeDestruction() {
  unaRTPReceiver::BeforeDestruction();
  f_mpegDemuxer.reset();
  f_mpegtsReader.reset();
}

void rtpReceiver::setMaster(unaIPStreamer* master) {
  f_master = master;
  f_mpegDemuxer->setMaster(master);
}

void rtpReceiver::startIn() {
  unaRTPReceiver::startIn();
  if (f_master != nullptr) f_master->setMpegTS_enabled(false);
}

void rtpReceiver::onPayload(const sockaddr_in& addr, std::string_view packet,
                            std::string_view payload) {
  unaRTPReceiver::onPayload(addr, packet, payload);
  dispatch(packet, payload);
}

void rtpReceiver::feedMpegTS(std::string_view data) {
  f_mpegtsReader->write(data.data(), static_cast<int32_t>(data.size()));
  f_mpegDemuxer->demux(true, true, nullptr);
}

void rtpReceiver::dispatch(std::string_view packet, std::string_view payload) {
  if (f_master == nullptr) return;
  // When the payload view lies outside the packet, its position says nothing about the header, so
  // the header length is the difference in size: 172 bytes with a payload of 160 give 12. The min
  // keeps the subtraction from wrapping when the payload is the larger one.
  const bool inside = payload.data() >= packet.data() &&
                      payload.data() + payload.size() <= packet.data() + packet.size();
  const size_t headerLen = inside ? static_cast<size_t>(payload.data() - packet.data())
                                  : packet.size() - std::min(packet.size(), payload.size());
  f_master->onRTPHdr(packet.substr(0, headerLen), payload);
  int32_t pt = 0;
  // A packet too short for an RTP header is handled as raw, which also guarantees that packet[1]
  // exists in the other branch. Raw data keeps type 0, matching the value stored for its first
  // packet, and so passes the final check.
  const bool raw = isRAW() || headerLen < sizeof(rtp_hdr);
  if (raw) {
    if (f_firstPacket) {
      f_firstPacket = false;
      f_firstPacketPayloadType = 0;
      if (f_master->mpegTS_aware()) f_master->setMpegTS_enabled(looksLikeMpegTS(payload));
    }
    if (f_master->mpegTS_enabled()) {
      feedMpegTS(payload);
      return;
    }
  } else {
    // The top bit of this byte is the RTP marker: 0xE0 is type 96 with the marker set.
    pt = static_cast<uint8_t>(packet[1]) & 0x7F;
    // A custom format comes before the mapped one: clearing f_firstPacket here keeps the branch
    // for dynamic types from setting the format again.
    if (f_firstPacket && f_master->customPayloadAware() && pt >= 96) {
      int32_t rate = 0, channels = 0, bits = 0, encoding = 0, bitrate = 0;
      if (customPayloadFormat(pt, rate, channels, bits, encoding, bitrate)) {
        f_master->setNewFormat(rate, channels, bits, encoding, bitrate);
        f_firstPacket = false;
        f_firstPacketPayloadType = pt;
      }
    }
    if (setsStaticFormat(pt)) {
      if (f_firstPacket) {
        f_firstPacket = false;
        f_firstPacketPayloadType = pt;
        int32_t rate = 0, channels = 0, bits = 0, encoding = 0;
        staticPayloadFormat(pt, rate, channels, bits, encoding);
        f_master->setNewFormat(rate, channels, bits, encoding, -1);
      }
    } else if (pt == kPtMPA) {
      // RTP puts a 4-byte header of its own before MPEG audio, which must not reach the decoder. A
      // shorter payload becomes empty and is dropped below.
      payload.remove_prefix(std::min(payload.size(), kMpaHeader));
      if (f_firstPacket) {
        f_firstPacket = false;
        f_firstPacketPayloadType = pt;
        f_master->setNewFormat(-1, -1, -1, kEncMPA, -1);
      }
    } else if (pt == kPtMP2T) {
      // Returns without touching the first-packet state, because the demuxer announces the format
      // for this path.
      f_master->setMpegTS_enabled(true);
      feedMpegTS(payload);
      return;
    } else if (pt >= 96) {
      const unaRTPMap& map = f_master->mapping();
      if (f_firstPacket && map.r_dynType == pt) {
        f_firstPacket = false;
        f_firstPacketPayloadType = pt;
        f_master->setNewFormat(-1, -1, -1, map.r_rtpEncoding, -1);
      }
      const int32_t streams = f_master->celtStreamsToSplit();
      if (f_master->mapping().r_rtpEncoding == kEncCELT && streams > 0) {
        std::vector<std::string_view> parts;
        // The return follows whether or not the split succeeds, so a malformed payload is dropped
        // and its length table is never written as audio.
        if (celtSplitFrames(payload, streams, parts))
          for (std::string_view part : parts) f_master->writePayload(part);
        return;
      }
    }
  }
  if (payload.empty()) return;
  if (!raw && f_master->customPayloadAware() && pt == kPtText) {
    f_master->onNewText(payload);
    return;
  }
  // Nothing passes until a format has been settled, and then only its own type does: once type 0
  // is settled, a type 13 packet in between is dropped.
  if (!f_firstPacket && pt == f_firstPacketPayloadType) f_master->writePayload(payload);
}

void rtpReceiver::onRTCPPacket(uint32_t ssrc, const sockaddr_in& from, std::string_view packet) {
  unaRTPReceiver::onRTCPPacket(ssrc, from, packet);
  if (f_master != nullptr) f_master->onRTCP(ssrc, from, packet);
}

void rtpReceiver::onDataSent(bool rtcp, std::string_view data) {
  unaRTPReceiver::onDataSent(rtcp, data);
  if (f_master != nullptr) f_master->incInOutBytes(1, false, static_cast<int32_t>(data.size()));
}

void rtpReceiver::onSsrcCNAME(uint32_t ssrc, std::string_view cname) {
  unaRTPReceiver::onSsrcCNAME(ssrc, cname);
  // An empty name must not overwrite the description already shown.
  if (f_master != nullptr && !cname.empty()) f_master->setDescriptionInfo(std::string(cname));
}

void rtpReceiver::onBye(const rtp_member_info& member, bool timedOut) {
  unaRTPReceiver::onBye(member, timedOut);
  if (f_master != nullptr) f_master->onRTCPBye(member, timedOut);
}

void rtpReceiver::onNeedRTPHole(const rtp_member_info* member) {
  unaRTPReceiver::onNeedRTPHole(member);
  if (f_master == nullptr) return;
  if (member == nullptr) {
    f_master->needHoles(0, {}, {}, {});
    return;
  }
  // The RTP and RTCP addresses become valid separately, so either may be passed as an empty string
  // while the other is known. Ports are stored in network byte order and need ntohs before they
  // are printed.
  const std::string host =
      member->r_remoteAddrRTPValid ? ipN2str(member->r_remoteAddrRTP.sin_addr.s_addr) : "";
  const std::string rtpPort =
      member->r_remoteAddrRTPValid ? std::to_string(ntohs(member->r_remoteAddrRTP.sin_port)) : "";
  const std::string rtcpPort = member->r_remoteAddrRTCPValid
                                   ? std::to_string(ntohs(member->r_remoteAddrRTCP.sin_port))
                                   : "";
  f_master->needHoles(f_master->holeAddressKind(), host, rtpPort, rtcpPort);
}

void GSMdecoder::onNewData(const void* data, int32_t len) {
  if (f_master != nullptr && len > 0) f_master->deliver(data, static_cast<uint32_t>(len));
}

void G7221decoder::notify(const void* data, int32_t len) {
  if (f_master != nullptr && len > 0) f_master->deliver(data, static_cast<uint32_t>(len));
}

bitReader::~bitReader() = default;

void bitReader::write(const void* data, int32_t len) {
  if (data == nullptr || len <= 0) return;
  f_bufWrite.append(static_cast<const char*>(data), static_cast<size_t>(len));
}

bool bitReader::eof(int32_t numBits) {
  // The count is widened before it is multiplied, since 268435456 bytes times 8 no longer fits in
  // 32 bits. With 1 byte left and 2 pending there are 24 bits: asking for 24 gives false, for 25
  // true.
  return (static_cast<int64_t>(sbLeft()) + static_cast<int64_t>(f_bufWrite.size())) * 8 <
         numBits;
}

int32_t bitReader::readSubBuf(int32_t /*size*/, bool keep) {
  const int32_t count = static_cast<int32_t>(f_bufWrite.size());
  // Only an unread rest that is kept adds to the allocation: 3 bytes left and 10 pending need 13
  // with keep and 10 without. The result counts the new bytes alone.
  const int32_t rest = keep ? sbLeft() : 0;
  uint8_t* to = sbAlloc(rest + count, keep);
  if (to != nullptr && count > 0) std::memcpy(to, f_bufWrite.data(), static_cast<size_t>(count));
  f_bufWrite.clear();
  return count;
}

void bitReader::doRestart() {
  unaBitReader_abstract::doRestart();
  f_bufWrite.clear();
  // Clearing alone usually keeps the capacity, so this asks for the memory of a large backlog to
  // be given back.
  f_bufWrite.shrink_to_fit();
}

}  // namespace taliq::media
