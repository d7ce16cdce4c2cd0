// IMA ADPCM: one step both ways, the IMA4, DVI4 and VDVI block layouts, their sizes and
// sample drops, the VDVI code words, the state carried between blocks, and the classes.
#include "media/base/adpcm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/base/adpcm_coder.h"
#include "tests/media/base/codec_fixtures.h"

namespace taliq::media {
namespace {

// The VDVI code words of the RTP profile as bit strings, by DVI4 code.
const char* const kVdviWords[16] = {
    "00", "010", "1100", "11100", "111100", "1111100", "11111100", "11111110",
    "10", "011", "1101", "11101", "111101", "1111101", "11111101", "11111111"};

// The bytes of concatenated bit strings, most significant bit first, the last byte filled up
// with 1 bits.
std::vector<uint8_t> PackBits(const std::string& bits) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < bits.size(); at += 8) {
    std::string byte = bits.substr(at, 8);
    byte.resize(8, '1');
    out.push_back(static_cast<uint8_t>(std::stoi(byte, nullptr, 2)));
  }
  return out;
}

// Speech-like test signal: tones with noise and a few jumps, so that every code occurs.
std::vector<int16_t> Signal(size_t count) {
  std::vector<int16_t> out = test::Tones(count);
  std::mt19937 random(3);
  for (size_t i = 0; i < count; ++i) {
    int value = out[i] + static_cast<int>(random() % 2001) - 1000;
    if (i % 500 == 250) value = i % 1000 == 250 ? 30000 : -30000;
    out[i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
  }
  return out;
}

una_ADPCM_state Fresh(una_ADPCM_type variant) {
  una_ADPCM_state state;
  adpcm_init(&state, variant);
  return state;
}

std::vector<uint8_t> Encode(una_ADPCM_state& state, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> block;
  const int32_t room = adpcm_allocbuf_encode(&state, block, static_cast<int32_t>(samples.size()));
  block.resize(static_cast<size_t>(adpcm_encode(&state, block.data(), room, samples.data(),
                                                static_cast<int32_t>(samples.size()))));
  return block;
}

std::vector<int16_t> Decode(una_ADPCM_state& state, const std::vector<uint8_t>& block) {
  std::vector<int16_t> samples;
  adpcm_allocbuf_decode(&state, samples, static_cast<int32_t>(block.size()));
  samples.resize(
      static_cast<size_t>(adpcm_decode(&state, samples.data(), static_cast<int32_t>(samples.size()),
                                       block.data(), static_cast<int32_t>(block.size()))));
  return samples;
}

// Worked by hand from the step table: step 7 at index 0, 16 at index 8.
TEST(MediaAdpcm, OneStepEachWay) {
  una_ADPCM_state state = Fresh(adpcm_DVI4);
  // 100 against 0 with step 7: every magnitude bit; 7/8 + 7 + 7/2 + 7/4 = 0 + 7 + 3 + 1 = 11.
  EXPECT_EQ(encode_sample(&state, 100), 7);
  EXPECT_EQ(state.r_last, 11);
  EXPECT_EQ(state.r_step_index, 8);
  // -5 against 11 with step 16: 16 >= 16 gives bit 4, rest 0; 2 + 16 = 18 down.
  EXPECT_EQ(encode_sample(&state, -5), 8 | 4);
  EXPECT_EQ(state.r_last, -7);
  EXPECT_EQ(state.r_step_index, 8 + 2);

  una_ADPCM_state decoder = Fresh(adpcm_DVI4);
  EXPECT_EQ(decode_sample(&decoder, 7), 11);
  EXPECT_EQ(decode_sample(&decoder, 12), -7);
  EXPECT_EQ(decoder.r_step_index, 10);

  // The predictor stops at the 16-bit limits and the index at 0 and 88.
  una_ADPCM_state edge = Fresh(adpcm_DVI4);
  edge.r_last = 32760;
  edge.r_step_index = 88;
  EXPECT_EQ(decode_sample(&edge, 7), 32767);
  EXPECT_EQ(edge.r_step_index, 88);
  edge.r_step_index = 0;
  EXPECT_EQ(decode_sample(&edge, 8), 32767);
  EXPECT_EQ(edge.r_step_index, 0);

  // An index off the table decodes silence and changes nothing.
  edge.r_step_index = 89;
  EXPECT_EQ(decode_sample(&edge, 7), 0);
  EXPECT_EQ(edge.r_last, 32767);
  EXPECT_EQ(edge.r_step_index, 89);
}

TEST(MediaAdpcm, BlockSizesAndSampleDrops) {
  struct Case {
    una_ADPCM_type variant;
    int32_t samples;
    int32_t bytes;    // coded
    int32_t decoded;  // samples back
  };
  const Case cases[] = {
      {adpcm_IMA4, 3, 5, 3}, {adpcm_IMA4, 2, 4, 0},       {adpcm_IMA4, 1, 0, 0},
      {adpcm_IMA4, 4, 5, 3}, {adpcm_IMA4, 505, 256, 505}, {adpcm_DVI4, 5, 6, 4},
      {adpcm_DVI4, 4, 6, 4}, {adpcm_DVI4, 1, 0, 0},       {adpcm_VDVI, 8, 6, 8},
      {adpcm_VDVI, 9, 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.variant) + ": " + std::to_string(c.samples) + " samples");
    una_ADPCM_state encoder = Fresh(c.variant);
    const std::vector<uint8_t> block = Encode(encoder, std::vector<int16_t>(c.samples, 0));
    EXPECT_EQ(static_cast<int32_t>(block.size()), c.bytes);
    una_ADPCM_state decoder = Fresh(c.variant);
    EXPECT_EQ(static_cast<int32_t>(Decode(decoder, block).size()), c.decoded);
  }

  // Room for the worst case of each layout.
  std::vector<uint8_t> bytes;
  std::vector<int16_t> samples;
  una_ADPCM_state ima = Fresh(adpcm_IMA4), dvi = Fresh(adpcm_DVI4), vdvi = Fresh(adpcm_VDVI);
  EXPECT_EQ(adpcm_allocbuf_encode(&ima, bytes, 505), 256);
  EXPECT_EQ(adpcm_allocbuf_encode(&dvi, bytes, 161), 84);
  EXPECT_EQ(adpcm_allocbuf_encode(&vdvi, bytes, 160), 164);
  EXPECT_EQ(bytes.size(), 164u);
  EXPECT_EQ(adpcm_allocbuf_decode(&ima, samples, 256), 1010);
  EXPECT_EQ(samples.size(), 505u);
  EXPECT_EQ(adpcm_allocbuf_decode(&dvi, samples, 84), 320);
  EXPECT_EQ(adpcm_allocbuf_decode(&vdvi, samples, 164), 1280);
  EXPECT_EQ(samples.size(), 640u);
  EXPECT_LE(adpcm_allocbuf_decode(&dvi, samples, 3), 0);
  EXPECT_EQ(samples.size(), 640u) << "resized only for a positive size";
}

