// The supernode server's shared-file index as users fill it, and the wire forms of its hash
// requests: the readers of the shared-file announcements (104, 105), the hash request (80), the
// firewall test result (82) and the hash query and hit between supernodes (170, 175), the
// builders of the hash hits, and the indexing of one announced file.
//
// Integers are little-endian. Readers check every offset against the real length and answer
// with a WireError; they keep views into the payload, which must outlive what they fill.
//
// Threads: pure functions, except IndexSharedFile, which changes the index it is given (the
// server thread's).
#ifndef TALIQ_OVERLAY_SERVER_HASH_REQUESTS_H_
#define TALIQ_OVERLAY_SERVER_HASH_REQUESTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "overlay/server/index_tables.h"
#include "overlay/wire_error.h"

namespace taliq::overlay::server {

// Commands between supernodes; each also travels unenciphered as 100 plus its number.
inline constexpr uint8_t SUP_QUERY_HASH = 70;
inline constexpr uint8_t SUP_QUERY_HASH_HIT = 75;
inline constexpr uint8_t kPlainSupernodeCommand = 100;

// Limits of the index.
inline constexpr size_t kMaxUserFiles = 750;
inline constexpr size_t kMaxServerFiles = 150000;
inline constexpr size_t kMaxFileKeywords = 20;
inline constexpr size_t kMinIndexedKeyword = 2;
inline constexpr size_t kMaxIndexedKeyword = 120;
inline constexpr size_t kMaxKeywordBlock = 400;
inline constexpr size_t kMinSharedPayload = 65;
inline constexpr size_t kMaxSharedPayload = 1024;
// Videos above 700 MiB a user may offer before it is blocked.
inline constexpr uint32_t kBigVideoBytes = 734003200;
inline constexpr uint16_t kMaxBigVideos = 100;
// Share-server type codes the index treats apart.
inline constexpr uint8_t kServerVideo = 3;
inline constexpr uint8_t kServerImage = 5;
// Hash hits a request gets from one server.
inline constexpr size_t kMaxHashHits = 20;
// Packets a link's queue may hold for a hash query to be sent on it, and to be answered.
inline constexpr size_t kHashQueryQueueLimit = 300;
inline constexpr size_t kHashAnswerQueueLimit = 150;
// Firewall tests a user is asked to run at once and may still answer.
inline constexpr size_t kMaxFirewallAsks = 8;

// One file as a user announces it. The first form (104) carries 16 further bytes after the
// keyword block and 4 unread bytes in place of each keyword's check word.
struct SharedFileAnnounce {
  bool first_form = false;
  std::string_view keyword_block;
  uint32_t param1 = 0, param2 = 0, param3 = 0;
  uint8_t media_type = 0;  // the user's own code, 0 to 7
  uint32_t size = 0;       // never 0
  std::array<uint8_t, kSha1Bytes> sha1{};
  // From the media-type byte to the end: what keyword hits carry of the file.
  std::string_view result;
};

// Reads a 104 (`first_form`) or 105 payload of 65 to 1,024 bytes. The keyword block holds at
// most 400 bytes, and the payload must hold it and the fixed fields (with the 16 bytes of the
// first form) plus 2 bytes.
WireError ReadSharedFile(std::string_view payload, bool first_form, SharedFileAnnounce* file);

// One keyword of a keyword block.
struct BlockKeyword {
  uint8_t field = 0;  // rfield_*
  uint16_t check = 0;
  std::string_view keyword;
};

// Walks a keyword block and calls `take` with each keyword of 2 to 120 bytes, at most 20 times
// and until it returns false. Keywords above 120 bytes are skipped; a field byte outside 1 to
// 6, a keyword under 2 bytes or one that would end past the block ends the walk. In the first
// form the check word is the query-routing hash of the keyword.
void WalkKeywordBlock(std::string_view block, bool first_form,
                      const std::function<bool(const BlockKeyword&)>& take);

// The SHA-1's check word in the hash index: its bytes 2 and 3, little-endian.
uint16_t HashCheck(const std::array<uint8_t, kSha1Bytes>& sha1);

// Indexes `file` for `owner` (whose `ip` is read): nil, with nothing indexed, when its SHA-1
// may not be shared once more from that address, when it has no keyword, or when it is an
// image named by the keyword "albumart" (8 bytes, or 13 bytes starting with it).
std::unique_ptr<record_user_share> IndexSharedFile(IndexTables& index,
                                                   const SharedFileAnnounce& file, tlocal* owner);

// A hash request of a user (80): the SHA-1 and whether the flag byte asks for nothing (1).
struct HashRequest {
  std::array<uint8_t, kSha1Bytes> sha1{};
  bool ignored = false;
};
// At least 21 bytes.
WireError ReadHashRequest(std::string_view payload, HashRequest* request);

// A hash query between supernodes (170): the requesting user's slot on the origin server, the
// SHA-1 and the flag. At least 23 bytes.
struct HashQuery {
  uint16_t slot = 0;
  std::array<uint8_t, kSha1Bytes> sha1{};
  bool ignored = false;
};
WireError ReadHashQuery(std::string_view payload, HashQuery* query);
std::string BuildHashQuery(uint16_t slot, const std::array<uint8_t, kSha1Bytes>& sha1);

// A hash hit between supernodes (175): the slot, then the owner's identity, the SHA-1 and its
// LAN address as one run (`hit`). More than 30 bytes.
struct HashQueryHit {
  uint16_t slot = 0;
  std::string_view hit;
};
WireError ReadHashQueryHit(std::string_view payload, HashQueryHit* hit);

// The run a hash hit carries of one source: the owner's identity, the SHA-1, the owner's LAN
// address.
std::string HashHitRun(const record_user_share& share, const std::array<uint8_t, kSha1Bytes>& sha1);
// A hash hit to a user (18): byte 1, the IPv4 (4 bytes as stored) and port of the supernode
// that holds the source, then `run`.
std::string BuildHashHit(std::string_view server_ip4, uint16_t server_port, std::string_view run);

// A firewall test result of a user (82): the status byte and the tested IPv4 (first octet in
// the low byte). More than 4 bytes.
struct FirewallReport {
  uint8_t status = 0;
  uint32_t ip = 0;
};
WireError ReadFirewallReport(std::string_view payload, FirewallReport* report);

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_HASH_REQUESTS_H_
