/*
 * Sorts incoming datagrams into RTP, raw or unusable ones, picks where their contents go, and
 * carries call-video frames as numbered chunks. The result of rtpClassify feeds rtpDelivery, which
 * relies on the lengths checked there. callVideoPackets cuts a frame into an opening packet and
 * chunks, and callVideoTake writes them back into the platform's shared frame. That frame and the
 * expected chunk number change together under VideoFrameMutex, so chunks must arrive in order
 * after their opening packet.
 */
#include "media/streaming/rtp_datagram.h"

#include <algorithm>
#include <mutex>

#include "media/base/big_endian.h"
#include "platform/call_video_frame.h"

namespace taliq::media {
namespace {

constexpr std::string_view kStreamTag = "STREAM";
uint8_t g_nextChunk = 0;  // guarded by VideoFrameMutex()

// Nine bytes: the length low byte first, unlike the big-endian RTP fields (300 goes out as 2C 01),
// the chunk number, then the tag at offset 3, where rtpDelivery looks for it.
std::string callVideoHeader(uint16_t length, uint8_t seq) {
  std::string header;
  header.push_back(static_cast<char>(length & 0xFF));
  header.push_back(static_cast<char>(length >> 8));
  header.push_back(static_cast<char>(seq));
  header.append(kStreamTag);
  return header;
}

}  // namespace

unaRTPDatagram rtpClassify(std::string_view datagram, bool isRaw) {
  unaRTPDatagram info;
  if (isRaw) {
    info.kind = unaRTPKind::raw;
    return info;
  }
  if (datagram.size() < 12) {
    info.kind = unaRTPKind::tooShort;
    return info;
  }
  const uint8_t first = static_cast<uint8_t>(datagram[0]);
  const uint8_t second = static_cast<uint8_t>(datagram[1]);
  // RTCP sender (200) and receiver (201) reports carry version 2 as well, so the second byte has
  // to tell them from RTP.
  if ((first >> 6) != 2 || second == 200 || second == 201) return info;
  // The low four bits count 4-byte CSRC entries: a first byte of 0x82 gives 12 + 8 = 20.
  info.headerLen = 12 + 4u * (first & 0x0F);
  info.payloadType = second & 0x7F;
  info.seq = be16At(datagram, 2);
  info.ssrc = be32At(datagram, 8);
  if ((first & 0x20) != 0) info.paddingLen = static_cast<uint8_t>(datagram.back());
  // A padding count includes its own byte, so a padded packet has at least one.
  const bool paddingBad = (first & 0x20) != 0 && info.paddingLen == 0;
  // Keeps the payload subtraction in rtpDelivery from wrapping below zero; a sum equal to the size
  // passes as an empty payload.
  info.kind = info.headerLen + info.paddingLen > datagram.size() || paddingBad
                  ? unaRTPKind::malformed
                  : unaRTPKind::rtp;
  return info;
}

unaRTPDelivery rtpDelivery(std::string_view datagram, const unaRTPDatagram& info) {
  if (info.kind != unaRTPKind::rtp && info.kind != unaRTPKind::raw) return unaRTPDelivery::drop;
  const size_t n = datagram.size();
  // The size test must come first, since substr throws when its start lies past the end.
  if (n > info.headerLen + kCallVideoHeaderSize &&
      datagram.substr(info.headerLen + 3, kStreamTag.size()) == kStreamTag)
    return unaRTPDelivery::callVideo;
  const size_t payload = n - info.headerLen - info.paddingLen;
  if (payload > kCallVideoHeaderSize) return unaRTPDelivery::payload;
  if (info.kind == unaRTPKind::rtp && info.payloadType == kRtpComfortNoisePT && payload > 0)
    return unaRTPDelivery::payload;
  return unaRTPDelivery::drop;
}

std::string rtpComfortNoise(uint16_t seq, uint32_t ssrc) {
  std::string packet;
  packet.push_back(static_cast<char>(0x80));
  packet.push_back(static_cast<char>(kRtpComfortNoisePT));
  appendBe16(packet, seq);
  appendBe32(packet, 1);
  appendBe32(packet, ssrc);
  packet.push_back('\0');
  return packet;
}

bool callVideoTake(std::string_view payload) {
  if (payload.size() < kCallVideoHeaderSize) return false;
  const uint16_t length = static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) |
                                                (static_cast<uint8_t>(payload[1]) << 8));
  const uint8_t seq = static_cast<uint8_t>(payload[2]);
  std::lock_guard<std::mutex> lock(platform::VideoFrameMutex());
  platform::TVideoFrameStream& frame = platform::VideoFrameStream();
  // Chunk 0 restarts assembly even in mid-frame; only its length field is used.
  if (seq == 0) {
    frame.SetSize(length);
    frame.SetPosition(0);
    g_nextChunk = 1;
    return true;
  }
  // A lost or repeated chunk leaves g_nextChunk unchanged, so later chunks are refused until the
  // expected one or a new opening packet comes.
  if (payload.size() != kCallVideoHeaderSize + length || seq != g_nextChunk) return false;
  // Comparing the position first keeps the unsigned subtraction from wrapping.
  if (frame.Position() > frame.Size() || length > frame.Size() - frame.Position()) return false;
  frame.Write(payload.data() + kCallVideoHeaderSize, length);
  g_nextChunk = static_cast<uint8_t>(g_nextChunk + 1);
  return true;
}

uint8_t callVideoNextChunk() {
  std::lock_guard<std::mutex> lock(platform::VideoFrameMutex());
  return g_nextChunk;
}

std::vector<std::string> callVideoPackets(std::string_view frame) {
  std::vector<std::string> packets;
  // The length here is the whole frame's, not the marker's, because callVideoTake sizes the frame
  // from it.
  packets.push_back(callVideoHeader(static_cast<uint16_t>(frame.size() & 0xFFFF), 0) +
                    kCallVideoFrameMarker);
  uint8_t seq = 1;
  for (size_t at = 0; at < frame.size(); at += kCallVideoMaxChunk) {
    const std::string_view chunk = frame.substr(at, kCallVideoMaxChunk);
    packets.push_back(callVideoHeader(static_cast<uint16_t>(chunk.size()), seq) +
                      std::string(chunk));
    seq = static_cast<uint8_t>(seq + 1);
  }
  return packets;
}

}  // namespace taliq::media
