/*
 * Codes and decodes IMA ADPCM blocks: encode_sample and decode_sample do the arithmetic for one
 * sample, and the block routines add the header and pack the codes as nibbles or VDVI words. The
 * predictor and step index in the state move on from code to code, so codes must be handled in
 * sample order. Encoding ends each step by decoding its own code, which keeps both sides on the
 * same prediction.
 */
#include "media/base/adpcm.h"

#include <array>
#include <cstring>

namespace taliq::media {
namespace {

constexpr int32_t kMaxStepIndex = 88;

constexpr std::array<int32_t, kMaxStepIndex + 1> kStepSize = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int32_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The magnitude each step index and 3-bit code stands for: step / 8, plus step / 4, step / 2
// and step for the code's three bits.
constexpr size_t kDifferences = (kMaxStepIndex + 1) * 8;
// The row is the step index, the column the three magnitude bits. The largest entry, index 88 with
// code 7, is 4095 + 32767 + 16383 + 8191 = 61436, so 16-bit entries would not do.
constexpr std::array<int32_t, kDifferences> kDifference = [] {
  std::array<int32_t, kDifferences> table{};
  for (int32_t index = 0; index <= kMaxStepIndex; ++index) {
    const int32_t step = kStepSize[static_cast<size_t>(index)];
    for (int32_t code = 0; code < 8; ++code) {
      int32_t difference = step >> 3;
      if (code & 4) difference += step;
      if (code & 2) difference += step >> 1;
      if (code & 1) difference += step >> 2;
      table[static_cast<size_t>(index * 8 + code)] = difference;
    }
  }
  return table;
}();

// VDVI code words, most significant bit first, by DVI4 code.
struct CodeWord {
  uint8_t bits;
  uint8_t length;
};
// Small magnitudes get the short words: codes 0 and 8 take 2 bits, codes 6, 7, 14 and 15 take 8. A
// byte thus holds at most four samples, and a sample needs at most one byte.
constexpr CodeWord kVdviWord[16] = {
    {0b00, 2},     {0b010, 3},     {0b1100, 4},     {0b11100, 5},
    {0b111100, 6}, {0b1111100, 7}, {0b11111100, 8}, {0b11111110, 8},
    {0b10, 2},     {0b011, 3},     {0b1101, 4},     {0b11101, 5},
    {0b111101, 6}, {0b1111101, 7}, {0b11111101, 8}, {0b11111111, 8}};

// The word at the top of any 8 bits: the code set is complete and prefix-free, so every byte
// starts with exactly one word.
struct DecodedWord {
  uint8_t code;
  uint8_t length;
};
constexpr std::array<DecodedWord, 256> kVdviDecode = [] {
  std::array<DecodedWord, 256> table{};
  for (uint8_t code = 0; code < 16; ++code) {
    const CodeWord word = kVdviWord[code];
    const int free = 8 - word.length;
    // Fills in each byte that begins with the word: code 1 is 010 with 5 free bits, so entries 64
    // to 95 hold code 1, length 3.
    for (int tail = 0; tail < (1 << free); ++tail) {
      table[static_cast<size_t>((word.bits << free) | tail)] = {code, word.length};
    }
  }
  return table;
}();

constexpr int32_t kHeaderBytes = 4;

int16_t Clamp16(int32_t value) {
  return static_cast<int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
}

int32_t ClampIndex(int32_t index) {
  return index < 0 ? 0 : (index > kMaxStepIndex ? kMaxStepIndex : index);
}

// Must run before the block's first encode_sample call, because the step index it stores is the
// one the decoder starts from.
void WriteHeader(una_ADPCM_state& state, uint8_t* out, int16_t sample, bool bigEndian) {
  const uint16_t bits = static_cast<uint16_t>(sample);
  out[0] = static_cast<uint8_t>(bigEndian ? bits >> 8 : bits);
  out[1] = static_cast<uint8_t>(bigEndian ? bits : bits >> 8);
  out[2] = static_cast<uint8_t>(state.r_step_index);
  out[3] = 0;
}

void ReadHeader(una_ADPCM_state& state, const uint8_t* block, bool bigEndian) {
  const uint16_t bits = bigEndian ? static_cast<uint16_t>(block[0] << 8 | block[1])
                                  : static_cast<uint16_t>(block[1] << 8 | block[0]);
  state.r_last = static_cast<int16_t>(bits);
  // Kept as read, so it may be 89 to 255; decode_sample then gives 0 for each code of the block
  // and leaves the index alone.
  state.r_step_index = block[2];
}

int32_t EncodeVdvi(una_ADPCM_state& state, uint8_t* out, const int16_t* samples, int32_t count) {
  uint32_t pending = 0;
  int bits = 0;
  uint8_t* at = out;
  for (int32_t i = 0; i < count; ++i) {
    const CodeWord word = kVdviWord[encode_sample(&state, samples[i])];
    pending = (pending << word.length) | word.bits;
    bits += word.length;
    // One byte out per word is enough: at most 7 bits wait beforehand and a word adds at most 8,
    // so fewer than 8 remain.
    if (bits >= 8) {
      bits -= 8;
      *at++ = static_cast<uint8_t>(pending >> bits);
      pending &= (1u << bits) - 1;
    }
  }
  // The fill is at most seven 1 bits, and the only word made of ones alone is 8 bits long, so the
  // decoder can't take the fill for a sample.
  if (bits > 0) {
    const int fill = 8 - bits;
    *at++ = static_cast<uint8_t>((pending << fill) | ((1u << fill) - 1));
  }
  state.r_ima_byte = 0;
  state.r_bits = 0;
  return static_cast<int32_t>(at - out);
}

int32_t DecodeVdvi(una_ADPCM_state& state, int16_t* samples, int32_t maxSamples,
                   const uint8_t* body, int32_t size) {
  uint32_t pending = 0;
  int bits = 0;
  int32_t at = 0;
  int32_t n = 0;
  while (n < maxSamples) {
    // At most 16 bits wait at any time: a byte comes in only while 8 or fewer are pending.
    while (bits <= 8 && at < size) {
      pending = (pending << 8) | body[at++];
      bits += 8;
    }
    if (bits == 0) break;
    // With fewer than 8 bits left, zeros are shifted in below for the lookup, and the length test
    // rejects a word that would need them. Three fill bits 111 look up as 11100000, a 5-bit word,
    // and 5 > 3 ends the loop.
    const uint32_t top = bits >= 8 ? pending >> (bits - 8) : pending << (8 - bits);
    const DecodedWord word = kVdviDecode[top & 0xFF];
    if (word.length > bits) break;  // only the fill bits of the last byte are left
    bits -= word.length;
    pending &= (1u << bits) - 1;
    samples[n++] = decode_sample(&state, word.code);
  }
  state.r_ima_byte = static_cast<uint16_t>(pending);
  state.r_bits = bits;
  return n;
}

}  // namespace

void adpcm_init(una_ADPCM_state* state, una_ADPCM_type variant) {
  if (state == nullptr) return;
  *state = una_ADPCM_state{};
  state->r_variant = variant;
}

int16_t decode_sample(una_ADPCM_state* state, uint8_t code) {
  const int32_t index = state->r_step_index;
  if (index < 0 || index > kMaxStepIndex) return 0;
  const int32_t difference = kDifference[static_cast<size_t>(index * 8 + (code & 7))];
  const int16_t sample =
      Clamp16(code & 8 ? state->r_last - difference : state->r_last + difference);
  state->r_last = sample;
  state->r_step_index = ClampIndex(index + kIndexAdjust[code & 7]);
  return sample;
}

uint8_t encode_sample(una_ADPCM_state* state, int16_t sample) {
  // A record brought from a header may hold any index; the encoder keeps to the table.
  state->r_step_index = ClampIndex(state->r_step_index);
  int32_t step = kStepSize[static_cast<size_t>(state->r_step_index)];
  // From a fresh state, sample 10 with step 7 sets bit 4 and leaves 3; the half step 3 sets bit 2
  // and leaves 0, so the code is 6. decode_sample then moves the predictor to 10 and the index to
  // 6.
  int32_t difference = sample - state->r_last;
  uint8_t code = 0;
  if (difference < 0) {
    code = 8;
    difference = -difference;
  }
  if (difference >= step) {
    code |= 4;
    difference -= step;
  }
  step >>= 1;
  if (difference >= step) {
    code |= 2;
    difference -= step;
  }
  step >>= 1;
  if (difference >= step) code |= 1;
  // The prediction follows the decoder's reconstruction exactly, so the two never drift.
  decode_sample(state, code);
  return code;
}

int32_t adpcm_allocbuf_encode(const una_ADPCM_state* state, std::vector<uint8_t>& buffer,
                              int32_t samples) {
  if (state == nullptr || samples < 0) return 0;
  int32_t size = 0;
  switch (state->r_variant) {
    case adpcm_IMA4:
      // The header holds the first sample, so samples - 1 are coded, two a byte: 505 samples give
      // 252 + 4 = 256 bytes.
      size = (samples - 1) / 2 + kHeaderBytes;
      break;
    case adpcm_DVI4:
      size = samples / 2 + kHeaderBytes;
      break;
    case adpcm_VDVI:
      // The worst case of one 8-bit word a sample; the block adpcm_encode makes may be shorter.
      size = samples + kHeaderBytes;
      break;
    default:
      return 0;
  }
  buffer.resize(static_cast<size_t>(size));
  return size;
}

int32_t adpcm_allocbuf_decode(const una_ADPCM_state* state, std::vector<int16_t>& buffer,
                              int32_t bytes) {
  if (state == nullptr) return 0;
  int32_t size = 0;
  switch (state->r_variant) {
    case adpcm_IMA4:
      // The extra 2 bytes are the header's sample: a 10-byte block gives 6 * 4 + 2 = 26 bytes, or
      // 13 samples.
      size = (bytes - kHeaderBytes) * 4 + 2;
      break;
    case adpcm_DVI4:
      size = (bytes - kHeaderBytes) * 4;
      break;
    case adpcm_VDVI:
      size = (bytes - kHeaderBytes) * 8;
      break;
    default:
      return 0;
  }
  if (size > 0) buffer.resize(static_cast<size_t>(size) / 2);
  return size;
}

int32_t adpcm_encode(una_ADPCM_state* state, uint8_t* out, int32_t outSize, const int16_t* samples,
                     int32_t count) {
  if (state == nullptr || out == nullptr || samples == nullptr || count < 2) return 0;
  // Must come before WriteHeader, so that the stored index is one decode_sample accepts; the same
  // limit in encode_sample would come too late.
  state->r_step_index = ClampIndex(state->r_step_index);
  switch (state->r_variant) {
    case adpcm_IMA4: {
      // Leaves out a code that would fill only half a byte: 6 samples leave 5 to code, of which 4
      // are kept.
      const int32_t codes = (count - 1) & ~1;
      if (outSize < kHeaderBytes + codes / 2) return 0;
      WriteHeader(*state, out, samples[0], false);
      // The decoder starts from the header's sample, so the prediction must start there too,
      // replacing what the previous block left.
      state->r_last = samples[0];
      for (int32_t i = 0; i < codes; i += 2) {
        const uint8_t low = encode_sample(state, samples[1 + i]);
        const uint8_t high = encode_sample(state, samples[2 + i]);
        out[kHeaderBytes + i / 2] = static_cast<uint8_t>(low | high << 4);
      }
      state->r_bits = codes;
      return kHeaderBytes + codes / 2;
    }
    case adpcm_DVI4: {
      const int32_t codes = count & ~1;
      if (outSize < kHeaderBytes + codes / 2) return 0;
      // The header carries the running prediction, and samples[0] is itself coded as a difference
      // from it, unlike in IMA4.
      WriteHeader(*state, out, state->r_last, true);
      for (int32_t i = 0; i < codes; i += 2) {
        const uint8_t high = encode_sample(state, samples[i]);
        const uint8_t low = encode_sample(state, samples[i + 1]);
        out[kHeaderBytes + i / 2] = static_cast<uint8_t>(high << 4 | low);
      }
      return kHeaderBytes + codes / 2;
    }
    case adpcm_VDVI: {
      const int32_t codes = count & ~1;
      // Asks for the room of the longest words up front, as EncodeVdvi writes without checking
      // bounds.
      if (outSize < kHeaderBytes + codes) return 0;
      WriteHeader(*state, out, state->r_last, true);
      return kHeaderBytes + EncodeVdvi(*state, out + kHeaderBytes, samples, codes);
    }
    default:
      return 0;
  }
}

int32_t adpcm_decode(una_ADPCM_state* state, int16_t* samples, int32_t maxSamples,
                     const uint8_t* block, int32_t bytes) {
  if (state == nullptr || samples == nullptr || block == nullptr || bytes <= kHeaderBytes ||
      maxSamples <= 0) {
    return 0;
  }
  const uint8_t* body = block + kHeaderBytes;
  const int32_t size = bytes - kHeaderBytes;
  switch (state->r_variant) {
    case adpcm_IMA4: {
      ReadHeader(*state, block, false);
      samples[0] = state->r_last;
      int32_t n = 1;
      for (int32_t i = 0; i < size && n < maxSamples; ++i) {
        samples[n++] = decode_sample(state, body[i] & 0x0F);
        if (n < maxSamples) samples[n++] = decode_sample(state, body[i] >> 4);
      }
      return n;
    }
    case adpcm_DVI4: {
      ReadHeader(*state, block, true);
      int32_t n = 0;
      for (int32_t i = 0; i < size && n < maxSamples; ++i) {
        samples[n++] = decode_sample(state, body[i] >> 4);
        if (n < maxSamples) samples[n++] = decode_sample(state, body[i] & 0x0F);
      }
      return n;
    }
    case adpcm_VDVI:
      ReadHeader(*state, block, true);
      return DecodeVdvi(*state, samples, maxSamples, body, size);
    default:
      return 0;
  }
}

}  // namespace taliq::media
