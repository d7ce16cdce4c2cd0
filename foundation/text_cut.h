// Cutting and splitting texts in place: the leading characters, the part before a delimiter
// and the "&"-separated argument list.
//
// Each operation exists in a code-point form for UTF-8 text and a byte form for 8-bit data
// (wire fields, keywords); for ASCII input both behave alike.
//
// Thread safety: pure functions over their arguments; callable from any thread.
#ifndef TALIQ_FOUNDATION_TEXT_CUT_H_
#define TALIQ_FOUNDATION_TEXT_CUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taliq {

// The parts of an "&"-separated argument text.
using targuments = std::vector<std::string>;

// Removes the first `count` code points of the UTF-8 `text` in place. Nothing happens when
// `count` <= 0 or `text` has fewer than `count` code points.
void CutLeft(std::string& text, int64_t count);

// Removes the first `count` bytes of `data` in place. Nothing happens when `count` <= 0 or
// `data` is shorter than `count`.
void CutLeftBytes(std::string& data, int64_t count);

// Returns the part of `text` before the first `delimiter` and leaves the part after it in
// `text`. Without a delimiter it returns all of `text` and empties it.
std::string Fetch(std::string& text, char delimiter);

// As above for a delimiter outside ASCII, looked for as its UTF-8 sequence (which in
// well-formed UTF-8 only matches whole code points).
std::string Fetch(std::string& text, char32_t delimiter);

// Splits `text` at "&". A text without "&" gives one element (itself, also when empty);
// otherwise one element per part, empty parts between two "&" and before a leading "&"
// included, and no element after a trailing "&".
targuments Explode(std::string_view text);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_TEXT_CUT_H_
