/*
 * Converts between UTF-8 and UTF-16 one code point at a time, without rejecting malformed input.
 * UTF162UTF8 joins surrogates into a code point and hands it to cp2UTF8; UTF82UTF16 gathers the
 * bits by lead byte and splits large values with highSurrogate and lowSurrogate.
 */
#include "media/base/utf.h"

namespace taliq::media {

std::string cp2UTF8(int32_t codePoint) {
  if (codePoint < 0) return {};
  const uint32_t cp = static_cast<uint32_t>(codePoint);
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  int tail;
  uint8_t lead;
  if (cp < 0x800) {
    tail = 1;
    lead = 0xC0;
  } else if (cp < 0x10000) {
    tail = 2;
    lead = 0xE0;
  } else if (cp < 0x200000) {
    tail = 3;
    lead = 0xF0;
  } else if (cp < 0x4000000) {
    tail = 4;
    lead = 0xF8;
  } else {
    tail = 5;
    lead = 0xFC;
  }
  std::string out(static_cast<size_t>(tail + 1), '\0');
  // The lead byte takes the top bits and each following byte six more. U+20AC has tail 2: 0xE0 |
  // 2, then 0x80 | 0x02, then 0x80 | 0x2C, giving E2 82 AC.
  out[0] = static_cast<char>(lead | (cp >> (6 * tail)));
  for (int i = 1; i <= tail; ++i) {
    out[static_cast<size_t>(i)] = static_cast<char>(0x80 | ((cp >> (6 * (tail - i))) & 0x3F));
  }
  return out;
}

// U+1F600 less 0x10000 is 0xF600, whose top bits 0x3D give D83D; its low ten bits 0x200 give DE00.
uint16_t highSurrogate(uint32_t cp) {
  return static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
}

uint16_t lowSurrogate(uint32_t cp) { return static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)); }

bool isHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

uint32_t surrogate2cp(uint16_t high, uint16_t low) {
  // The constant is 0xD800 * 1024 + 0xDC00 - 0x10000, so D83D DE00 gives 0x1F600. With a high
  // surrogate first the result cannot go below zero: D800 followed by 0x41 gives 0x2441.
  return static_cast<uint32_t>(high) * 1024u + low - 56613888u;
}

std::string UTF162UTF8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint16_t unit = text[i];
    uint32_t cp = unit;
    if (isHighSurrogate(unit)) {
      if (i + 1 < text.size()) {
        cp = surrogate2cp(unit, text[++i]);
      } else {
        cp = 0;
      }
    }
    // A low surrogate with no high one before it arrives here unchanged and becomes three bytes.
    out += cp2UTF8(static_cast<int32_t>(cp));
  }
  return out;
}

std::u16string UTF82UTF16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    size_t length;
    uint32_t cp;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead < 0xE0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead < 0xF0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if (lead <= 0xF7) {
      length = 4;
      cp = lead & 0x07u;
    } else if (lead <= 0xFB) {
      length = 5;
      cp = lead & 0x03u;
    } else if (lead <= 0xFD) {
      length = 6;
      cp = lead & 0x01u;
    } else {
      length = 1;
      cp = 0;
    }
    // Compared with the bytes left, which cannot wrap because i is below the size here.
    if (length > bytes.size() - i) break;
    if (lead <= 0xFD) {
      for (size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3Fu);
      }
    }
    i += length;
    if (cp > 0xFFFF) {
      out += static_cast<char16_t>(highSurrogate(cp));
      out += static_cast<char16_t>(lowSurrogate(cp));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace taliq::media
