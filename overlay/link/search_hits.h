// The search side of the supernode link: a search hit as the leaf reads it (ReadSearchHit),
// the search records that count results, and the download-hash requests that turn hits into
// download sources.
//
// ReadSearchHit is a pure function; any thread may call it. The registry types are guarded as
// their comments say.
#ifndef TALIQ_OVERLAY_LINK_SEARCH_HITS_H_
#define TALIQ_OVERLAY_LINK_SEARCH_HITS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::overlay {

struct tdownload;

// One result of a search hit (command 18).
struct SearchHit {
  uint16_t search_id = 0;
  std::string title, artist, album, filenameS, nickname, keyword_genre, category, comments,
      language, url, year;
  std::string hash_sha1;  // 20 bytes
  std::string hash_of_phash;
  uint16_t crcsha1 = 0;
  uint64_t fsize = 0;
  uint32_t param1 = 0, param2 = 0, param3 = 0;
  uint8_t amime = 0;
  uint32_t user_ip = 0;
  uint16_t user_port = 0;
  uint32_t supernode_ip = 0;
  uint16_t supernode_port = 0;
  bool large_video = false;
};

// What a hit payload holds.
enum class HitKind : uint8_t {
  kDropped,  // too short, unknown kind, or refused by a rule
  kKeyword,  // `result` is filled; a matching SHA-1 is in `result.hash_sha1`
  kSource,   // `result` holds the SHA-1, nickname and addresses; `internal_ip` as sent or 0
};

struct ParsedHit {
  HitKind kind = HitKind::kDropped;
  SearchHit result;
  uint32_t internal_ip = 0;
  // The SHA-1 to look up among the download-hash requests (both kinds); empty when absent.
  std::string sha1;
};

// Reads the plain payload of command 18. Addresses on the blocked list drop the hit.
ParsedHit ReadSearchHit(std::string_view content);

// An open search: results with its id are counted. Main thread only.
struct SearchRecord {
  uint16_t search_id = 0;
  bool started = true;
  // A simple search drops audio results below 128 kbit/s.
  bool simple = true;
  uint32_t result_count = 0;
  uint32_t hit_count = 0;
  std::vector<SearchHit> results;
};

// A download waiting for sources: its SHA-1 and the download it belongs to.
struct DownloadHashRequest {
  std::string sha1;  // 20 bytes
  uint16_t crc = 0;
  tdownload* download = nullptr;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LINK_SEARCH_HITS_H_
