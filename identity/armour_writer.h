// The RFC 4880 ASCII armour of a binary OpenPGP message, written as the message arrives:
// "-----BEGIN <type>-----", the caller's header lines, an empty line, the body in Base64 with 64
// characters per line, "=" and the Base64 of the body's CRC-24, "-----END <type>-----"; LF
// line ends throughout.
//
// Ownership: the writer appends to a string the caller owns and may empty at any time between
// calls (to pass the text on in pieces). Threads: one thread per writer.
#ifndef TALIQ_IDENTITY_ARMOUR_WRITER_H_
#define TALIQ_IDENTITY_ARMOUR_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::identity {

// The RFC 4880 CRC-24 of `data`, continued from `crc` (start with kCrc24Init).
inline constexpr uint32_t kCrc24Init = 0xB704CE;
uint32_t Crc24(uint32_t crc, std::string_view data);

class ArmourWriter {
 public:
  // Appends the armour's first line and header lines to `out`. `header_lines` are lines
  // joined by CR LF or LF, each "Name: value"; empty lines are left out.
  ArmourWriter(std::string_view type, std::string_view header_lines, std::string& out);

  // Appends the Base64 lines of `binary` that are whole; the rest waits for more bytes.
  void Add(std::string_view binary);
  // Appends the last, shorter body line, the checksum line and the end line. Call once, last.
  void Finish();

 private:
  void AppendLines(std::string_view whole_lines);

  std::string type_;
  std::string& out_;
  // Body bytes short of a whole line, at most kLineBytes - 1 of them.
  std::string carry_;
  uint32_t crc_ = kCrc24Init;
};

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_ARMOUR_WRITER_H_
