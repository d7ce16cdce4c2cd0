/*
 * Turns the text of a session description into the parser's fields by reusing the base class's
 * header parser, with '=' as the delimiter between letter and value. Applying a payload clears the
 * old state, feeds a made-up start line and the text, then runs parse over the resulting header
 * lines. parse walks them through a LineReader whose position moves only on a match, so the
 * sequence of take calls is itself the grammar. nextToken and parseConnInfo split the values that
 * have inner structure.
 */
#include "media/streaming/sdp_parser.h"

#include <limits>

#include "media/base/text.h"

namespace taliq::media {
namespace {

constexpr std::string_view kCRLF = "\r\n";

// The range is checked before narrowing: 4294967296 would otherwise be cut to 0 and pass for a
// real number, whereas here it yields `fallback`.
int32_t number32(std::string_view text, int32_t fallback) {
  const int64_t value = decimalValue(text, fallback);
  return value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()
             ? fallback
             : static_cast<int32_t>(value);
}

void join(std::string& joined, std::string_view value) {
  joined.append(value);
  joined.append(kCRLF);
}

// Takes the value of the line at `index` when its name is `letter`, moving on.
class LineReader {
 public:
  explicit LineReader(unaSDPParser& parser) : parser_(parser), count_(parser.getHeaderCount()) {}

  // A failed take leaves both the position and `value` alone, so the same line is offered to the
  // next call. The caller may therefore try optional letters one after another.
  bool take(std::string_view letter, std::string& value) {
    if (index_ >= count_ || parser_.getHeaderName(index_) != letter) return false;
    value = parser_.getHeaderValue(index_, true);
    ++index_;
    return true;
  }
  bool next(std::string_view letter) {
    std::string ignored;
    return take(letter, ignored);
  }

