// Small text and tick routines of the socket layer.
//
// Address tests (IsIP, IsIP6), the socket unit's own Fetch (trimming, unlike
// the general helper of the same name), line-end search, the 32-bit
// millisecond tick and its wrap-safe difference, and a local stand-in for the
// URL-cracking call that the media runtime's URL parser uses.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FOUNDATION_SOCKET_TEXT_H_
#define TALIQ_FOUNDATION_SOCKET_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::net {

// `value` without leading and trailing characters up to the space.
std::string TrimText(std::string_view value);

// The trimmed text before the first `delimiter`, or the whole trimmed text.
std::string SeparateLeft(std::string_view value, std::string_view delimiter);
// The trimmed text after the first `delimiter`, or the whole trimmed text.
std::string SeparateRight(std::string_view value, std::string_view delimiter);
// Returns the trimmed text before `delimiter` and leaves the trimmed rest in
// `value` (empty when the delimiter does not occur).
std::string Fetch(std::string& value, std::string_view delimiter);

// A decimal number 0..255 of the digits 0-9 only.
bool ByteIsOk(std::string_view value);
// Four "."-separated ByteIsOk parts (spaces around the parts tolerated).
bool IsIP(std::string_view value);
// An IPv6 text with at most one "::" run, at most eight parts, hexadecimal
// groups of 0..FFFF and an optional hexadecimal scope after "%".
bool IsIP6(std::string_view value);

// `p` moved by `value` bytes.
inline const void* IncPoint(const void* p, int32_t value) {
  return static_cast<const char*>(p) + value;
}

// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t GetTick();
// The time from `tick_old` to `tick_new` across a wrap of the 32-bit tick.
uint32_t TickDelta(uint32_t tick_old, uint32_t tick_new);

// 1-based position of the first line end in `value` and the terminator found
// there (CR LF, LF CR, CR or LF; CR LF and LF CR win over their single
// halves); 0 and an empty terminator when there is none.
int32_t PosCRLF(std::string_view value, std::string& terminator);

// True for a result code of 0 or more.
inline bool SUCCEEDED(int32_t value) { return value >= 0; }

// The parts of a URL that InternetCrackUrlW fills: pointers into the URL text.
struct UrlComponents {
  const char16_t* lpszScheme = nullptr;
  uint32_t dwSchemeLength = 0;
  const char16_t* lpszHostName = nullptr;
  uint32_t dwHostNameLength = 0;
  uint16_t nPort = 0;
};

// Splits "scheme://host[:port]" into `components` (port only when
// `want_port`) and returns true. False when the port text is empty, holds a
// character other than a decimal digit, or exceeds 65535; `nPort` is then
// left unchanged.
bool InternetCrackUrlW(const std::u16string& url, UrlComponents& components, bool want_port = true);

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_SOCKET_TEXT_H_
