/*
 * Presents a camera or a microphone, read through DeviceCapture, as an FFmpeg input that hands out
 * raw ARGB pictures or PCM. Each ReadHeader checks the name, declares the stream, opens the
 * device, starts the capture thread and reports success only once a first packet has arrived;
 * ReadPacket then takes the newest one and stamps it. Decoding, scaling and interleaving run on
 * the capture thread, not in ReadPacket. What the conversion uses must therefore be ready before
 * Start and stay alive until the DeviceCapture is destroyed.
 */
#include "media/engine/device_inputs.h"

#include <cstring>
#include <string>
#include <vector>

#include "media/engine/avlib.h"
#include "media/engine/bitmap_capture.h"
#include "media/engine/handle_registry.h"
#include "media/engine/pcm_format.h"

namespace taliq::media::engine {

std::optional<CameraParameters> ParseParameters(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(", ", at);
    // Commas and spaces both separate, and the empty part between two neighbouring separators is
    // dropped, so "1, 640, 480" still gives three parts.
    const std::string_view part = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  CameraParameters p;
  // The defaults count as a good answer here: "1,640" opens camera 0 at 320 × 240, not camera 1.
  if (parts.size() != 3) return p;
  int* fields[3] = {&p.index, &p.width, &p.height};
  for (size_t i = 0; i < 3; ++i) {
    const std::optional<int32_t> value = ParseHandle(parts[i]);
    if (!value) return std::nullopt;
    *fields[i] = *value;
  }
  return p;
}

int CameraInput::ReadHeader(AVFormatContext* context, std::string_view name) {
  settings_ = GetCaptureSettings();
  const std::optional<CameraParameters> parameters = ParseParameters(name);
  // ParseHandle accepts negative numbers, so the signs are checked here. Convert computes the
  // packet size w * h * 4 as an int, hence the upper bound: 640 × 480 needs 1,228,800 bytes and
  // passes, 30000 × 20000 would need 2,400,000,000 and is refused.
  if (!parameters || parameters->index < 0 || parameters->width <= 0 || parameters->height <= 0 ||
      int64_t{parameters->width} * parameters->height * 4 > INT32_MAX) {
    return -1;
  }
  parameters_ = *parameters;
  std::string device = settings_.camera_device;
  // Index 0 keeps the configured device. A higher index can be turned into a device name for v4l2
  // only, where 2 becomes /dev/video2.
  if (parameters_.index > 0) {
    if (settings_.camera_format != "v4l2") return -1;
    device = "/dev/video" + std::to_string(parameters_.index);
  }
  AVStream* stream = av.avformat_new_stream(context, nullptr);
  if (stream == nullptr) return AVERROR(ENOMEM);
  SetRawVideoStream(stream, AV_PIX_FMT_ARGB, parameters_.width, parameters_.height,
                    AVRational{25, 1});

  device_ = std::make_unique<DeviceCapture>();
  AVDictionary* options = nullptr;
  if (settings_.camera_format == "v4l2") {
    const std::string size = std::to_string(parameters_.width) + "x" + std::to_string(parameters_.height);
    av.av_dict_set(&options, "video_size", size.c_str(), 0);
  }
  const int opened = device_->Open(settings_.camera_format, device, &options, true);
  // Freed before the result is looked at, so that the failure path does not leak what Open left in
  // the dictionary.
  av.av_dict_free(&options);
  if (opened < 0) {
    ReadClose(context);
    return -1;
  }
  const AVCodecParameters* par = device_->context()->streams[0]->codecpar;
  const AVCodec* codec = av.avcodec_find_decoder(par->codec_id);
  decoder_ = codec != nullptr ? av.avcodec_alloc_context3(codec) : nullptr;
  frame_ = av.av_frame_alloc();
  // The order matters: the null checks come first, so the later calls never get a missing decoder.
  // ReadClose copes with whichever of these were created.
  if (decoder_ == nullptr || frame_ == nullptr ||
      av.avcodec_parameters_to_context(decoder_, par) < 0 ||
      av.avcodec_open2(decoder_, codec, nullptr) < 0) {
    ReadClose(context);
    return -1;
  }
  // Started last because Convert uses decoder_, frame_ and parameters_ on the capture thread. The
  // lambda holds `this`, so the input must not go before device_ is reset.
  device_->Start([this](AVPacket* in, AVPacket* out) { return Convert(in, out); });
  if (!device_->WaitFirst(settings_.open_wait)) {
    ReadClose(context);
    return -1;
  }
  return 0;
}

// Decodes one device packet and scales the result into `out`. A packet may give no frame, which
// drops it, or several, of which the last one written stays.
bool CameraInput::Convert(AVPacket* in, AVPacket* out) {
  if (av.avcodec_send_packet(decoder_, in) < 0) return false;
  bool converted = false;
  while (av.avcodec_receive_frame(decoder_, frame_) == 0) {
    const int w = parameters_.width, h = parameters_.height;
    // Returns the same scaler while the frame's size and format stay the same, and frees and
    // rebuilds it when they change, so the result must replace the old pointer.
    scaler_ = av.sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                      static_cast<AVPixelFormat>(frame_->format), w, h,
                                      AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // A second frame from the same packet overwrites the buffer already in `out`; allocating again
    // would lose the first one.
    if (scaler_ != nullptr && (out->data != nullptr || av.av_new_packet(out, w * h * 4) == 0)) {
      uint8_t* target[4] = {out->data};
      // ARGB is a single plane with rows packed tightly: at width 320 a row takes 1280 bytes.
      // sws_scale returns the rows written, so only a full picture counts as converted.
      const int lines[4] = {w * 4};
      converted = av.sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, target,
                               lines) == h;
    }
    av.av_frame_unref(frame_);
  }
  return converted;
}

