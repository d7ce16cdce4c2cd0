/*
 * Turns commands into length-prefixed frames and cuts a received stream back into them. On the way
 * out, LinkFrame enciphers the payload before BuildFrame adds the header, so the length counts the
 * bytes as sent. On the way in, Feed appends bytes and Next is called until it stops returning
 * kFrame. The parser hands payloads out still enciphered, leaving Decipher to the caller.
 */
#include "overlay/packet.h"

#include <stdexcept>

#include "foundation/scramblers.h"
#include "overlay/commands.h"

namespace taliq::overlay {

std::string BuildFrame(uint8_t command, std::string_view payload) {
  if (payload.size() > kMaxPayloadLength) {
    throw std::length_error("overlay payload of " + std::to_string(payload.size()) +
                            " bytes does not fit a frame");
  }
  std::string frame;
  frame.reserve(kFrameHeaderSize + payload.size());
  // Low byte first: a 300-byte payload starts with 2C 01.
  frame += static_cast<char>(payload.size() & 0xFF);
  frame += static_cast<char>(payload.size() >> 8);
  frame += static_cast<char>(command);
  frame.append(payload);
  return frame;
}

std::string LinkCipher::Encipher(std::string_view payload) const {
  if (plain_ || payload.empty()) return std::string(payload);
  return scramble::E1(fc_, sc_, payload);
}

std::string LinkCipher::Decipher(std::string_view payload) const {
  if (plain_) return std::string(payload);
  return scramble::D1(fc_, sc_, payload);
}

std::string LinkCipher::LinkFrame(uint8_t command, std::string_view payload) const {
  if (command == CMD_SHARED_FILE_LIST) return BuildFrame(command, payload);
  return BuildFrame(command, Encipher(payload));
}

void FrameParser::Feed(std::string_view bytes) {
  if (start_ == buffer_.size()) {
    buffer_.clear();
    // With 1000 bytes buffered, a prefix of 600 is dropped but one of 400 stays.
    start_ = 0;
  } else if (start_ > 0 && start_ >= buffer_.size() - start_) {
    // Dropping the handed-out prefix only once it outweighs the rest keeps the copying linear.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

FrameParser::Status FrameParser::Next(FrameView* frame) {
  if (ended_) return Status::kEndOfLink;
  const size_t available = buffer_.size() - start_;
  if (available < kFrameHeaderSize) return Status::kNeedMore;
  const auto* head = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
  const size_t length = head[0] | (size_t{head[1]} << 8);
  // Tested before waiting for the payload, so three header bytes are enough to end the link.
  if (length > kMaxPayloadLength) {
    ended_ = true;
    return Status::kEndOfLink;
  }
  // start_ has not moved, so the same header is read again after the next Feed.
  if (available < kFrameHeaderSize + length) return Status::kNeedMore;
  frame->command = head[2];
  frame->payload = std::string_view(buffer_).substr(start_ + kFrameHeaderSize, length);
  // The bytes stay in buffer_ because the payload views them; Feed reclaims them later.
  start_ += kFrameHeaderSize + length;
  return Status::kFrame;
}

}  // namespace taliq::overlay
