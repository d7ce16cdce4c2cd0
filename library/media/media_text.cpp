/*
 * Turns raw bytes from media headers into numbers and UTF-8 text. The integer readers build on
 * ByteAt, which gives 0 past the end, so short data yields zeros instead of a bad access.
 * Single-byte character sets go through tables built with iconv, while UTF-16 is first gathered
 * into code units and then converted. The remaining helpers clean up text and parse or clamp
 * numbers, with a defined result for bad input.
 */
#include "library/media/media_text.h"

#include <iconv.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/text_utf8.h"

namespace taliq::media {
namespace {

// Shifts the bytes in from first to last: 00 01 02 with `bytes` 3 gives 258. A field cut off by
// the end of the data reads as if padded with zeros.
uint64_t BeN(std::string_view data, size_t offset, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | ByteAt(data, offset + i);
  return v;
}

// Runs from the last byte down, so the first one ends up lowest: 02 01 gives 258.
uint64_t LeN(std::string_view data, size_t offset, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | ByteAt(data, offset + i);
  return v;
}

// The UTF-8 form of each of the 256 bytes of an 8-bit character set, made once by iconv.
using ByteTable = std::array<std::string, 256>;

ByteTable MakeTable(const char* charset) {
  ByteTable table;
  iconv_t cd = iconv_open("UTF-8", charset);
  for (int b = 0; b < 256; ++b) {
    std::string& out = table[b];
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // Without a converter ASCII still works, and higher bytes become U+FFFD, the replacement
      // character.
      out = b < 0x80 ? std::string(1, static_cast<char>(b)) : "\xEF\xBF\xBD";
      continue;
    }
    char in = static_cast<char>(b);
    char buf[8];
    char* inp = &in;
    size_t inleft = 1;
    char* outp = buf;
    size_t outleft = sizeof buf;
    // Returns the converter to its initial state, so a failed byte cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft != 0) {
      out = "\xEF\xBF\xBD";
    } else {
      out.assign(buf, sizeof buf - outleft);
    }
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return table;
}

std::string Convert(const ByteTable& table, std::string_view text) {
  std::string out;
  // A lower bound only, as a byte above 0x7F may take two or three bytes in UTF-8.
  out.reserve(text.size());
  for (char c : text) out += table[static_cast<unsigned char>(c)];
  return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd byte at the end is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    const char16_t u = big_endian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
    // A zero unit ends the text, so padding after it is not converted.
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf8FromUtf16(units);
}

}  // namespace

uint16_t Be16(std::string_view d, size_t o) { return static_cast<uint16_t>(BeN(d, o, 2)); }
uint32_t Be24(std::string_view d, size_t o) { return static_cast<uint32_t>(BeN(d, o, 3)); }
uint32_t Be32(std::string_view d, size_t o) { return static_cast<uint32_t>(BeN(d, o, 4)); }
uint64_t Be64(std::string_view d, size_t o) { return BeN(d, o, 8); }
uint16_t Le16(std::string_view d, size_t o) { return static_cast<uint16_t>(LeN(d, o, 2)); }
uint32_t Le32(std::string_view d, size_t o) { return static_cast<uint32_t>(LeN(d, o, 4)); }
uint64_t Le64(std::string_view d, size_t o) { return LeN(d, o, 8); }

uint8_t ByteAt(std::string_view data, size_t offset) {
  return offset < data.size() ? static_cast<uint8_t>(data[offset]) : 0;
}

std::string Windows1252ToUtf8(std::string_view text) {
  // Built on the first call and shared afterwards; C++ makes this initialisation run once even
  // with several threads.
  static const ByteTable table = MakeTable("WINDOWS-1252");
  return Convert(table, text);
}

std::string Cp437ToUtf8(std::string_view text) {
  static const ByteTable table = MakeTable("CP437");
  return Convert(table, text);
}

std::string Utf16LeToUtf8(std::string_view bytes) { return Utf16ToUtf8(bytes, false); }
std::string Utf16BeToUtf8(std::string_view bytes) { return Utf16ToUtf8(bytes, true); }

// A byte-order mark overrides `big_endian` and is removed; the argument decides only when there is
// none. FF FE 41 00 gives "A" even with `big_endian` true.
std::string Utf16BomToUtf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() >= 2) {
    const auto a = static_cast<unsigned char>(bytes[0]);
    const auto b = static_cast<unsigned char>(bytes[1]);
    if (a == 0xFF && b == 0xFE) return Utf16ToUtf8(bytes.substr(2), false);
    if (a == 0xFE && b == 0xFF) return Utf16ToUtf8(bytes.substr(2), true);
  }
  return Utf16ToUtf8(bytes, big_endian);
}

std::string_view WellFormedUtf8Prefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(text, i);
    // A length below 2 means no valid multi-byte sequence starts here, so the prefix ends before
    // it.
    if (n < 2) break;
    i += n;
  }
  return text.substr(0, i);
}

// Strips control characters, zeros included, along with spaces. Comparing as unsigned keeps the
// bytes of UTF-8 letters, which would be negative as signed chars.
std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

std::string_view UpToZero(std::string_view text) {
  const size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// The whole text has to be a number: " +7" gives 7, while "7a", "7 " and values beyond 32 bits
// give `fallback`.
int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  // std::from_chars does not accept a plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return fallback;
  return value;
}

// Takes the part before the slash: "5/12" gives 5, and a text that is no number gives 0.
int32_t TrackNumber(std::string_view text) {
  const size_t slash = text.find('/');
  return StrToIntDef(slash == std::string_view::npos ? text : text.substr(0, slash), 0);
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Changes ASCII letters only, whatever the locale, so UTF-8 sequences stay intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiUpper(a) == AsciiUpper(b);
}

// Clamps before the cast, because converting a double outside the target range is undefined in
// C++. NaN fails every comparison and so needs its own test.
int32_t TruncToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

uint32_t TruncToUint32(double value) {
  // Negative values and NaN become 0; 3.9 is cut to 3 below.
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

}  // namespace taliq::media
