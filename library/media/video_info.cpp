/*
 * Pulls picture size, duration and codec out of file headers. The QuickTime reader searches for
 * box names, the Flash reader walks tags, and the other three take fixed offsets from the bytes
 * ReadHead returns. In the Flash reader ParseVideo and ParseMeta fill the same record, and an
 * empty codec or a zero duration tells the loop what is still wanted. Each reader resets the
 * record first, so an early return leaves zeros or the fields already found.
 */
#include "library/media/video_info.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <string_view>

#include "library/media/bit_reader.h"
#include "library/media/media_file.h"
#include "library/media/media_text.h"

namespace taliq {
namespace {

using media::Be16;
using media::Be24;
using media::Be32;
using media::ByteAt;

constexpr size_t kMovWindow = 1024;
constexpr size_t kFlvBody = 1024;
// A metadata duration above this many seconds in a file smaller than kFlvDistrustSize bytes
// is not believed.
constexpr int32_t kFlvLongDuration = 650;
constexpr int64_t kFlvDistrustSize = 25277476;

// Returns fewer than count bytes for a short file and none for one that cannot be opened, so
// callers check the size before using offsets.
std::string ReadHead(const std::string& path, size_t count, int64_t* size = nullptr) {
  MediaFile file(path);
  if (!file.IsOpen()) return {};
  if (size) *size = file.Size();
  std::string data(count, '\0');
  data.resize(file.Read(data.data(), count));
  return data;
}

// The magnitude of a big-endian IEEE 754 double, truncated into 32 bits.
uint32_t MetaNumber(std::string_view bytes) {
  const double v = std::bit_cast<double>(media::Be64(bytes, 0));
  if (!std::isfinite(v)) return 0;
  return media::TruncToUint32(std::fabs(v));
}

void ParseVideo(std::string_view body, record_audioinfo& info) {
  const uint8_t first = ByteAt(body, 0);
  // Only key frames, type 1 in the high four bits, are decoded; after another frame the codec
  // stays empty, so the caller tries the next video tag.
  if ((first >> 4) != 1) return;
  media::BitReader bits;
  bits.load(body.substr(std::min<size_t>(1, body.size()), 15));
  switch (first & 0x0F) {
    case 2: {
      info.codec = "H.263";
      // The codec is already set here, so a wrong start code ends the search with the size left as
      // it was.
      if (bits.getint(17) != 1) return;
      bits.seek(13);
      // Codes 0 and 1 carry the size in the stream, as 8-bit or 16-bit numbers; codes 2 to 6 stand
      // for fixed sizes.
      switch (bits.getint(3)) {
        case 0:
          info.bitrate = bits.getint(8);
          info.frequency = bits.getint(8);
          break;
        case 1:
          info.bitrate = bits.getint(16);
          info.frequency = bits.getint(16);
          break;
        case 2: info.bitrate = 352; info.frequency = 288; break;
        case 3: info.bitrate = 176; info.frequency = 144; break;
        case 4: info.bitrate = 128; info.frequency = 96; break;
        case 5: info.bitrate = 320; info.frequency = 240; break;
        case 6: info.bitrate = 160; info.frequency = 120; break;
        default: break;
      }
      break;
    }
    case 3:
    case 6:
      info.codec = (first & 0x0F) == 3 ? "Video" : "Video2";
      bits.seek(4);
      info.bitrate = bits.getint(12);
      bits.seek(4);
      info.frequency = bits.getint(12);
      break;
    case 4:
    case 5: {
      const bool alpha = (first & 0x0F) == 5;
      info.codec = alpha ? "On2 VP6a" : "On2 VP6";
      const int32_t h_adjust = static_cast<int32_t>(bits.getint(4));
      const int32_t v_adjust = static_cast<int32_t>(bits.getint(4));
      if (bits.getint(1) != 0) break;
      bits.seek(alpha ? 39 : 15);
      // Sizes count blocks of 16 pixels less the adjustment: 68 blocks and an adjustment of 8 give
      // 68 * 16 - 8 = 1080.
      const int32_t height = 16 * static_cast<int32_t>(bits.getint(8)) - v_adjust;
      const int32_t width = 16 * static_cast<int32_t>(bits.getint(8)) - h_adjust;
      // A zero block count with an adjustment is negative and would turn into a huge unsigned
      // number.
      info.frequency = static_cast<uint32_t>(std::max(height, 0));
      info.bitrate = static_cast<uint32_t>(std::max(width, 0));
      break;
    }
    default:
      break;
  }
}

void ParseMeta(std::string_view body, int64_t file_size, record_audioinfo& info) {
  if (ByteAt(body, 0) != 2) return;
  const uint16_t length = Be16(body, 1);
  if (body.substr(std::min<size_t>(3, body.size()), length) != "onMetaData") return;
  const std::string_view rest = body.substr(std::min<size_t>(3 + length, body.size()));
  // Looks for the key with its two-byte length in front and the number marker 0 behind. The length
  // keeps "duration" from matching the tail of "totalduration", and a key that is absent leaves
  // out unchanged.
  auto find = [&](std::string_view name, uint32_t& out) {
    std::string pattern;
    pattern += static_cast<char>(name.size() >> 8);
    pattern += static_cast<char>(name.size() & 0xFF);
    pattern += name;
    pattern += '\0';
    const size_t at = rest.find(pattern);
    if (at == std::string_view::npos || at + pattern.size() + 8 > rest.size()) return;
    out = MetaNumber(rest.substr(at + pattern.size(), 8));
  };
  uint32_t duration = static_cast<uint32_t>(info.duration);
  find("duration", duration);
  info.duration = static_cast<int32_t>(std::min<uint32_t>(duration, INT32_MAX));
  find("width", info.bitrate);
  find("height", info.frequency);
  if (info.duration > kFlvLongDuration && file_size < kFlvDistrustSize) info.duration = 0;
}

}  // namespace

void ricava_dati_mov(const std::string& path, record_audioinfo& info) {
  info = record_audioinfo();
  MediaFile file(path);
  if (!file.IsOpen()) return;
  // Three extra bytes let a four-letter name that starts at the last offset, 1023, still match.
  const std::string head = file.ReadPadded(kMovWindow + 3);
  const std::string_view h(head);
  const size_t mvhd = h.substr(0, kMovWindow + 3).find("mvhd");
  if (mvhd == std::string_view::npos || mvhd >= kMovWindow) return;
  // Version 1 headers hold 64-bit times, so the time scale sits 8 bytes later.
  file.Seek(static_cast<int64_t>(mvhd));
  const std::string box = file.ReadPadded(36);
  uint64_t scale = 0;
  uint64_t duration = 0;
  if (ByteAt(box, 4) == 1) {
    scale = Be32(box, 24);
    duration = media::Be64(box, 28);
  } else {
    scale = Be32(box, 16);
    duration = Be32(box, 20);
  }
  if (scale == 0) return;
  info.duration = static_cast<int32_t>(std::min<uint64_t>(duration / scale, INT32_MAX));
  const size_t tkhd = h.find("tkhd", 88);
  if (tkhd == std::string_view::npos || tkhd >= kMovWindow) return;
  file.Seek(static_cast<int64_t>(tkhd));
  char track[88];
  if (!file.ReadExact(track, sizeof track)) return;
  // Counted from the type name of a version 0 box, width and height are 16.16 fixed-point numbers
  // at 80 and 84. Reading four bytes from two bytes earlier yields the whole part, provided the
  // two bytes before it are zero: 00 00 02 80 is 640.
  info.bitrate = Be32(std::string_view(track, 88), 78);
  info.frequency = Be32(std::string_view(track, 88), 82);
}

void get_flv_infos(const std::string& path, record_audioinfo& info) {
  info = record_audioinfo();
  MediaFile file(path);
  if (!file.IsOpen()) return;
  char hb[9];
  if (!file.ReadExact(hb, 9)) return;
  const std::string_view h(hb, 9);
  if (h.substr(0, 4) != std::string_view("FLV\x01", 4) || h.substr(5, 4) != std::string_view("\0\0\0\x09", 4) ||
      (ByteAt(h, 4) & 0x05) == 0) {
    return;
  }
  uint32_t last_video = 0;
  while (file.Position() < file.Size()) {
    // Fifteen bytes are the 4-byte size of the previous tag plus the 11-byte header of this one.
    char tb[15];
    if (!file.ReadExact(tb, 15)) break;
    const std::string_view tag(tb, 15);
    const uint8_t type = ByteAt(tag, 4);
    const uint32_t size = Be24(tag, 5);
    // Byte 11 holds the top eight bits of the millisecond stamp.
    const uint32_t stamp = Be24(tag, 8) | uint32_t{ByteAt(tag, 11)} << 24;
    const size_t take = std::min<size_t>(size, kFlvBody);
    std::string body(take, '\0');
    if (!file.ReadExact(body.data(), take)) break;
    if (size > take) file.Seek(file.Position() + (size - take));
    if (type == 9) {
      if (info.codec.empty()) {
        ParseVideo(body, info);
      } else if (info.duration > 0) {
        break;
      }
      last_video = stamp;
    } else if (type == 18) {
      ParseMeta(body, file.Size(), info);
    }
    if (info.duration >= 1 && !info.codec.empty()) break;
  }
  // Used only when no duration was found, for stamps between 1 second and 20 minutes: 95,400 ms
  // gives 95.
  if (info.duration == 0 && last_video > 1000 && last_video < 1200000) {
    info.duration = static_cast<int32_t>(last_video / 1000);
  }
}

void ricava_dati_avi(const std::string& path, record_audioinfo& info) {
  info = record_audioinfo();
  const std::string h = ReadHead(path, 116);
  if (h.size() < 116) return;
  const uint32_t per_frame = media::Le32(h, 32);
  // Whole frames per second: 40,000 microseconds give 25, and 33,367 give 29. A value above
  // 1,000,000 gives 0 and ends the read.
  const uint32_t fps = per_frame == 0 || (per_frame & 0x80000000u) ? 0 : 1000000 / per_frame;
  if (fps == 0) return;
  const uint64_t seconds = uint64_t{media::Le32(h, 48)} * 1000 / fps / 1000;
  info.duration = static_cast<int32_t>(std::min<uint64_t>(seconds, INT32_MAX));
  info.bitrate = media::Le32(h, 64);
  info.frequency = media::Le32(h, 68);
  info.codec = h.substr(112, 4);
}

void ricava_dati_psp(const std::string& path, record_audioinfo& info) {
  info = record_audioinfo();
  const std::string h = ReadHead(path, 71);
  if (h.size() < 71) return;
  info.bitrate = media::Le32(h, 50);
  info.frequency = media::Le32(h, 54);
  info.duration = media::Le16(h, 69);
}

void ricava_dati_psd(const std::string& path, record_audioinfo& info) {
  info = record_audioinfo();
  const std::string h = ReadHead(path, 26);
  if (h.size() < 26) return;
  // Height comes before width in this header.
  info.frequency = Be32(h, 14);
  info.bitrate = Be32(h, 18);
  info.duration = Be16(h, 22);
}

}  // namespace taliq
