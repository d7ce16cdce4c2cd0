// Numbers to text and back in any radix, as the media runtime writes and reads them.
//
// int2str spells a value in radix 2..68 with the 69-digit alphabet
// "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz[]<>&$#", optionally grouped.
// The str2int family reads what people and peers type, with the runtime's long-standing
// leniencies: hex prefixes and suffixes, a run of signs and zeros in front, letters counted
// 10..35 whatever the radix, and (with ignoreErrors) trailing junk dropped.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_MEDIA_BASE_NUMBERS_H_
#define TALIQ_MEDIA_BASE_NUMBERS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::media {

// `value` in `radix` (2..68). Zero gives "0". Another radix gives no digits: "" for a positive
// value, "-" for a negative one. With groupSize > 0, `separator` goes between each group of
// groupSize digits counted from the right (never in front). A negative value gets "-" in front
// of the grouped digits.
std::string int2str(int32_t value, uint32_t radix = 10, uint32_t groupSize = 0,
                    char separator = ' ');
std::string int2str(uint32_t value, uint32_t radix = 10, uint32_t groupSize = 0,
                    char separator = ' ');
std::string int2str(int64_t value, uint32_t radix = 10, uint32_t groupSize = 0,
                    char separator = ' ');
std::string int2str(uint64_t value, uint32_t radix = 10, uint32_t groupSize = 0,
                    char separator = ' ');

// The absolute value of `value` as an unsigned number (so INT64_MIN gives 2^63).
uint64_t abs64U(int64_t value);

// True for '1'..'9', 'A'..'Z' and 'a'..'z': the characters that end the leading run of signs
// and zeros.
bool charInAZ19(char c);

// Text to a 64-bit number:
//  1. empty text or a radix outside 2..36: `defaultValue`;
//  2. spaces (code 32 only) around the text are skipped;
//  3. in radix 16 a leading "$" is dropped, else a leading "0x"/"0X", else a trailing "h"/"H";
//  4. in radix 16 or below, a leading run of '+', '-' and '0' is read up to the first
//     charInAZ19 character: '-' makes the number negative, '+' positive again, '0' is skipped,
//     anything else gives `defaultValue`; above radix 16 no sign is taken;
//  5. the rest is read from the right: '0'..'9' count 0..9, letters 10..35 (not checked
//     against the radix), each times the next power of the radix (wrapping at 64 bits); any
//     other character gives `defaultValue`, or with `ignoreErrors` drops what was read so far
//     and starts afresh to its left, so trailing junk is ignored;
//  6. negated when the last sign was '-'.
int64_t str2intInt64(std::string_view text, int64_t defaultValue, uint32_t radix = 10,
                     bool ignoreErrors = false);
// str2intInt64 cut to its low 32 bits.
int32_t str2intInt(std::string_view text, int32_t defaultValue, uint32_t radix = 10,
                   bool ignoreErrors = false);
// str2intInt64 cut to its low 32 bits; the default is taken as an unsigned value.
uint32_t str2intUnsigned(std::string_view text, uint32_t defaultValue, uint32_t radix = 10,
                         bool ignoreErrors = false);

// part * 100 / total rounded half to even; 0 unless both are above 0.
int64_t percent(int64_t part, int64_t total);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_NUMBERS_H_
