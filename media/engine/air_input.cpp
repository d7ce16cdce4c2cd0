/*
 * Feeds Apple Lossless frames from a receiver's packet queue to FFmpeg as an audio input.
 * ReadHeader finds the source by its handle, checks the format line and fills the codec
 * parameters, and it must succeed before ReadPacket has a queue to read from.
 */
#include "media/engine/air_input.h"

#include <charconv>
#include <cstring>

#include "media/engine/avlib.h"
#include "media/engine/handle_registry.h"

namespace taliq::media::engine {
namespace {

constexpr uint32_t kAlacPayloadType = 96;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void PutBig32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

}  // namespace

std::optional<AirFormat> ParseAirFormatLine(std::string_view line) {
  AirFormat format{};
  const char* at = line.data();
  const char* const end = line.data() + line.size();
  for (uint32_t& value : format) {
    while (at != end && IsBlank(*at)) ++at;
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    auto [next, error] = std::from_chars(at, end, value, 10);
    // Refuses numbers above 4294967295 and digits that run into other text, such as "16x".
    if (error != std::errc() || (next != end && !IsBlank(*next))) return std::nullopt;
    at = next;
  }
  while (at != end && IsBlank(*at)) ++at;
  // Anything after the twelfth number, even another number, refuses the whole line.
  if (at != end) return std::nullopt;
  return format;
}

// Bytes 0-11 are the size, the tag and four zero bytes; the decoder's settings follow, numbers of
// several bytes with the high byte first. A frame length of 352 is stored as 00 00 01 60.
std::array<uint8_t, 36> AlacMagicCookie(const AirFormat& f) {
  std::array<uint8_t, 36> cookie{};
  PutBig32(&cookie[0], 36);
  std::memcpy(&cookie[4], "alac", 4);
  PutBig32(&cookie[12], f[1]);  // frame length
  cookie[16] = 0;               // compatible version
  cookie[17] = static_cast<uint8_t>(f[3]);
  cookie[18] = static_cast<uint8_t>(f[4]);
  cookie[19] = static_cast<uint8_t>(f[5]);
  cookie[20] = static_cast<uint8_t>(f[6]);
  cookie[21] = static_cast<uint8_t>(f[7]);
  // bytes 22-23: maximum run, written as 0
  PutBig32(&cookie[24], f[9]);
  PutBig32(&cookie[28], f[10]);
  PutBig32(&cookie[32], f[11]);
  return cookie;
}

int AirInput::ReadHeader(AVFormatContext* context, std::string_view name) {
  AVStream* stream = av.avformat_new_stream(context, nullptr);
  if (stream == nullptr) return AVERROR(ENOMEM);
  // Microseconds, the unit of the av_gettime stamps that ReadPacket puts on packets.
  stream->time_base = AVRational{1, 1000000};
  stream->pts_wrap_bits = 64;
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;

  const std::optional<int32_t> handle = ParseHandle(name);
  if (!handle) return -1;
  const AirSource* source = HandleRegistry::Find<AirSource>(HandleKind::kAirSource, *handle);
  if (source == nullptr || source->queue == nullptr) return -1;
  const std::optional<AirFormat> format = ParseAirFormatLine(source->format_line);
  if (!format || (*format)[0] != kAlacPayloadType) return -1;

  AVSampleFormat sample_format;
  switch ((*format)[3]) {
    case 8: sample_format = AV_SAMPLE_FMT_U8; break;
    case 16: sample_format = AV_SAMPLE_FMT_S16; break;
    // FFmpeg has no packed 24-bit sample format, so 24-bit sound uses the 32-bit one;
    // bits_per_raw_sample below keeps the true depth.
    case 24:
    case 32: sample_format = AV_SAMPLE_FMT_S32; break;
    default: return -1;
  }
  // Stored only once every check on the source has passed, so a refused source never reaches
  // ReadPacket.
  format_ = *format;
  queue_ = source->queue;

  par->codec_id = AV_CODEC_ID_ALAC;
  par->sample_rate = static_cast<int>(format_[11]);
  av.av_channel_layout_uninit(&par->ch_layout);
  // The mask cuts the channel count to the one byte the cookie holds, so both agree.
  av.av_channel_layout_default(&par->ch_layout, static_cast<int>(format_[7] & 0xFF));
  par->format = sample_format;
  par->frame_size = static_cast<int>(format_[1]);
  par->bits_per_raw_sample = static_cast<int>(format_[3]);

  const std::array<uint8_t, 36> cookie = AlacMagicCookie(format_);
  // FFmpeg requires zeroed padding after extradata, which extradata_size leaves out.
  par->extradata = static_cast<uint8_t*>(av.av_mallocz(cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return AVERROR(ENOMEM);
  std::memcpy(par->extradata, cookie.data(), cookie.size());
  par->extradata_size = static_cast<int>(cookie.size());
  return 0;
}

int AirInput::ReadPacket(AVFormatContext*, AVPacket* packet) {
  for (;;) {
    if (queue_ == nullptr || queue_->Get(packet, true) < 0) return -1;
    // The receiver's own markers carry no audio.
    if (!queue_->IsFlush(packet) && !queue_->IsEof(packet)) break;
    // Drops the marker's contents so the same packet can be filled again.
    av.av_packet_unref(packet);
  }
  // The stamp is the time the frame was taken from the queue and replaces any pts the receiver
  // set.
  packet->pts = av.av_gettime();
  packet->stream_index = 0;
  return packet->size;
}

}  // namespace taliq::media::engine
