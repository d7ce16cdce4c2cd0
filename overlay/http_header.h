// The reply headers of the peer transfer protocol as a list of (name, value) pairs: the
// parser of a received header (outside input) and the look-up that takes a pair out.
//
// Threads: pure functions on a list the caller owns; any thread.
#ifndef TALIQ_OVERLAY_HTTP_HEADER_H_
#define TALIQ_OVERLAY_HTTP_HEADER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taliq::overlay {

// Pairs in the order received; names lower-case. The list owns its texts, so dropping it is
// all FreeHTTPHeaderList did.
using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// Splits `header` at CR LF (text after the last CR LF is not read). Each line with a ":" gives
// the name before its first ":", trimmed and lowered, and the value after it, trimmed; the
// pair is appended when both are non-empty. Lines without ":" are skipped.
void ParseHTTPHeader(HttpHeaderList& list, std::string_view header);

// The value of the first pair named exactly `name`, which is taken out of the list; empty when
// there is none.
std::string FindHTTPValue(HttpHeaderList& list, std::string_view name);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_HTTP_HEADER_H_