TEST(MediaAdpcm, BlockHeadersAndNibbleOrder) {
  una_ADPCM_state ima = Fresh(adpcm_IMA4);
  ima.r_step_index = 20;
  const std::vector<uint8_t> imaBlock = Encode(ima, {-2, 100, 200});
  ASSERT_EQ(imaBlock.size(), 5u);
  EXPECT_EQ(imaBlock[0], 0xFE);  // -2, little-endian
  EXPECT_EQ(imaBlock[1], 0xFF);
  EXPECT_EQ(imaBlock[2], 20);
  EXPECT_EQ(imaBlock[3], 0);
  una_ADPCM_state check = Fresh(adpcm_IMA4);
  check.r_last = -2;
  check.r_step_index = 20;
  const uint8_t first = encode_sample(&check, 100);
  const uint8_t second = encode_sample(&check, 200);
  EXPECT_EQ(imaBlock[4], first | second << 4) << "the earlier sample in the low nibble";

  una_ADPCM_state dvi = Fresh(adpcm_DVI4);
  dvi.r_last = 0x1234;
  dvi.r_step_index = 30;
  const std::vector<uint8_t> dviBlock = Encode(dvi, {5000, 6000});
  ASSERT_EQ(dviBlock.size(), 5u);
  EXPECT_EQ(dviBlock[0], 0x12);  // the predictor before the block, big-endian
  EXPECT_EQ(dviBlock[1], 0x34);
  EXPECT_EQ(dviBlock[2], 30);
  EXPECT_EQ(dviBlock[3], 0);
  check = Fresh(adpcm_DVI4);
  check.r_last = 0x1234;
  check.r_step_index = 30;
  const uint8_t early = encode_sample(&check, 5000);
  const uint8_t late = encode_sample(&check, 6000);
  EXPECT_EQ(dviBlock[4], early << 4 | late) << "the earlier sample in the high nibble";
}

