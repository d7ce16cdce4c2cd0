/*
 * Thin wrappers that size the object's buffer for one block, run the adpcm.h routines on it and
 * lend the buffer to the caller.
 */
#include "media/base/adpcm_coder.h"

namespace taliq::media {

unaADPCM_coder::unaADPCM_coder(una_ADPCM_type variant) { adpcm_init(&f_state, variant); }

int32_t unaADPCM_encoder::encode(const int16_t* data, int32_t num_samples, const uint8_t** out) {
  const int32_t room = adpcm_allocbuf_encode(&f_state, f_buf, num_samples);
  const int32_t coded = adpcm_encode(&f_state, f_buf.data(), room, data, num_samples);
  if (out != nullptr) *out = f_buf.data();
  return coded;
}

int32_t unaADPCM_decoder::decode(const uint8_t* buf, int32_t size, const int16_t** out) {
  const int32_t room = adpcm_allocbuf_decode(&f_state, f_buf, size);
  // Returning here leaves *out unwritten, so a caller must test the result before using the
  // pointer.
  if (room <= 0) return 0;
  const int32_t decoded =
      adpcm_decode(&f_state, f_buf.data(), static_cast<int32_t>(f_buf.size()), buf, size);
  if (out != nullptr) *out = f_buf.data();
  return decoded * 2;
}

}  // namespace taliq::media
