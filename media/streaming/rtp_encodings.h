// RTP encodings (the code table both ways), rtpmap/fmtp parsing, the fixed RTP header and the
// RTCP length helpers.
//
// Thread safety: plain functions over their arguments; callable from any thread.
#ifndef TALIQ_MEDIA_STREAMING_RTP_ENCODINGS_H_
#define TALIQ_MEDIA_STREAMING_RTP_ENCODINGS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::media {

// The fixed RTP header as it stands on the wire (fields in network order).
#pragma pack(push, 1)
struct rtp_hdr {
  uint8_t r_V_P_X_CC;
  uint8_t r_M_PT;
  uint16_t r_seq_NO;
  uint32_t r_timestamp_NO;
  uint32_t r_ssrc_NO;
};
#pragma pack(pop)
static_assert(sizeof(rtp_hdr) == 12);

struct unaRTPMap {
  int32_t r_dynType = 0;
  char r_mediaType[8] = {};
  int32_t r_rtpEncoding = -1;
  int32_t r_samplingRate = 0;
  int32_t r_numChannels = 0;
  int32_t r_bitsPerSample = 0;
  int32_t r_fmt_frameSize = 0;
  int32_t r_fmt_bitrate = 0;
};

// The code of an encoding name (ASCII case aside, trimmed), -1 when unknown.
int32_t mapMediaType2rtpEncoding(std::string_view name);
// The name of a code, empty when unknown.
std::string mapRtpEncoding2mediaType(int32_t code);

// "PT NAME/RATE[/CHANNELS]" and the fmtp text into `map`; false (map unchanged) when the value
// has no space before its first "/".
bool parseRTPMap(std::string_view rtpmap, std::string_view fmtp, unaRTPMap& map);
// "frame-size=" and "bitrate=" values of an fmtp text; false for an empty text.
bool parseRTPfmtp(std::string_view fmtp, unaRTPMap& map);

// n rounded up to a multiple of 4.
inline uint32_t align32(uint32_t n) { return (n + 3) & ~3u; }
// The RTCP length field (network order) of a packet of `bytes` bytes.
uint16_t rtpLength(uint32_t bytes);
// The packet size of a network-order RTCP length field.
uint32_t rtpLength2bytes(uint16_t fieldNO);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_RTP_ENCODINGS_H_