// Every code word decodes as its DVI4 code does; blocks made of each word, alone and all in a
// row, end with 1 bits that decode to nothing.
TEST(MediaAdpcm, EveryVdviCodeWord) {
  const uint8_t header[4] = {0x01, 0x00, 40, 0};
  std::string all;
  std::vector<uint8_t> nibbles;
  for (int code = 0; code < 16; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    for (int repeat = 1; repeat <= 3; ++repeat) {
      std::string bits;
      for (int i = 0; i < repeat; ++i) bits += kVdviWords[code];
      std::vector<uint8_t> vdvi(header, header + 4);
      for (uint8_t byte : PackBits(bits)) vdvi.push_back(byte);
      una_ADPCM_state state = Fresh(adpcm_VDVI);
      const std::vector<int16_t> samples = Decode(state, vdvi);
      ASSERT_EQ(samples.size(), static_cast<size_t>(repeat));
      una_ADPCM_state reference = Fresh(adpcm_DVI4);
      reference.r_last = 0x0100;
      reference.r_step_index = 40;
      for (int i = 0; i < repeat; ++i) EXPECT_EQ(samples[i], decode_sample(&reference, code));
    }
    all += kVdviWords[code];
    nibbles.push_back(static_cast<uint8_t>(code));
  }
  std::vector<uint8_t> vdvi(header, header + 4);
  for (uint8_t byte : PackBits(all)) vdvi.push_back(byte);
  std::vector<uint8_t> dvi(header, header + 4);
  for (size_t i = 0; i < nibbles.size(); i += 2) dvi.push_back(nibbles[i] << 4 | nibbles[i + 1]);
  una_ADPCM_state a = Fresh(adpcm_VDVI), b = Fresh(adpcm_DVI4);
  EXPECT_EQ(Decode(a, vdvi), Decode(b, dvi));
}

// The encoder's words are the table's: the same signal coded as DVI4 and as VDVI from the same
// state gives the same codes, and every code occurs.
TEST(MediaAdpcm, VdviEncoderWritesTheTablesWords) {
  const std::vector<int16_t> signal = Signal(4000);
  una_ADPCM_state dvi = Fresh(adpcm_DVI4), vdvi = Fresh(adpcm_VDVI);
  const std::vector<uint8_t> dviBlock = Encode(dvi, signal);
  const std::vector<uint8_t> vdviBlock = Encode(vdvi, signal);
  EXPECT_EQ(dvi.r_last, vdvi.r_last);
  std::string bits;
  std::vector<bool> seen(16, false);
  for (size_t i = 4; i < dviBlock.size(); ++i) {
    for (int code : {dviBlock[i] >> 4, dviBlock[i] & 0x0F}) {
      bits += kVdviWords[code];
      seen[static_cast<size_t>(code)] = true;
    }
  }
  std::vector<uint8_t> expected(dviBlock.begin(), dviBlock.begin() + 4);
  for (uint8_t byte : PackBits(bits)) expected.push_back(byte);
  EXPECT_EQ(vdviBlock, expected);
  EXPECT_EQ(seen, std::vector<bool>(16, true));
}

