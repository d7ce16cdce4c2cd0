// G.711 A-law and μ-law against their rules written out one sample at a time, against the
// expansion of Debian's ffmpeg and sox, and the logarithmic volume scale.
#include "media/base/g711.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/base/wave_volume.h"
#include "tests/media/base/codec_fixtures.h"

namespace taliq::media {
namespace {

// The compression rules, step by step as they are defined.
uint8_t RuleAlaw(int16_t x) {
  // The complement folds negatives onto 0 to 32767 without overflow: -1 becomes 0 and -32768
  // becomes 32767, which plain negation could not hold in 16 bits. The shift leaves 0 to 2047.
  int ix = (x < 0 ? ~x : x) >> 4;
  // Magnitudes up to 15 are their own code. Larger ones are halved until they fit 16 to 31, and
  // the leading 16 is dropped because the exponent implies it. For 32767: 2047 halves six times to
  // 31, the exponent ends at 7, and 31 - 16 + 112 gives 127.
  if (ix > 15) {
    int exponent = 1;
    while (ix > 31) {
      ix >>= 1;
      ++exponent;
    }
    ix = ix - 16 + exponent * 16;
  }
  // The top bit marks samples from 0 up, and the XOR inverts every other bit. So 0 goes 0x00,
  // 0x80, 0xD5, and 32767 goes 0x7F, 0xFF, 0xAA.
  if (x >= 0) ix |= 0x80;
  return static_cast<uint8_t>(ix ^ 0x55);
}

uint8_t RuleUlaw(int16_t x) {
  // The bias of 33 puts the smallest magnitude at 33, so the bit at position `segment` is always
  // the leading one.
  int a = ((x < 0 ? ~x : x) >> 2) + 33;
  // The bias can lift the magnitude to 8224, which would count as segment 9 and make the code
  // negative. Clamped to 8191 it stays in segment 8.
  if (a > 8191) a = 8191;
  int segment = 1;
  for (int rest = a >> 6; rest != 0; rest >>= 1) ++segment;
  // Segment and step are both stored inverted, so louder samples get smaller codes. For 0: a is
  // 33, the segment 1, and 7 * 16 + 15 is 127, or 0xFF with the sign bit. For 32767: a is 8191,
  // the segment 8, and the code 0x80.
  int byte = (8 - segment) * 16 + (15 - ((a >> segment) & 15));
  if (x >= 0) byte |= 0x80;
  return static_cast<uint8_t>(byte);
}

// Ascending from -32768 to 32767; the monotonic test compares neighbours and relies on this order.
std::vector<int16_t> EveryInput() {
  std::vector<int16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
  return all;
}

std::vector<uint8_t> EveryCode() {
  std::vector<uint8_t> codes(256);
  for (int b = 0; b < 256; ++b) codes[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
  return codes;
}

// One companding law: the functions under test, the rule they must match, and the names ffmpeg and
// sox know it by. The count comes first in both conversion calls.
struct Law {
  const char* name;
  void (*compress)(int32_t, const int16_t*, uint8_t*);
  void (*expand)(int32_t, const uint8_t*, int16_t*);
  uint8_t (*rule)(int16_t);
  const char* ffmpegFormat;
  const char* soxEncoding;
};

const Law kLaws[] = {{"A-law", alaw_compress, alaw_expand, RuleAlaw, "alaw", "a-law"},
                     {"u-law", ulaw_compress, ulaw_expand, RuleUlaw, "mulaw", "u-law"}};

int16_t Expand(const Law& law, uint8_t code) {
  int16_t sample = 0;
  law.expand(1, &code, &sample);
  return sample;
}
uint8_t Compress(const Law& law, int16_t sample) {
  uint8_t code = 0;
  law.compress(1, &sample, &code);
  return code;
}

TEST(MediaG711, KnownAnswers) {
  struct Case {
    const Law& law;
    int16_t sample;
    uint8_t code;
    int16_t expanded;
  };
  const Law& alaw = kLaws[0];
  const Law& ulaw = kLaws[1];
  // A-law has no zero output: 0 and -1 return as 8 and -8, the middles of their 16-wide steps. In
  // u-law both return as 0, though their codes differ.
  const Case cases[] = {
      {alaw, 0, 0xD5, 8},           {alaw, -1, 0x55, -8},         {alaw, 32767, 0xAA, 32256},
      {alaw, -32768, 0x2A, -32256}, {ulaw, 0, 0xFF, 0},           {ulaw, -1, 0x7F, 0},
      {ulaw, 32767, 0x80, 32124},   {ulaw, -32768, 0x00, -32124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.law.name) + " " + std::to_string(c.sample));
    EXPECT_EQ(Compress(c.law, c.sample), c.code);
    EXPECT_EQ(Expand(c.law, c.code), c.expanded);
  }
}

TEST(MediaG711, CompressionFollowsTheRulesForEveryInput) {
  const std::vector<int16_t> all = EveryInput();
  for (const Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    std::vector<uint8_t> codes(all.size());
    law.compress(static_cast<int32_t>(all.size()), all.data(), codes.data());
    for (size_t i = 0; i < all.size(); ++i) {
      // Stops at the first mismatch, since a broken law could otherwise report 65536 failures.
      ASSERT_EQ(codes[i], law.rule(all[i])) << "sample " << all[i];
    }
  }
}

// Louder in, never quieter out, and never further off than the step of the segment.
TEST(MediaG711, RoundTripIsMonotonicAndWithinOneStep) {
  const std::vector<int16_t> all = EveryInput();
  for (const Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    std::vector<uint8_t> codes(all.size());
    std::vector<int16_t> back(all.size());
    law.compress(static_cast<int32_t>(all.size()), all.data(), codes.data());
    law.expand(static_cast<int32_t>(all.size()), codes.data(), back.data());
    for (size_t i = 0; i < all.size(); ++i) {
      if (i > 0) {
        ASSERT_GE(back[i], back[i - 1]) << "sample " << all[i];
      }
      // The quantisation step of the code's segment, in 16-bit units.
      const bool isAlaw = law.rule == RuleAlaw;
      // Undoes each law's bit inversion to reach the three segment bits. A-law 0xAA becomes 0x7F
      // and u-law 0x80 becomes 0x7F as well, so both give 7.
      const int exponent = isAlaw ? ((codes[i] ^ 0x55) & 0x7F) >> 4 : ((~codes[i]) >> 4) & 7;
      // A-law segments 0 and 1 share a step of 16, and from there it doubles; u-law doubles from
      // 8. Segment 7 is 1024 in both. Half a step would be too tight a bound: the u-law clamp
      // returns 32767 as 32124, which is 643 off.
      const int step = isAlaw ? 16 << (exponent > 1 ? exponent - 1 : 0) : 8 << exponent;
      ASSERT_LE(std::abs(back[i] - all[i]), step) << "sample " << all[i];
    }
  }
}

TEST(MediaG711, NothingHappensForNoSamples) {
  // Each variable is input to one direction and output of the other, so a stray write either way
  // shows in the final checks.
  int16_t sample = 1234;
  uint8_t code = 0x42;
  for (const Law& law : kLaws) {
    law.compress(0, &sample, &code);
    law.compress(-5, &sample, &code);
    law.expand(-1, &code, &sample);
  }
  EXPECT_EQ(code, 0x42);
  EXPECT_EQ(sample, 1234);
}

TEST(MediaG711, ExpansionMatchesFfmpegAndSoxForEveryCode) {
  test::TempDir dir;
  const std::vector<uint8_t> codes = EveryCode();
  const std::string codesPath = dir / "codes.raw";
  test::WriteFile(codesPath, std::string(codes.begin(), codes.end()));
  for (const Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    std::vector<int16_t> ours(256);
    law.expand(256, codes.data(), ours.data());
    // The file has no header, so the options before the input describe it. The output names no
    // other rate, so nothing is resampled and each code yields one sample.
    const std::vector<int16_t> ffmpeg =
        test::Samples(test::MustRun({"ffmpeg", "-v", "error", "-f", law.ffmpegFormat, "-ar", "8000",
                                     "-ac", "1", "-i", codesPath, "-f", "s16le", "-"}));
    const std::vector<int16_t> sox = test::Samples(
        test::MustRun({"sox", "-t", "raw", "-r", "8000", "-e", law.soxEncoding, "-b", "8", "-c",
                       "1", codesPath, "-t", "raw", "-e", "signed", "-b", "16", "-"}));
    EXPECT_EQ(ffmpeg, ours);
    EXPECT_EQ(sox, ours);
  }
}

// The tools' own compressors round differently at some segment edges; how often is worth
// knowing, but it is theirs to choose.
TEST(MediaG711, OracleCompressorsAreCountedNotRequired) {
  test::TempDir dir;
  const std::vector<int16_t> all = EveryInput();
  const std::string inputPath = dir / "all.raw";
  test::WriteFile(inputPath, test::Bytes(all));
  for (const Law& law : kLaws) {
    std::vector<uint8_t> ours(all.size());
    law.compress(static_cast<int32_t>(all.size()), all.data(), ours.data());
    const std::string ffmpeg =
        test::MustRun({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i",
                       inputPath, "-f", law.ffmpegFormat, "-"});
    // -D turns off sox's dither, whose noise could change codes and the count with them.
    const std::string sox = test::MustRun(
        {"sox", "-D",      "-t", "raw", "-r", "8000",          "-e", "signed", "-b", "16", "-c",
         "1",   inputPath, "-t", "raw", "-e", law.soxEncoding, "-b", "8",      "-"});
    // The loop below indexes the tools' output by our length, so a short output must end the test
    // here.
    ASSERT_EQ(ffmpeg.size(), ours.size());
    ASSERT_EQ(sox.size(), ours.size());
    int ffmpegDiffers = 0, soxDiffers = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // The cast matters where char is signed: 0xD5 would otherwise compare as -43 and count as a
      // difference.
      ffmpegDiffers += static_cast<uint8_t>(ffmpeg[i]) != ours[i];
      soxDiffers += static_cast<uint8_t>(sox[i]) != ours[i];
    }
    std::printf("%s compression: ffmpeg differs on %d of 65536 inputs, sox on %d\n", law.name,
                ffmpegDiffers, soxDiffers);
    RecordProperty(std::string(law.name) + " ffmpeg differs", ffmpegDiffers);
    RecordProperty(std::string(law.name) + " sox differs", soxDiffers);
  }
}

TEST(MediaWaveVolume, Breakpoints) {
  struct Case {
    uint32_t level;
    uint32_t volume;
  };
  // Ten times the level adds 100, starting from 32. The top is uneven: 32767 rounds 301.03 to 301,
  // while 32768 and above are held at 300.
  const Case cases[] = {{kNoVolumeLevel, 0}, {0, 0},        {31, 0},          {32, 0},
                        {320, 100},          {3200, 200},   {32000, 300},     {32767, 301},
                        {32768, 300},        {100000, 300}, {0xFFFFFFFE, 300}};
  for (const Case& c : cases) {
    EXPECT_EQ(waveGetLogVolume(c.level), c.volume) << "level " << c.level;
    // The division truncates, so 100 becomes 33 and 301 becomes 100.
    EXPECT_EQ(waveGetLogVolume100(c.level), c.volume / 3) << "level " << c.level;
  }
  EXPECT_EQ(waveGetLogVolume100(32767), 100u);
  EXPECT_EQ(waveGetLogVolume100(kNoVolumeLevel), 0u);
}

// Every level from 32 up: the nearest integer to 100 × log10(level / 32). No level lands
// within 1e-9 of a half, so double precision decides each rounding as the exact value would;
// near the bottom one level step may skip volumes (33 gives 1, 34 gives 3).
TEST(MediaWaveVolume, RoundsToTheNearestAtEveryLevel) {
  uint32_t previous = 0;
  int changes = 0;
  for (uint32_t level = 32; level <= 32767; ++level) {
    const double exact = 100 * std::log10(level / 32.0);
    ASSERT_GT(std::abs(exact - std::floor(exact) - 0.5), 1e-9) << "level " << level;
    const uint32_t volume = waveGetLogVolume(level);
    ASSERT_EQ(volume, static_cast<uint32_t>(std::floor(exact + 0.5))) << "level " << level;
    ASSERT_EQ(waveGetLogVolume100(level), volume / 3) << "level " << level;
    ASSERT_GE(volume, previous) << "level " << level;
    changes += volume != previous;
    previous = volume;
  }
  EXPECT_EQ(previous, 301u);
  // Skipped volumes near the bottom keep the count of changes under 301; a much coarser scale
  // would fall below 250.
  EXPECT_GT(changes, 250);
}

}  // namespace
}  // namespace taliq::media
