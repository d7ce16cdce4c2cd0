// unaG7221Encoder and unaG7221Decoder: the G.722.1 coder objects, present so that callers
// which look them up (the streaming glue, payload tables) get a clear answer, and without any
// coding behind them. G.722.1 coding is not available in this build: the coder's data tables
// are not part of it.
//
// They answer the way a coder over an absent optional library does: init refuses every
// geometry, chunkSize is 0, write codes nothing and returns 0, notify is never called, and
// lastError() says "G.722.1 coding is not available". No silence is ever passed off as audio.
//
// Ownership: plain objects without resources. Thread safety: any thread.
#ifndef TALIQ_MEDIA_BASE_G7221_H_
#define TALIQ_MEDIA_BASE_G7221_H_

#include <cstdint>
#include <string>

#include "media/base/object.h"

namespace taliq::media {

inline constexpr char kG7221NotAvailable[] = "G.722.1 coding is not available";

// False: this build carries no G.722.1 coding.
bool g7221Available();

class unaG7221Coder : public unaObject {
 public:
  // Refuses every sample rate and bit rate; returns false.
  virtual bool init(int32_t sampleRate, int32_t bitrate);
  // Bytes of one input unit: 0, so nothing is ever cut into frames.
  virtual int32_t chunkSize() { return 0; }
  // Codes nothing; returns 0 frames.
  int32_t write(const void* data, int32_t len);
  void open() {}
  void close() {}

  int32_t framesize() const { return 0; }
  int32_t number_of_16bit_words_per_frame() const { return 0; }
  int32_t number_of_bits_per_frame() const { return 0; }
  // Why nothing is coded.
  std::string lastError() const { return kG7221NotAvailable; }

 protected:
  // `sampleRate` and `bitrate` are kept only for the caller's records.
  unaG7221Coder(int32_t sampleRate, int32_t bitrate);
  // Never called: there is no output.
  virtual void notify(const void* data, int32_t len);
};

class unaG7221Encoder : public unaG7221Coder {
 public:
  unaG7221Encoder(int32_t sampleRate, int32_t bitrate) : unaG7221Coder(sampleRate, bitrate) {}
};

class unaG7221Decoder : public unaG7221Coder {
 public:
  unaG7221Decoder(int32_t sampleRate, int32_t bitrate) : unaG7221Coder(sampleRate, bitrate) {}
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_G7221_H_
