// What an RTP receiver makes of one datagram, and the call-video frames carried in RTP payloads.
//
// rtpClassify sorts a datagram into RTP (version 2, not an RTCP sender or receiver report), raw
// (the receiver no longer expects headers) or invalid, and measures its header and padding
// against the datagram, so that nothing the header claims lies outside it. rtpDelivery then
// decides where a valid datagram goes.
//
// Call video: a frame start (sequence 0) announces the size of a JPEG frame, chunks (sequence
// 1, 2, ... wrapping after 255) carry it in order. Each packet starts with a 9-byte header:
// length (16-bit little-endian), sequence (8-bit) and "STREAM". callVideoTake writes a chunk into
// the process's frame buffer (platform/call_video_frame.h) only when it is the next expected one
// and stays within the announced size; the next-expected number lives here, guarded by
// VideoFrameMutex() together with the buffer.
//
// Thread safety: the classification functions are pure. callVideoTake and callVideoNextChunk
// take VideoFrameMutex() themselves; call them without holding it.
#ifndef TALIQ_MEDIA_STREAMING_RTP_DATAGRAM_H_
#define TALIQ_MEDIA_STREAMING_RTP_DATAGRAM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::media {

inline constexpr uint8_t kRtpComfortNoisePT = 13;
inline constexpr size_t kRtpComfortNoiseSize = 13;
inline constexpr size_t kCallVideoHeaderSize = 9;
inline constexpr size_t kCallVideoMaxChunk = 1256;
inline constexpr char kCallVideoFrameMarker[] =
    "25542E1E-9460-4834-8D74-2C240615D7C0-26AE202F-2379-47EB-9134-9127D42B4603";

enum class unaRTPKind : uint8_t {
  invalid,    // not RTP: counts towards the switch to raw mode when 12 bytes or longer
  tooShort,   // under 12 bytes: invalid, but does not count
  malformed,  // RTP whose CSRC list or padding claims more than the datagram holds
  rtp,
  raw,
};

struct unaRTPDatagram {
  unaRTPKind kind = unaRTPKind::invalid;
  uint32_t headerLen = 0;   // 12 + 4 x CSRC count; 0 for raw
  uint32_t paddingLen = 0;  // the last byte when the padding bit is set
  uint8_t payloadType = 0;
  uint16_t seq = 0;
  uint32_t ssrc = 0;
};

// Classifies a datagram received by a receiver in raw mode (`isRaw`) or not.
unaRTPDatagram rtpClassify(std::string_view datagram, bool isRaw);

enum class unaRTPDelivery : uint8_t { drop, payload, callVideo };

// Where a valid datagram goes: call video when the bytes 3 to 8 after the header read "STREAM";
// onPayload when the payload (without padding) is longer than 9 bytes or the packet is comfort
// noise (payload type 13, not raw); else nowhere.
unaRTPDelivery rtpDelivery(std::string_view datagram, const unaRTPDatagram& info);

// The comfort-noise packet: 0x80, 13, sequence, timestamp 1, SSRC, one byte 0.
std::string rtpComfortNoise(uint16_t seq, uint32_t ssrc);

// Takes one call-video payload (the datagram after the RTP header, padding included) into the
// process's frame buffer. True when it was written (a start, or the next chunk in bounds).
bool callVideoTake(std::string_view payload);
// The number of the next expected chunk.
uint8_t callVideoNextChunk();
// The payloads that carry `frame`: a start and its chunks. Only the low 16 bits of the size
// fit the start's length field, so frames of 64 KiB or more cannot be received whole.
std::vector<std::string> callVideoPackets(std::string_view frame);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_RTP_DATAGRAM_H_
