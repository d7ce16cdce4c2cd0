// Regular-pulse excitation: the block-adaptive quantiser of the 13 pulses of a sub-frame, its
// inverse, and the encoder's weighting filter and grid selection.
#include <cstring>

#include "media/base/gsm_math.h"
#include "media/base/gsm_state.h"

namespace taliq::media::gsm_internal {
namespace {

// Inverse mantissas (for quantising) and mantissas (for reconstructing) of the block maximum.
constexpr int16_t kNrFac[8] = {29128, 26215, 23832, 21846, 20165, 18725, 17476, 16384};
constexpr int16_t kFac[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};
// The weighting filter's impulse response, symmetric about its centre (8192 stands for 1).
constexpr int16_t kH[11] = {-134, -374, 0, 2054, 5741, 8192, 5741, 2054, 0, -374, -134};

// The 13 pulses reconstructed from their 3-bit codes.
void InverseApcm(const int16_t* xMc, int16_t mantissa, int16_t exponent, int16_t* xMp) {
  const int16_t factor = kFac[mantissa];
  const int shift = 6 - exponent;
  const int32_t rounding = Shl(1, shift - 1);
  for (int i = 0; i < kPulses; ++i) {
    int16_t temp = static_cast<int16_t>(((xMc[i] << 1) - 7) << 12);
    temp = MultR(factor, temp);
    temp = Add(temp, rounding);
    xMp[i] = static_cast<int16_t>(temp >> shift);
  }
}

}  // namespace

void DecodeXmaxc(int16_t xmaxc, int16_t& exponent, int16_t& mantissa) {
  int16_t exp = 0;
  if (xmaxc > 15) exp = static_cast<int16_t>((xmaxc >> 3) - 1);
  int16_t mant = static_cast<int16_t>(xmaxc - (exp << 3));
  if (mant == 0) {
    exp = -4;
    mant = 15;
  } else {
    // Normalise into 8..15; three steps always suffice from 1.
    for (int i = 0; i < 3 && mant <= 7; ++i) {
      mant = static_cast<int16_t>((mant << 1) | 1);
      --exp;
    }
  }
  exponent = exp;
  mantissa = static_cast<int16_t>(mant - 8);
}

void DecodeRpe(int16_t xmaxc, int16_t Mc, const int16_t* xMc, int16_t* ep) {
  int16_t exponent;
  int16_t mantissa;
  DecodeXmaxc(xmaxc, exponent, mantissa);
  int16_t xMp[kPulses];
  InverseApcm(xMc, mantissa, exponent, xMp);
  std::memset(ep, 0, kSubframeSamples * sizeof(int16_t));
  for (int i = 0; i < kPulses; ++i) ep[Mc + 3 * i] = xMp[i];
}

void EncodeRpe(const int16_t* e, int16_t& xmaxc, int16_t& Mc, int16_t* xMc, int16_t* ep) {
  // Weighting filter: x[k] = sum of H[i] × e[k + 5 - i], with e zero outside the sub-frame.
  int16_t wt[kSubframeSamples + 10] = {};
  std::memcpy(wt + 5, e, kSubframeSamples * sizeof(int16_t));
  int16_t x[kSubframeSamples];
  for (int k = 0; k < kSubframeSamples; ++k) {
    // The rounding term and 11 products of at most 2^15 × 8192 × 2 never overflow a long;
    // the two doublings after them saturate.
    int32_t sum = 8192;
    for (int i = 0; i < 11; ++i) sum += LMult(wt[k + i], kH[i]);
    sum = LAdd(sum, sum);
    sum = LAdd(sum, sum);
    x[k] = static_cast<int16_t>(sum >> 16);
  }

  // Grid selection: of the four decimated sequences, the one with the most energy.
  int32_t best = 0;
  Mc = 0;
  for (int m = 0; m < 4; ++m) {
    int32_t energy = 0;
    for (int i = 0; i < kPulses; ++i) {
      const int16_t sample = static_cast<int16_t>(x[m + 3 * i] >> 2);
      energy += LMult(sample, sample);
    }
    if (energy > best) {
      Mc = static_cast<int16_t>(m);
      best = energy;
    }
  }
  int16_t xM[kPulses];
  for (int i = 0; i < kPulses; ++i) xM[i] = x[Mc + 3 * i];

  // Block maximum, coded as a 3-bit mantissa and an exponent.
  int16_t xmax = 0;
  for (int i = 0; i < kPulses; ++i) {
    const int16_t magnitude = Abs(xM[i]);
    if (magnitude > xmax) xmax = magnitude;
  }
  int16_t exp = 0;
  int16_t temp = static_cast<int16_t>(xmax >> 9);
  bool done = false;
  for (int i = 0; i < 6; ++i) {
    if (temp <= 0) done = true;
    temp = static_cast<int16_t>(temp >> 1);
    if (!done) ++exp;
  }
  xmaxc = Add(xmax >> (exp + 5), exp << 3);

  // The pulses normalised by the decoded maximum and quantised to 3 bits.
  int16_t exponent;
  int16_t mantissa;
  DecodeXmaxc(xmaxc, exponent, mantissa);
  const int shift = 6 - exponent;
  const int16_t factor = kNrFac[mantissa];
  for (int i = 0; i < kPulses; ++i) {
    const int16_t normalised = static_cast<int16_t>(xM[i] << shift);
    xMc[i] = Add(Mult(normalised, factor) >> 12, 4);
  }

  // What the decoder will rebuild, for the encoder's own long-term predictor.
  DecodeRpe(xmaxc, Mc, xMc, ep);
}

}  // namespace taliq::media::gsm_internal
