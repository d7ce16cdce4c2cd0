// unaSDPParser: a session description (SDP, RFC 4566 field order) taken apart into its session
// fields and media descriptions.
//
// The description is read as the header of an HTTP-style message (http_parser.h) whose lines
// are "letter=value". The session fields must come in the standard order: v (required, a
// non-negative number), then each optional and only in this order o, s, i, u, e, p, c, any b,
// any t (each with its r lines, which are skipped), z, k, any a; then the m sections, each
// followed in any order by i, c, b, k and a lines. The first line out of place ends the parse,
// keeping what was read. Repeated lines (b, t, a) are joined, each followed by CR LF; session
// values are trimmed. A media description's "control:", "rtpmap:" and "fmtp:" attributes are
// also gathered in r_control, r_rtpmap and r_fmtp, the first two trimmed. The description is
// bounded as a header is (64 KiB).
//
// Thread safety as for unaHTTPparser. The records the accessors return belong to the parser and
// change with the next applyPayload or cleanup.
#ifndef TALIQ_MEDIA_STREAMING_SDP_PARSER_H_
#define TALIQ_MEDIA_STREAMING_SDP_PARSER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/streaming/http_parser.h"

namespace taliq::media {

// The o= line.
struct unaSDPSessionInfo {
  std::string r_username;
  std::string r_sessid;
  std::string r_sessversion;
  std::string r_nettype;
  std::string r_addrtype;
  std::string r_unicastAddress;
};

// A c= line: "nettype addrtype address[/ttl[/count]]".
struct unaSDPConnectionInfo {
  std::string r_netType;
  std::string r_addrType;
  std::string r_connAddr;  // without the /ttl/count parts
  int32_t r_ttl = -1;
  int32_t r_numberOfAddresses = 1;  // 0 in a media description without a c line
};

// One m= section.
struct unaSDPMediaDescription {
  std::string r_type;
  std::string r_port;
  std::string r_proto;
  int32_t r_format = -1;  // the first format number
  std::string r_control;
  std::string r_rtpmap;
  std::string r_fmtp;
  std::string r_i;
  unaSDPConnectionInfo r_c;
  std::string r_b;
  std::string r_k;
  std::string r_a;
};

// The media descriptions of one session, in order.
class unaSDPMDList {
 public:
  int32_t count() const { return static_cast<int32_t>(f_items.size()); }
  // Null out of range.
  const unaSDPMediaDescription* get(int32_t index) const;
  void add(unaSDPMediaDescription description) { f_items.push_back(std::move(description)); }
  void clear() { f_items.clear(); }

 private:
  std::vector<unaSDPMediaDescription> f_items;
};

class unaSDPParser : public unaHTTPparser {
 public:
  // Applies `response` when given.
  explicit unaSDPParser(unaHTTPparser* response = nullptr);

  // Parses the body of `response` once it is complete (taken as connected, without a default
  // length: a response without Content-Length is never applied).
  void applyPayload(unaHTTPparser* response);
  // Parses `payload`; an empty one changes nothing.
  void applyPayload(std::string_view payload);

  int32_t getMDCount() const { return f_md.count(); }
  const unaSDPMediaDescription* getMD(int32_t index) const { return f_md.get(index); }

  int32_t v() const { return f_v; }
  const unaSDPSessionInfo* o() const { return &f_o; }
  const std::string& s() const { return f_s; }
  const std::string& i() const { return f_i; }
  const std::string& u() const { return f_u; }
  const std::string& e() const { return f_e; }
  const std::string& p() const { return f_p; }
  const unaSDPConnectionInfo* c() const { return &f_c; }
  const std::string& b() const { return f_b; }
  const std::string& t() const { return f_t; }
  const std::string& z() const { return f_z; }
  const std::string& k() const { return f_k; }
  const std::string& a() const { return f_a; }
  const unaSDPMDList& md() const { return f_md; }

 protected:
  // Also forgets the parsed description.
  void doCleanup() override;

 private:
  void clearFields();
  void parse();

  int32_t f_v = -1;
  unaSDPSessionInfo f_o;
  std::string f_s;
  std::string f_i;
  std::string f_u;
  std::string f_e;
  std::string f_p;
  unaSDPConnectionInfo f_c;
  std::string f_b;
  std::string f_t;
  std::string f_z;
  std::string f_k;
  std::string f_a;
  unaSDPMDList f_md;
};

// The text up to the first space as `token`, the rest after that space left in `text`; without
// a space all of it, leaving nothing.
void nextToken(std::string& text, std::string& token);
// Fills `info` from a c= value; a value without two spaces sets only what it has.
void parseConnInfo(std::string_view value, unaSDPConnectionInfo& info);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_SDP_PARSER_H_
