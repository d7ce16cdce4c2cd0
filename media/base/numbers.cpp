/*
 * Every int2str overload ends in Digits, which sees only an unsigned magnitude; signed values pass
 * through abs64U and get their sign back afterwards. Parsing also has a single body, str2intInt64,
 * and its narrower forms just cast the result.
 */
#include "media/base/numbers.h"

#include <algorithm>

namespace taliq::media {
namespace {

constexpr std::string_view kDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz[]<>&$#";
// The alphabet has 69 characters, but radices stop at 68.
constexpr uint32_t kMaxRadix = 68;

// The digits of `value`, grouped, without a sign.
std::string Digits(uint64_t value, uint32_t radix, uint32_t groupSize, char separator) {
  // Tested before the radix, so zero is "0" even in radix 1; the loop below would give it no
  // digits.
  if (value == 0) return "0";
  if (radix < 2 || radix > kMaxRadix) return {};
  std::string reversed;
  uint32_t inGroup = 0;
  while (value != 0) {
    // Added only when another digit follows, so 123456 in threes builds "654 321" and reverses to
    // "123 456".
    if (groupSize > 0 && inGroup == groupSize) {
      reversed += separator;
      inGroup = 0;
    }
    reversed += kDigits[value % radix];
    value /= radix;
    ++inGroup;
  }
  std::reverse(reversed.begin(), reversed.end());
  return reversed;
}

// Both cases count 10 to 35, whereas kDigits puts 'a' at 36, so text written above radix 36 cannot
// be read back.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

}  // namespace

uint64_t abs64U(int64_t value) {
  // Converting before negating avoids signed overflow for INT64_MIN.
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

std::string int2str(uint64_t value, uint32_t radix, uint32_t groupSize, char separator) {
  return Digits(value, radix, groupSize, separator);
}

std::string int2str(int64_t value, uint32_t radix, uint32_t groupSize, char separator) {
  std::string digits = Digits(abs64U(value), radix, groupSize, separator);
  if (value < 0) digits.insert(digits.begin(), '-');
  return digits;
}

std::string int2str(int32_t value, uint32_t radix, uint32_t groupSize, char separator) {
  return int2str(static_cast<int64_t>(value), radix, groupSize, separator);
}

std::string int2str(uint32_t value, uint32_t radix, uint32_t groupSize, char separator) {
  return int2str(static_cast<uint64_t>(value), radix, groupSize, separator);
}

bool charInAZ19(char c) {
  return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int64_t str2intInt64(std::string_view text, int64_t defaultValue, uint32_t radix,
                     bool ignoreErrors) {
  if (text.empty() || radix < 2 || radix > 36) return defaultValue;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (radix == 16) {
    if (!text.empty() && text.front() == '$') {
      text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      text.remove_prefix(2);
    } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
      text.remove_suffix(1);
    }
  }
  bool negative = false;
  if (radix <= 16) {
    // The hex marker is already gone: "$-1F" reads as -31, but "-$1F" meets '$' here and gives the
    // default. Text used up by this run, such as "-", yields 0.
    while (!text.empty() && !charInAZ19(text.front())) {
      switch (text.front()) {
        case '-':
          negative = true;
          break;
        case '+':
          negative = false;
          break;
        case '0':
          break;
        default:
          return defaultValue;
      }
      text.remove_prefix(1);
    }
  }
  uint64_t value = 0;
  uint64_t weight = 1;
  for (size_t i = text.size(); i-- > 0;) {
    const int digit = DigitValue(text[i]);
    if (digit < 0) {
      if (!ignoreErrors) return defaultValue;
      // "12.5" gathers 5, drops it at the dot and ends as 12.
      value = 0;
      weight = 1;
      continue;
    }
    // "1A" in radix 10 gives 10 + 1 * 10 = 20.
    value += static_cast<uint64_t>(digit) * weight;
    weight *= radix;
  }
  // Unsigned negation wraps, so a magnitude of 2^63 becomes INT64_MIN without overflow.
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

int32_t str2intInt(std::string_view text, int32_t defaultValue, uint32_t radix, bool ignoreErrors) {
  return static_cast<int32_t>(str2intInt64(text, defaultValue, radix, ignoreErrors));
}

uint32_t str2intUnsigned(std::string_view text, uint32_t defaultValue, uint32_t radix,
                         bool ignoreErrors) {
  // The default widens without sign extension, so 4294967295 survives the round trip.
  return static_cast<uint32_t>(
      str2intInt64(text, static_cast<int64_t>(defaultValue), radix, ignoreErrors));
}

int64_t percent(int64_t part, int64_t total) {
  if (part <= 0 || total <= 0) return 0;
  // The product can exceed 64 bits.
  const __int128 scaled = static_cast<__int128>(part) * 100;
  __int128 quotient = scaled / total;
  const __int128 twice = (scaled % total) * 2;
  // Compares twice the remainder to stay in integers. 1 of 8 is 12 remainder 4, a tie, and 12 is
  // even, so it stays; 3 of 8 is 37 remainder 4 and goes to 38.
  if (twice > total || (twice == total && (quotient & 1) != 0)) ++quotient;
  return static_cast<int64_t>(quotient);
}

}  // namespace taliq::media
