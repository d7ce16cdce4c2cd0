// What the RTP tests share: a receiver that records its payloads, a plain UDP peer, RTP packet
// builders and a GStreamer pipeline run as a child process.
#ifndef TALIQ_TESTS_MEDIA_STREAMING_RTP_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_STREAMING_RTP_FIXTURES_H_

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/socket_layer.h"
#include "media/streaming/rtp_receiver.h"
#include "tests/media/streaming/rtcp_fixtures.h"

namespace taliq::media::test {

struct Received {
  sockaddr_in from{};
  std::string packet;
  std::string payload;
};

class RecordingReceiver : public unaRTPReceiver {
 public:
  using unaRTPReceiver::unaRTPReceiver;
  void onPayload(const sockaddr_in& addr, std::string_view packet,
                 std::string_view payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    got_.push_back({addr, std::string(packet), std::string(payload)});
  }
  std::vector<Received> Got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_.size();
  }
  // Waits until at least `n` payloads came (up to `limit`).
  bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Count() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Count() >= n;
  }

 private:
  std::mutex mutex_;
  std::vector<Received> got_;
};

// An RTP packet: version 2, the given payload type, sequence, timestamp and SSRC.
inline std::string RtpPacket(uint8_t pt, uint16_t seq, uint32_t ssrc, const std::string& payload,
                             uint32_t timestamp = 0, uint8_t first = 0x80) {
  return std::string{static_cast<char>(first), static_cast<char>(pt)} + Be16(seq) +
         Be32(timestamp) + Be32(ssrc) + payload;
}

// A plain UDP socket of the test, bound to ip:port (0: any free port).
class UdpPeer {
 public:
  explicit UdpPeer(const char* ip, uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(ip, port);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address_);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size);
  }
  ~UdpPeer() { ::close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  void SendTo(const sockaddr_in& to, const std::string& bytes) const {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
  // One datagram within `ms`; empty when none came.
  std::string Receive(int ms = 2000, sockaddr_in* from = nullptr) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    std::string buffer(65536, '\0');
    sockaddr_in sender{};
    socklen_t size = sizeof(sender);
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &size);
    if (from != nullptr) *from = sender;
    buffer.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buffer;
  }
  const sockaddr_in& address() const { return address_; }
  uint16_t port() const { return ntohs(address_.sin_port); }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// The receiver's bound port once it has started.
inline uint16_t BoundPort(unaRTPReceiver& receiver) {
  for (int i = 0; i < 500 && receiver.portLocal() == "<none>"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return static_cast<uint16_t>(lookupPort(receiver.portLocal()));
}

}  // namespace taliq::media::test

#endif  // TALIQ_TESTS_MEDIA_STREAMING_RTP_FIXTURES_H_
