/*
 * Reads what an uploader answers: ReadReplyHead finds the end of the header, in clear or
 * enciphered, and splits it into status line, header pairs and the body bytes already received.
 * The other functions interpret single headers from those pairs. ReadReplyHead keeps no state, so
 * while it reports kWait the caller must call again with all bytes so far and the same start key.
 * Malformed header values do not throw; they give an empty optional or a fallback value.
 */
#include "transfer/peer/reply_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "foundation/base64.h"
#include "foundation/scramblers.h"
#include "foundation/transfer_request.h"

namespace taliq::transfer::peer {
namespace {

constexpr size_t kMaxFiller = 16;
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr size_t kScrambledHostInfoSize = 16;
constexpr size_t kConnectionDetailsSize = 10;
constexpr int64_t kLastNonBootstrapBuild = 2995;

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast is needed because tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `text` must start at the status line, and `blank` is the offset of the blank line within it.
// Bytes after that line become the start of the body.
void Complete(ReplyHead& head, std::string_view text, size_t blank) {
  const std::string_view block = text.substr(0, blank);
  head.status = ReplyReadStatus::kComplete;
  head.status_line = std::string(block.substr(0, block.find("\r\n")));
  // The rest of the block opens with the CR LF of the status line; ParseHeaderPairs skips it as a
  // line without a colon.
  head.fields = ParseHeaderPairs(block.substr(std::min(block.size(), head.status_line.size())));
  head.body = std::string(text.substr(blank + kBlankLine.size()));
  const size_t space = head.status_line.find(' ');
  if (space != std::string::npos) {
    // Takes the three characters after the first space: "HTTP/1.1 206 OK" gives 206. Anything that
    // is not wholly a number leaves `code` as it was.
    const std::string_view rest = std::string_view(head.status_line).substr(space + 1, 3);
    int code = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec == std::errc() && end == rest.data() + rest.size()) head.code = code;
  }
}

// Little-endian: bytes 34 12 give 0x1234. The caller must make sure that both bytes exist.
uint16_t Get16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

uint32_t Get32(std::string_view s, size_t at) {
  return static_cast<uint32_t>(Get16(s, at)) | static_cast<uint32_t>(Get16(s, at + 2)) << 16;
}

// The first hex pair goes to the low byte: "01020304" gives 0x04030201.
std::optional<uint32_t> HexAddress(std::string_view text) {
  text = Trim(text);
  if (text.size() != 8) return std::nullopt;
  uint32_t ip = 0;
  for (size_t i = 0; i < 4; ++i) {
    unsigned byte = 0;
    const auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, byte, 16);
    if (ec != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
    ip |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return ip;
}

}  // namespace

ReplyHead ReadReplyHead(std::string_view received, uint16_t start_key) {
  ReplyHead head;
  head.key = start_key;
  if (received.substr(0, 5) == "HTTP/") {
    head.plain = true;
    const size_t blank = received.find(kBlankLine);
    if (blank == std::string_view::npos || blank > kMaxReplyHead) {
      // A blank line at the last allowed offset needs kMaxReplyHead + 4 bytes. Once that many are
      // in without one, waiting longer cannot help.
      head.status = received.size() > kMaxReplyHead + kBlankLine.size() - 1 ||
                            blank != std::string_view::npos
                        ? ReplyReadStatus::kBroken
                        : ReplyReadStatus::kWait;
      return head;
    }
    Complete(head, received, blank);
    return head;
  }
  if (received.size() < 3) return head;
  // Deciphers everything received, so `head.key` is the key after the last byte, body bytes
  // included. Data arriving later continues from it.
  const std::string text = scramble::D54Var(received, start_key, &head.key);
  const size_t filler = static_cast<uint8_t>(text[2]);
  if (filler > kMaxFiller) {
    head.status = ReplyReadStatus::kBroken;
    return head;
  }
  const size_t skip = 3 + filler;
  const size_t blank = text.size() > skip ? text.find(kBlankLine, skip) : std::string::npos;
  if (blank == std::string::npos || blank - skip > kMaxReplyHead) {
    // The same limit as for a plain head, moved by the prefix.
    if (blank != std::string::npos || received.size() > kMaxReplyHead + skip + 3) {
      head.status = ReplyReadStatus::kBroken;
    }
    return head;
  }
  const std::string_view rest = std::string_view(text).substr(skip);
  // Tested only once a blank line is found, so a reply read with the wrong key may wait until the
  // size limit breaks it.
  if (rest.substr(0, 5) != "HTTP/") {
    head.status = ReplyReadStatus::kBroken;
    return head;
  }
  Complete(head, rest, blank - skip);
  return head;
}

// Splits at the first colon, so values with colons, such as address and port pairs, stay whole.
// Order and duplicates are kept, names become lower case, and lines without a name or a value are
// dropped.
HeaderPairs ParseHeaderPairs(std::string_view block) {
  HeaderPairs pairs;
  while (!block.empty()) {
    const size_t eol = block.find("\r\n");
    const std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name.empty() || value.empty()) continue;
    pairs.emplace_back(Lower(name), std::string(value));
  }
  return pairs;
}

