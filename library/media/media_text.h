// Small byte and text helpers shared by the media readers: fixed-width integers at an offset
// of a byte buffer, the 8-bit character sets, UTF-16 text, trimming and the lenient integer
// reading that the tag fields use.
//
// The platform's 8-bit character set is Windows-1252 and the OEM set code page 437; both are
// converted through iconv, and a byte that a set does not map becomes U+FFFD.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_LIBRARY_MEDIA_MEDIA_TEXT_H_
#define TALIQ_LIBRARY_MEDIA_MEDIA_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::media {

// Integers at `offset` of `data`; bytes past the end count as zero.
uint16_t Be16(std::string_view data, size_t offset);
uint32_t Be24(std::string_view data, size_t offset);
uint32_t Be32(std::string_view data, size_t offset);
uint64_t Be64(std::string_view data, size_t offset);
uint16_t Le16(std::string_view data, size_t offset);
uint32_t Le32(std::string_view data, size_t offset);
uint64_t Le64(std::string_view data, size_t offset);
// The byte at `offset`, 0 past the end.
uint8_t ByteAt(std::string_view data, size_t offset);

// 8-bit texts to UTF-8.
std::string Windows1252ToUtf8(std::string_view text);
std::string Cp437ToUtf8(std::string_view text);

// UTF-16 code units (little- or big-endian byte pairs) up to the first zero unit, as UTF-8;
// an odd last byte is ignored and unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf16BeToUtf8(std::string_view bytes);
// UTF-16 with an optional byte-order mark: FF FE reads little-endian, FE FF big-endian, and
// without a mark `big_endian` decides.
std::string Utf16BomToUtf8(std::string_view bytes, bool big_endian);

// The leading well-formed UTF-8 of `text`: it ends at the first byte that does not continue a
// well-formed sequence.
std::string_view WellFormedUtf8Prefix(std::string_view text);

// `text` without the bytes up to the blank (0 to 32) at both ends.
std::string Trim(std::string_view text);
// `text` up to its first zero byte.
std::string_view UpToZero(std::string_view text);

// The decimal integer of `text` (blanks before it and a sign allowed), or `fallback` when the
// text is not one or does not fit 32 bits.
int32_t StrToIntDef(std::string_view text, int32_t fallback);
// StrToIntDef of the part before the first "/" (the whole text without one), 0 for none.
int32_t TrackNumber(std::string_view text);

// ASCII capitals of `text`.
std::string AsciiUpper(std::string_view text);
// Whether `a` and `b` are equal ignoring the case of ASCII letters.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// A double truncated toward zero into 32 bits: 0 for NaN, and the nearest bound for values
// beyond the range.
int32_t TruncToInt32(double value);
uint32_t TruncToUint32(double value);

}  // namespace taliq::media

#endif  // TALIQ_LIBRARY_MEDIA_MEDIA_TEXT_H_
