/*
 * Streams binary data into armoured text. The constructor writes the head, Add turns each full 48
 * bytes into a line and keeps the remainder in carry_, and Finish writes that remainder, the
 * checksum and the end line. The checksum crc_ runs over the binary input as Add receives it, so
 * it does not depend on how the caller cuts the data.
 */
#include "identity/armour_writer.h"

#include <algorithm>
#include <array>

#include "foundation/encodings.h"

namespace taliq::identity {
namespace {

// 48 bytes make one line of 64 Base64 characters.
constexpr size_t kLineBytes = 48;
constexpr size_t kLineChars = 64;
// Lines encoded per call of the encoder, so its result stays small and warm in the cache.
constexpr size_t kLinesPerBatch = 1024;

}  // namespace

uint32_t Crc24(uint32_t crc, std::string_view data) {
  // A byte at a time from a table of the 256 byte steps.
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t value = byte << 16;
      for (int bit = 0; bit < 8; ++bit) {
        value <<= 1;
        // The constant has bit 24 set, so the XOR also clears the bit just shifted out and value
        // stays within 24 bits.
        if (value & 0x1000000) value ^= 0x1864CFB;
      }
      table[byte] = value & 0xFFFFFF;
    }
    return table;
  }();
  for (unsigned char byte : data) {
    crc = ((crc << 8) ^ kTable[((crc >> 16) ^ byte) & 0xFF]) & 0xFFFFFF;
  }
  return crc;
}

ArmourWriter::ArmourWriter(std::string_view type, std::string_view header_lines,
                           std::string& out)
    : type_(type), out_(out) {
  out_ += "-----BEGIN " + type_ + "-----\n";
  while (!header_lines.empty()) {
    const size_t end = header_lines.find('\n');
    std::string_view line = header_lines.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) {
      out_ += line;
      out_ += '\n';
    }
    // Without a final line feed, find gives npos and substr has taken the whole rest, so the loop
    // must end here; npos + 1 would wrap to 0 and repeat the text.
    header_lines =
        end == std::string_view::npos ? std::string_view() : header_lines.substr(end + 1);
  }
  // Written even when there are no header lines, because the empty line separates the head from
  // the body.
  out_ += '\n';
  carry_.reserve(kLineBytes);
}

// The length must be a multiple of kLineBytes, or Base64 padding would land inside the body. A
// full batch is 48 * 1024 = 49152 bytes and gives 65536 characters, or 1024 lines.
void ArmourWriter::AppendLines(std::string_view whole_lines) {
  while (!whole_lines.empty()) {
    const std::string_view batch = whole_lines.substr(0, kLineBytes * kLinesPerBatch);
    whole_lines.remove_prefix(batch.size());
    const std::string text = EncodeBase64(batch);
    for (size_t at = 0; at < text.size(); at += kLineChars) {
      out_.append(text, at, kLineChars);
      out_ += '\n';
    }
  }
}

// With 40 bytes carried, adding 100 takes 8 to complete a line, writes 48 more as a second line
// and carries the last 44.
void ArmourWriter::Add(std::string_view binary) {
  crc_ = Crc24(crc_, binary);
  if (!carry_.empty()) {
    const size_t take = std::min(kLineBytes - carry_.size(), binary.size());
    carry_.append(binary.substr(0, take));
    binary.remove_prefix(take);
    // All input went into the carry, which is still short; going on would encode it as a padded
    // line.
    if (carry_.size() < kLineBytes) return;
    AppendLines(carry_);
    carry_.clear();
  }
  const size_t whole = binary.size() - binary.size() % kLineBytes;
  AppendLines(binary.substr(0, whole));
  carry_.assign(binary.substr(whole));
}

void ArmourWriter::Finish() {
  if (!carry_.empty()) {
    out_ += EncodeBase64(carry_);
    out_ += '\n';
    carry_.clear();
  }
  // The checksum goes out high byte first; three bytes give exactly four Base64 characters,
  // without padding.
  const char crc_bytes[3] = {static_cast<char>(crc_ >> 16), static_cast<char>(crc_ >> 8),
                             static_cast<char>(crc_)};
  out_ += '=';
  out_ += EncodeBase64(std::string_view(crc_bytes, 3));
  out_ += "\n-----END " + type_ + "-----\n";
}

}  // namespace taliq::identity
