// The bit layouts of a coded frame: the RTP payload (most significant bit first, behind a
// signature nibble) and the WAVE layout (least significant bit first, two frames a block).
#include <cstring>

#include "media/base/gsm_state.h"

namespace taliq::media::gsm_internal {
namespace {

constexpr int kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

// Calls visit(field, bits) for the 76 parameters in their transmission order. FrameT is
// Frame or const Frame.
template <class FrameT, class Visit>
void VisitFields(FrameT& frame, Visit visit) {
  for (int i = 0; i < 8; ++i) visit(frame.LARc[i], kLarBits[i]);
  for (int j = 0; j < 4; ++j) {
    visit(frame.Nc[j], 7);
    visit(frame.bc[j], 2);
    visit(frame.Mc[j], 2);
    visit(frame.xmaxc[j], 6);
    for (int i = 0; i < kPulses; ++i) visit(frame.xMc[j][i], 3);
  }
}

}  // namespace

void PackPlain(const Frame& frame, uint8_t* out) {
  uint32_t pending = kSignature;
  int bits = 4;
  VisitFields(frame, [&](int16_t field, int width) {
    pending = (pending << width) | (static_cast<uint32_t>(field) & ((1u << width) - 1));
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<uint8_t>(pending >> bits);
    }
  });
}

bool UnpackPlain(const uint8_t* in, Frame& frame) {
  if ((in[0] >> 4) != kSignature) return false;
  uint32_t pending = in[0] & 0x0F;
  int bits = 4;
  ++in;
  VisitFields(frame, [&](int16_t& field, int width) {
    while (bits < width) {
      pending = (pending << 8) | *in++;
      bits += 8;
    }
    bits -= width;
    field = static_cast<int16_t>((pending >> bits) & ((1u << width) - 1));
  });
  return true;
}

void PackLsbFirst(const Frame& frame, uint8_t* data, int firstBit) {
  uint32_t pending = data[0] & ((1u << firstBit) - 1);
  int bits = firstBit;
  VisitFields(frame, [&](int16_t field, int width) {
    pending |= (static_cast<uint32_t>(field) & ((1u << width) - 1)) << bits;
    bits += width;
    while (bits >= 8) {
      *data++ = static_cast<uint8_t>(pending);
      pending >>= 8;
      bits -= 8;
    }
  });
  if (bits > 0) *data = static_cast<uint8_t>(pending);
}

void UnpackLsbFirst(const uint8_t* data, int firstBit, Frame& frame) {
  uint32_t pending = static_cast<uint32_t>(*data++) >> firstBit;
  int bits = 8 - firstBit;
  VisitFields(frame, [&](int16_t& field, int width) {
    if (bits < width) {
      pending |= static_cast<uint32_t>(*data++) << bits;
      bits += 8;
    }
    field = static_cast<int16_t>(pending & ((1u << width) - 1));
    pending >>= width;
    bits -= width;
  });
}

}  // namespace taliq::media::gsm_internal
