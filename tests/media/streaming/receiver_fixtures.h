// What the receiver tests share: a consumer that collects the PCM a receiver hands on, a tone
// measure of that PCM, and a free UDP port.
#ifndef TALIQ_TESTS_MEDIA_STREAMING_RECEIVER_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_STREAMING_RECEIVER_FIXTURES_H_

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/streaming/ip_receiver.h"
#include "tests/media/streaming/rtp_fixtures.h"

namespace taliq::media::test {

// Collects what the receiver hands its consumers.
struct Output {
  explicit Output(TunaIPReceiver& receiver) {
    receiver.setOnDataAvailable([this](unaComponent*, void* data, uint32_t len) {
      std::lock_guard<std::mutex> lock(mutex);
      blocks.emplace_back(static_cast<const char*>(data), len);
    });
  }
  std::vector<std::string> Blocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks;
  }
  std::string All() {
    std::string all;
    for (const std::string& b : Blocks()) all += b;
    return all;
  }
  bool WaitFor(size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && All().size() < bytes)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return All().size() >= bytes;
  }
  std::mutex mutex;
  std::vector<std::string> blocks;
};

// A port that was free a moment ago on `ip`.
inline uint16_t FreePort(const char* ip) {
  UdpPeer probe(ip);
  return probe.port();
}

// The dominant frequency of the first channel of 16-bit host-order PCM by zero crossings, and
// its RMS level.
inline void Measure(const std::string& pcm, int rate, double& hz, double& rms,
                    int channels = 1) {
  const size_t frames = pcm.size() / 2 / static_cast<size_t>(channels);
  std::vector<int16_t> all(frames * static_cast<size_t>(channels));
  std::memcpy(all.data(), pcm.data(), all.size() * 2);
  std::vector<int16_t> s(frames);
  for (size_t i = 0; i < frames; ++i) s[i] = all[i * static_cast<size_t>(channels)];
  size_t crossings = 0;
  double sum = 0;
  for (size_t i = 1; i < frames; ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    sum += double(s[i]) * s[i];
  }
  hz = crossings / 2.0 / (double(frames) / rate);
  rms = std::sqrt(sum / double(frames));
}

}  // namespace taliq::media::test

#endif  // TALIQ_TESTS_MEDIA_STREAMING_RECEIVER_FIXTURES_H_
