/*
 * Turns the inner block of a request into a PeerRequest, and the fields of a push greeting into
 * the text they stand for. One walker splits the bytes into length, type and data and hands
 * complete fields to a visitor, which can end the walk early. Fields take effect in the order they
 * arrive, so a later one may overwrite an earlier one or depend on it: the agent field offers a
 * bootstrap contact only if the user address came before it. The statistics block is merely
 * unwrapped and kept as bytes; ReadStatsBlock gives them meaning in a separate call.
 */
#include "transfer/peer/request_fields.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <tuple>

#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/scramblers.h"
#include "foundation/transfer_request.h"

namespace taliq::transfer::peer {
namespace {

constexpr size_t kSha1Size = 20;
constexpr uint8_t kStatsTag = 17;
constexpr uint16_t kBootstrapMinBuild = 2996;
// Before the block stand the tick (bytes 0 to 3), a zero byte (4), a byte that is not looked at
// (5) and the check word (6 and 7).
constexpr size_t kStatsWrapHeader = 8;
constexpr size_t kMinWrappedBlock = 19;
constexpr size_t kConnectionDetailsFixed = 10;
constexpr size_t kSupernodeEntry = 6;

// There is no bounds check, so callers must first make sure that `at + bytes` lies within `s`. The
// cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the higher ones. The
// bytes 34 12 (hex) give 0x1234.
uint64_t Le(std::string_view s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= uint64_t{static_cast<uint8_t>(s[at + static_cast<size_t>(i)])} << (8 * i);
  }
  return v;
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls visit(type, data) for each complete field while more than `min_left` bytes remain;
// stops when visit returns false.
template <typename Visit>
void ForEachField(std::string_view fields, size_t min_left, Visit visit) {
  size_t at = 0;
  // `at` never passes the end, so the unsigned subtraction cannot wrap. `min_left` must be at
  // least 2, as three header bytes are read next. With 3, an empty field at the very end is not
  // visited; with 2 it is.
  while (fields.size() - at > min_left) {
    const size_t length = static_cast<size_t>(Le(fields, at, 2));
    const auto type = static_cast<uint8_t>(fields[at + 2]);
    at += 3;
    if (fields.size() - at < length) return;
    if (!visit(type, fields.substr(at, length))) return;
    at += length;
  }
}

// Overwrites whatever addresses an earlier field gave, but adds to the candidates. The first
// supernode entry also becomes ip_server and port_server. With 24 bytes, entries at 10 and 16 are
// read and the last two bytes are ignored; with 10 to 15 bytes only the user and LAN values are
// set.
void ReadConnectionDetails(std::string_view data, PeerRequest& r) {
  if (data.size() < kConnectionDetailsFixed) return;
  r.ip_user = static_cast<uint32_t>(Le(data, 0, 4));
  r.port_user = static_cast<uint16_t>(Le(data, 4, 2));
  r.ip_lan = static_cast<uint32_t>(Le(data, 6, 4));
  if (data.size() < kConnectionDetailsFixed + kSupernodeEntry) return;
  r.ip_server = static_cast<uint32_t>(Le(data, 10, 4));
  r.port_server = static_cast<uint16_t>(Le(data, 14, 2));
  for (size_t at = kConnectionDetailsFixed; at + kSupernodeEntry <= data.size();
       at += kSupernodeEntry) {
    r.candidates.push_back({static_cast<uint32_t>(Le(data, at, 4)),
                            static_cast<uint16_t>(Le(data, at + 4, 2))});
  }
}

}  // namespace

// "korv 0.0.1.3054" gives "korv" and 3054. Anything after the digits, such as a fourth ".", makes
// the build 0, and 65537 wraps to 1 in the final cast.
std::pair<std::string, uint16_t> ParseAgent(std::string_view agent) {
  agent = Trim(agent);
  const size_t blank = agent.find(' ');
  std::string name(agent.substr(0, blank));
  if (blank == std::string_view::npos) return {name, 0};
  std::string_view rest = agent.substr(blank + 1);
  for (int dots = 0; dots < 3; ++dots) {
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return {name, 0};
    rest.remove_prefix(dot + 1);
  }
  rest = Trim(rest);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return {name, 0};
  return {name, static_cast<uint16_t>(value)};
}

// The two outer layers come off in this order, then the first byte is dropped, so all offsets
// below count from the second. The check word is recomputed from the tick and compared before the
// block itself is deciphered with its own key.
std::optional<std::string> UnwrapNewStats(std::string_view data) {
  std::string plain =
      scramble::D67(scramble::D64(data, kStatsWrapKey64), kStatsWrapKey67);
  if (plain.empty()) return std::nullopt;
  std::string_view rest = std::string_view(plain).substr(1);
  if (rest.size() < kStatsWrapHeader + kMinWrappedBlock) return std::nullopt;
  if (rest[4] != 0) return std::nullopt;
  const auto tick = static_cast<uint32_t>(Le(rest, 0, 4));
  if (Le(rest, 6, 2) != StatsCheckWord(tick)) return std::nullopt;
  return scramble::D2(rest.substr(kStatsWrapHeader), kStatsBlockKey);
}

PeerStats ReadStatsBlock(std::string_view block) {
  PeerStats stats;
  // Without the tag at byte 17 the defaults of PeerStats stand. The counts behind it depend on the
  // length: 18 to 20 bytes give none, 21 add shared files and uploads, and 22 add downloads.
  if (block.size() <= 17 || static_cast<uint8_t>(block[17]) != kStatsTag) return stats;
  stats.sources = static_cast<uint8_t>(block[5]);
  stats.progress = static_cast<uint8_t>(block[6]);
  stats.speed = static_cast<uint32_t>(Le(block, 7, 4));
  if (block.size() > 20) {
    stats.shared_files = static_cast<int32_t>(Le(block, 18, 2));
    stats.uploads = static_cast<uint8_t>(block[20]);
  }
  if (block.size() > 21) stats.downloads = static_cast<uint8_t>(block[21]);
  return stats;
}

PeerRequest ReadRequestFields(std::string_view fields) {
  PeerRequest r;
  ForEachField(fields, 3, [&r](uint8_t type, std::string_view data) {
    switch (type) {
      case kFieldSha1:
        if (data.size() >= kSha1Size) {
          r.hash_sha1 = std::string(data.substr(0, kSha1Size));
          r.crcsha1 = CrcString(r.hash_sha1);
        }
        break;
      case kFieldNickname:
        r.nickname = std::string(data);
        break;
      case kFieldAddresses:
        // Taken only while no address is known, so connection details read earlier win over this
        // field; read later, they replace it.
        if (data.size() >= 16 && r.ip_server == 0 && r.port_server == 0 && r.ip_user == 0) {
          r.ip_server = static_cast<uint32_t>(Le(data, 0, 4));
          r.port_server = static_cast<uint16_t>(Le(data, 4, 2));
          r.ip_user = static_cast<uint32_t>(Le(data, 6, 4));
          r.port_user = static_cast<uint16_t>(Le(data, 10, 2));
          r.ip_lan = static_cast<uint32_t>(Le(data, 12, 4));
          r.candidates.push_back({r.ip_server, r.port_server});
        }
        break;
      case kFieldMetadata:
        r.wants_metadata = true;
        break;
      case kFieldRange32:
        if (data.size() >= 8) {
          r.start = static_cast<int64_t>(Le(data, 0, 4));
          r.end = static_cast<int64_t>(Le(data, 4, 4));
          r.has_range = true;
        }
        break;
      case kFieldAltSources:
        r.alt_sources = std::string(data);
        break;
      case kFieldAgent: {
        r.agent = std::string(Trim(data));
        std::tie(r.agent_name, r.build) = ParseAgent(r.agent);
        // An unreadable build is 0 and so never passes this test.
        if (r.build >= kBootstrapMinBuild && r.ip_user != 0 && r.port_user != 0) {
          r.bootstrap = std::make_pair(r.ip_user, r.port_user);
        }
        break;
      }
      case kFieldNewStats:
        // A damaged wrap leaves `stats` as it was. The clear form writes the same member, so the
        // later of the two wins.
        if (auto block = UnwrapNewStats(data)) r.stats = std::move(*block);
        break;
      case kFieldRange64:
        if (data.size() >= 16) {
          // Ends past 2^63 cannot name a byte of any file; they read as past the end.
          r.start = static_cast<int64_t>(std::min<uint64_t>(Le(data, 0, 8), INT64_MAX));
          // Without the limit, eight 0xFF bytes would turn into -1, which stands for an unset end.
          r.end = static_cast<int64_t>(std::min<uint64_t>(Le(data, 8, 8), INT64_MAX));
          r.has_range = true;
        }
        break;
      case kFieldPieceHashes:
        r.wants_phash = !data.empty() && data[0] == 1;
        break;
      case kFieldConnectionDetails:
        ReadConnectionDetails(data, r);
        break;
      case kFieldClearStats:
        r.stats = std::string(data);
        break;
      case kFieldCipher:
        // Ends the walk: what was read before stays in the result, and nothing after this field is
        // looked at.
        if (data.size() < 3 || data[0] != 1) {
          r.not_implemented = true;
          return false;
        }
        r.encryption_branch = 1;
        r.encryption_key = static_cast<uint16_t>(Le(data, 1, 2));
        break;
      default:
        break;
    }
    return true;
  });
  return r;
}

std::optional<std::string> PushGreetingText(std::string_view fields) {
  std::string token;
  std::optional<std::string> text;
  // The token has to come before the type-2 field, since that field ends the walk even when it is
  // too short for a hash. Of several tokens the last one counts.
  ForEachField(fields, 2, [&](uint8_t type, std::string_view data) {
    if (type == 1) token = std::string(data);
    if (type != 2) return true;
    if (data.size() >= kSha1Size) {
      text = "PUSH SHA1:" + BytesToHex(data.substr(0, kSha1Size)) + token + "\n\n";
    }
    return false;
  });
  return text;
}

}  // namespace taliq::transfer::peer