TEST(MediaAdpcm, VdviSilenceAndTheFillOfTheLastByte) {
  una_ADPCM_state state = Fresh(adpcm_VDVI);
  const std::vector<uint8_t> silence = Encode(state, std::vector<int16_t>(8, 0));
  EXPECT_EQ(silence, (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x00}));
  // Six zeros: 12 bits, so the second byte is 0000 and four 1 bits.
  state = Fresh(adpcm_VDVI);
  const std::vector<uint8_t> six = Encode(state, std::vector<int16_t>(6, 0));
  EXPECT_EQ(six, (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x0F}));
  una_ADPCM_state decoder = Fresh(adpcm_VDVI);
  EXPECT_EQ(Decode(decoder, six), std::vector<int16_t>(6, 0));
}

TEST(MediaAdpcm, HeaderIndexOffTheTableDecodesSilence) {
  for (uint8_t index : {89, 90, 200, 255}) {
    const std::vector<uint8_t> ima = {0x34, 0x12, index, 0, 0x77, 0x77, 0x12};
    una_ADPCM_state state = Fresh(adpcm_IMA4);
    const std::vector<int16_t> samples = Decode(state, ima);
    ASSERT_EQ(samples.size(), 7u);
    EXPECT_EQ(samples[0], 0x1234);
    for (size_t i = 1; i < samples.size(); ++i) EXPECT_EQ(samples[i], 0) << int{index};

    const std::vector<uint8_t> dvi = {0x12, 0x34, index, 0, 0x77, 0x77};
    state = Fresh(adpcm_DVI4);
    EXPECT_EQ(Decode(state, dvi), std::vector<int16_t>(4, 0));
  }
  // The encoder keeps to the table whatever index a record brings.
  una_ADPCM_state state = Fresh(adpcm_DVI4);
  state.r_step_index = 140;
  const std::vector<uint8_t> block = Encode(state, {1000, 2000});
  EXPECT_EQ(block[2], 88);
}

// DVI4 and VDVI encoders carry the predictor into the next block's header, so a block decodes
// alone as it does after its predecessor; IMA4 blocks stand alone by their first sample.
TEST(MediaAdpcm, StateCarriesAcrossBlocks) {
  const std::vector<int16_t> signal = Signal(1010);
  for (una_ADPCM_type variant : {adpcm_IMA4, adpcm_DVI4, adpcm_VDVI}) {
    SCOPED_TRACE(std::to_string(variant));
    una_ADPCM_state encoder = Fresh(variant);
    const std::vector<int16_t> firstHalf(signal.begin(), signal.begin() + 505);
    const std::vector<int16_t> secondHalf(signal.begin() + 505, signal.end());
    const std::vector<uint8_t> first = Encode(encoder, firstHalf);
    const int16_t carried = encoder.r_last;
    const int32_t index = encoder.r_step_index;
    const std::vector<uint8_t> second = Encode(encoder, secondHalf);
    EXPECT_EQ(second[2], index);
    if (variant != adpcm_IMA4) {
      EXPECT_EQ(static_cast<int16_t>(second[0] << 8 | second[1]), carried);
    }
    una_ADPCM_state running = Fresh(variant);
    Decode(running, first);
    const std::vector<int16_t> afterFirst = Decode(running, second);
    una_ADPCM_state alone = Fresh(variant);
    EXPECT_EQ(Decode(alone, second), afterFirst);
  }
}

