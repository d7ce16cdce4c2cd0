/*
 * Converts integers to and from big-endian bytes and takes tracker URLs apart by plain text
 * search. Host and port are both cut from one lower-cased authority, while the path and scrape
 * functions search without regard to case but return the URL's own spelling. No function reports
 * an error: short or unusable input gives a default value.
 */
#include "bittorrent/wire_helpers.h"

#include <algorithm>
#include <cctype>

#include "foundation/text_clean.h"

namespace taliq::bittorrent {
namespace {

// Callers use the position found in the lowered copy to cut the original, so lowering must keep
// every byte in its place.
size_t FindNoCase(std::string_view text, std::string_view part) {
  return AsciiLower(text).find(AsciiLower(part));
}

// The authority and path of a lower-cased URL: after "://", cut at the first "/".
std::string HostPort(std::string_view url) {
  std::string text = AsciiLower(url);
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos) text.erase(0, scheme + 3);
  const size_t slash = text.find('/');
  if (slash != std::string::npos) text.resize(slash);
  return text;
}

}  // namespace

std::string int_2_dword_stringRev(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string int_2_word_stringRev(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

uint32_t chars_2_dwordRev(std::string_view bytes) {
  // A real value can be 0 too, so a caller that must tell the two apart checks the length first.
  if (bytes.size() < 4) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // Widening each unsigned byte before the shift keeps a top byte of 0x80 or more out of an int's
  // sign bit.
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

uint16_t chars_2_wordRev(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

std::string fullUrlEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string GetPathFromUrl(std::string_view url) {
  const size_t scheme = FindNoCase(url, "http://");
  if (scheme != std::string::npos) url.remove_prefix(scheme + 7);
  const size_t slash = url.find('/');
  return slash == std::string_view::npos ? std::string() : std::string(url.substr(slash));
}

std::string GetFullScrapeURL(std::string_view url) {
  const size_t at = FindNoCase(url, "/announce");
  if (at == std::string::npos) return std::string(url);
  // Keeps the slash and skips the 9 characters of "/announce", so "/announce.php?k=1" becomes
  // "/scrape.php?k=1".
  return std::string(url.substr(0, at + 1)) + "scrape" + std::string(url.substr(at + 9));
}

std::string GetScrapePathFromUrl(std::string_view url) {
  return GetPathFromUrl(GetFullScrapeURL(url));
}

std::string GetHostFromUrl(std::string_view url) {
  std::string host = HostPort(url);
  const size_t colon = host.find(':');
  if (colon != std::string::npos) host.resize(colon);
  return host;
}

uint16_t GetPortFromUrl(std::string_view url) {
  std::string text = HostPort(url);
  const size_t colon = text.find(':');
  if (colon != std::string::npos) text.erase(0, colon + 1);
  // Without a colon the host name is still in the text and fails the digit test; "host:" leaves it
  // empty.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
      })) {
    return 80;
  }
  uint32_t value = 0;
  for (char c : text) value = value * 10 + static_cast<uint32_t>(c - '0');
  // Unsigned wrap-around in the sum leaves the low 16 bits right for any number of digits: 65617
  // gives 81.
  return static_cast<uint16_t>(value);
}

}  // namespace taliq::bittorrent
