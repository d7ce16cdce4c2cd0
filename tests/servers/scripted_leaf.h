// ScriptedLeaf: a leaf played by the test over a real TCP connection to a supernode. It sends
// exactly the bytes the test gives (whole, or in pieces to split them over several reads),
// records every frame it receives, and knows the leaf's side of the greeting, the handshake
// reply, the link cipher, the login and the optional stream scrambling of both directions.
//
// Stream scrambling is recomputed over the whole stream with scramble::E2/D2 on every call, so
// the test does not share the server's incremental code.
//
// A login under a PIN proves its account as every leaf of this build does: by default with the
// test account keys of that PIN (TestKeys), signed over the challenge of the last handshake
// reply and the address the leaf connected to.
//
// Thread safety: one test thread per leaf.
#ifndef TALIQ_TESTS_SERVERS_SCRIPTED_LEAF_H_
#define TALIQ_TESTS_SERVERS_SCRIPTED_LEAF_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/scramblers.h"
#include "identity/account_crypto.h"
#include "identity/account_keys.h"
#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/login.h"
#include "overlay/packet.h"

namespace taliq::test {

class ScriptedLeaf {
 public:
  struct Frame {
    uint8_t command = 0;
    std::string payload;  // deciphered
  };

  ScriptedLeaf() = default;
  ~ScriptedLeaf() { Close(); }
  ScriptedLeaf(const ScriptedLeaf&) = delete;
  ScriptedLeaf& operator=(const ScriptedLeaf&) = delete;

