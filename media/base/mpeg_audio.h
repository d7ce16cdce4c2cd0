// unaMpegAudio_layer123: finds MPEG-1, MPEG-2 and MPEG-2.5 audio frames of layers I, II and
// III in a bit reader, passing over ID3v2 tags and garbage, and copies each frame into the
// caller's buffer.
//
// The first header accepted locks the version, layer and sampling rate for the parser's life:
// frames of another kind are passed over as garbage. No legal frame is longer than
// kMaxFrameSize bytes; a frame that does not fit the caller's buffer is passed over as garbage
// too (the buffer is never written past its capacity).
//
// Ownership: the reader belongs to the caller and must outlive the parser. Thread safety: one
// thread at a time.
#ifndef TALIQ_MEDIA_BASE_MPEG_AUDIO_H_
#define TALIQ_MEDIA_BASE_MPEG_AUDIO_H_

#include <cstdint>

#include "media/base/bit_reader.h"
#include "media/base/object.h"

namespace taliq::media {

// The raw fields of an MPEG audio frame header.
struct unaMpegHeader {
  uint8_t ID = 0;
  uint8_t layer = 0;
  uint8_t protection_bit = 0;
  uint8_t bitrate_index = 0;
  uint8_t sampling_frequency = 0;
  uint8_t padding_bit = 0;
  uint8_t private_bit = 0;
  uint8_t mode = 0;
  uint8_t mode_extension = 0;
  uint8_t copyright = 0;
  uint8_t originalCopy = 0;
  uint8_t emphasis = 0;
  uint16_t crc = 0;
};

// Frame length in bytes of a header of MPEG version `mpegID` (1, 2 or 3 for 2.5); 0 for free
// format or codes out of range.
int32_t mpegFrameLength(const unaMpegHeader& h, int32_t mpegID);

class unaMpegAudio_layer123 : public unaObject {
 public:
  static constexpr int32_t kMaxFrameSize = 2881;

  explicit unaMpegAudio_layer123(unaBitReader_abstract* reader);

  // Finds the next frame. Returns 0 when one was found: `h` holds its header, `foundAt` the
  // byte position of the header since the reader's restart, `outBuf` (of `outCapacity` bytes)
  // its bytes and `frameSize` their count. Returns -2 when the data ends right after a header
  // (`foundAt` set), -1 when no frame is found among the available bytes. `skipOnResynch`
  // receives the bytes passed over before the header. `panicOnSmallBuf` searches only while
  // 2000 bytes are available, so a frame of any size is surely whole; without it 40 bytes
  // suffice and a frame at the end of the data may be cut short (frameSize then counts the
  // bytes that were there).
  int32_t nextFrame(unaMpegHeader& h, int64_t& foundAt, int32_t& skipOnResynch, void* outBuf,
                    int32_t outCapacity, int32_t& frameSize, bool panicOnSmallBuf);

  unaBitReader_abstract* reader() const { return f_reader; }
  int32_t mpegSamplesPerFrame() const { return f_mpgSPF; }
  int32_t mpegSamplingRate() const { return f_mpgSR; }
  int32_t mpegLayer() const { return f_mpgLayer; }
  int32_t mpegChannels() const { return f_mpgChannels; }
  int32_t mpegID() const { return f_mpgID; }

 protected:
  // Passes over the frame's body after its header (and CRC); a descendant may read it instead.
  virtual void audio_data(const unaMpegHeader& h);
  virtual void ancillary_data(const unaMpegHeader& h);

 private:
  // Reads the 20 header bits after the 12-bit `sync` and gives the MPEG version (1, 2 or 3
  // for 2.5); false when the header is refused or does not match the locked stream.
  bool readHeader(unaMpegHeader& h, uint32_t sync, int32_t& version);
  // Reads an ID3v2 tag header after "ID3" and passes over an accepted tag; false when refused.
  bool skipId3();
  void recordParameters(const unaMpegHeader& h, int32_t version);

  unaBitReader_abstract* f_reader;
  int32_t f_cMpegID = -1;
  int32_t f_cSamplingRate = -1;
  int32_t f_cLayer = -1;
  int32_t f_mpgSPF = -1;
  int32_t f_mpgSR = -1;
  int32_t f_mpgLayer = -1;
  int32_t f_mpgChannels = -1;
  int32_t f_mpgID = -1;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_MPEG_AUDIO_H_
