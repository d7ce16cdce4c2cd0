/*
 * Converts raw bytes to and from hex, little-endian fields, Base64 and Base32. The decoders look
 * characters up in tables built at compile time and gather the bits into bytes, while the integer
 * conversions share two templates whose width follows from the integer type. Malformed input
 * raises no error: depending on the function it is skipped or gives zero or an empty result, so a
 * caller that must tell bad input from a real zero has to check it beforehand.
 */
#include "foundation/encodings.h"

#include <array>

#include "foundation/base64.h"

namespace taliq {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Value of each byte in an alphabet, -1 when absent.
template <size_t N>
constexpr std::array<int8_t, 256> MakeLookup(const char (&alphabet)[N], size_t used) {
  // Zero is a real value, that of 'A' in both alphabets, so absent bytes need the separate mark
  // -1.
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < used; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

// The count 64 leaves out the '=' at the end of kBase64, so padding is looked up as absent and
// DecodeBase64 skips it.
constexpr auto kBase64Lookup = MakeLookup(kBase64, 64);
constexpr auto kBase32Lookup = MakeLookup(kBase32, 32);

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Byte i holds bits 8 * i to 8 * i + 7, whatever the machine's own byte order: the 16-bit value
// 0x1234 gives the bytes 34 12.
template <typename T>
std::string LittleEndian(T value) {
  std::string out(sizeof(T), '\0');
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

template <typename T>
T ReadLittleEndian(std::string_view data) {
  if (data.size() < sizeof(T)) return 0;
  T value = 0;
  // The step through unsigned char matters: a byte from 0x80 on could otherwise be a negative
  // char, and its sign bits would spill over the higher bytes.
  for (size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<unsigned char>(data[i])) << (8 * i);
  return value;
}

}  // namespace

bool IsXDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

uint32_t HexToInt(std::string_view text) {
  if (text.empty()) return 0;
  for (char c : text) {
    if (!IsXDigit(c)) return 0;
  }
  // Checking the limit after each digit in a 64-bit value catches overflow before bits are lost.
  // The value decides, not the length: "000000001" gives 1, while "1FFFFFFFF" exceeds 32 bits at
  // its ninth digit and gives 0.
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) return 0;
    value = (value << 4) | static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<uint32_t>(value);
}

std::string IntToWordString(uint16_t value) { return LittleEndian(value); }
std::string IntToDwordString(uint32_t value) { return LittleEndian(value); }
std::string IntToQwordString(uint64_t value) { return LittleEndian(value); }

uint16_t CharsToWord(std::string_view data) { return ReadLittleEndian<uint16_t>(data); }
uint32_t CharsToDword(std::string_view data) { return ReadLittleEndian<uint32_t>(data); }
uint64_t CharsToQword(std::string_view data) { return ReadLittleEndian<uint64_t>(data); }

std::string BytesToHex(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  }
  return out;
}

std::string HexToBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // Comparing i + 1 with the size keeps the pair inside the text and also copes with an empty one,
  // where size() - 1 would wrap around. "4A6" gives the single byte 0x4A.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(HexToInt(text.substr(i, 2)));
  }
  return out;
}

// The length is passed explicitly, so zero bytes inside the data are kept.
std::string BytesArrayToAnsiString(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string EncodeBase64(std::string_view data) { return base64::Encode(data); }

std::string SafeEncodeBase64(std::string_view data) {
  std::string out = EncodeBase64(data);
  // A '/' would separate folders in a file name. The length stays the same, and '+' and '=' are
  // left as they are.
  for (char& c : out) {
    if (c == '/') c = ' ';
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  // Enough for any input: whole groups give three bytes each and a partial one at most two.
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;
  for (unsigned char c : text) {
    const int v = kBase64Lookup[c];
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    // Four characters of six bits make 24 bits, or three bytes, and each cast keeps the low eight.
    // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the text "Man".
    if (++held == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      held = 0;
    }
  }
  // Three characters hold 18 bits: two bytes and 2 spare bits, which the shifts by 10 and 2 drop.
  // Two characters hold 12 bits: one byte and 4 spare bits.
  if (held == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (held == 2) {
    out += static_cast<char>(bits >> 4);
  }
  return out;
}

std::string DecodeBase32(std::string_view text) {
  constexpr size_t kBytes = 20;
  // This counts raw characters, including those skipped below, so a text of 32 or more can still
  // hold too few alphabet characters to fill the hash.
  if (text.size() < 32) return {};
  std::string out(kBytes, '\0');
  size_t bit = 0;
  for (unsigned char c : text) {
    if (bit >= kBytes * 8) break;
    // The table knows upper-case letters only.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - ('a' - 'A'));
    const int v = kBase32Lookup[c];
    if (v < 0) continue;
    // Copies the five bits of v, highest first, to the next positions in out. A leading 'B' has
    // the value 1 and sets only bit 4, which makes the first byte 0x08. As 160 is a multiple of 5,
    // this loop cannot run past the end of out.
    for (int k = 4; k >= 0; --k, ++bit) {
      if ((v >> k) & 1) out[bit / 8] = static_cast<char>(out[bit / 8] | (0x80 >> (bit % 8)));
    }
  }
  return out;
}

}  // namespace taliq
