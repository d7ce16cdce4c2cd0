// The CELT binding over a real coder: a CELT library made of libopus's custom mode (the build's
// celt_over_opus), loaded by its path. Frames collected from uneven writes, the frame-size
// rule of open, controls, and a tone coded and decoded back.
#include "media/base/celt_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "tests/media/base/codec_fixtures.h"
#include "tests/support/build_paths.h"

namespace taliq::media {
namespace {

const char* const kLibrary = ::taliq::test::BuildPath(TALIQ_CELT_OVER_OPUS);

std::vector<int16_t> Tone(size_t count, double hz, int channels) {
  std::vector<int16_t> out(count * static_cast<size_t>(channels));
  for (size_t i = 0; i < count; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(
          std::lround(12000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000)));
  return out;
}

TEST(CeltCoder, CodesWholeFramesFromUnevenWritesAndDecodesThemBack) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    unaPtr<unaLibCELTencoder> encoder = unaMake<unaLibCELTencoder>(48000, 480, channels, kLibrary);
    unaPtr<unaLibCELTdecoder> decoder = unaMake<unaLibCELTdecoder>(48000, 480, channels, kLibrary);
    ASSERT_TRUE(encoder->libOK());
    ASSERT_TRUE(encoder->active()) << encoder->lastError();
    ASSERT_TRUE(decoder->active()) << decoder->lastError();
    // The automatic bit rate: rate * channels * 2 / 1024 kbit/s.
    EXPECT_EQ(encoder->bitrate(), 48000 * channels * 2 / 1024);
    encoder->setBitrate(64 * channels);
    const int32_t frameBytes = 480 * 2 * channels;
    EXPECT_EQ(encoder->frameSizeBytes(), frameBytes);

    std::vector<std::string> packets;
    encoder->setOnDataAvail([&](unaLibCELTcoder*, const void* data, int32_t len) {
      packets.emplace_back(static_cast<const char*>(data), static_cast<size_t>(len));
    });
    std::string pcm;
    decoder->setOnDataAvail([&](unaLibCELTcoder*, const void* data, int32_t len) {
      pcm.append(static_cast<const char*>(data), static_cast<size_t>(len));
    });

    const std::vector<int16_t> tone = Tone(48000, 1000, channels);
    const auto* bytes = reinterpret_cast<const uint8_t*>(tone.data());
    // One and a half frames: one coded, half a frame kept; the next half completes the second.
    EXPECT_EQ(encoder->encode(bytes, frameBytes * 3 / 2), frameBytes);
    EXPECT_EQ(packets.size(), 1u);
    EXPECT_EQ(encoder->encode(bytes + frameBytes * 3 / 2, frameBytes / 2), frameBytes);
    EXPECT_EQ(packets.size(), 2u);
    size_t at = static_cast<size_t>(frameBytes) * 2;
    for (size_t piece = 333; at < tone.size() * 2; piece = piece * 5 % 7919 + 2) {
      const size_t n = std::min(piece, tone.size() * 2 - at);
      encoder->encode(bytes + at, static_cast<int32_t>(n));
      at += n;
    }
    EXPECT_EQ(packets.size(), 100u);
    for (const std::string& packet : packets) {
      EXPECT_EQ(packet.size(), static_cast<size_t>(encoder->compressedFrameBytes()));
      EXPECT_EQ(decoder->decode(packet.data(), static_cast<int32_t>(packet.size())), 480);
    }
    const std::vector<int16_t> back = test::Samples(pcm);
    ASSERT_EQ(back.size(), tone.size());
    // The coder's look-ahead delays the output; past it the tone is back.
    double best = -100;
    for (size_t lag = 0; lag < 1000; ++lag) {
      const std::vector<int16_t> src(tone.begin() + 9600, tone.begin() + 19200);
      const auto from = back.begin() + 9600 + static_cast<long>(lag) * channels;
      best = std::max(best, test::Snr(src, std::vector<int16_t>(from, from + 9600)));
    }
    EXPECT_GT(best, 15.0);

    // A control request through the library: complexity (4010) 5.
    EXPECT_EQ(encoder->IOCTL(4010, 5), 0);
    EXPECT_EQ(encoder->lastError(), 0);
    encoder->close();
    EXPECT_FALSE(encoder->active());
    EXPECT_EQ(encoder->encode(bytes, frameBytes), 0);
    EXPECT_EQ(encoder->IOCTL(4010, 5), -3);
  }
}

TEST(CeltCoder, OpenBringsOddLargeFramesDownTo1024) {
  unaPtr<unaLibCELTdecoder> decoder = unaMake<unaLibCELTdecoder>(48000, 480, 1, kLibrary);
  ASSERT_TRUE(decoder->active());
  decoder->open(48000, 2000, 1);
  EXPECT_EQ(decoder->frameSize(), 1024);
  EXPECT_EQ(decoder->frameSizeBytes(), 2048);
  decoder->open(48000, 1280, 1);
  EXPECT_EQ(decoder->frameSize(), 1280) << "a multiple of 320 stays";
}

TEST(CeltCoder, AFailedOpenIsNotRetried) {
  // No 20 ms mode exists at 1000 Hz: the library refuses, and the code sticks.
  unaPtr<unaLibCELTencoder> encoder = unaMake<unaLibCELTencoder>(1000, 480, 1, kLibrary);
  EXPECT_FALSE(encoder->active());
  const int32_t code = encoder->lastError();
  EXPECT_NE(code, 0);
  EXPECT_EQ(encoder->open(48000, 480, 1), code);
  EXPECT_FALSE(encoder->active());
}

TEST(CeltCoder, CodersOnSeveralThreadsShareTheOneLock) {
  std::vector<std::thread> threads;
  std::atomic<int> frames{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&frames] {
      unaPtr<unaLibCELTencoder> encoder = unaMake<unaLibCELTencoder>(48000, 480, 1, kLibrary);
      encoder->setOnDataAvail([&](unaLibCELTcoder*, const void*, int32_t) { ++frames; });
      const std::vector<int16_t> tone = Tone(4800, 700, 1);
      for (size_t at = 0; at < tone.size(); at += 240)
        encoder->encode(tone.data() + at, 480);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(frames.load(), 30);
}

}  // namespace
}  // namespace taliq::media
