/*
 * Provides independent text, tick and URL helpers that keep no state between calls. The address
 * tests work by peeling one part at a time off a private copy with Fetch, which trims around each
 * delimiter, and then checking that part as a decimal byte or a hexadecimal word.
 */
#include "foundation/socket_text.h"

#include <time.h>

#include <algorithm>

namespace taliq::net {
namespace {

// Value of a hexadecimal text, or -1 when it is empty, not hexadecimal or
// above 0xFFFF.
int32_t HexWord(std::string_view text) {
  if (text.empty()) return -1;
  int32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
    // Checked after every digit, so the value cannot overflow however long the text is; leading
    // zeros are accepted.
    if (value > 0xFFFF) return -1;
  }
  return value;
}

}  // namespace

std::string TrimText(std::string_view value) {
  // The unsigned cast keeps bytes above 0x7F, such as UTF-8 text, from comparing as negative and
  // being trimmed.
  size_t begin = 0;
  size_t end = value.size();
  while (begin < end && static_cast<unsigned char>(value[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(value[end - 1]) <= ' ') --end;
  return std::string(value.substr(begin, end - begin));
}

std::string SeparateLeft(std::string_view value, std::string_view delimiter) {
  const size_t at = value.find(delimiter);
  return TrimText(at == std::string_view::npos ? value : value.substr(0, at));
}

std::string SeparateRight(std::string_view value, std::string_view delimiter) {
  const size_t at = value.find(delimiter);
  return TrimText(at == std::string_view::npos ? value : value.substr(at + delimiter.size()));
}

std::string Fetch(std::string& value, std::string_view delimiter) {
  std::string left = SeparateLeft(value, delimiter);
  // Without a delimiter SeparateRight returns the whole text, so the value is cleared instead;
  // otherwise loops that call Fetch until it is empty would never end.
  if (value.find(delimiter) == std::string::npos) {
    value.clear();
  } else {
    value = SeparateRight(value, delimiter);
  }
  return left;
}

bool ByteIsOk(std::string_view value) {
  if (value.empty() || value.size() > 3) return false;
  int number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number <= 255;
}

bool IsIP(std::string_view value) {
  std::string rest(value);
  int parts = 0;
  // The parts == 0 test forces one pass for empty input, which ByteIsOk then rejects.
  while (!rest.empty() || parts == 0) {
    if (!ByteIsOk(Fetch(rest, "."))) return false;
    ++parts;
    if (parts > 4) return false;
  }
  return parts == 4;
}

bool IsIP6(std::string_view value) {
  std::string rest(value);
  int parts = 0;
  int zero_runs = 0;
  while (!rest.empty()) {
    std::string part = Fetch(rest, ":");
    ++parts;
    if (part.empty()) {
      // An empty first part is not counted, because a leading "::" yields two empty parts: "::1"
      // gives "", "" and "1", which is one run. "1::2::3" reaches a second run and fails.
      if (parts > 1 && ++zero_runs > 1) return false;
      continue;
    }
    if (parts > 8) return false;
    if (rest.empty()) {
      const size_t percent = part.find('%');
      if (percent != std::string::npos) {
        if (HexWord(std::string_view(part).substr(percent + 1)) < 0) return false;
        part.resize(percent);
      }
      return HexWord(part) >= 0;
    }
    if (HexWord(part) < 0) return false;
  }
  return false;
}

uint32_t GetTick() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Computed in 64 bits and then cut to 32, which gives the wrap after about 49.7 days.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

uint32_t TickDelta(uint32_t tick_old, uint32_t tick_new) {
  if (tick_old == tick_new) return 0;
  if (tick_new < tick_old) {
    // Adding half the range to both swaps their order across a wrap: from 0xFFFFFFF0 to 0x10 they
    // become 0x7FFFFFF0 and 0x80000010, a difference of 32. A tick that merely stepped back, 100
    // to 90, gives 10 instead of a huge value.
    tick_new += 0x80000000u;
    tick_old += 0x80000000u;
  }
  return tick_new < tick_old ? tick_old - tick_new : tick_new - tick_old;
}

int32_t PosCRLF(std::string_view value, std::string& terminator) {
  terminator.clear();
  const size_t at = value.find_first_of("\r\n");
  if (at == std::string_view::npos) return 0;
  // Guards the look at the next character; a CR at the very end is reported as a lone CR.
  const bool has_next = at + 1 < value.size();
  if (value[at] == '\r') {
    terminator = has_next && value[at + 1] == '\n' ? "\r\n" : "\r";
  } else {
    terminator = has_next && value[at + 1] == '\r' ? "\n\r" : "\n";
  }
  return static_cast<int32_t>(at + 1);
}

bool InternetCrackUrlW(const std::u16string& url, UrlComponents& components, bool want_port) {
  const size_t colon = url.find(u':');
  const size_t scheme_length = colon == std::u16string::npos ? url.size() : colon;
  // The components point into `url`, which must outlive them and stay unchanged.
  components.lpszScheme = url.data();
  components.dwSchemeLength = static_cast<uint32_t>(scheme_length);
  size_t host = colon == std::u16string::npos ? url.size() : colon + 1;
  host = std::min(url.size(), host + 2);
  const size_t port_colon = url.find(u':', host);
  const size_t host_end = port_colon == std::u16string::npos ? url.size() : port_colon;
  components.lpszHostName = url.data() + host;
  components.dwHostNameLength = static_cast<uint32_t>(host_end - host);
  if (want_port && port_colon != std::u16string::npos) {
    const std::u16string_view digits = std::u16string_view(url).substr(port_colon + 1);
    // Scheme and host are already filled in when a bad port makes the call fail.
    if (digits.empty()) return false;
    uint32_t port = 0;
    for (char16_t c : digits) {
      if (c < u'0' || c > u'9') return false;
      port = port * 10 + static_cast<uint32_t>(c - u'0');
      if (port > 0xFFFF) return false;
    }
    components.nPort = static_cast<uint16_t>(port);
  }
  return true;
}

}  // namespace taliq::net
