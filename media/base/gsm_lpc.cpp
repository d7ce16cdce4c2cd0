// LPC analysis of the GSM full-rate encoder, and the log-area ratio decoding and
// interpolation that the encoder and the decoder share.
#include <cstring>

#include "media/base/gsm_math.h"
#include "media/base/gsm_state.h"

namespace taliq::media::gsm_internal {
namespace {

// Quantiser of the log-area ratios, per coefficient: LARc = A × LAR + B, rounded and limited
// to MIC..MAC, sent as LARc - MIC; INVA is 1 / A for the way back.
constexpr int16_t kA[8] = {20480, 20480, 20480, 20480, 13964, 15360, 8534, 9036};
constexpr int16_t kB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr int16_t kMic[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr int16_t kMac[8] = {31, 31, 15, 15, 7, 7, 3, 3};
constexpr int16_t kInvA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};

// Nine autocorrelation lags of the frame, computed on a copy scaled down when its peak is
// large; the frame itself keeps the rounding of that scaling.
void Autocorrelation(int16_t* s, int32_t* L_ACF) {
  int16_t smax = 0;
  for (int k = 0; k < kFrameSamples; ++k) {
    const int16_t magnitude = Abs(s[k]);
    if (magnitude > smax) smax = magnitude;
  }
  int scalauto = 0;
  if (smax != 0) scalauto = 4 - Norm(int32_t{smax} << 16);
  if (scalauto > 0) {
    const int16_t factor = static_cast<int16_t>(16384 >> (scalauto - 1));
    for (int k = 0; k < kFrameSamples; ++k) s[k] = MultR(s[k], factor);
  }
  // The scaled samples stay below 2^11 in magnitude, so 160 doubled products never overflow.
  for (int lag = 0; lag <= 8; ++lag) {
    int32_t sum = 0;
    for (int i = lag; i < kFrameSamples; ++i) sum += LMult(s[i], s[i - lag]);
    L_ACF[lag] = sum;
  }
  if (scalauto > 0) {
    for (int k = 0; k < kFrameSamples; ++k) s[k] = static_cast<int16_t>(Shl(s[k], scalauto));
  }
}

// Reflection coefficients r[0..7] by the Schur recursion.
void ReflectionCoefficients(const int32_t* L_ACF, int16_t* r) {
  if (L_ACF[0] == 0) {
    std::memset(r, 0, 8 * sizeof(int16_t));
    return;
  }
  const int shift = Norm(L_ACF[0]);
  int16_t ACF[9];
  for (int k = 0; k <= 8; ++k) ACF[k] = static_cast<int16_t>(Shl(L_ACF[k], shift) >> 16);
  // K[9 - i] = ACF[i] for i = 1..7, P[i] = ACF[i] for i = 0..8.
  int16_t K[9] = {};
  int16_t P[9];
  for (int i = 1; i <= 7; ++i) K[9 - i] = ACF[i];
  for (int i = 0; i <= 8; ++i) P[i] = ACF[i];
  for (int n = 1; n <= 8; ++n) {
    if (P[0] < Abs(P[1])) {
      for (int i = n; i <= 8; ++i) r[i - 1] = 0;
      return;
    }
    int16_t rn = Div(Abs(P[1]), P[0]);
    if (P[1] > 0) rn = static_cast<int16_t>(-rn);
    r[n - 1] = rn;
    if (n == 8) return;
    P[0] = Add(P[0], MultR(P[1], rn));
    for (int m = 1; m <= 8 - n; ++m) {
      P[m] = Add(P[m + 1], MultR(K[9 - m], rn));
      K[9 - m] = Add(K[9 - m], MultR(P[m + 1], rn));
    }
  }
}

// Reflection coefficients to log-area ratios (a piecewise-linear approximation), quantised.
void QuantiseLars(const int16_t* r, int16_t* LARc) {
  for (int i = 0; i < 8; ++i) {
    int16_t LAR = Abs(r[i]);
    if (LAR < 22118) {
      LAR = static_cast<int16_t>(LAR >> 1);
    } else if (LAR < 31130) {
      LAR = Sub(LAR, 11059);
    } else {
      LAR = static_cast<int16_t>(Shl(Sub(LAR, 26112), 2));
    }
    if (r[i] < 0) LAR = Sub(0, LAR);
    int16_t code = Add(Add(Mult(kA[i], LAR), kB[i]), 256);
    code = static_cast<int16_t>(code >> 9);
    if (code > kMac[i]) code = kMac[i];
    if (code < kMic[i]) code = kMic[i];
    LARc[i] = Sub(code, kMic[i]);
  }
}

}  // namespace

void AnalyseLpc(int16_t* s, int16_t* LARc) {
  int32_t L_ACF[9];
  int16_t r[8];
  Autocorrelation(s, L_ACF);
  ReflectionCoefficients(L_ACF, r);
  QuantiseLars(r, LARc);
}

void DecodeLARs(const int16_t* LARc, int16_t* LARpp) {
  for (int i = 0; i < 8; ++i) {
    int16_t temp = static_cast<int16_t>(Shl(Add(LARc[i], kMic[i]), 10));
    temp = Sub(temp, kB[i] * 2);
    temp = MultR(kInvA[i], temp);
    LARpp[i] = Add(temp, temp);
  }
}

void LarpToRp(const int16_t* LARp, int16_t* rp) {
  for (int i = 0; i < 8; ++i) {
    int16_t temp = Abs(LARp[i]);
    if (temp < 11059) {
      temp = static_cast<int16_t>(temp << 1);
    } else if (temp < 20070) {
      temp = Add(temp, 11059);
    } else {
      temp = Add(temp >> 2, 26112);
    }
    rp[i] = LARp[i] < 0 ? Sub(0, temp) : temp;
  }
}

}  // namespace taliq::media::gsm_internal
