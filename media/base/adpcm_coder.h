// unaADPCM_encoder and unaADPCM_decoder: IMA ADPCM coders that own their state and an output
// buffer.
//
// Each call codes one block and hands out the coder's buffer, which stays valid until the
// next call on the same object. The predictor and step index run on from call to call (see
// adpcm.h); a new coder starts at predictor 0, step index 0.
//
// Ownership: the coder owns its buffer. Thread safety: one thread at a time per object.
#ifndef TALIQ_MEDIA_BASE_ADPCM_CODER_H_
#define TALIQ_MEDIA_BASE_ADPCM_CODER_H_

#include <cstdint>
#include <vector>

#include "media/base/adpcm.h"
#include "media/base/object.h"

namespace taliq::media {

class unaADPCM_coder : public unaObject {
 public:
  const una_ADPCM_state& state() const { return f_state; }
  una_ADPCM_type variant() const { return f_state.r_variant; }

 protected:
  explicit unaADPCM_coder(una_ADPCM_type variant);

  una_ADPCM_state f_state;
};

class unaADPCM_encoder : public unaADPCM_coder {
 public:
  explicit unaADPCM_encoder(una_ADPCM_type variant) : unaADPCM_coder(variant) {}

  // Codes `num_samples` samples into one block; *out (when out is given) points at it.
  // Returns the block's bytes, 0 when nothing was coded.
  int32_t encode(const int16_t* data, int32_t num_samples, const uint8_t** out);

 private:
  // Sized for each call's block.
  std::vector<uint8_t> f_buf;
};

class unaADPCM_decoder : public unaADPCM_coder {
 public:
  explicit unaADPCM_decoder(una_ADPCM_type variant) : unaADPCM_coder(variant) {}

  // Decodes one block of `size` bytes; *out (when out is given) points at the samples.
  // Returns the decoded bytes (2 a sample), 0 when nothing was decoded.
  int32_t decode(const uint8_t* buf, int32_t size, const int16_t** out);

 private:
  // Sized for each call's block.
  std::vector<int16_t> f_buf;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_ADPCM_CODER_H_
