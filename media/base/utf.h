// The media runtime's lenient conversions between UTF-8 and UTF-16.
//
// These differ on purpose from foundation/text_utf8.h: they never substitute U+FFFD. The UTF-8
// reader trusts the lead byte alone (1 to 6 bytes, continuation bytes unchecked), drops a
// sequence cut short by the end of the input and stops there; the UTF-16 reader joins a high
// surrogate with whatever unit follows it. Peers of the media protocols send text this way, and
// what these functions produce is what they expect back.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_MEDIA_BASE_UTF_H_
#define TALIQ_MEDIA_BASE_UTF_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::media {

// The UTF-8 bytes of one code point, 1 to 6 of them (values up to 0x7FFFFFFF); empty for a
// negative code point.
std::string cp2UTF8(int32_t codePoint);

// The two UTF-16 units of a code point above 0xFFFF, cut to 16 bits each.
uint16_t highSurrogate(uint32_t cp);
uint16_t lowSurrogate(uint32_t cp);
// True for 0xD800..0xDBFF.
bool isHighSurrogate(uint16_t unit);
// high * 1024 + low - 56613888, whatever the two units are.
uint32_t surrogate2cp(uint16_t high, uint16_t low);

// UTF-16 to UTF-8. A high surrogate is joined with the unit after it; a high surrogate in last
// place becomes one zero byte.
std::string UTF162UTF8(std::u16string_view text);

// UTF-8 to UTF-16 by lead byte: < 0x80 one byte, < 0xE0 two, < 0xF0 three, <= 0xF7 four,
// 0xF8..0xFB five, 0xFC..0xFD six; 0xFE and 0xFF give U+0000 and take one byte. Code points
// above 0xFFFF become a surrogate pair. A sequence running past the end adds nothing and ends
// the conversion.
std::u16string UTF82UTF16(std::string_view bytes);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_UTF_H_
