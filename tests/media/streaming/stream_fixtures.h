// What the sending-side streaming tests share: a tone to send, its measurement on the far
// side, a collector of a pipe's output, free loopback ports and a bare RTSP client.
#ifndef TALIQ_TESTS_MEDIA_STREAMING_STREAM_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_STREAMING_STREAM_FIXTURES_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/pipe.h"
#include "tests/media/streaming/rtp_fixtures.h"

namespace taliq::media::test {

// `seconds` of a sine of `hz` at `level` (of full scale), 16-bit host-order mono PCM.
inline std::string Tone(int rate, double hz, double seconds, double level = 0.5) {
  const size_t n = static_cast<size_t>(rate * seconds);
  std::string pcm(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    const auto s = static_cast<int16_t>(std::lround(level * 32767 * std::sin(2 * M_PI * hz * i / rate)));
    std::memcpy(pcm.data() + 2 * i, &s, 2);
  }
  return pcm;
}

// `seconds` of two sines of `level` each (of full scale), 16-bit host-order mono PCM.
inline std::string TwoTone(int rate, double hz1, double hz2, double seconds, double level) {
  const size_t n = static_cast<size_t>(rate * seconds);
  std::string pcm(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const auto s = static_cast<int16_t>(std::lround(
        level * 32767 * (std::sin(2 * M_PI * hz1 * t) + std::sin(2 * M_PI * hz2 * t))));
    std::memcpy(pcm.data() + 2 * i, &s, 2);
  }
  return pcm;
}

// The amplitude of the `hz` component of 16-bit host-order mono PCM (Goertzel).
inline double ToneAmplitude(const std::string& pcm, int rate, double hz) {
  const size_t n = pcm.size() / 2;
  const double w = 2 * M_PI * hz / rate;
  double s1 = 0;
  double s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t x = 0;
    std::memcpy(&x, pcm.data() + 2 * i, 2);
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return n == 0 ? 0 : 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

// The dominant frequency of 16-bit host-order mono PCM by zero crossings, and its RMS level.
inline void MeasureTone(const std::string& pcm, int rate, double& hz, double& rms) {
  const size_t n = pcm.size() / 2;
  std::vector<int16_t> s(n);
  std::memcpy(s.data(), pcm.data(), n * 2);
  size_t crossings = 0;
  double sum = 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    sum += double(s[i]) * s[i];
  }
  hz = n == 0 ? 0 : crossings / 2.0 / (double(n) / rate);
  rms = n == 0 ? 0 : std::sqrt(sum / double(n));
}

// The PCM of a 16-bit WAV file (the "data" chunk), with its rate.
inline std::string WavData(const std::string& file, int* rate = nullptr) {
  size_t at = 12;
  while (at + 8 <= file.size()) {
    uint32_t size = 0;
    std::memcpy(&size, file.data() + at + 4, 4);
    if (file.compare(at, 4, "fmt ") == 0 && rate != nullptr)
      std::memcpy(rate, file.data() + at + 12, 4);
    if (file.compare(at, 4, "data") == 0)
      return file.substr(at + 8, std::min<size_t>(size, file.size() - at - 8));
    at += 8 + size + (size & 1);
  }
  return {};
}

// A 16-bit PCM WAV file's bytes.
inline std::string WavFile(const std::string& pcm, uint32_t rate, uint16_t channels) {
  std::string h = "RIFF";
  const auto put = [&h](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<uint32_t>(36 + pcm.size()), 4);
  h += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * 2, 4);
  put(channels * 2u, 2);
  put(16, 2);
  h += "data";
  put(static_cast<uint32_t>(pcm.size()), 4);
  return h + pcm;
}

// Collects what a pipe hands its consumers.
struct PcmSink {
  explicit PcmSink(unavclInOutPipe& pipe) {
    pipe.setOnDataAvailable([this](unaComponent*, void* data, uint32_t len) {
      std::lock_guard<std::mutex> lock(mutex);
      all.append(static_cast<const char*>(data), len);
    });
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex);
    return all;
  }
  bool WaitFor(size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && All().size() < bytes)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return All().size() >= bytes;
  }
  std::mutex mutex;
  std::string all;
};

// A UDP or TCP port that was free a moment ago on `ip`.
inline uint16_t FreeLoopbackPort(const char* ip, bool tcp = false) {
  const int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(ip, 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One RTSP connection of the test: requests written as given, responses read whole.
class RtspTestClient {
 public:
  RtspTestClient(const char* ip, uint16_t port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = Loopback(from, 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in address = Loopback(ip, port);
    for (int i = 0; i < 200; ++i) {
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~RtspTestClient() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends "METHOD uri RTSP/1.0" with CSeq and `headers` (each ending in CRLF); the response.
  std::string Request(const std::string& method, const std::string& uri,
                      const std::string& headers = {}) {
    const std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                             "\r\n" + headers + "\r\n";
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      return {};
    std::string in;
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char buf[4096];
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t length = in.find("Content-Length: ");
        const size_t body = length == std::string::npos || length > end
                                ? 0
                                : std::stoul(in.substr(length + 16));
        if (in.size() >= end + 4 + body) return in;
      }
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return in;
      in.append(buf, static_cast<size_t>(n));
    }
  }
  // A header's value in a response ("" when missing).
  static std::string Header(const std::string& response, const std::string& name) {
    const size_t at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t from = at + name.size() + 4;
    return response.substr(from, response.find("\r\n", from) - from);
  }
  static int Code(const std::string& response) {
    return response.size() > 12 ? std::atoi(response.c_str() + 9) : 0;
  }

 private:
  int fd_ = -1;
  int cseq_ = 0;
};

}  // namespace taliq::media::test

#endif  // TALIQ_TESTS_MEDIA_STREAMING_STREAM_FIXTURES_H_
