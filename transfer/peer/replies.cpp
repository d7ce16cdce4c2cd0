/*
 * Builds the headers of upload replies as clear text and enciphers them for sending. ServeRange
 * settles the byte range first, and FileReplyHeader then prints it. EncipheredReply puts the
 * random prefix before a header and enciphers both as one stream; the key it leaves behind must be
 * used for the body, in sending order, through EncipherInPlace or EncipherReply. The metadata
 * reply skips the cipher.
 */
#include "transfer/peer/replies.h"

#include "foundation/encodings.h"
#include "foundation/random.h"
#include "foundation/scramblers.h"
#include "overlay/address_policy.h"
#include "overlay/turl.h"

namespace taliq::transfer::peer {
namespace {

constexpr std::string_view kServerLine = "Server: 0.0.1.3054 0.0.1.3054\r\n";

std::string Line(std::string_view name, std::string_view value) {
  std::string line(name);
  line += value;
  line += "\r\n";
  return line;
}

std::string Identity(const ReplyIdentity& me) {
  // The connection details are raw bytes, so they are Base64-encoded to fit on a header line.
  return Line("X-My-Nick: ", me.nickname) +
         Line("X-ACDet: ", EncodeBase64(me.connection_details));
}

std::string AltLines(const std::vector<AltSource>& alt) {
  std::string out;
  // Sources past kMaxAltLines are dropped, so the order of `alt` decides which are told.
  for (size_t i = 0; i < alt.size() && i < kMaxAltLines; ++i) {
    const AltSource& s = alt[i];
    out += Line("X-Alt: ", overlay::ipint_to_dotstring(s.ip_server) + ":" +
                               std::to_string(s.port_server) + "|" +
                               overlay::ipint_to_dotstring(s.ip_user) + ":" +
                               std::to_string(s.port_user));
  }
  return out;
}

}  // namespace

// With 1,000 bytes, (-1, -1) gives 0 to 999 and (500, 2000) gives 500 to 999. An empty file has no
// satisfiable range. When `satisfiable` is false, `start` and `end` are not cut to the file and
// must not be used.
ServedRange ServeRange(int64_t start, int64_t end, int64_t file_size) {
  ServedRange r;
  r.start = start < 0 ? 0 : start;
  r.end = end < 0 ? file_size - 1 : end;
  if (r.start >= file_size || r.end < r.start) return r;
  if (r.end >= file_size) r.end = file_size - 1;
  // Runs after the cut to the file, so a start of 0 in a large file ends at 20,971,519.
  if (r.end - r.start + 1 > kMaxReplyRange) r.end = r.start + kMaxReplyRange - 1;
  r.satisfiable = true;
  return r;
}

std::string FileReplyHeader(const ReplyIdentity& me, const std::vector<AltSource>& alt,
                            bool ranged, const ServedRange& range, int64_t file_size) {
  std::string h = ranged ? "HTTP/1.1 206 OK\r\n" : "HTTP/1.1 200 OK\r\n";
  h += kServerLine;
  h += Identity(me);
  h += AltLines(alt);
  if (ranged) {
    h += Line("Content-range: bytes=", std::to_string(range.start) + "-" +
                                           std::to_string(range.end) + "/" +
                                           std::to_string(file_size));
  }
  // Both ends are inclusive, hence the + 1: 0 to 999 is 1,000 bytes. The range is used even when
  // `ranged` is false, so it must be a satisfiable one.
  h += Line("Content-Length: ", std::to_string(range.end - range.start + 1));
  h += "\r\n";
  return h;
}

std::string BusyReplyHeader(const ReplyIdentity& me, const std::vector<AltSource>& alt,
                            const QueueLine& q) {
  std::string h = "HTTP/1.1 503 Busy\r\n";
  h += kServerLine;
  h += Identity(me);
  // ParseQueuePosition reads the number between "position=" and the next comma, so the position
  // needs a field after it.
  h += Line("X-Queued: ", "position=" + std::to_string(q.position) +
                              ",length=" + std::to_string(q.length) +
                              ",limit=" + std::to_string(q.limit) +
                              ",pollMin=" + std::to_string(q.poll_min) +
                              ",pollMax=" + std::to_string(q.poll_max));
  h += AltLines(alt);
  h += "\r\n";
  return h;
}

std::string ErrorReplyHeader(std::string_view status) {
  std::string h = "HTTP/1.1 ";
  h += status;
  h += "\r\n";
  h += kServerLine;
  h += "\r\n";
  return h;
}

std::string MetadataReply(const ReplyIdentity& me, const Metadata& m, int64_t file_size) {
  std::string h = "HTTP/1.1 200 OK\r\n";
  h += kServerLine;
  h += Identity(me);
  h += Line("X-Title: ", overlay::turl::URLencode(m.title));
  h += Line("X-Artist: ", overlay::turl::URLencode(m.artist));
  h += Line("X-Album: ", overlay::turl::URLencode(m.album));
  h += Line("X-Type: ", overlay::turl::URLencode(m.type));
  h += Line("X-Language: ", overlay::turl::URLencode(m.language));
  h += Line("X-Date: ", overlay::turl::URLencode(m.date));
  h += Line("X-Comments: ", overlay::turl::URLencode(m.comments));
  h += Line("X-Size: ", std::to_string(file_size));
  h += "\r\n";
  return h;
}

// The third byte tells the reader how much to skip: n = 5 makes a prefix of 8 bytes.
std::string ReplyPrefix() {
  const auto n = static_cast<size_t>(RandomRange(1, 16));
  std::string prefix;
  prefix.push_back(static_cast<char>(Random(255)));
  prefix.push_back(static_cast<char>(Random(255)));
  prefix.push_back(static_cast<char>(n));
  for (size_t i = 0; i < n; ++i) prefix.push_back(static_cast<char>(Random(255)));
  return prefix;
}

std::string EncipherReply(std::string_view plain, uint16_t& key) {
  std::string out(plain);
  EncipherInPlace(reinterpret_cast<uint8_t*>(out.data()), out.size(), key);
  return out;
}

void EncipherInPlace(uint8_t* bytes, size_t size, uint16_t& key) {
  // Source and destination are the same buffer. Chunks must be passed in stream order with the
  // same `key` variable, or the receiver's key stream no longer matches.
  key = scramble::E54Into(bytes, bytes, size, key);
}

std::string EncipheredReply(std::string_view header, uint16_t& key) {
  return EncipherReply(ReplyPrefix() + std::string(header), key);
}

}  // namespace taliq::transfer::peer
