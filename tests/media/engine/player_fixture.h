// The player tests' fixture: a plain main-thread loop, a scratch folder,
// SDL's disk driver as the sound card and ffmpeg as maker and oracle.
#ifndef TALIQ_TESTS_MEDIA_ENGINE_PLAYER_FIXTURE_H_
#define TALIQ_TESTS_MEDIA_ENGINE_PLAYER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/plain_loop.h"
#include "tests/media/engine/media_fixtures.h"

namespace taliq::media::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Ffmpeg;
using test::ReadFile;

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("player_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    capture_ = dir_ / "device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
    // 512 frames a buffer: about 11.6 ms of sound per write.
    setenv("SDL_DISKAUDIODELAY", "11", 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Make(const std::string& name, std::vector<std::string> args) {
    const fs::path path = dir_ / name;
    args.push_back(path.string());
    Ffmpeg(args);
    return path;
  }

  // Signed 16-bit stereo samples the device has received so far.
  std::vector<int16_t> Captured() const {
    const std::string bytes = ReadFile(capture_);
    std::vector<int16_t> samples(bytes.size() / 2);
    // Nothing captured yet leaves the vector without storage, which memcpy may not be given.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  // Root mean square of one channel (0 left, 1 right) over [from, to) frames.
  static double Rms(const std::vector<int16_t>& samples, int channel, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t frame = from; frame < to && frame * 2 + 1 < samples.size(); ++frame, ++n)
      sum += std::pow(samples[frame * 2 + channel], 2);
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
  }

  // ffmpeg's own decode of `file` as the device would take it.
  std::vector<int16_t> Oracle(const fs::path& file) const {
    const fs::path raw = dir_ / "oracle.raw";
    Ffmpeg({"-i", file.string(), "-ac", "2", "-ar", "44100", "-f", "s16le", raw.string()});
    const std::string bytes = ReadFile(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    // Nothing captured yet leaves the vector without storage, which memcpy may not be given.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  // The loudest 10 ms of one channel.
  static double Loudest(const std::vector<int16_t>& samples, int channel) {
    double loudest = 0;
    for (size_t frame = 0; frame + 441 < samples.size() / 2; frame += 441)
      loudest = std::max(loudest, Rms(samples, channel, frame, frame + 441));
    return loudest;
  }

  // The amplitude of `frequency` in one channel over [from, to) frames at 44.1 kHz.
  static double Tone(const std::vector<int16_t>& samples, int channel, double frequency, size_t from,
                     size_t to) {
    double re = 0, im = 0;
    size_t n = 0;
    for (size_t frame = from; frame < to && frame * 2 + 1 < samples.size(); ++frame, ++n) {
      const double phase = 2 * M_PI * frequency * static_cast<double>(frame) / 44100.0;
      re += samples[frame * 2 + channel] * std::cos(phase);
      im += samples[frame * 2 + channel] * std::sin(phase);
    }
    return n ? 2 * std::hypot(re, im) / static_cast<double>(n) : 0;
  }

  // The bound only ends a run that never gets there; a busy machine may take long to.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return loop_.RunUntil(done, timeout);
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
  fs::path dir_;
  fs::path capture_;
};

}  // namespace taliq::media::engine

#endif  // TALIQ_TESTS_MEDIA_ENGINE_PLAYER_FIXTURE_H_
