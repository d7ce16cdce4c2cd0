// The overlay packet between a leaf and its supernodes: [u16 LE payload length N][command]
// [N payload bytes], the per-link payload cipher, and an incremental frame parser.
//
// Nothing here holds shared state: a LinkCipher is an immutable value, and a FrameParser
// belongs to the one thread that reads its link.
#ifndef TALIQ_OVERLAY_PACKET_H_
#define TALIQ_OVERLAY_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::overlay {

inline constexpr size_t kFrameHeaderSize = 3;
// The longest payload a frame may carry: a length of 65,534 or more ends the link, since the
// packet would pass 65,536 bytes.
inline constexpr size_t kMaxPayloadLength = 65533;
// What LinkCipher::Encipher adds: a key byte and a filler byte.
inline constexpr size_t kCipherOverhead = 2;

// The frame of one command. Throws std::length_error for a payload above kMaxPayloadLength.
std::string BuildFrame(uint8_t command, std::string_view payload);

// The payload cipher of one link, from the fc and sc of the supernode's handshake reply, or
// plain after a "<" reply.
class LinkCipher {
 public:
  // A plain link: payloads travel unchanged.
  static LinkCipher Plain() { return LinkCipher(); }
  LinkCipher(uint8_t fc, uint16_t sc) : plain_(false), fc_(fc), sc_(sc) {}

  bool plain() const { return plain_; }
  uint8_t fc() const { return fc_; }
  uint16_t sc() const { return sc_; }

  // `payload` enciphered (2 bytes longer), unchanged on a plain link; empty stays empty.
  std::string Encipher(std::string_view payload) const;
  // The plain payload of what Encipher made; unchanged on a plain link; empty for an empty or
  // 1-byte payload.
  std::string Decipher(std::string_view payload) const;
  // The frame of `command` on this link. Shared-file lists (command 110) are never enciphered.
  // Throws std::length_error when the payload as sent passes kMaxPayloadLength.
  std::string LinkFrame(uint8_t command, std::string_view payload) const;

 private:
  LinkCipher() = default;

  bool plain_ = true;
  uint8_t fc_ = 0;
  uint16_t sc_ = 0;
};

// One received frame; the payload views the parser's buffer and stays valid until the next
// call to Feed or Next.
struct FrameView {
  uint8_t command = 0;
  std::string_view payload;
};

// Cuts a received byte stream into frames. Any split of the stream into Feed calls gives the
// same frames in the same order.
class FrameParser {
 public:
  enum class Status : uint8_t {
    // No complete frame is buffered.
    kNeedMore,
    // `*frame` holds the next frame.
    kFrame,
    // A header announced a length of 65,534 or more: the link must end. Sticky.
    kEndOfLink,
  };

  // Appends received bytes.
  void Feed(std::string_view bytes);
  // Takes the next complete frame.
  Status Next(FrameView* frame);
  // Bytes received and not yet handed out as frames.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool ended_ = false;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_PACKET_H_
