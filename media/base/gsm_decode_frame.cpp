// The GSM full-rate decoder of one frame: RPE decoding and long-term synthesis per sub-frame,
// then short-term synthesis, de-emphasis and the 13-bit output scaling.
#include <cstring>

#include "media/base/gsm_math.h"
#include "media/base/gsm_state.h"

namespace taliq::media::gsm_internal {
namespace {

constexpr int16_t kQlb[4] = {3277, 11469, 21299, 32767};

// The lattice filter that rebuilds speech from the residual, one stretch of samples.
void ShortTermSynthesis(int16_t* v, const int16_t* rrp, const int16_t* wt, int16_t* sr, int first,
                        int end) {
  for (int k = first; k < end; ++k) {
    int16_t sri = wt[k];
    for (int i = 7; i >= 0; --i) {
      sri = Sub(sri, MultR(rrp[i], v[i]));
      v[i + 1] = Add(v[i], MultR(rrp[i], sri));
    }
    sr[k] = sri;
    v[0] = sri;
  }
}

}  // namespace

void DecodeFrame(DecoderState& state, const Frame& frame, int16_t* samples) {
  for (int j = 0; j < 4; ++j) {
    int16_t erp[kSubframeSamples];
    DecodeRpe(frame.xmaxc[j], frame.Mc[j], frame.xMc[j], erp);

    // Long-term synthesis; a lag outside 40..120 repeats the last valid one.
    int16_t Nr = frame.Nc[j];
    if (Nr < 40 || Nr > 120) Nr = state.nrp;
    state.nrp = Nr;
    const int16_t brp = kQlb[frame.bc[j] & 3];
    int16_t* drp = state.drp + kHistory + j * kSubframeSamples;
    for (int k = 0; k < kSubframeSamples; ++k) drp[k] = Add(erp[k], MultR(brp, drp[k - Nr]));
  }

  int16_t LARpp[8];
  DecodeLARs(frame.LARc, LARpp);
  const int16_t* residual = state.drp + kHistory;
  ForEachInterpolatedStretch(state.LARpp, LARpp, [&](const int16_t* rrp, int first, int end) {
    ShortTermSynthesis(state.v, rrp, residual, samples, first, end);
  });
  std::memcpy(state.LARpp, LARpp, sizeof LARpp);
  std::memmove(state.drp, state.drp + kFrameSamples, kHistory * sizeof(int16_t));

  // De-emphasis, up-scaling to 16 bits and truncation to the 13 significant bits.
  int16_t msr = state.msr;
  for (int k = 0; k < kFrameSamples; ++k) {
    msr = Add(samples[k], MultR(msr, 28180));
    samples[k] = static_cast<int16_t>(Add(msr, msr) & ~7);
  }
  state.msr = msr;
}

}  // namespace taliq::media::gsm_internal
