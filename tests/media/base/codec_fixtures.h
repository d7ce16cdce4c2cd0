// Fixtures of the speech codec tests: Debian's ffmpeg, sox and espeak-ng run with an argument
// vector, the speech and tones they and we make, WAVE wrappers for coded blocks, sample
// conversions and signal-to-noise measures.
//
// Thread safety: test main thread only.
#ifndef TALIQ_TESTS_MEDIA_BASE_CODEC_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_BASE_CODEC_FIXTURES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Host-order 16-bit samples to and from their bytes (the tools speak s16le; this is x86_64).
inline std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}
inline std::string Bytes(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// `text` spoken by espeak-ng, resampled by sox to 8 kHz mono 16-bit (3 dB down, so the
// resampler never clips, and without dither, so the fixture is the same every run).
inline std::vector<int16_t> Speech(const TempDir& dir, const std::string& text) {
  const std::string wav = dir / "speech.wav";
  const std::string raw = dir / "speech.raw";
  MustRun({"espeak-ng", "-w", wav, text});
  MustRun({"sox", "-D", wav, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed", "-t", "raw", raw,
           "gain", "-3"});
  return Samples(ReadFile(raw));
}

inline constexpr char kSpeechText[] =
    "The quick brown fox jumps over the lazy dog. Speech coding at eight kilohertz keeps a "
    "voice clear enough for a call; this sentence gives the coder vowels, hisses and stops.";

// Two tones and a slow sweep: steady and moving spectra at three levels.
inline std::vector<int16_t> Tones(size_t count) {
  std::vector<int16_t> out(count);
  double phase = 0;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    const double level = i < count / 3 ? 3000.0 : (i < 2 * count / 3 ? 12000.0 : 24000.0);
    phase += 2 * std::numbers::pi *
             (200.0 + 3000.0 * static_cast<double>(i) / static_cast<double>(count)) / 8000.0;
    const double value = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                         0.3 * std::sin(2 * std::numbers::pi * 1250.0 * t) + 0.2 * std::sin(phase);
    out[i] = static_cast<int16_t>(std::lround(level * value));
  }
  return out;
}

inline void PutLe16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
inline void PutLe32(std::string& out, uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

// A mono 8 kHz WAVE file of coded blocks: format tag, block align, samples per block (the
// extra field of the format chunk) and a fact chunk with the sample count.
inline std::string BlockWave(uint16_t formatTag, uint16_t blockAlign, uint16_t bitsPerSample,
                             uint16_t samplesPerBlock, const std::string& data) {
  const uint32_t blocks = static_cast<uint32_t>(data.size() / blockAlign);
  std::string fmt;
  PutLe16(fmt, formatTag);
  PutLe16(fmt, 1);
  PutLe32(fmt, 8000);
  PutLe32(fmt, 8000u * blockAlign / samplesPerBlock);
  PutLe16(fmt, blockAlign);
  PutLe16(fmt, bitsPerSample);
  PutLe16(fmt, 2);
  PutLe16(fmt, samplesPerBlock);
  std::string body = "WAVEfmt ";
  PutLe32(body, static_cast<uint32_t>(fmt.size()));
  body += fmt;
  body += "fact";
  PutLe32(body, 4);
  PutLe32(body, blocks * samplesPerBlock);
  body += "data";
  PutLe32(body, static_cast<uint32_t>(data.size()));
  body += data;
  std::string out = "RIFF";
  PutLe32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Signal-to-noise ratio of `coded` against `source` over their common length, in dB.
inline double Snr(const std::vector<int16_t>& source, const std::vector<int16_t>& coded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < std::min(source.size(), coded.size()); ++i) {
    const double error = static_cast<double>(source[i]) - coded[i];
    signal += static_cast<double>(source[i]) * source[i];
    noise += error * error;
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

// The mean of the 20 ms segments' SNRs, each limited to -10..35 dB, over the segments that
// carry sound (not near-silence, where the ratio says nothing of the coder).
inline double SegmentalSnr(const std::vector<int16_t>& source, const std::vector<int16_t>& coded) {
  constexpr size_t kSegment = 160;
  double sum = 0;
  int counted = 0;
  for (size_t at = 0; at + kSegment <= std::min(source.size(), coded.size()); at += kSegment) {
    double signal = 0, noise = 0;
    for (size_t i = at; i < at + kSegment; ++i) {
      const double error = static_cast<double>(source[i]) - coded[i];
      signal += static_cast<double>(source[i]) * source[i];
      noise += error * error;
    }
    if (signal < kSegment * 100.0 * 100.0) continue;
    sum += std::clamp(10 * std::log10(signal / std::max(noise, 1.0)), -10.0, 35.0);
    ++counted;
  }
  return counted == 0 ? 0 : sum / counted;
}

// Samples at which two signals differ, over the longer length.
inline size_t DifferingSamples(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t count = std::max(a.size(), b.size()) - std::min(a.size(), b.size());
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) count += a[i] != b[i];
  return count;
}

// The packets of an Ogg file in order: the segments of every page joined by their lacing values.
inline std::vector<std::string> OggPackets(const std::string& ogg) {
  std::vector<std::string> packets;
  std::string current;
  size_t at = 0;
  while (at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0) {
    const size_t segments = static_cast<uint8_t>(ogg[at + 26]);
    size_t body = at + 27 + segments;
    for (size_t i = 0; i < segments && body <= ogg.size(); ++i) {
      const size_t lace = static_cast<uint8_t>(ogg[at + 27 + i]);
      current.append(ogg, body, lace);
      body += lace;
      if (lace < 255) packets.push_back(std::exchange(current, {}));
    }
    at = body;
  }
  return packets;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_MEDIA_BASE_CODEC_FIXTURES_H_
