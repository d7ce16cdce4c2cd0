// Cleaning and reshaping texts: mark-up tags, quotes, brackets, entity remnants, leading
// words and numbers, and a few fixed reshapes used by the overlay's record code.
//
// Texts are UTF-8 (or 8-bit data where a function says bytes). Every function replaces or
// removes ASCII characters only, so the code points around them stay intact.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FOUNDATION_TEXT_CLEAN_H_
#define TALIQ_FOUNDATION_TEXT_CLEAN_H_

#include <string>
#include <string_view>

namespace taliq {

// Removes every run from "<" to the next ">" inclusive. A ">" outside a tag is dropped too,
// and everything after a "<" that is never closed is dropped.
std::string StripHtmlTags(std::string_view text);

// Removes every double and single quote.
std::string RemoveQuotes(std::string_view text);

// "true" or "false".
std::string BoolStr(bool value);

// True only for exactly "true".
bool StrBool(std::string_view text);

// The rest of `text` from its first decimal digit on; empty when it has no digit.
std::string FirstNumberStr(std::string_view text);

// Each of ( ) { } [ ] " ' _ becomes a blank.
std::string StripBrackets(std::string_view text);

// Removes every occurrence of "Track" (case-sensitive) in one left-to-right pass.
std::string StripTrack(std::string_view text);

// `text` with its first byte upper-cased when it is an ASCII letter.
std::string UcFirst(std::string_view text);

// Replaces every "&apos;" by "'" until none is left, then every "&amp;" by "&" until none is
// left.
std::string StripAposAmp(std::string_view text);

// `text`, or an empty text when it contains "www." or ".com" (case-sensitive).
std::string StripWebsites(std::string_view text);

// Removes every "@" and every NUL byte.
std::string StripAt(std::string_view text);

// The leading run of ASCII letters of `text`.
std::string LeadingLetters(std::string_view text);

// `text` up to, not including, its first blank or "/"; all of it when it has neither.
std::string FirstWord(std::string_view text);

// The bytes of `data` in reverse order.
std::string ReverseBytes(std::string_view data);

// The code points of `text` in groups of four separated by single blanks, no trailing blank.
std::string SplitHex(std::string_view text);

// The first 10 code points of `text` (all of it when shorter).
std::string UniqueDecimal(std::string_view text);

// `text` with ASCII capitals lowered; other bytes unchanged.
std::string AsciiLower(std::string_view text);

// Whether `a` and `b` are equal once their ASCII capitals are lowered.
bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b);

// Whether `text` begins with `lower_prefix`, which must hold no ASCII capitals, once the
// capitals of `text` are lowered.
bool AsciiStartsWithLowered(std::string_view text, std::string_view lower_prefix);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_TEXT_CLEAN_H_
