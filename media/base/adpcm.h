// 4-bit IMA ADPCM with three block layouts, as plain routines over a state record.
//
// Block layouts, each behind a 4-byte header:
//   adpcm_IMA4  first sample (16-bit little-endian), step index, 0; two codes a byte, the
//               earlier sample in the low nibble (the mono block of IMA ADPCM WAVE files)
//   adpcm_DVI4  predicted sample before the block (16-bit big-endian), step index, 0; two
//               codes a byte, the earlier sample in the high nibble (RTP's DVI4)
//   adpcm_VDVI  as DVI4, then the variable-length code words of RTP's VDVI, most
//               significant bit first, the last byte filled up with 1 bits
// PCM is signed 16-bit mono in host byte order. The predictor and step index run on from
// call to call; the IMA4 encoder and every decoder take them from each block's header.
//
// Thread safety: one thread at a time per state.
#ifndef TALIQ_MEDIA_BASE_ADPCM_H_
#define TALIQ_MEDIA_BASE_ADPCM_H_

#include <cstdint>
#include <vector>

namespace taliq::media {

enum una_ADPCM_type : uint8_t { adpcm_IMA4 = 0, adpcm_DVI4 = 1, adpcm_VDVI = 2 };

struct una_ADPCM_state {
  una_ADPCM_type r_variant = adpcm_IMA4;
  // The predicted sample.
  int16_t r_last = 0;
  // 0..88 while coding; a header may bring any byte, which decodes as silence.
  int32_t r_step_index = 0;
  // Bits of VDVI code words not yet written or decoded.
  uint16_t r_ima_byte = 0;
  // Samples coded by the last IMA4 block; pending bits in r_ima_byte for VDVI.
  int32_t r_bits = 0;
};

// Zeroes the record and stores the variant; nothing for null.
void adpcm_init(una_ADPCM_state* state, una_ADPCM_type variant);

// One IMA ADPCM step: the 4-bit code of `sample`, updating the predictor and step index as
// the decoder will.
uint8_t encode_sample(una_ADPCM_state* state, int16_t sample);
// One IMA ADPCM step back: the sample of `code` (its low 4 bits). A step index outside 0..88
// gives 0 and leaves the state as it was.
int16_t decode_sample(una_ADPCM_state* state, uint8_t code);

// Resizes `buffer` for the block that adpcm_encode makes of `samples` samples and returns
// its size: IMA4 (samples - 1) / 2 + 4, DVI4 samples / 2 + 4, VDVI samples + 4; 0 (buffer
// untouched) for another variant or a negative count.
int32_t adpcm_allocbuf_encode(const una_ADPCM_state* state, std::vector<uint8_t>& buffer,
                              int32_t samples);
// The most PCM bytes a block of `bytes` bytes decodes to: IMA4 (bytes - 4) × 4 + 2, DVI4
// (bytes - 4) × 4, VDVI (bytes - 4) × 8; `buffer` is resized (in samples) only for a positive
// size.
int32_t adpcm_allocbuf_decode(const una_ADPCM_state* state, std::vector<int16_t>& buffer,
                              int32_t bytes);

// Codes `count` samples into one block at `out`, which has room for `outSize` bytes; returns
// the bytes written. An even count loses its last sample in IMA4 (the header holds the first,
// and the body an even number of codes), an odd count in DVI4 and VDVI. 0, writing nothing,
// for a null pointer, count < 2, an unknown variant or outSize short of
// adpcm_allocbuf_encode's size.
int32_t adpcm_encode(una_ADPCM_state* state, uint8_t* out, int32_t outSize, const int16_t* samples,
                     int32_t count);
// Decodes the block of `bytes` bytes into at most `maxSamples` samples; returns the samples
// written: IMA4 1 + 2 × (bytes - 4), DVI4 2 × (bytes - 4), VDVI one per whole code word (the
// fill bits of the last byte give none), each capped at maxSamples. 0 for a null pointer,
// bytes <= 4 or an unknown variant.
int32_t adpcm_decode(una_ADPCM_state* state, int16_t* samples, int32_t maxSamples,
                     const uint8_t* block, int32_t bytes);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_ADPCM_H_
