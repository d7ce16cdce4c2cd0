/*
 * Maps five fixed format names to input objects and drives the chosen one through header, packets
 * and close. Open closes the previous input first, so a reader can be reused, and Read depends on
 * the context that Open made.
 */
#include "media/engine/own_input.h"

#include "media/engine/air_input.h"
#include "media/engine/avlib.h"
#include "media/engine/bitmap_capture.h"
#include "media/engine/device_inputs.h"
#include "media/engine/screen_capture.h"

namespace taliq::media::engine {

std::unique_ptr<OwnInput> MakeOwnInput(std::string_view format) {
  if (format == "air") return std::make_unique<AirInput>();
  if (format == "bmpcap") return std::make_unique<BitmapCaptureInput>();
  if (format == "gdi") return std::make_unique<ScreenCaptureInput>();
  if (format == "qtcap") return std::make_unique<CameraInput>();
  if (format == "qtaudiocap") return std::make_unique<MicrophoneInput>();
  return nullptr;
}

OwnInputReader::~OwnInputReader() { Close(); }

void OwnInputReader::Close() {
  if (context_ != nullptr) {
    // ReadClose runs while the context still exists, because it is handed that context.
    if (input_) input_->ReadClose(context_);
    av.avformat_free_context(context_);
    context_ = nullptr;
  }
  input_.reset();
}

int OwnInputReader::Open(std::string_view format, std::string_view name) {
  Close();
  input_ = MakeOwnInput(format);
  if (!input_) return AVERROR_PROTOCOL_NOT_FOUND;
  context_ = av.avformat_alloc_context();
  if (context_ == nullptr) return AVERROR(ENOMEM);
  const int result = input_->ReadHeader(context_, name);
  // Closing here also calls ReadClose, so an input must cope with it after a ReadHeader that
  // failed halfway.
  if (result < 0) Close();
  return result;
}

int OwnInputReader::Read(AVPacket* packet) {
  if (context_ == nullptr) return AVERROR(EINVAL);
  av.av_packet_unref(packet);
  return input_->ReadPacket(context_, packet);
}

}  // namespace taliq::media::engine
