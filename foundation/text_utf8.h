// UTF-8 and UTF-16 conversions and code-point arithmetic on UTF-8 text.
//
// The runtime keeps user-visible text as UTF-8 in std::string; where an operation counts
// "characters" it counts code points. A byte that does not start a well-formed UTF-8
// sequence counts as one code point of its own, so 8-bit data never breaks these functions.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FOUNDATION_TEXT_UTF8_H_
#define TALIQ_FOUNDATION_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace taliq {

// Length in bytes of the code point that starts at `text[pos]` (1 for a byte that does not
// start a well-formed sequence). Requires pos < text.size().
size_t Utf8SequenceLength(std::string_view text, size_t pos);

// Number of code points in `text`.
size_t CodePointCount(std::string_view text);

// Byte offset of code point number `index` (0-based); text.size() when `index` is at or past
// the end.
size_t CodePointOffset(std::string_view text, size_t index);

// The code points of `text`, each as its UTF-8 bytes (views into `text`).
std::vector<std::string_view> CodePoints(std::string_view text);

// The first `count` code points of `text` (all of it when it has fewer).
std::string_view FirstCodePoints(std::string_view text, size_t count);

// `code_point` encoded as UTF-8; surrogates and values above U+10FFFF give U+FFFD.
std::string Utf8FromCodePoint(char32_t code_point);

// Exact UTF-16 to UTF-8 conversion; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

// Exact UTF-8 to UTF-16 conversion; a malformed byte becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_TEXT_UTF8_H_
