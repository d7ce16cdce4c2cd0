/*
 * Reads the payloads about shared files and hash searches, builds the matching replies, and enters
 * announced files into the index. An announcement passes through ReadSharedFile, which checks
 * lengths and splits it, then IndexSharedFile, which walks its keyword block and ties each keyword
 * to a new share. The readers check the length before they touch a field and return a WireError.
 * HashHitRun makes the part of a hit that BuildHashHit puts behind the server's address.
 */
#include "overlay/server/hash_requests.h"

#include <algorithm>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "overlay/server/user_record.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

// Fixed fields after the keyword block: three parameters, the type, the size, the SHA-1.
constexpr size_t kFixedFields = 12 + 1 + 4 + kSha1Bytes;
// Metadata bytes a file must bring at least.
constexpr size_t kMinMetadata = 2;
constexpr size_t kFirstFormSkipped = 16;
constexpr size_t kHashRequestSize = kSha1Bytes + 1;
constexpr size_t kHashQuerySize = 2 + kSha1Bytes + 1;
constexpr size_t kHashQueryHitMin = 31;
constexpr uint8_t kIgnoredFlag = 1;
constexpr std::string_view kAlbumArt = "albumart";
constexpr size_t kAlbumArtLong = 13;

void CopySha1(std::string_view data, size_t at, std::array<uint8_t, kSha1Bytes>* sha1) {
  std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), kSha1Bytes, sha1->begin());
}

bool IsAlbumArt(std::string_view keyword) {
  // Matches the bare word or a 13-character one that begins with it, such as "albumartsmall";
  // "albumartwork" has 12 characters and does not match.
  return (keyword.size() == kAlbumArt.size() || keyword.size() == kAlbumArtLong) &&
         keyword.substr(0, kAlbumArt.size()) == kAlbumArt;
}

}  // namespace

WireError ReadSharedFile(std::string_view payload, bool first_form, SharedFileAnnounce* file) {
  if (payload.size() < kMinSharedPayload) return WireError::kTooShort;
  if (payload.size() > kMaxSharedPayload) return WireError::kTooLong;
  const size_t block = wire::U16(payload, 0);
  if (block > kMaxKeywordBlock) return WireError::kBadLength;
  const size_t skipped = first_form ? kFirstFormSkipped : 0;
  // The block's own length is now known, so the exact minimum can be tested: a 50-byte block needs
  // 2 + 50 + 37 + 2 = 91 bytes, or 107 in the first form with its 16 skipped bytes.
  if (payload.size() < 2 + block + skipped + kFixedFields + kMinMetadata) {
    return WireError::kTooShort;
  }
  file->first_form = first_form;
  file->keyword_block = payload.substr(2, block);
  size_t at = 2 + block + skipped;
  file->param1 = wire::U32(payload, at);
  file->param2 = wire::U32(payload, at + 4);
  file->param3 = wire::U32(payload, at + 8);
  at += 12;
  // The result starts at the media type byte, so it holds type, size, SHA-1 and metadata in one
  // run.
  file->result = payload.substr(at);
  file->media_type = wire::U8(payload, at);
  file->size = wire::U32(payload, at + 1);
  CopySha1(payload, at + 5, &file->sha1);
  // These two tests come after the fields are filled, so `file` must not be used unless the result
  // is kOk.
  if (file->media_type > 7) return WireError::kBadKind;
  if (file->size == 0) return WireError::kBadNumber;
  return WireError::kOk;
}

// Hands each usable keyword to `take` until that returns false, kMaxFileKeywords were taken or the
// block ends. An overlong keyword is stepped over and not counted, while an unknown field, a too
// short keyword or one running past the block ends the walk, leaving the earlier ones taken.
void WalkKeywordBlock(std::string_view block, bool first_form,
                      const std::function<bool(const BlockKeyword&)>& take) {
  // Field byte, check word (or 4 unread bytes), length byte.
  const size_t head = first_form ? 6 : 4;
  size_t taken = 0;
  for (size_t at = 0; at + head + 1 < block.size();) {
    const uint8_t field = wire::U8(block, at);
    if (field < rfield_title || field > rfield_date) return;
    const size_t length = wire::U8(block, at + head - 1);
    if (length > kMaxIndexedKeyword) {
      at += head + length;
      continue;
    }
    if (length < kMinIndexedKeyword || at + head + length > block.size()) return;
    BlockKeyword keyword;
    keyword.field = field;
    keyword.keyword = block.substr(at + head, length);
    // The first form carries no check word, so it is computed here; otherwise the sender's own is
    // used as it stands.
    keyword.check = first_form ? QrpHash(keyword.keyword) : wire::U16(block, at + 1);
    if (!take(keyword) || ++taken == kMaxFileKeywords) return;
    at += head + length;
  }
}

