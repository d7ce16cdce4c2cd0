/*
 * Turns a stream's textual description into a filled unaRTPMap. parseRTPMap splits the rtpmap
 * value, looks the name up in the constant table that also serves the reverse lookup, then hands
 * the fmtp text to parseRTPfmtp for the same map. A number that cannot be read becomes a default
 * instead of failing the parse. The two length helpers at the end stand apart from this path.
 */
#include "media/streaming/rtp_encodings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace taliq::media {
namespace {

struct Encoding {
  int32_t code;
  const char* name;
};

constexpr Encoding kEncodings[] = {
    {1, "DVI4"},     {2, "G722"},    {3, "G723"},    {4, "G726-40"}, {5, "G726-32"},
    {6, "G726-24"},  {7, "G726-16"}, {8, "G728"},    {9, "G729"},    {10, "G729D"},
    {11, "G729E"},   {12, "GSM"},    {13, "GSM_EFR"}, {14, "L8"},    {15, "L16"},
    {16, "LPC"},     {17, "MPA"},    {18, "PCMA"},   {19, "PCMU"},   {20, "QCELP"},
    {21, "VDVI"},    {101, "speex"}, {102, "vorbis"}, {103, "t140c"}, {104, "CELT"},
    {105, "GSM49"},  {106, "G7221"},
};

// The unsigned casts keep bytes from 0x80 up from comparing as negative and being stripped as
// blanks.
std::string_view trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool sameAscii(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters from b as a holds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A whole decimal number, else `fallback`.
int32_t number(std::string_view text, int32_t fallback) {
  text = trim(text);
  // Nine digits at most keep the value within int32_t, so no overflow check is needed in the loop.
  if (text.empty() || text.size() > 9) return fallback;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The first run of digits after `key` when it occurs after the first character.
bool digitsAfter(std::string_view text, std::string_view key, int32_t& out) {
  const size_t at = text.find(key, 1);
  if (at == std::string_view::npos) return false;
  size_t i = at + key.size();
  while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
  int64_t value = 0;
  bool any = false;
  // Stopping once the value reaches 100000000 caps the result at nine digits, which fits the cast
  // below.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000) {
    value = value * 10 + (text[i++] - '0');
    any = true;
  }
  // A key without digits after it yields 0, while a missing key leaves out untouched.
  out = any ? static_cast<int32_t>(value) : 0;
  return true;
}

}  // namespace

int32_t mapMediaType2rtpEncoding(std::string_view name) {
  name = trim(name);
  for (const Encoding& e : kEncodings)
    if (sameAscii(name, e.name)) return e.code;
  return -1;
}

std::string mapRtpEncoding2mediaType(int32_t code) {
  for (const Encoding& e : kEncodings)
    if (e.code == code) return e.name;
  return {};
}

bool parseRTPfmtp(std::string_view fmtp, unaRTPMap& map) {
  if (fmtp.empty()) return false;
  digitsAfter(fmtp, "frame-size=", map.r_fmt_frameSize);
  digitsAfter(fmtp, "bitrate=", map.r_fmt_bitrate);
  return true;
}

bool parseRTPMap(std::string_view rtpmap, std::string_view fmtp, unaRTPMap& map) {
  const size_t cr = rtpmap.find('\r');
  rtpmap = cr != std::string_view::npos ? rtpmap.substr(0, cr) : trim(rtpmap);
  const size_t space = rtpmap.find(' ');
  size_t slash = rtpmap.find('/');
  // Without a slash this lies past the end, so the name runs to the end of the text and rest stays
  // empty. For "96 speex/16000/2", space is 2 and slash 8: type 96, name "speex", rate 16000, 2
  // channels.
  if (slash == std::string_view::npos) slash = rtpmap.size() + 1;
  if (space == std::string_view::npos || space >= slash) return false;
  map.r_dynType = number(rtpmap.substr(0, space), 96);
  const std::string_view name = rtpmap.substr(space + 1, std::min(slash, rtpmap.size()) - space - 1);
  std::memset(map.r_mediaType, 0, sizeof(map.r_mediaType));
  // Copying at most 7 bytes keeps the terminating zero; the lookup below still uses the full name.
  std::memcpy(map.r_mediaType, name.data(), std::min<size_t>(name.size(), 7));
  map.r_rtpEncoding = mapMediaType2rtpEncoding(name);
  const std::string_view rest = slash < rtpmap.size() ? rtpmap.substr(slash + 1) : std::string_view();
  const size_t second = rest.find('/');
  map.r_samplingRate = number(rest.substr(0, second), 8000);
  map.r_numChannels =
      second == std::string_view::npos ? 1 : number(trim(rest.substr(second + 1)), 1);
  parseRTPfmtp(fmtp, map);
  return true;
}

uint16_t rtpLength(uint32_t bytes) {
  // The field counts 32-bit words minus one: 25 to 28 bytes all give 6, which rtpLength2bytes
  // turns back into 28. Zero is handled apart because bytes - 1 would wrap.
  return bytes == 0 ? 0 : htons(static_cast<uint16_t>((bytes - 1) / 4));
}

uint32_t rtpLength2bytes(uint16_t fieldNO) { return uint32_t{ntohs(fieldNO)} * 4 + 4; }

}  // namespace taliq::media
