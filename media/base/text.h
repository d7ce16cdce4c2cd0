// Small text helpers of the media runtime.
//
// Texts are UTF-8 in std::string unless a function says UTF-16; "lower case" means ASCII
// 'A'..'Z' only, as the protocols that compare names this way define it.
//
// Thread safety: pure functions (hostName reads the OS helper); callable from any thread.
#ifndef TALIQ_MEDIA_BASE_TEXT_H_
#define TALIQ_MEDIA_BASE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::media {

// `text` without the characters of codes 0..32 at its left and/or right end.
std::string trimS(std::string_view text, bool left = true, bool right = true);
std::u16string trimS(std::u16string_view text, bool left = true, bool right = true);

// `text` with 'A'..'Z' mapped to 'a'..'z' and nothing else changed.
std::string loCase(std::string_view text);

// Equality after loCase of both, and after trimS of both ends of both when `doTrim`.
bool sameString(std::string_view a, std::string_view b, bool doTrim = false);

// Copies min(maxLen, text.size()) bytes into `buffer` and a zero byte after them; returns the
// count copied. `buffer` must hold maxLen + 1 bytes.
size_t str2arrayA(std::string_view text, char* buffer, size_t maxLen);

// `a` when `flag`, else `b`.
inline int64_t choice(bool flag, int64_t a, int64_t b) { return flag ? a : b; }
inline std::string choice(bool flag, std::string_view a, std::string_view b) {
  return std::string(flag ? a : b);
}

// This machine's name as the OS helper gives it (tos::GetLocalComputerName), cut to 256
// characters. Used as the RTCP canonical name.
std::string hostName();

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_TEXT_H_
