/*
 * Walks UTF-8 text one code point at a time and converts it to and from UTF-16. Decode alone
 * judges whether bytes are well formed; the counting, slicing and UTF-8 to UTF-16 functions
 * advance by the length it reports, so they agree on where each code point ends. Append is its
 * counterpart for output and serves both functions that produce UTF-8. Each decoding step moves at
 * least one byte, so the loops end on arbitrary input.
 */
#include "foundation/text_utf8.h"

#include <cstdint>

namespace taliq {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the code point at `pos`; sets `length` to the bytes it takes. Malformed input
// (overlong forms, surrogates, truncated sequences, values above U+10FFFF) decodes as one
// byte of U+FFFD.
char32_t Decode(std::string_view text, size_t pos, size_t& length) {
  // Where plain char is signed, a byte such as 0xE9 would be negative and pass the ASCII test
  // below.
  const auto c0 = static_cast<unsigned char>(text[pos]);
  // Set before any check, so that each early return consumes exactly one byte.
  length = 1;
  if (c0 < 0x80) return c0;
  size_t need;
  char32_t cp;
  char32_t min;
  if ((c0 & 0xE0) == 0xC0) {
    need = 2, cp = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    need = 3, cp = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    need = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // pos is below size(), so the subtraction cannot wrap, and the loop below never reads past the
  // view.
  if (text.size() - pos < need) return kReplacement;
  for (size_t i = 1; i < need; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(c)) return kReplacement;
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC, the euro sign.
    cp = (cp << 6) | (c & 0x3F);
  }
  // The minimum catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and belongs in
  // one byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  length = need;
  return cp;
}

void Append(std::string& out, char32_t cp) {
  // Repeated here because lone UTF-16 surrogates and values given by callers arrive without
  // passing through Decode.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t pos) {
  size_t length;
  Decode(text, pos, length);
  return length;
}

size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); pos += Utf8SequenceLength(text, pos)) ++count;
  return count;
}

size_t CodePointOffset(std::string_view text, size_t index) {
  size_t pos = 0;
  for (; pos < text.size() && index > 0; --index) pos += Utf8SequenceLength(text, pos);
  return pos;
}

std::vector<std::string_view> CodePoints(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = Utf8SequenceLength(text, pos);
    out.push_back(text.substr(pos, len));
    pos += len;
  }
  return out;
}

std::string_view FirstCodePoints(std::string_view text, size_t count) {
  return text.substr(0, CodePointOffset(text, count));
}

std::string Utf8FromCodePoint(char32_t code_point) {
  std::string out;
  Append(out, code_point);
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  // A lower bound: each UTF-16 unit needs at least one byte of UTF-8, and non-ASCII text makes the
  // string grow.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    Append(out, unit);
  }
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  // An upper bound: no sequence yields more units than it has bytes, since four bytes give two
  // units.
  out.reserve(text.size());
  size_t length;
  for (size_t pos = 0; pos < text.size(); pos += length) {
    char32_t cp = Decode(text, pos, length);
    if (cp >= 0x10000) {
      // The 20 bits left are split in halves: U+1F600 leaves 0xF600, which gives D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace taliq