TEST(MediaAdpcm, RoundTripSnr) {
  const std::vector<int16_t> signal = test::Tones(8000);
  for (una_ADPCM_type variant : {adpcm_IMA4, adpcm_DVI4, adpcm_VDVI}) {
    una_ADPCM_state encoder = Fresh(variant), decoder = Fresh(variant);
    std::vector<int16_t> back;
    for (size_t at = 0; at + 505 <= signal.size(); at += 505) {
      const std::vector<int16_t> part(signal.begin() + static_cast<ptrdiff_t>(at),
                                      signal.begin() + static_cast<ptrdiff_t>(at + 505));
      const std::vector<int16_t> decoded = Decode(decoder, Encode(encoder, part));
      back.insert(back.end(), decoded.begin(), decoded.end());
      // DVI4 and VDVI drop the odd block's last sample: keep the signal aligned.
      if (decoded.size() == 504) back.push_back(part.back());
    }
    const double snr = test::Snr(signal, back);
    std::printf("variant %d round trip: SNR %.2f dB\n", variant, snr);
    EXPECT_GE(snr, 20.0) << variant;
  }
}

TEST(MediaAdpcm, RefusesWhatItCannotCode) {
  una_ADPCM_state state = Fresh(adpcm_DVI4);
  std::vector<uint8_t> out(16, 0xAA);
  const int16_t samples[4] = {1, 2, 3, 4};
  EXPECT_EQ(adpcm_encode(nullptr, out.data(), 16, samples, 4), 0);
  EXPECT_EQ(adpcm_encode(&state, nullptr, 16, samples, 4), 0);
  EXPECT_EQ(adpcm_encode(&state, out.data(), 16, nullptr, 4), 0);
  EXPECT_EQ(adpcm_encode(&state, out.data(), 5, samples, 4), 0) << "room short by one byte";
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAA));
  una_ADPCM_state other = state;
  other.r_variant = static_cast<una_ADPCM_type>(7);
  EXPECT_EQ(adpcm_encode(&other, out.data(), 16, samples, 4), 0);

  std::vector<int16_t> decoded(8, 99);
  const uint8_t block[6] = {0, 0, 0, 0, 0x77, 0x77};
  EXPECT_EQ(adpcm_decode(&state, decoded.data(), 8, block, 4), 0);
  EXPECT_EQ(adpcm_decode(&state, decoded.data(), 8, nullptr, 6), 0);
  EXPECT_EQ(adpcm_decode(&other, decoded.data(), 8, block, 6), 0);
  // The decoder stops at the room it is given.
  EXPECT_EQ(adpcm_decode(&state, decoded.data(), 3, block, 6), 3);
  EXPECT_EQ(decoded[3], 99);
}

TEST(MediaAdpcm, ClassesOwnTheirBuffers) {
  const std::vector<int16_t> signal = Signal(321);
  for (una_ADPCM_type variant : {adpcm_IMA4, adpcm_DVI4, adpcm_VDVI}) {
    SCOPED_TRACE(std::to_string(variant));
    unaADPCM_encoder encoder(variant);
    unaADPCM_decoder decoder(variant);
    EXPECT_EQ(encoder.variant(), variant);
    una_ADPCM_state plain = Fresh(variant);
    const std::vector<uint8_t> expected = Encode(plain, signal);
    const uint8_t* coded = nullptr;
    const int32_t bytes = encoder.encode(signal.data(), 321, &coded);
    ASSERT_EQ(bytes, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(coded, coded + bytes), expected);
    const int16_t* samples = nullptr;
    const int32_t decodedBytes = decoder.decode(coded, bytes, &samples);
    una_ADPCM_state reference = Fresh(variant);
    const std::vector<int16_t> back = Decode(reference, expected);
    ASSERT_EQ(decodedBytes, static_cast<int32_t>(back.size() * 2));
    EXPECT_EQ(std::vector<int16_t>(samples, samples + back.size()), back);
    EXPECT_EQ(encoder.encode(signal.data(), 1, &coded), 0);
    EXPECT_EQ(decoder.decode(coded, 4, &samples), 0);
  }
}

}  // namespace
}  // namespace taliq::media