 private:
  unaSDPParser& parser_;
  const int32_t count_;
  int32_t index_ = 0;
};

}  // namespace

const unaSDPMediaDescription* unaSDPMDList::get(int32_t index) const {
  if (index < 0 || index >= count()) return nullptr;
  return &f_items[static_cast<size_t>(index)];
}

// Taking tokens from "0 RTP/AVP 96" gives "0" and leaves "RTP/AVP 96". Two adjacent spaces give an
// empty token, and so does an exhausted text, so callers may ask for more tokens than there are.
void nextToken(std::string& text, std::string& token) {
  const size_t space = text.find(' ');
  if (space == std::string::npos) {
    token = std::move(text);
    text.clear();
    return;
  }
  token = text.substr(0, space);
  text.erase(0, space + 1);
}

void parseConnInfo(std::string_view value, unaSDPConnectionInfo& info) {
  const size_t first = value.find(' ');
  info.r_netType = std::string(value.substr(0, first));
  if (first == std::string_view::npos) return;
  const std::string_view rest = value.substr(first + 1);
  const size_t second = rest.find(' ');
  info.r_addrType = std::string(rest.substr(0, second));
  if (second == std::string_view::npos) return;
  std::string_view address = rest.substr(second + 1);
  info.r_numberOfAddresses = 1;
  const size_t slash = address.find('/');
  info.r_connAddr = std::string(address.substr(0, slash));
  if (slash == std::string_view::npos) return;
  std::string_view ttl = address.substr(slash + 1);
  const size_t slash2 = ttl.find('/');
  if (slash2 != std::string_view::npos) {
    const int32_t count = number32(ttl.substr(slash2 + 1), -1);
    // A count that is zero, negative or unreadable falls back to the single address that was
    // given.
    info.r_numberOfAddresses = count > 0 ? count : 1;
    ttl = ttl.substr(0, slash2);
  }
  info.r_ttl = number32(ttl, -1);
}

unaSDPParser::unaSDPParser(unaHTTPparser* response) {
  // Must precede applyPayload, because the lines are split with this delimiter as they are fed.
  f_headerDelimiter = '=';
  if (response != nullptr) applyPayload(response);
}

void unaSDPParser::doCleanup() {
  unaHTTPparser::doCleanup();
  clearFields();
}

void unaSDPParser::clearFields() {
  f_v = -1;
  f_o = unaSDPSessionInfo{};
  f_s.clear();
  f_i.clear();
  f_u.clear();
  f_e.clear();
  f_p.clear();
  f_c = unaSDPConnectionInfo{};
  f_b.clear();
  f_t.clear();
  f_z.clear();
  f_k.clear();
  f_a.clear();
  f_md.clear();
}

void unaSDPParser::applyPayload(unaHTTPparser* response) {
  if (response != nullptr && response->getPayloadComplete(true, -1)) {
    applyPayload(response->getPayload());
  }
}

void unaSDPParser::applyPayload(std::string_view payload) {
  if (payload.empty()) return;
  cleanup();
  // Stands in for the request or status line that opens an HTTP message, so that the v line is
  // read as a header line.
  feed("DUMMY SDP HEADER\r\n");
  feed(payload);
  // A header ends at an empty line, which a description need not contain.
  if (payload.find("\r\n\r\n") == std::string_view::npos) feed("\r\n\r\n");
  parse();
}

void unaSDPParser::parse() {
  clearFields();
  LineReader lines(*this);
  std::string value;
  if (!lines.take("v", value)) return;
  f_v = number32(value, -1);
  if (f_v < 0) return;

  if (lines.take("o", value)) {
    nextToken(value, f_o.r_username);
    nextToken(value, f_o.r_sessid);
    nextToken(value, f_o.r_sessversion);
    nextToken(value, f_o.r_nettype);
    nextToken(value, f_o.r_addrtype);
    nextToken(value, f_o.r_unicastAddress);
  }
  lines.take("s", f_s);
  lines.take("i", f_i);
  lines.take("u", f_u);
  lines.take("e", f_e);
  lines.take("p", f_p);
  if (lines.take("c", value)) parseConnInfo(value, f_c);
  while (lines.take("b", value)) join(f_b, value);
  // An r line is accepted only directly after a t line or another r line; elsewhere it ends the
  // parse.
  while (lines.take("t", value)) {
    join(f_t, value);
    while (lines.next("r")) {
    }
  }
  lines.take("z", f_z);
  lines.take("k", f_k);
  while (lines.take("a", value)) join(f_a, value);
  // Trimming removes the CR LF that join left at the end but keeps those between the values.
  f_b = trimS(f_b);
  f_t = trimS(f_t);
  f_a = trimS(f_a);

  while (lines.take("m", value)) {
    unaSDPMediaDescription md;
    md.r_c.r_numberOfAddresses = 0;
    std::string format;
    nextToken(value, md.r_type);
    nextToken(value, md.r_port);
    nextToken(value, md.r_proto);
    // Only the first format is kept: for "96 97" this takes 96, and the rest of `value` is
    // overwritten by later lines.
    nextToken(value, format);
    md.r_format = number32(format, -1);
    // Passes repeat until one takes nothing, which allows any order. For a, c, a the first pass
    // takes the first a, the second takes c and the other a, and the third ends the loop. A
    // repeated i or k line replaces the earlier one.
    for (bool matched = true; matched;) {
      matched = false;
      if (lines.take("i", md.r_i)) matched = true;
      if (lines.take("c", value)) {
        parseConnInfo(value, md.r_c);
        matched = true;
      }
      while (lines.take("b", value)) {
        join(md.r_b, value);
        matched = true;
      }
      if (lines.take("k", md.r_k)) matched = true;
      while (lines.take("a", value)) {
        join(md.r_a, value);
        // The line "rtpmap:96 H264/90000" is stored whole in r_a and also as "96 H264/90000" in
        // r_rtpmap.
        for (auto [prefix, target] : {std::pair{std::string_view("control:"), &md.r_control},
                                      std::pair{std::string_view("rtpmap:"), &md.r_rtpmap},
                                      std::pair{std::string_view("fmtp:"), &md.r_fmtp}}) {
          if (value.starts_with(prefix))
            join(*target, std::string_view(value).substr(prefix.size()));
        }
        matched = true;
      }
    }
    md.r_control = trimS(md.r_control);
    md.r_rtpmap = trimS(md.r_rtpmap);
    f_md.add(std::move(md));
  }
}

}  // namespace taliq::media
