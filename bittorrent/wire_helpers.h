// The big-endian conversions of BitTorrent's wire formats, percent-encoding of raw bytes for
// tracker requests, and the pieces of a tracker URL.
//
// Pure functions; any thread may call them.
#ifndef TALIQ_BITTORRENT_WIRE_HELPERS_H_
#define TALIQ_BITTORRENT_WIRE_HELPERS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::bittorrent {

// 4 or 2 bytes, most significant first.
std::string int_2_dword_stringRev(uint32_t value);
std::string int_2_word_stringRev(uint16_t value);
// The value of the first 4 or 2 bytes, most significant first; 0 when `bytes` is shorter.
uint32_t chars_2_dwordRev(std::string_view bytes);
uint16_t chars_2_wordRev(std::string_view bytes);

// Every byte as "%" and two upper-case hex digits.
std::string fullUrlEncode(std::string_view bytes);

// Path and query: after removing an "http://" (any case) and everything before it, the text
// from the first "/" on; empty when no "/" is left.
std::string GetPathFromUrl(std::string_view url);
// `url` with the "announce" after its first "/announce" (any case) replaced by "scrape";
// unchanged when it holds no "/announce".
std::string GetFullScrapeURL(std::string_view url);
// GetPathFromUrl of GetFullScrapeURL(url).
std::string GetScrapePathFromUrl(std::string_view url);
// Lower-cased: the text after the first "://" (or all of it), cut at "/" and then at ":".
std::string GetHostFromUrl(std::string_view url);
// Lower-cased: after the first "://", cut at "/", the text after ":" (all of it when there is
// none) as a decimal number kept to 16 bits; 80 when that is no number.
uint16_t GetPortFromUrl(std::string_view url);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_WIRE_HELPERS_H_
