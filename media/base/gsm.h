// The GSM 06.10 full-rate speech coder (8000 Hz, 160 samples per 20 ms frame): plain routines
// over a coder state.
//
// Two frame layouts:
//  - plain: 33 bytes, the signature 0xD in the top nibble of the first byte, then the 76
//    parameters most significant bit first (the GSM payload of RTP);
//  - WAV49 (the GSM 6.10 WAVE format): two frames in a 65-byte block, least significant bit
//    first and without signature. The first frame fills bytes 0..31 and the low nibble of
//    byte 32; the second starts in the high nibble of byte 32.
// PCM is signed 16-bit in host byte order, 160 samples a frame.
//
// Ownership: gsm_create's state belongs to the caller, who frees it with gsm_destroy (or
// holds it in a GsmStatePtr). Thread safety: one thread at a time per state.
#ifndef TALIQ_MEDIA_BASE_GSM_H_
#define TALIQ_MEDIA_BASE_GSM_H_

#include <cstdint>
#include <memory>

namespace taliq::media {

struct gsm_state;

// gsm_option numbers.
inline constexpr int GSM_OPT_WAV49 = 4;
// Which half of a WAV49 pair comes next: 0 the first, 1 the second.
inline constexpr int GSM_OPT_FRAME_INDEX = 5;
// The byte whose low nibble carries the end of a pair's first frame into its second.
inline constexpr int GSM_OPT_FRAME_CHAIN = 6;

inline constexpr int32_t kGsmFrameSamples = 160;
inline constexpr int32_t kGsmFrameBytes = 33;
inline constexpr int32_t kGsmWav49PairBytes = 65;

// A new state: every filter memory zero, the remembered long-term lag 40, WAV49 off. Null
// when memory runs out.
gsm_state* gsm_create();
// Frees a state from gsm_create; nothing for null.
void gsm_destroy(gsm_state* state);

struct GsmStateDeleter {
  void operator()(gsm_state* state) const { gsm_destroy(state); }
};
using GsmStatePtr = std::unique_ptr<gsm_state, GsmStateDeleter>;

// Options 4, 5 and 6: returns the option byte as it was and, when `value` is given, stores
// *value (as a byte). Any other option, or a null state: -1.
int gsm_option(gsm_state* state, int option, const int* value);

// Codes 160 samples into `frame`; nothing when a pointer is null.
//  - Plain: writes 33 bytes.
//  - WAV49: alternates between the halves of a pair. The first writes 33 bytes, its last 4
//    bits in the low nibble of the 33rd, and keeps that byte in the frame chain; the second
//    is handed the pair from byte 32 on and writes 33 bytes there, the first holding the
//    chain's nibble low and its own first 4 bits high.
void gsm_encode(gsm_state* state, const int16_t* samples, uint8_t* frame);

// Decodes one frame from the `size` bytes at `frame` into 160 samples; 0, or -1 with the
// samples and the state untouched.
//  - Plain: reads 33 bytes; -1 when the signature nibble is not 0xD.
//  - WAV49: alternates between the halves of a pair. The first reads 33 bytes and keeps the
//    high nibble of the last in the frame chain; the second is handed the pair from byte 33
//    on and reads 32 bytes. No signature: every frame is decoded.
// -1 also when `size` is short of what the frame needs or a pointer is null.
int gsm_decode(gsm_state* state, const uint8_t* frame, int32_t size, int16_t* samples);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_GSM_H_
