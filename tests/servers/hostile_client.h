// HostileClient: a leaf written by the test from the wire format alone (frames, the greeting,
// the handshake reply, the login layout and the identity proof's statement), over a raw socket,
// to try what a stranger could: log in under another's PIN, with no proof, someone else's proof
// or a proof for another connection, and send whatever frames it likes. It asks for the plain
// link ("06 06 05" greeting), so frames go as they are.
//
// Thread safety: one test thread per client.
#ifndef TALIQ_TESTS_SERVERS_HOSTILE_CLIENT_H_
#define TALIQ_TESTS_SERVERS_HOSTILE_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base64.h"
#include "foundation/scramblers.h"
#include "identity/account_crypto.h"

namespace taliq::test {

class HostileClient {
 public:
  struct Frame {
    uint8_t command = 0;
    std::string payload;
  };

  HostileClient() = default;
  ~HostileClient() { Close(); }
  HostileClient(const HostileClient&) = delete;
  HostileClient& operator=(const HostileClient&) = delete;

  bool Connect(const std::string& server, uint16_t port, const std::string& local) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, local.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    std::memcpy(&server_ip_, &to.sin_addr, 4);
    server_port_ = port;
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
           ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // [u16 LE length][command][payload].
  static std::string FrameBytes(uint8_t command, std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(payload.size() & 0xFF);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(command);
    frame += payload;
    return frame;
  }
  bool SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
  bool Send(uint8_t command, std::string_view payload) {
    return SendRaw(FrameBytes(command, payload));
  }

  // Greets asking for the plain link and reads the reply's 16-byte challenge (the reply body is
  // scrambled with the server's TCP port; the challenge follows the 2-byte user count).
  bool Greet() {
    if (!SendRaw(std::string_view("\x03\x00\x5A\x06\x06\x05", 6))) return false;
    const auto reply = Read();
    if (!reply || reply->command != '<' || reply->payload.size() < 21) return false;
    const std::string body = scramble::D3a(reply->payload, server_port_);
    challenge_ = body.substr(2, 16);
    return true;
  }

  // The login payload laid out by hand: 20 "0", speed, uploads, slots, 0, queue, port, the PIN
  // and a zero, an empty pgui and its zero, a zero, "ZELK", a zero, the LAN address, 0x01,
  // the contacts each with ";", "|", the device id and, when given, "|" and the Base64 proof.
  static std::string LoginPayload(const std::string& pin, const std::string& device,
                                  const std::vector<std::string>& contacts,
                                  const std::string& proof) {
    std::string payload(20, '0');
    payload += std::string("\x01\x00\x00\x02\x00\x00\x10\x27", 8);
    payload += pin;
    payload += std::string("\0\0\0ZELK\0", 8);
    payload += std::string("\x7F\x00\x00\x01\x01", 5);
    for (const std::string& contact : contacts) payload += contact + ";";
    payload += "|" + device;
    if (!proof.empty()) payload += "|" + base64::Encode(proof);
    return payload;
  }
  // The statement a login proof signs: "taliq login v1", the challenge and the PIN each after
  // its length byte, the server's IPv4 (first octet first) and port (LE).
  std::string Statement(const std::string& pin, std::string_view challenge) const {
    std::string statement = "taliq login v1";
    statement += static_cast<char>(challenge.size());
    statement += challenge;
    statement += static_cast<char>(pin.size());
    statement += pin;
    statement.append(reinterpret_cast<const char*>(&server_ip_), 4);
    statement += static_cast<char>(server_port_ & 0xFF);
    statement += static_cast<char>(server_port_ >> 8);
    return statement;
  }
  // The proof of `keys` for a login under `pin` on this connection (or over `challenge`).
  std::string Proof(const identity::AccountKeyPair& keys, const std::string& pin,
                    std::optional<std::string> challenge = std::nullopt) const {
    std::string proof(reinterpret_cast<const char*>(keys.sign_public.data()), 32);
    proof += identity::Sign(keys, Statement(pin, challenge ? *challenge : challenge_));
    return proof;
  }
  bool Login(const std::string& pin, const std::string& device,
             const std::vector<std::string>& contacts, const std::string& proof) {
    return Send(0, LoginPayload(pin, device, contacts, proof));
  }
  // True when the login was acknowledged (the address reply 37 arrived).
  bool LoggedIn(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return Await(37, limit).has_value();
  }

  std::optional<Frame> Read(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (in_.size() >= 3) {
        const size_t length = static_cast<uint8_t>(in_[0]) | (static_cast<uint8_t>(in_[1]) << 8);
        if (in_.size() >= 3 + length) {
          Frame frame{static_cast<uint8_t>(in_[2]), in_.substr(3, length)};
          in_.erase(0, 3 + length);
          return frame;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (closed_) return std::nullopt;
      // A limit that has run out still takes what has already arrived.
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
        if (left.count() <= 0) return std::nullopt;
        continue;
      }
      char buffer[65536];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed_ = true;
        continue;
      }
      in_.append(buffer, static_cast<size_t>(got));
    }
  }
  std::optional<std::string> Await(uint8_t command,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::max(std::chrono::milliseconds(0),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     end - std::chrono::steady_clock::now()));
      const auto frame = Read(left);
      if (!frame) return std::nullopt;
      if (frame->command == command) return frame->payload;
    }
  }
  // True once the server closed the connection within `limit`.
  bool Closed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!closed_ && std::chrono::steady_clock::now() < end) {
      Read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    }
    return closed_;
  }
  const std::string& challenge() const { return challenge_; }

 private:
  int fd_ = -1;
  uint32_t server_ip_ = 0;
  uint16_t server_port_ = 0;
  std::string challenge_;
  std::string in_;
  bool closed_ = false;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_HOSTILE_CLIENT_H_
