/*
 * Trims, lowercases, compares and copies short texts; the comparison is built from the trim and
 * lowercase steps, and the host name alone comes from outside, through the OS helper.
 */
#include "media/base/text.h"

#include <cstring>
#include <vector>

#include "foundation/text_utf8.h"
#include "foundation/tos.h"

namespace taliq::media {
namespace {

// Codes 0..32 go; a byte above 0x7F converts to a large unsigned value and stays.
template <typename View>
View Trim(View text, bool left, bool right) {
  if (left) {
    while (!text.empty() && static_cast<uint32_t>(text.front()) <= 32) text.remove_prefix(1);
  }
  if (right) {
    while (!text.empty() && static_cast<uint32_t>(text.back()) <= 32) text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string trimS(std::string_view text, bool left, bool right) {
  // Trim hands back a view into the caller's characters, so the result is copied into a string of
  // its own.
  return std::string(Trim(text, left, right));
}

std::u16string trimS(std::u16string_view text, bool left, bool right) {
  return std::u16string(Trim(text, left, right));
}

std::string loCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool sameString(std::string_view a, std::string_view b, bool doTrim) {
  if (doTrim) return loCase(trimS(a)) == loCase(trimS(b));
  return loCase(a) == loCase(b);
}

size_t str2arrayA(std::string_view text, char* buffer, size_t maxLen) {
  // With maxLen 4, "abcdef" copies "abcd" and puts the zero at buffer[4], hence the extra byte. An
  // empty text copies nothing and still writes the zero.
  const size_t count = text.size() < maxLen ? text.size() : maxLen;
  if (count > 0) std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return count;
}

std::string hostName() {
  const std::string name = tos(std::vector<std::string>{}).GetLocalComputerName();
  return std::string(FirstCodePoints(name, 256));
}

}  // namespace taliq::media
