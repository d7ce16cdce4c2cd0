/*
 * Accumulates the bytes of an HTTP message and answers questions about its start line, headers and
 * payload. feed appends and looks for the blank line that ends the header; the accessors then work
 * on a table of line offsets built when first needed. Any change to the buffer must go with
 * invalidate, or that table would describe old bytes. Exceeding a size limit sets f_unusable,
 * after which feed ignores input until doCleanup. dropIfComplete removes a finished message so
 * that the next one in the same buffer can be read.
 */
#include "media/streaming/http_parser.h"

#include <algorithm>
#include <limits>

#include "media/base/text.h"

namespace taliq::media {
namespace {

bool isSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view trimView(std::string_view text) {
  while (!text.empty() && isSpaceOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceOrControl(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Accepts one optional sign and then digits only; empty text, a lone sign, other characters or
// overflow give `fallback`.
int64_t decimalValue(std::string_view text, int64_t fallback) {
  text = trimView(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return fallback;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: after 922337203685477580 a final 7 still fits,
    // while an 8 is refused.
    if (value > (kMax - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

unaHTTPparser::unaHTTPparser() = default;

// The qualified name fixes the call to this class's version, since a derived part is already gone
// by now.
unaHTTPparser::~unaHTTPparser() { unaHTTPparser::doCleanup(); }

void unaHTTPparser::doCleanup() {
  f_buf.clear();
  f_buf.shrink_to_fit();
  f_headerSize = 0;
  f_scanFrom = 0;
  f_unusable = false;
  invalidate();
}

void unaHTTPparser::invalidate() {
  f_linesValid = false;
  f_lines.clear();
}

void unaHTTPparser::feed(const void* data, int32_t len) {
  if (data == nullptr || len <= 0 || f_unusable) return;
  f_buf.append(static_cast<const char*>(data), static_cast<size_t>(len));
  invalidate();
  if (static_cast<int64_t>(f_buf.size()) > kHttpMaxBuffer) {
    f_unusable = true;
    f_buf.resize(static_cast<size_t>(kHttpMaxBuffer));
  }
  getHC();
}

// Finds the header's end once and remembers it. Two LFs, two CRs or CR LF CR LF end it, and the
// size includes them: "A\\r\\n\\r\\n" gives 5.
bool unaHTTPparser::getHC() {
  // Tested before f_unusable, so a header already found stays readable after a limit is exceeded.
  if (f_headerSize > 0) return true;
  if (f_unusable) return false;
  const size_t size = f_buf.size();
  for (size_t i = f_scanFrom; i < size; ++i) {
    const char c = f_buf[i];
    if (c != '\n' && c != '\r') continue;
    size_t end = 0;
    if (c == '\n' && i + 1 < size && f_buf[i + 1] == '\n') {
      end = i + 2;
    } else if (c == '\r' && i + 1 < size && f_buf[i + 1] == '\r') {
      end = i + 2;
    } else if (c == '\r' && i + 3 < size && f_buf[i + 1] == '\n' && f_buf[i + 2] == '\r' &&
               f_buf[i + 3] == '\n') {
      end = i + 4;
    }
    if (end == 0) continue;
    if (end > static_cast<size_t>(kHttpMaxHeader)) {
      f_unusable = true;
      f_buf.resize(static_cast<size_t>(kHttpMaxHeader));
      return false;
    }
    // Must be set before contentLength, which comes back here through buildLines and would
    // otherwise scan again without end.
    f_headerSize = static_cast<int32_t>(end);
    invalidate();
    // Too long a declared body stops further input, yet the header still counts as found.
    if (contentLength() > kHttpMaxContentLength) f_unusable = true;
    return true;
  }
  // A pattern may begin in the last three bytes and end in the next feed.
  f_scanFrom = size >= 3 ? size - 3 : 0;
  if (size >= static_cast<size_t>(kHttpMaxHeader) + 3) {
    f_unusable = true;
    f_buf.resize(static_cast<size_t>(kHttpMaxHeader));
  }
  return false;
}

void unaHTTPparser::buildLines() {
  if (f_linesValid) return;
  f_lines.clear();
  // Before the header is complete, the lines received so far are used.
  const size_t limit = getHC() ? static_cast<size_t>(f_headerSize) : f_buf.size();
  const std::string_view all(f_buf.data(), limit);
  size_t pos = 0;
  while (pos < limit) {
    size_t end = all.find('\n', pos);
    // A lone CR ends a line only when no LF remains in the range. A last line with neither is left
    // out until more arrives.
    if (end == std::string_view::npos) end = all.find('\r', pos);
    if (end == std::string_view::npos) break;
    const std::string_view raw = all.substr(pos, end + 1 - pos);
    pos = end + 1;
    const std::string_view trimmed = trimView(raw);
    if (trimmed.empty()) break;
    // Stored as offsets, which stay meaningful if the string moves its storage: "GET / HTTP/1.1"
    // with CR LF is kept as start 0, length 14.
    f_lines.push_back(Line{static_cast<size_t>(trimmed.data() - f_buf.data()), trimmed.size()});
  }
  f_linesValid = true;
}

int32_t unaHTTPparser::lineCount() {
  buildLines();
  return static_cast<int32_t>(f_lines.size());
}

// The view points into f_buf and is good only until the buffer changes; an index out of range
// gives an empty view.
std::string_view unaHTTPparser::line(int32_t index) {
  buildLines();
  if (index < 0 || index >= static_cast<int32_t>(f_lines.size())) return {};
  const Line& found = f_lines[static_cast<size_t>(index)];
  return std::string_view(f_buf).substr(found.start, found.length);
}

// Splits at the first two spaces only, so the third part keeps its own: "HTTP/1.1 404 Not Found"
// gives "HTTP/1.1", "404" and "Not Found".
std::string_view unaHTTPparser::startWord(int part) {
  std::string_view text = line(0);
  const size_t first = text.find(' ');
  if (part == 0) return text.substr(0, first);
  if (first == std::string_view::npos) return {};
  text.remove_prefix(first + 1);
  const size_t second = text.find(' ');
  if (part == 1) return text.substr(0, second);
  if (second == std::string_view::npos) return {};
  return text.substr(second + 1);
}

std::string unaHTTPparser::getReqMethod() { return std::string(startWord(0)); }
std::string unaHTTPparser::getReqURI() { return std::string(startWord(1)); }
std::string unaHTTPparser::getReqProtoVersion() { return std::string(startWord(2)); }

int32_t unaHTTPparser::getRespCode() {
  const int64_t code = decimalValue(startWord(1), -1);
  return code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<int32_t>::max()
             ? -1
             : static_cast<int32_t>(code);
}

int32_t unaHTTPparser::getHeaderCount() { return std::max(lineCount() - 1, 0); }

std::string unaHTTPparser::getHeaderName(int32_t index) {
  const std::string_view text = line(index + 1);
  // Without a delimiter find returns npos, and the whole line is the name.
  return std::string(text.substr(0, text.find(f_headerDelimiter)));
}

std::string unaHTTPparser::getHeaderValue(int32_t index, bool trim) {
  std::string_view text = line(index + 1);
  const size_t delimiter = text.find(f_headerDelimiter);
  if (delimiter != std::string_view::npos) text.remove_prefix(delimiter + 1);
  return std::string(trim ? trimView(text) : text);
}

// The first match wins. A line that begins with the delimiter has an empty name and ends the
// search.
std::string unaHTTPparser::getHeaderValue(std::string_view name, bool trim) {
  const int32_t count = getHeaderCount();
  for (int32_t index = 0; index < count; ++index) {
    const std::string candidate = getHeaderName(index);
    if (candidate.empty()) break;
    if (sameString(candidate, name)) return getHeaderValue(index, trim);
  }
  return {};
}

std::string unaHTTPparser::getFullHeader() {
  if (!getHC()) return {};
  return f_buf.substr(0, static_cast<size_t>(f_headerSize));
}

// Returns -2 when the field is absent or empty, -1 when it is malformed or negative, and the limit
// plus one for anything larger than the limit.
int64_t unaHTTPparser::contentLength() {
  const std::string value = getHeaderValue("Content-Length", true);
  if (value.empty()) return -2;
  const int64_t length = decimalValue(value, -1);
  // Digits beyond 64 bits are a length, just too large for a number.
  const bool tooLong = length == -1 && value.find_first_not_of("0123456789") == std::string::npos;
  if (tooLong || length > kHttpMaxContentLength) return kHttpMaxContentLength + 1;
  return std::max<int64_t>(length, -1);
}

int32_t unaHTTPparser::getPayloadSize() {
  if (!getHC()) return 0;
  const int64_t available = static_cast<int64_t>(f_buf.size()) - f_headerSize;
  const int64_t length = contentLength();
  // With 60 bytes after the header, a length of 50 gives 50, while a length of 80 or none gives
  // 60.
  return static_cast<int32_t>(length < 0 ? available : std::min(length, available));
}

bool unaHTTPparser::getPayloadComplete(bool connected, int32_t defaultCL) {
  if (!getHC() || f_unusable) return false;
  int64_t length = contentLength();
  // The default stands in only for an absent length; a malformed one stays -1.
  if (length == -2) length = defaultCL;
  // With no known length the body runs until the connection closes.
  if (length < 0) return !connected;
  return static_cast<int64_t>(f_buf.size()) - f_headerSize >= length;
}

std::string unaHTTPparser::getPayload() {
  if (!getHC()) return {};
  return f_buf.substr(static_cast<size_t>(f_headerSize), static_cast<size_t>(getPayloadSize()));
}

void unaHTTPparser::dropIfComplete(int32_t defaultCL) {
  // Passing `true` for connected means that completeness here always rests on a length of zero or
  // more, which makes the cast below valid.
  if (!getPayloadComplete(true, defaultCL)) return;
  int64_t length = contentLength();
  if (length == -2) length = defaultCL;
  const size_t consumed = static_cast<size_t>(f_headerSize) + static_cast<size_t>(length);
  if (consumed >= f_buf.size()) {
    cleanup();
    return;
  }
  // What remains belongs to the next message: with 150 bytes, a header of 40 and a length of 60,
  // the last 50 stay and are scanned from their start.
  f_buf.erase(0, consumed);
  f_headerSize = 0;
  f_scanFrom = 0;
  invalidate();
  getHC();
}

}  // namespace taliq::media
