/*
 * Passes what the codec libraries produce straight to the master on the calling thread, without
 * buffering: decoders deliver samples or announce a format, encoders hand over coded blocks.
 * Output that appears while no master is set is dropped.
 */
#include "media/streaming/ip_stream_codec_glue.h"

namespace taliq::media {
namespace {

constexpr int32_t kEncMPA = 17;
constexpr int32_t kPcmBits = 16;

}  // namespace

std::string celtLengthPrefix(uint32_t len) {
  // The remainder is 0 to 254, so the last byte can never be mistaken for a continuation: 510
  // becomes 255 255 0, and 0 becomes a single 0.
  std::string prefix(len / 255, '\xFF');
  prefix += static_cast<char>(len % 255);
  return prefix;
}

void mpegDecoder::formatChange(int32_t rate, int32_t channels, int32_t /*encoding*/) {
  if (f_master != nullptr) f_master->setNewFormat(rate, channels, kPcmBits, kEncMPA, bitrate());
}

void speexDecoder::decoder_write_int(const void* data, int32_t len) {
  // Testing the sign first matters, since the cast would turn -1 into 4294967295.
  if (f_master != nullptr && len > 0) f_master->deliver(data, static_cast<uint32_t>(len));
}

void celtDecoder::doDataAvail(const void* data, int32_t len) {
  unaLibCELTdecoder::doDataAvail(data, len);
  if (f_master != nullptr && len > 0) f_master->deliver(data, static_cast<uint32_t>(len));
}

void mpegEncoder::onEncodedData(int32_t sampleDelta, const void* data, uint32_t len) {
  if (f_master != nullptr)
    f_master->onDataEncoded(sampleDelta, data, kDefaultPayloadType, false, len);
}

void speexEncoder::encoder_write(int32_t samples, const void* data, int32_t len) {
  if (f_master != nullptr && len > 0)
    f_master->onDataEncoded(samples, data, kDefaultPayloadType, false, static_cast<uint32_t>(len));
}

void celtEncoder::doDataAvail(const void* data, int32_t len) {
  unaLibCELTencoder::doDataAvail(data, len);
  if (f_master != nullptr && len > 0)
    f_master->onDataEncoded(frameSize(), data, kDefaultPayloadType, false,
                            static_cast<uint32_t>(len));
}

}  // namespace taliq::media
