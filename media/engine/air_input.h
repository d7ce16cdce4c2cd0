// The "air" input: Apple Lossless frames that a receiver puts into a packet
// queue, with the stream's format line of twelve numbers, read as an audio
// input whose codec parameters carry the ALAC magic cookie.
//
// The input's name is the decimal handle (handle_registry.h, kind
// kAirSource) of an AirSource.
//
// Ownership: the source and its queue belong to the receiver and must outlive
// the open input. Threads: the reading thread blocks in the queue's Get until
// the receiver puts a frame or aborts the queue.
#ifndef TALIQ_MEDIA_ENGINE_AIR_INPUT_H_
#define TALIQ_MEDIA_ENGINE_AIR_INPUT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/engine/own_input.h"
#include "media/engine/packet_queue.h"

namespace taliq::media::engine {

struct AirSource {
  std::string format_line;  // twelve numbers, blank-separated
  TAVPacketQueue* queue = nullptr;
};

// The format line's numbers in order: payload type, frame length, compatible
// version, bit depth, rice history multiplier, rice initial history, rice
// parameter limit, channel count, maximum run, maximum frame bytes, average
// bit rate, sample rate.
using AirFormat = std::array<uint32_t, 12>;

// Exactly twelve unsigned 32-bit decimal numbers separated by blanks
// (spaces, tabs, line ends); nothing otherwise.
std::optional<AirFormat> ParseAirFormatLine(std::string_view line);

// The 36-byte magic cookie the ALAC decoder takes as extra data.
std::array<uint8_t, 36> AlacMagicCookie(const AirFormat& format);

class AirInput : public OwnInput {
 public:
  int ReadHeader(AVFormatContext* context, std::string_view name) override;
  int ReadPacket(AVFormatContext* context, AVPacket* packet) override;
  void ReadClose(AVFormatContext*) override {}

 private:
  AirFormat format_{};
  TAVPacketQueue* queue_ = nullptr;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_MEDIA_ENGINE_AIR_INPUT_H_