// Names in `pairs` are lower case, so `name` must be too. The first match wins; FindHeaders serves
// headers that repeat.
std::optional<std::string> FindHeader(const HeaderPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> FindHeaders(const HeaderPairs& pairs, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : pairs) {
    if (n == name) values.push_back(v);
  }
  return values;
}

// "x-b6mi" takes precedence, and "x-acdet" is not looked at when it is present. Only the absence
// of both gives nullopt; a value that fails to decode still returns an info with default fields.
std::optional<ReplyHostInfo> ReadHostInfo(const HeaderPairs& pairs) {
  ReplyHostInfo info;
  if (const auto b6mi = FindHeader(pairs, "x-b6mi")) {
    info.scrambled = true;
    if (const auto raw = base64::DecodeStrict(*b6mi);
        raw && raw->size() >= kScrambledHostInfoSize) {
      const std::string clear = scramble::D54(*raw, kReplyHostInfoKey);
      // Bytes 6 to 9 of the deciphered block are not used.
      info.server_ip = Get32(clear, 0);
      info.server_port = Get16(clear, 4);
      info.port = Get16(clear, 10);
      info.lan_ip = Get32(clear, 12);
    }
    // A usable "x-mylip" replaces the address from the block; all zeros counts as not given.
    if (const auto mylip = FindHeader(pairs, "x-mylip"); mylip && *mylip != "00000000") {
      if (const auto ip = HexAddress(*mylip)) info.lan_ip = *ip;
    }
    return info;
  }
  const auto acdet = FindHeader(pairs, "x-acdet");
  if (!acdet) return std::nullopt;
  if (const auto raw = base64::DecodeStrict(*acdet); raw && raw->size() >= kConnectionDetailsSize) {
    info.port = Get16(*raw, 4);
    info.lan_ip = Get32(*raw, 6);
    // Whatever follows the ten fixed bytes is passed on raw.
    info.servers = raw->substr(kConnectionDetailsSize);
  }
  return info;
}

bool IsBootstrapAgent(std::string_view agent) {
  std::string text = Lower(Trim(agent));
  if (text.rfind("korv ", 0) != 0) return false;
  std::string_view rest(text);
  rest.remove_prefix(rest.find(' ') + 1);
  // Drops up to three dotted parts: "0.0.1.3054" leaves 3054, which is above 2995. Any text after
  // the build number makes the parse fail, and the answer is false.
  for (int i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    if (dot != std::string_view::npos) rest.remove_prefix(dot + 1);
  }
  return ParseDecimal64(rest).value_or(0) > kLastNonBootstrapBuild;
}

// The whole trimmed text must be a number: "12a", an empty text and a value too large for 64 bits
// give nullopt. Negative numbers pass, so callers check the sign where it matters.
std::optional<int64_t> ParseDecimal64(std::string_view text) {
  text = Trim(text);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes=0-999/5000" gives 0, 999 and 5000. The dash and a later slash are required, but an
// unreadable number only becomes -1 for an end of the range or 0 for the size.
std::optional<ContentRange> ParseContentRange(std::string_view value) {
  const size_t bytes = value.find("bytes=");
  if (bytes != std::string_view::npos) value.remove_prefix(bytes + 6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  ContentRange r;
  r.start = ParseDecimal64(value.substr(0, dash)).value_or(-1);
  r.end = ParseDecimal64(value.substr(dash + 1, slash - dash - 1)).value_or(-1);
  r.size = ParseDecimal64(value.substr(slash + 1)).value_or(0);
  return r;
}

int64_t ParseXSize(std::string_view value) { return ParseDecimal64(value).value_or(0); }

// nullopt means that no position was given. If the marker is there but the number is unusable or
// no comma follows, the answer is 1, so the caller still sees a queued reply.
std::optional<uint32_t> ParseQueuePosition(std::string_view value) {
  const size_t at = value.find("position=");
  if (at == std::string_view::npos) return std::nullopt;
  value.remove_prefix(at + 9);
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return 1;
  const auto n = ParseDecimal64(value.substr(0, comma));
  if (!n || *n < 0 || *n > UINT32_MAX) return 1;
  return static_cast<uint32_t>(*n);
}

}  // namespace taliq::transfer::peer