  // Connects to `server`:`port`, from `local` when it is not empty.
  bool Connect(const std::string& server, uint16_t port, const std::string& local = "") {
    Close();
    server_port_ = port;
    in_addr server_address{};
    ::inet_pton(AF_INET, server.c_str(), &server_address);
    std::memcpy(&server_ip_, &server_address, sizeof server_ip_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (!local.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, local.c_str(), &from.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  // Sends `bytes` (stream-scrambled once ScrambleOut was called), in pieces of `piece` bytes
  // a few milliseconds apart when `piece` is not 0.
  bool Send(std::string_view bytes, size_t piece = 0) {
    std::string wire(bytes);
    if (out_scrambled_) {
      const std::string whole = scramble::E2(out_plain_ + wire, out_key_);
      out_plain_ += wire;
      wire = whole.substr(whole.size() - bytes.size());
    }
    if (piece == 0) piece = wire.size();
    for (size_t at = 0; at < wire.size(); at += piece) {
      const std::string_view part = std::string_view(wire).substr(at, piece);
      if (::send(fd_, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size())) {
        return false;
      }
      if (at + piece < wire.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool SendFrame(uint8_t command, std::string_view payload, size_t piece = 0) {
    return Send(cipher_.LinkFrame(command, payload), piece);
  }
  // The frame with the payload as given, never enciphered.
  bool SendRawFrame(uint8_t command, std::string_view payload) {
    return Send(overlay::BuildFrame(command, payload));
  }

  void ScrambleOut(uint16_t key) {
    out_scrambled_ = true;
    out_key_ = key;
    out_plain_.clear();
  }
  void ScrambleIn(uint16_t key) {
    in_scrambled_ = true;
    in_key_ = key;
    in_raw_.clear();
  }

  // Waits until `count` bytes are buffered; returns them (fewer on time-out or close).
  std::string ReadExactly(size_t count, std::chrono::milliseconds timeout = kWait) {
    Fill(count, timeout);
    const std::string out = in_.substr(0, count);
    in_.erase(0, out.size());
    return out;
  }

  // The next frame, deciphered with the link cipher; nothing on time-out or close.
  std::optional<Frame> ReadFrame(std::chrono::milliseconds timeout = kWait) {
    if (!Fill(overlay::kFrameHeaderSize, timeout)) return std::nullopt;
    const size_t length = static_cast<uint8_t>(in_[0]) | (static_cast<uint8_t>(in_[1]) << 8);
    if (!Fill(overlay::kFrameHeaderSize + length, timeout)) return std::nullopt;
    Frame frame;
    frame.command = static_cast<uint8_t>(in_[2]);
    frame.payload = cipher_.Decipher(std::string_view(in_).substr(overlay::kFrameHeaderSize, length));
    in_.erase(0, overlay::kFrameHeaderSize + length);
    frames_.push_back(frame);
    return frame;
  }

  // The payload of the next frame with `command`, skipping (and recording) others.
  std::optional<std::string> Await(uint8_t command, std::chrono::milliseconds timeout = kWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::optional<Frame> frame = ReadFrame(left);
      if (!frame) return std::nullopt;
      if (frame->command == command) return frame->payload;
    }
  }

  // True once the server has closed the connection (within `timeout`); buffered bytes stay.
  bool WaitClosed(std::chrono::milliseconds timeout = kWait) {
    Fill(SIZE_MAX, timeout);
    return closed_;
  }

  // Sends the greeting and reads the handshake reply; after it the link cipher follows the
  // reply's kind.
  std::optional<overlay::HandshakeReply> Greet(std::string_view greeting = overlay::kGreeting,
                                               size_t piece = 0) {
    if (!Send(greeting, piece)) return std::nullopt;
    return ReadReply();
  }
  std::optional<overlay::HandshakeReply> ReadReply(std::chrono::milliseconds timeout = kWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (size_t want = overlay::kFrameHeaderSize;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (!Fill(want, left)) return std::nullopt;
      overlay::HandshakeReply reply;
      size_t consumed = 0;
      const overlay::WireError error =
          overlay::ReadHandshakeReply(in_, server_port_, &reply, &consumed);
      if (error == overlay::WireError::kTooShort) {
        want = in_.size() + 1;
        continue;
      }
      if (error != overlay::WireError::kOk) return std::nullopt;
      in_.erase(0, consumed);
      challenge_ = reply.challenge;
      if (reply.kind == overlay::REPLY_PLAIN) {
        cipher_ = overlay::LinkCipher::Plain();
      } else {
        cipher_ = overlay::LinkCipher(reply.fc, reply.sc);
      }
      return reply;
    }
  }

  // The key pairs of the test account whose PIN is `pin`: what a scripted leaf proves a login
  // under that PIN with.
  static const identity::AccountKeyPair& TestKeys(const std::string& pin) {
    static std::mutex mutex;
    static std::map<std::string, identity::AccountKeyPair> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = made.find(pin);
    if (found == made.end()) {
      found = made.emplace(pin, *identity::DeriveAccountKeys("test account " + pin)).first;
    }
    return found->second;
  }

  // The login frame of `fields` (the 20-byte proof filled in when empty). A login under a PIN
  // without an identity proof is proven with TestKeys(pin).
  bool Login(overlay::LoginFields fields) {
    if (fields.identity_proof.empty() && identity::pin_validate(fields.pin)) {
      fields.identity_proof = ProofFor(fields.pin, TestKeys(fields.pin));
    }
    return LoginAsIs(std::move(fields));
  }
  // The login frame of `fields` with its identity proof as given (none when empty).
  bool LoginAsIs(overlay::LoginFields fields) {
    if (fields.proof.empty()) fields.proof = overlay::PlainLoginProof();
    std::string payload;
    if (overlay::BuildLoginPayload(fields, &payload) != overlay::WireError::kOk) return false;
    return SendFrame(overlay::CMD_LOGIN, payload);
  }
  // The identity proof of a login under `pin` with `keys` on this connection.
  std::string ProofFor(const std::string& pin, const identity::AccountKeyPair& keys) const {
    return overlay::MakeLoginProof(
        keys, overlay::LoginStatement(challenge_, pin, server_ip_, server_port_));
  }
  // The challenge of the last handshake reply.
  const std::string& challenge() const { return challenge_; }

  const std::vector<Frame>& frames() const { return frames_; }
  const overlay::LinkCipher& cipher() const { return cipher_; }

  static constexpr std::chrono::milliseconds kWait{5000};

 private:
  // Reads until `count` bytes are buffered, the peer closes or `timeout` passes.
  bool Fill(size_t count, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (in_.size() < count && !closed_ && fd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      std::string bytes(buffer, static_cast<size_t>(got));
      if (in_scrambled_) {
        in_raw_ += bytes;
        const std::string plain = scramble::D2(in_raw_, in_key_);
        bytes = plain.substr(plain.size() - static_cast<size_t>(got));
      }
      in_ += bytes;
    }
    return in_.size() >= count;
  }

  int fd_ = -1;
  uint16_t server_port_ = 0;
  uint32_t server_ip_ = 0;  // first octet in the low byte
  std::string challenge_;
  std::string in_;
  bool closed_ = false;
  bool out_scrambled_ = false;
  uint16_t out_key_ = 0;
  std::string out_plain_;
  bool in_scrambled_ = false;
  uint16_t in_key_ = 0;
  std::string in_raw_;
  overlay::LinkCipher cipher_ = overlay::LinkCipher::Plain();
  std::vector<Frame> frames_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_SCRIPTED_LEAF_H_