// Takes the third and fourth bytes, low byte first: 0x34 and 0x12 give 0x1234.
uint16_t HashCheck(const std::array<uint8_t, kSha1Bytes>& sha1) {
  return static_cast<uint16_t>(sha1[2] | (sha1[3] << 8));
}

// Returns the share once it is in the index, or null when the index declines the hash, an image
// carries an album art keyword, or no keyword was usable. The index calls get only the 16-bit
// check, so the full hash is placed in current_hash before them.
std::unique_ptr<record_user_share> IndexSharedFile(IndexTables& index,
                                                   const SharedFileAnnounce& file, tlocal* owner) {
  index.current_hash = file.sha1;
  const uint16_t check = HashCheck(file.sha1);
  if (!index.can_share_this_hash(owner->ip, check)) return nullptr;
  auto share = std::make_unique<record_user_share>();
  share->owner = owner;
  share->media_type = ClientTypeToShareServerType(file.media_type);
  share->param1 = file.param1;
  share->param2 = file.param2;
  share->param3 = file.param3;
  share->size = file.size;
  share->result.assign(file.result);
  bool dropped = false;
  WalkKeywordBlock(file.keyword_block, file.first_form, [&](const BlockKeyword& keyword) {
    if (share->media_type == kServerImage && IsAlbumArt(keyword.keyword)) {
      dropped = true;
      return false;
    }
    record_keyword* entry = index.KWList_Findkey_dabuffer(keyword.keyword, keyword.check);
    if (entry == nullptr) entry = index.KWList_Addkey(keyword.keyword, keyword.check);
    // The index is given the share's raw address, which stays the same when the unique_ptr is
    // moved to the caller.
    share->keywords.push_back({entry, index.KWList_AddShare(entry, share.get()), keyword.field});
    return true;
  });
  if (dropped) {
    // Keywords before the album art one are already linked, so they are taken out before the share
    // is freed.
    index.DeleteKeywordsItem(share.get());
    return nullptr;
  }
  if (share->keywords.empty()) return nullptr;
  index.current_hash = file.sha1;
  index.add_hash_key(share.get(), check);
  return share;
}

WireError ReadHashRequest(std::string_view payload, HashRequest* request) {
  if (payload.size() < kHashRequestSize) return WireError::kTooShort;
  CopySha1(payload, 0, &request->sha1);
  // Only the value 1 sets `ignored`, and bytes after the flag are not looked at.
  request->ignored = wire::U8(payload, kSha1Bytes) == kIgnoredFlag;
  return WireError::kOk;
}

WireError ReadHashQuery(std::string_view payload, HashQuery* query) {
  if (payload.size() < kHashQuerySize) return WireError::kTooShort;
  query->slot = wire::U16(payload, 0);
  CopySha1(payload, 2, &query->sha1);
  query->ignored = wire::U8(payload, 2 + kSha1Bytes) == kIgnoredFlag;
  return WireError::kOk;
}

// Yields 23 bytes with the flag 0, the least ReadHashQuery accepts, and it reads them as not
// ignored.
std::string BuildHashQuery(uint16_t slot, const std::array<uint8_t, kSha1Bytes>& sha1) {
  std::string out;
  wire::PutU16(out, slot);
  out.append(sha1.begin(), sha1.end());
  wire::PutU8(out, 0);
  return out;
}

WireError ReadHashQueryHit(std::string_view payload, HashQueryHit* hit) {
  if (payload.size() < kHashQueryHitMin) return WireError::kTooShort;
  hit->slot = wire::U16(payload, 0);
  // After the 2-byte slot at least 29 bytes remain for the hit, which is passed on unparsed.
  hit->hit = payload.substr(2);
  return WireError::kOk;
}

std::string HashHitRun(const record_user_share& share,
                       const std::array<uint8_t, kSha1Bytes>& sha1) {
  std::string out = share.owner->result_hash_str;
  out.append(sha1.begin(), sha1.end());
  out += share.owner->his_local_ip;
  return out;
}

// The address is appended as given, so the caller must supply its 4 raw bytes for the port to land
// at offset 5.
std::string BuildHashHit(std::string_view server_ip4, uint16_t server_port, std::string_view run) {
  std::string out(1, '\x01');
  out += server_ip4;
  wire::PutU16(out, server_port);
  out += run;
  return out;
}

WireError ReadFirewallReport(std::string_view payload, FirewallReport* report) {
  if (payload.size() < 5) return WireError::kTooShort;
  report->status = wire::U8(payload, 0);
  report->ip = wire::U32(payload, 1);
  return WireError::kOk;
}

}  // namespace taliq::overlay::server