int CameraInput::ReadPacket(AVFormatContext*, AVPacket* packet) {
  // A device that stays silent for read_wait and an input that is not open both come out as EIO.
  if (!device_ || !device_->Take(packet, settings_.read_wait)) return AVERROR(EIO);
  packet->pts = av.av_gettime();
  packet->stream_index = 0;
  return packet->size;
}

void CameraInput::ReadClose(AVFormatContext*) {
  device_.reset();  // joins the capture thread before its state goes
  av.avcodec_free_context(&decoder_);
  av.av_frame_free(&frame_);
  // sws_freeContext takes the pointer by value, so it is cleared by hand; the two calls above
  // clear theirs.
  av.sws_freeContext(scaler_);
  scaler_ = nullptr;
}

int MicrophoneInput::ReadHeader(AVFormatContext* context, std::string_view name) {
  settings_ = GetCaptureSettings();
  const std::optional<int32_t> index = ParseHandle(name);
  if (!index || *index != 0) return -1;
  AVStream* stream = av.avformat_new_stream(context, nullptr);
  if (stream == nullptr) return AVERROR(ENOMEM);
  // Microseconds, the unit of av_gettime, which ReadPacket uses for the timestamps.
  stream->time_base = AVRational{1, 1000000};
  stream->pts_wrap_bits = 64;
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;

  device_ = std::make_unique<DeviceCapture>();
  // A sound source delivers continuously (silence included), so its reads
  // block; PulseAudio's non-blocking reads race inside its client library.
  if (device_->Open(settings_.microphone_format, settings_.microphone_source, nullptr, false) < 0) {
    // The fallback source gets a fresh DeviceCapture, so nothing of the failed open carries over.
    device_ = std::make_unique<DeviceCapture>();
    if (settings_.microphone_fallback_format.empty() ||
        device_->Open(settings_.microphone_fallback_format, settings_.microphone_fallback_source,
                      nullptr, false) < 0) {
      device_.reset();
      return -1;
    }
  }
  const AVCodecParameters* par = device_->context()->streams[0]->codecpar;
  const std::optional<PcmDescription> description = DescribePcmCodec(par->codec_id);
  const PcmFormat format = description ? PcmFormatFor(*description) : PcmFormat{};
  const int channels = par->ch_layout.nb_channels;
  if (format.codec_id == AV_CODEC_ID_NONE || channels <= 0) {
    device_.reset();
    return -1;
  }
  stream->codecpar->codec_id = format.codec_id;
  stream->codecpar->format = format.sample_format;
  stream->codecpar->sample_rate = par->sample_rate;
  av.av_channel_layout_default(&stream->codecpar->ch_layout, channels);
  stream->codecpar->bits_per_coded_sample = static_cast<int>(description->bits_per_channel);

  const bool planar = (description->flags & kPcmNonInterleaved) != 0;
  const size_t sample_bytes = description->bits_per_channel / 8;
  // Captures plain values, not `this`, so the capture thread touches no member of the input.
  device_->Start([planar, channels, sample_bytes](AVPacket* in, AVPacket* out) {
    // The packet gets bytes of its own: a buffer shared with the device's
    // packet would be released on the capture thread while the reader uses it.
    if (!planar) {
      if (av.av_new_packet(out, in->size) < 0) return false;
      std::memcpy(out->data, in->data, static_cast<size_t>(in->size));
      return true;
    }
    // Planar data holds one channel after another: 3840 bytes in 2 channels are planes at offsets
    // 0 and 1920. The views point into `in` and are used only within this call.
    const size_t plane = static_cast<size_t>(in->size) / static_cast<size_t>(channels);
    std::vector<std::string_view> planes;
    for (int c = 0; c < channels; ++c) {
      planes.emplace_back(reinterpret_cast<const char*>(in->data) + c * plane, plane);
    }
    const std::string mixed = InterleaveChannels(planes, sample_bytes);
    if (av.av_new_packet(out, static_cast<int>(mixed.size())) < 0) return false;
    std::memcpy(out->data, mixed.data(), mixed.size());
    return true;
  });
  if (!device_->WaitFirst(settings_.open_wait)) {
    device_.reset();
    return -1;
  }
  return 0;
}

int MicrophoneInput::ReadPacket(AVFormatContext*, AVPacket* packet) {
  if (!device_ || !device_->Take(packet, settings_.read_wait)) return AVERROR(EIO);
  packet->pts = av.av_gettime();
  packet->stream_index = 0;
  return packet->size;
}

}  // namespace taliq::media::engine
