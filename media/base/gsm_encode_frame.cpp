// The GSM full-rate encoder of one frame: pre-processing, LPC analysis, short-term analysis
// filtering, then per sub-frame the long-term predictor and the RPE coding of what is left.
#include <cstring>

#include "media/base/gsm_math.h"
#include "media/base/gsm_state.h"

namespace taliq::media::gsm_internal {
namespace {

// Decision thresholds and quantised values of the long-term predictor's gain.
constexpr int16_t kDlb[4] = {6554, 16384, 26214, 32767};
constexpr int16_t kQlb[4] = {3277, 11469, 21299, 32767};

// Down-scaling, offset compensation (a high-pass with its pole at 32735/32768) and
// pre-emphasis (zero at 28180/32768).
void Preprocess(EncoderState& state, const int16_t* sop, int16_t* s) {
  int16_t z1 = state.z1;
  int32_t L_z2 = state.L_z2;
  int16_t mp = state.mp;
  for (int k = 0; k < kFrameSamples; ++k) {
    const int16_t so = static_cast<int16_t>((sop[k] >> 3) << 2);
    const int32_t s1 = so - z1;
    z1 = so;
    // L_z2 × 32735 / 32768 as a 31 × 16 bit product, in its high and low parts.
    const int32_t msp = L_z2 >> 15;
    const int16_t lsp = static_cast<int16_t>(L_z2 - (msp << 15));
    const int32_t L_s2 = LAdd(s1 << 15, MultR(lsp, 32735));
    L_z2 = SaturateLong(int64_t{msp} * 32735 + L_s2);
    const int16_t sof = static_cast<int16_t>(LAdd(L_z2, 16384) >> 15);
    s[k] = Add(sof, MultR(mp, -28180));
    mp = sof;
  }
  state.z1 = z1;
  state.L_z2 = L_z2;
  state.mp = mp;
}

// The lattice filter that whitens the frame, one stretch of samples with its coefficients.
void ShortTermAnalysis(int16_t* u, const int16_t* rp, int16_t* s, int first, int end) {
  for (int k = first; k < end; ++k) {
    int16_t di = s[k];
    int16_t sav = di;
    for (int i = 0; i < 8; ++i) {
      const int16_t ui = u[i];
      const int16_t next = Add(ui, MultR(rp[i], di));
      di = Add(di, MultR(rp[i], ui));
      u[i] = sav;
      sav = next;
    }
    s[k] = di;
  }
}

// The lag Nc (40..120) of the best match of the sub-frame `d` in the reconstructed past
// `dp` (dp[-120..-1]) and the coded gain bc of that match.
void LongTermParameters(const int16_t* d, const int16_t* dp, int16_t& bc, int16_t& Nc) {
  int16_t dmax = 0;
  for (int k = 0; k < kSubframeSamples; ++k) {
    const int16_t magnitude = Abs(d[k]);
    if (magnitude > dmax) dmax = magnitude;
  }
  int temp = 0;
  if (dmax != 0) temp = Norm(int32_t{dmax} << 16);
  const int scal = temp > 6 ? 0 : 6 - temp;
  int16_t wt[kSubframeSamples];
  for (int k = 0; k < kSubframeSamples; ++k) wt[k] = static_cast<int16_t>(d[k] >> scal);

  // The scaled sub-frame stays below 2^9 in magnitude, so 40 doubled products with the past
  // never overflow a long.
  int32_t L_max = 0;
  Nc = 40;
  for (int lambda = 40; lambda <= 120; ++lambda) {
    const int16_t* past = dp - lambda;
    int32_t sum = 0;
    for (int k = 0; k < kSubframeSamples; ++k) sum += int32_t{wt[k]} * past[k];
    sum *= 2;
    if (sum > L_max) {
      Nc = static_cast<int16_t>(lambda);
      L_max = sum;
    }
  }
  L_max >>= 6 - scal;

  int32_t L_power = 0;
  for (int k = 0; k < kSubframeSamples; ++k) {
    const int16_t sample = static_cast<int16_t>(dp[k - Nc] >> 3);
    L_power += LMult(sample, sample);
  }
  if (L_max <= 0) {
    bc = 0;
    return;
  }
  if (L_max >= L_power) {
    bc = 3;
    return;
  }
  const int shift = Norm(L_power);
  const int16_t R = static_cast<int16_t>(Shl(L_max, shift) >> 16);
  const int16_t S = static_cast<int16_t>(Shl(L_power, shift) >> 16);
  for (bc = 0; bc <= 2; ++bc) {
    if (R <= Mult(S, kDlb[bc])) return;
  }
  bc = 3;
}

}  // namespace

void EncodeFrame(EncoderState& state, const int16_t* samples, Frame& frame) {
  int16_t s[kFrameSamples];
  Preprocess(state, samples, s);
  AnalyseLpc(s, frame.LARc);

  int16_t LARpp[8];
  DecodeLARs(frame.LARc, LARpp);
  ForEachInterpolatedStretch(state.LARpp, LARpp, [&](const int16_t* rp, int first, int end) {
    ShortTermAnalysis(state.u, rp, s, first, end);
  });
  std::memcpy(state.LARpp, LARpp, sizeof LARpp);

  for (int j = 0; j < 4; ++j) {
    const int16_t* d = s + j * kSubframeSamples;
    int16_t* dp = state.dp + kHistory + j * kSubframeSamples;
    LongTermParameters(d, dp, frame.bc[j], frame.Nc[j]);

    // Long-term analysis filtering: what the predictor does not explain.
    const int16_t bp = kQlb[frame.bc[j]];
    int16_t dpp[kSubframeSamples];
    int16_t e[kSubframeSamples];
    for (int k = 0; k < kSubframeSamples; ++k) {
      dpp[k] = MultR(bp, dp[k - frame.Nc[j]]);
      e[k] = Sub(d[k], dpp[k]);
    }

    int16_t ep[kSubframeSamples];
    EncodeRpe(e, frame.xmaxc[j], frame.Mc[j], frame.xMc[j], ep);
    for (int k = 0; k < kSubframeSamples; ++k) dp[k] = Add(ep[k], dpp[k]);
  }
  std::memmove(state.dp, state.dp + kFrameSamples, kHistory * sizeof(int16_t));
}

}  // namespace taliq::media::gsm_internal
