// What the RTCP tests share: a streamer that records what the stack tells it, and builders of
// RTCP packets.
#ifndef TALIQ_TESTS_MEDIA_STREAMING_RTCP_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_STREAMING_RTCP_FIXTURES_H_

#include <arpa/inet.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/streaming/rtcp_stack.h"
#include "tests/media/base/dns_fixtures.h"

namespace taliq::media::test {

// Stands in for the stack's owner and keeps what the callbacks deliver, so a test can compare it
// later. Callbacks append under one mutex and the getters copy under the same one, which lets a
// test poll while the stack works on another thread. The RTCP builders return plain strings that
// all go through RtcpPacket, so joining them with + gives a compound packet.
class RecordingStreamer : public unaRTCPStreamerHooks {
 public:
  RecordingStreamer(uint32_t ssrc, std::string cname) : ssrc_(ssrc), cname_(std::move(cname)) {}

  uint32_t _SSRC() const override { return ssrc_; }
  std::string cname8() const override { return cname_; }
  bool isReceiver() const override { return true; }
  std::string bind2ip() const override { return bindIp; }
  void onSsrcCNAME(uint32_t ssrc, std::string_view cname) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cnames.emplace_back(ssrc, std::string(cname));
  }
  void onBye(const rtp_member_info& member, bool timedOut) override {
    std::lock_guard<std::mutex> lock(mutex_);
    byes.emplace_back(member.r_ssrc, timedOut);
  }
  void onRTCPPacket(uint32_t ssrc, const sockaddr_in&, std::string_view packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets.emplace_back(ssrc, std::string(packet));
  }
  void pushRTCPPacket(std::string_view report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports.emplace_back(report);
  }

  // Returns a copy, so the caller can loop over it without the lock while further callbacks
  // append.
  std::vector<std::pair<uint32_t, std::string>> Cnames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cnames;
  }
  std::vector<std::pair<uint32_t, bool>> Byes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return byes;
  }
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports;
  }
  std::vector<std::pair<uint32_t, std::string>> Packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets;
  }

  // Not covered by the mutex, so set it before the stack starts and can ask for it through
  // bind2ip().
  std::string bindIp = "127.0.0.1";

 private:
  uint32_t ssrc_;
  std::string cname_;
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::string>> cnames;
  std::vector<std::pair<uint32_t, bool>> byes;
  std::vector<std::pair<uint32_t, std::string>> packets;
  std::vector<std::string> reports;
};

inline sockaddr_in Loopback(const char* ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

// An RTCP packet: first byte, type, the length for the size, SSRC, then `body`.
inline std::string RtcpPacket(uint8_t first, uint8_t type, uint32_t ssrc, const std::string& body) {
  // The 8 counts the four header bytes and the SSRC. The length field holds 32-bit words minus
  // one: an empty body gives 8 / 4 - 1 = 1. The division rounds down, so a body must already be a
  // multiple of 4 bytes.
  const size_t size = 8 + body.size();
  return std::string(1, static_cast<char>(first)) + std::string(1, static_cast<char>(type)) +
         Be16(static_cast<uint16_t>(size / 4 - 1)) + Be32(ssrc) + body;
}

inline std::string Rr(uint32_t ssrc) { return RtcpPacket(0x80, 201, ssrc, {}); }
inline std::string Bye(uint32_t ssrc) { return RtcpPacket(0x81, 203, ssrc, {}); }
inline std::string Sdes(uint32_t ssrc, const std::string& cname) {
  // The item's length is a single byte, so cname may have at most 255 bytes.
  std::string items = std::string(1, '\x01') + std::string(1, static_cast<char>(cname.size())) +
                      cname + std::string(1, '\0');
  // The zero byte ends the item list and more zeros fill the last word: "good" gives 2 + 4 + 1 = 7
  // bytes, padded to 8.
  items.resize((items.size() + 3) & ~size_t{3}, '\0');
  return RtcpPacket(0x81, 202, ssrc, items);
}
inline std::string Sr(uint32_t ssrc, uint32_t ntpSeconds, uint32_t ntpFraction) {
  return RtcpPacket(0x80, 200, ssrc, Be32(ntpSeconds) + Be32(ntpFraction) + Be32(0) + Be32(0) + Be32(0));
}
inline std::string RtpPacket(uint32_t ssrc, uint16_t seq, uint32_t timestamp) {
  return std::string("\x80\x08", 2) + Be16(seq) + Be32(timestamp) + Be32(ssrc) +
         std::string(160, '\xD5');
}

}  // namespace taliq::media::test

#endif  // TALIQ_TESTS_MEDIA_STREAMING_RTCP_FIXTURES_H_
