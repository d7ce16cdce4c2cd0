/*
 * Parses the content of a search hit into a ParsedHit, and returns a default one for a hit to be
 * dropped. ReadSearchHit chooses the reader by the first byte: 0 for a keyword result, 1 for a
 * source of a known hash. Both readers take numbers from fixed offsets, low byte first, then walk
 * the zero-terminated texts with a view that TakeText shortens as it goes. No state is kept
 * between calls.
 */
#include "overlay/link/search_hits.h"

#include <algorithm>

#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/enum_names.h"
#include "foundation/text_clean.h"
#include "overlay/address_policy.h"

namespace taliq::overlay {
namespace {

constexpr size_t kSha1Bytes = 20;
constexpr uint64_t kLargeVideoBytes = 1048576;
constexpr uint32_t kMaxPictureSide = 4000;

// Reads without a bounds check, as does U32, so callers must have tested the length first. The
// bytes 0x2E 0x01 give 302.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t U32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

// The text up to the first zero byte; `rest` continues after it (or is empty without one).
std::string TakeText(std::string_view& rest) {
  const size_t zero = rest.find('\0');
  std::string text(rest.substr(0, zero));
  rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  return text;
}

// The 12 bytes of supernode IPv4 and port, user IPv4 and port.
void ReadUserHeader(std::string_view b, size_t at, SearchHit* r) {
  r->supernode_ip = U32(b, at);
  r->supernode_port = U16(b, at + 4);
  r->user_ip = U32(b, at + 6);
  r->user_port = U16(b, at + 10);
}

std::string Nickname(std::string name, uint32_t user_ip) {
  if (name.find("@Unknown") != std::string::npos) {
    return "taliq_" + ip_to_hex_str(user_ip) + "@????";
  }
  return name;
}

void Cut(std::string& text, size_t longest) {
  if (text.size() > longest) text.resize(longest - 1);
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Relies on ReadSearchHit having checked the length, as the user header and the nickname's start
// at offset 14 are read unchecked. The SHA-1 after the nickname is optional, and so is the
// internal address after it: 20 remaining bytes give the hash alone, 24 give both.
ParsedHit ReadSource(std::string_view content) {
  ParsedHit hit;
  SearchHit& r = hit.result;
  ReadUserHeader(content, 1, &r);
  if (isAntiP2PIP(r.supernode_ip) || isAntiP2PIP(r.user_ip)) return hit;
  std::string_view rest = content.substr(14);
  r.nickname = Nickname(TakeText(rest), r.user_ip);
  if (rest.size() >= kSha1Bytes) {
    hit.sha1 = std::string(rest.substr(0, kSha1Bytes));
    if (rest.size() >= kSha1Bytes + 4) hit.internal_ip = U32(rest, kSha1Bytes);
  }
  r.hash_sha1 = hit.sha1;
  r.crcsha1 = CrcString(hit.sha1);
  hit.kind = HitKind::kSource;
  return hit;
}

// Reads the search id at offset 1, the user header at 3 and the nickname from 16. A fixed block of
// 30 bytes follows, with the media type at 5, the size at 6 and the SHA-1 at 10, then the
// extension and the tagged fields. The hit is filled in at the very end, so an early return never
// leaks a half-read result.
ParsedHit ReadKeyword(std::string_view content) {
  ParsedHit dropped;
  if (content.size() < 30) return dropped;
  SearchHit r;
  r.search_id = U16(content, 1);
  ReadUserHeader(content, 3, &r);
  if (isAntiP2PIP(r.supernode_ip) || isAntiP2PIP(r.user_ip)) return dropped;
  std::string_view rest = content.substr(16);
  const std::string nickname = TakeText(rest);
  if (rest.size() < 23) return dropped;
  r.amime = static_cast<uint8_t>(rest[5]);
  if (r.amime > 7) return dropped;
  r.fsize = U32(rest, 6);
  if (r.fsize == 0 || rest.size() < 30) return dropped;
  r.hash_sha1 = std::string(rest.substr(10, kSha1Bytes));
  r.crcsha1 = CrcString(r.hash_sha1);
  ParsedHit hit;
  hit.sha1 = r.hash_sha1;
  rest.remove_prefix(30);
  const std::string ext = AsciiLower(TakeText(rest));
  if (!ext.empty() && ext[0] == '.') {
    // An extension that contradicts the announced media type drops the hit; ".korvcol" is exempt
    // from the comparison.
    if (ext != ".korvcol" && ExtStrToMediaType(ext) != r.amime) return dropped;
    if (ext == ".wma" || ext == ".asf" || ext == ".wm") return dropped;
  }
  std::string third;
  bool params = false;
  // The first run of tags ends at tag 4, which brings the media parameters. The same numbers mean
  // other things afterwards: tag 1 is the title here but the category in the second loop. An
  // unknown tag stops the reading, and the second loop is then skipped because params is still
  // false.
  while (rest.size() > 2 && !params) {
    const uint8_t tag = static_cast<uint8_t>(rest[0]);
    if (tag == 1 || tag == 2 || tag == 3) {
      rest.remove_prefix(1);
      std::string text = TakeText(rest);
      if (tag == 1) {
        if (text.empty()) return dropped;
        r.title = std::move(text);
      } else if (tag == 2) {
        r.artist = std::move(text);
      } else {
        third = std::move(text);
      }
    } else if (tag == 4) {
      params = true;
      // The sizes include the tag byte itself: 1 + 2 + 4 = 7 here, and 1 + 2 + 2 + 4 = 9 for the
      // picture sides below.
      if (r.amime == 1 && rest.size() >= 7) {
        r.param1 = U16(rest, 1);
        r.param3 = U32(rest, 3);
        rest.remove_prefix(7);
      } else if ((r.amime == 5 || r.amime == 7) && rest.size() >= 9) {
        r.param1 = U16(rest, 1);
        r.param2 = U16(rest, 3);
        r.param3 = U32(rest, 5);
        if (r.param1 > kMaxPictureSide || r.param2 > kMaxPictureSide) r.param1 = r.param2 = r.param3 = 0;
        rest.remove_prefix(9);
      } else {
        rest.remove_prefix(1);
      }
    } else {
      break;
    }
  }
  while (params && rest.size() >= 2) {
    const uint8_t tag = static_cast<uint8_t>(rest[0]);
    rest.remove_prefix(1);
    std::string text = TakeText(rest);
    switch (tag) {
      case 1: r.category = std::move(text); break;
      case 2: third = std::move(text); break;
      case 3: r.comments = std::move(text); break;
      case 4: r.language = std::move(text); break;
      case 5: r.url = std::move(text); break;
      case 6: r.year = std::move(text); break;
      case 15: r.keyword_genre = std::move(text); break;
      case 16: r.filenameS = std::move(text); break;
      case 18: {
        // The size comes as decimal text and replaces the 32-bit one read earlier, so "5000000000"
        // can be expressed. An empty text or one with a non-digit ends as 0 and drops the hit.
        uint64_t size = 0;
        for (char c : text) {
          if (c < '0' || c > '9' || size > UINT64_MAX / 10) { size = 0; break; }
          size = size * 10 + static_cast<uint64_t>(c - '0');
        }
        if (size == 0) return dropped;
        r.fsize = size;
        break;
      }
      case 19: r.hash_of_phash = DecodeBase64(text); break;
      default: break;
    }
  }
  // third holds the last text from tag 3 of the first loop or tag 2 of the second. Its meaning
  // depends on the media type: album for 1, 2 and 7, otherwise a category that replaces one
  // already read unless it is empty.
  if (r.amime == 1 || r.amime == 2 || r.amime == 7) {
    r.album = std::move(third);
  } else if (!third.empty()) {
    r.category = std::move(third);
  }
  for (std::string* text : {&r.title, &r.artist, &r.album, &r.category, &r.language, &r.year}) {
    Cut(*text, 64);
  }
  Cut(r.comments, 255);
  Cut(r.url, 100);
  r.nickname = Nickname(nickname, r.user_ip);
  if (r.user_ip == r.supernode_ip) return dropped;
  if (ext == ".wmv") {
    if (r.fsize < kLargeVideoBytes) return dropped;
    r.large_video = true;
  }
  if (ext == ".exe") {
    r.title = Trim(r.title);
    r.artist = Trim(r.artist);
    r.album = Trim(r.album);
  }
  if (AsciiLower(r.filenameS).find("dadiruvo") != std::string::npos) return dropped;
  // A missing file name is put together from the fields: artist "abba", title "sos" and ".mp3"
  // give "abba - sos.mp3". An album is used only along with an artist. This runs before UcFirst,
  // so the name keeps the letter case that was sent.
  if (r.filenameS.empty()) {
    if (!r.album.empty() && !r.artist.empty()) {
      r.filenameS = r.artist + " - " + r.album + " - " + r.title + ext;
    } else if (r.artist.empty()) {
      r.filenameS = r.title + ext;
    } else {
      r.filenameS = r.artist + " - " + r.title + ext;
    }
  }
  if (r.comments == r.url) {
    r.comments.clear();
    r.url.clear();
  }
  r.title = UcFirst(r.title);
  r.album = UcFirst(r.album);
  r.artist = UcFirst(r.artist);
  hit.result = std::move(r);
  hit.kind = HitKind::kKeyword;
  return hit;
}

}  // namespace

ParsedHit ReadSearchHit(std::string_view content) {
  // The minimum length covers the fixed offsets that ReadSource reads without checks of its own,
  // so lowering it would let those reads run past the end.
  if (content.size() <= 32) return {};
  switch (content[0]) {
    case 0: return ReadKeyword(content);
    case 1: return ReadSource(content);
    default: return {};
  }
}

}  // namespace taliq::overlay
