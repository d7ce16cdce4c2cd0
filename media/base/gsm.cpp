/*
 * Runs the frame coder and the bit packing over one state, and tracks which half of a WAV49 pair
 * is due. Encoding turns samples into parameters and then packs them; decoding checks the size and
 * unpacks before it touches the filter memories. Those memories are separate per direction, but
 * frameIndex and frameChain are shared, so encoding and decoding WAV49 on one state must not
 * interleave within a pair.
 */
#include "media/base/gsm.h"

#include <new>

#include "media/base/gsm_state.h"

namespace taliq::media {

using gsm_internal::Frame;

gsm_state* gsm_create() { return new (std::nothrow) gsm_state(); }

void gsm_destroy(gsm_state* state) { delete state; }

int gsm_option(gsm_state* state, int option, const int* value) {
  if (state == nullptr) return -1;
  uint8_t* byte = nullptr;
  switch (option) {
    case GSM_OPT_WAV49:
      byte = &state->wav49;
      break;
    case GSM_OPT_FRAME_INDEX:
      byte = &state->frameIndex;
      break;
    case GSM_OPT_FRAME_CHAIN:
      byte = &state->frameChain;
      break;
    default:
      return -1;
  }
  const int previous = *byte;
  // Only the low byte is kept: 256 stores 0 and so turns WAV49 off.
  if (value != nullptr) *byte = static_cast<uint8_t>(*value);
  return previous;
}

void gsm_encode(gsm_state* state, const int16_t* samples, uint8_t* frame) {
  if (state == nullptr || samples == nullptr || frame == nullptr) return;
  Frame parameters;
  gsm_internal::EncodeFrame(state->encoder, samples, parameters);
  if (state->wav49 == 0) {
    gsm_internal::PackPlain(parameters, frame);
    return;
  }
  const bool first = state->frameIndex == 0;
  state->frameIndex = first ? 1 : 0;
  if (first) {
    gsm_internal::PackLsbFirst(parameters, frame, 0);
    state->frameChain = frame[32];
  } else {
    // This byte overlaps the first half's last one, so its low nibble is restored before packing
    // starts at bit 4.
    frame[0] = state->frameChain & 0x0F;
    gsm_internal::PackLsbFirst(parameters, frame, 4);
  }
}

int gsm_decode(gsm_state* state, const uint8_t* frame, int32_t size, int16_t* samples) {
  if (state == nullptr || frame == nullptr || samples == nullptr) return -1;
  Frame parameters;
  if (state->wav49 == 0) {
    if (size < kGsmFrameBytes || !gsm_internal::UnpackPlain(frame, parameters)) return -1;
  } else if (state->frameIndex == 0) {
    if (size < kGsmFrameBytes) return -1;
    gsm_internal::UnpackLsbFirst(frame, 0, parameters);
    state->frameChain = static_cast<uint8_t>(frame[32] >> 4);
    state->frameIndex = 1;
  } else {
    // A short second half leaves frameIndex at 1, so the same half can be passed again.
    if (size < kGsmWav49PairBytes - kGsmFrameBytes) return -1;
    uint8_t second[kGsmFrameBytes];
    // Rebuilds the shared byte: 0xA7 at the end of the first half left 0x0A in the chain and gives
    // 0xA0 here, read from bit 4.
    second[0] = static_cast<uint8_t>(state->frameChain << 4);
    for (int i = 0; i < kGsmFrameBytes - 1; ++i) second[i + 1] = frame[i];
    gsm_internal::UnpackLsbFirst(second, 4, parameters);
    state->frameIndex = 0;
  }
  gsm_internal::DecodeFrame(state->decoder, parameters, samples);
  return 0;
}

}  // namespace taliq::media
