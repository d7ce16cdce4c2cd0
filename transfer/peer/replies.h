// The replies of the upload side and the reply stream's cipher.
//
// Every reply but the metadata reply is one stream enciphered with scramble::E54 from the
// request's key: [byte][byte][n 1..16][n bytes][header lines][CR LF][body]. The body continues
// the key stream, so EncipherReply hands back the key reached.
//
// Threads: pure functions (ReplyPrefix draws from the shared generator); any thread.
#ifndef TALIQ_TRANSFER_PEER_REPLIES_H_
#define TALIQ_TRANSFER_PEER_REPLIES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::transfer::peer {

// The longest byte range one reply covers.
inline constexpr int64_t kMaxReplyRange = 20971520;
// The most "X-Alt" lines in a reply.
inline constexpr size_t kMaxAltLines = 6;

inline constexpr std::string_view kStatusForbidden = "403 Forbidden";
inline constexpr std::string_view kStatusNotFound = "404 Not Found";
inline constexpr std::string_view kStatusBadRange = "416 Requested Range Not Satisfiable";
inline constexpr std::string_view kStatusServerError = "500 Internal Server Error";
inline constexpr std::string_view kStatusNotImplemented = "501 Not Implemented";
inline constexpr std::string_view kStatusRehashing = "510 Rehashing Library";

// One alternate source (addresses with the first octet in the low byte).
struct AltSource {
  uint32_t ip_server = 0;
  uint16_t port_server = 0;
  uint32_t ip_user = 0;
  uint16_t port_user = 0;
};

// What the node says about itself in a reply.
struct ReplyIdentity {
  std::string nickname;            // the personal PIN
  std::string connection_details;  // tzelk.serialize_myConDetails, raw
};

struct QueueLine {
  uint32_t position = 0;
  uint32_t length = 0;
  uint32_t limit = 0;
  uint32_t poll_min = 0;  // seconds
  uint32_t poll_max = 0;
};

struct Metadata {
  std::string title, artist, album, type, language, date, comments;
};

// A range to serve, both ends inclusive.
struct ServedRange {
  bool satisfiable = false;
  int64_t start = 0;
  int64_t end = 0;
};

// Serves [start, end] of a file of `file_size` bytes (-1 for an unset end): unset ends become
// the whole file, an end past the file is cut to it, more than kMaxReplyRange bytes are cut to
// that many; a start at or past the end of the file, or an end before the start, is not
// satisfiable.
ServedRange ServeRange(int64_t start, int64_t end, int64_t file_size);

// The header lines (blank line included) of the replies, in clear.
std::string FileReplyHeader(const ReplyIdentity& me, const std::vector<AltSource>& alt,
                            bool ranged, const ServedRange& range, int64_t file_size);
std::string BusyReplyHeader(const ReplyIdentity& me, const std::vector<AltSource>& alt,
                            const QueueLine& queue);
std::string ErrorReplyHeader(std::string_view status);
// The metadata reply, sent in clear as it stands.
std::string MetadataReply(const ReplyIdentity& me, const Metadata& meta, int64_t file_size);

// The random prefix that opens an enciphered reply.
std::string ReplyPrefix();
// `plain` enciphered with the reply stream from `key`; `key` becomes the key reached.
std::string EncipherReply(std::string_view plain, uint16_t& key);
// EncipherReply of `size` bytes at `bytes`, in place.
void EncipherInPlace(uint8_t* bytes, size_t size, uint16_t& key);
// ReplyPrefix() + `header`, enciphered from `key` (advanced).
std::string EncipheredReply(std::string_view header, uint16_t& key);

}  // namespace taliq::transfer::peer

#endif  // TALIQ_TRANSFER_PEER_REPLIES_H_
