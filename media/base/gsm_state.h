// The GSM full-rate coder's state, the parameters of one frame and the steps that the
// encoder and the decoder share. Internal to the GSM coder; the public face is gsm.h.
#ifndef TALIQ_MEDIA_BASE_GSM_STATE_H_
#define TALIQ_MEDIA_BASE_GSM_STATE_H_

#include <cstdint>

#include "media/base/gsm_math.h"

namespace taliq::media {

namespace gsm_internal {

inline constexpr int kFrameSamples = 160;
inline constexpr int kSubframeSamples = 40;
inline constexpr int kPulses = 13;
// The reconstructed short-term residual kept for the long-term predictor: the longest lag.
inline constexpr int kHistory = 120;

// The 76 parameters of one 20 ms frame, all as small non-negative codes.
struct Frame {
  int16_t LARc[8];
  int16_t Nc[4];
  int16_t bc[4];
  int16_t Mc[4];
  int16_t xmaxc[4];
  int16_t xMc[4][kPulses];
};

struct EncoderState {
  // Offset compensation and pre-emphasis.
  int16_t z1 = 0;
  int32_t L_z2 = 0;
  int16_t mp = 0;
  // The short-term analysis filter's memory.
  int16_t u[8] = {};
  // The previous frame's decoded log-area ratios.
  int16_t LARpp[8] = {};
  // The reconstructed short-term residual: kHistory samples of the past, then this frame's.
  int16_t dp[kHistory + kFrameSamples] = {};
};

struct DecoderState {
  // The short-term synthesis filter's memory.
  int16_t v[9] = {};
  // De-emphasis memory.
  int16_t msr = 0;
  // The last valid long-term lag, used when a received lag is out of range.
  int16_t nrp = 40;
  int16_t LARpp[8] = {};
  int16_t drp[kHistory + kFrameSamples] = {};
};

// One frame of 160 samples coded into its parameters.
void EncodeFrame(EncoderState& state, const int16_t* samples, Frame& frame);
// One frame's parameters decoded into 160 samples.
void DecodeFrame(DecoderState& state, const Frame& frame, int16_t* samples);

// Encoder steps: the LPC analysis of a pre-processed frame. Scales `s` for the
// autocorrelation and back, leaving it rounded as the short-term analysis filter takes it,
// and yields the eight coded log-area ratios.
void AnalyseLpc(int16_t* s, int16_t* LARc);
// The RPE coding of a sub-frame's long-term residual `e`: grid position, block maximum and
// pulses, and the excitation `ep` that the decoder will rebuild from them.
void EncodeRpe(const int16_t* e, int16_t& xmaxc, int16_t& Mc, int16_t* xMc, int16_t* ep);

// Frame layouts.
//
// The 33-byte frame of the RTP payload: the signature 0xD in the top nibble, then the
// parameters most significant bit first.
inline constexpr int kPlainFrameBytes = 33;
inline constexpr uint8_t kSignature = 0xD;
void PackPlain(const Frame& frame, uint8_t* out);
// False, with `frame` untouched, when the signature is wrong.
bool UnpackPlain(const uint8_t* in, Frame& frame);
// The 260 bits of a frame of the WAVE layout, least significant bit first, from bit
// `firstBit` (0..7) of `data` on. Packing keeps the bits of the first byte below `firstBit`
// and clears the unused top of the last byte.
inline constexpr int kLsbFrameBits = 260;
void PackLsbFirst(const Frame& frame, uint8_t* data, int firstBit);
void UnpackLsbFirst(const uint8_t* data, int firstBit, Frame& frame);

// Shared by both sides.
//
// The coded log-area ratios of a frame back to their decoded values.
void DecodeLARs(const int16_t* LARc, int16_t* LARpp);
// Calls filter(rp, first, end) for each of the frame's four stretches of samples, with the
// reflection coefficients interpolated between the previous and the current frame's decoded
// log-area ratios for that stretch.
template <class Filter>
void ForEachInterpolatedStretch(const int16_t* previous, const int16_t* current, Filter filter);
// xmaxc to the exponent and the mantissa (0..7) of its decoded value.
void DecodeXmaxc(int16_t xmaxc, int16_t& exponent, int16_t& mantissa);
// The 13 coded pulses of a sub-frame back to a 40-sample excitation on grid position Mc.
void DecodeRpe(int16_t xmaxc, int16_t Mc, const int16_t* xMc, int16_t* ep);

// The reflection coefficients of interpolated log-area ratios.
void LarpToRp(const int16_t* LARp, int16_t* rp);

template <class Filter>
void ForEachInterpolatedStretch(const int16_t* previous, const int16_t* current, Filter filter) {
  int16_t LARp[8];
  int16_t rp[8];
  for (int i = 0; i < 8; ++i) {
    LARp[i] = Add(Add(previous[i] >> 2, current[i] >> 2), previous[i] >> 1);
  }
  LarpToRp(LARp, rp);
  filter(rp, 0, 13);
  for (int i = 0; i < 8; ++i) LARp[i] = Add(previous[i] >> 1, current[i] >> 1);
  LarpToRp(LARp, rp);
  filter(rp, 13, 27);
  for (int i = 0; i < 8; ++i) {
    LARp[i] = Add(Add(previous[i] >> 2, current[i] >> 2), current[i] >> 1);
  }
  LarpToRp(LARp, rp);
  filter(rp, 27, 40);
  LarpToRp(current, rp);
  filter(rp, 40, kFrameSamples);
}

}  // namespace gsm_internal

// The coder state behind gsm_create: both directions and the WAV49 option bytes.
struct gsm_state {
  gsm_internal::EncoderState encoder;
  gsm_internal::DecoderState decoder;
  uint8_t wav49 = 0;
  // Which half of a WAV49 pair comes next (0 first, 1 second).
  uint8_t frameIndex = 0;
  // The byte whose low nibble carries the end of a pair's first frame into its second.
  uint8_t frameChain = 0;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_GSM_STATE_H_
