// The supernode server's keyword searches: the readers of a user's search (100) in its two
// forms and of its complex part, the query between supernodes (119) and its hits (111), the
// keyword test, the least common keyword, the matcher and the walk over the index that both
// the local and the remote answer use.
//
// Search forms after the 4-byte head (media type, form marker, search id):
// - field records (marker 1): type byte, length byte, then for types 1 title, 2 artist,
//   3 album, 4 category, 5 date, 6 language and 20 general a check word and the keyword (2 to
//   120 bytes); type 7 the complex part (at least 3 bytes), which ends the search;
// - texts (marker 15): type byte and text up to a zero byte; 5 and 6 take the first keyword,
//   7 is the rest of the payload, 20 the general keywords (which end the search).
// Complex part: code bytes with 4-byte values (1, 2, 3 size; 10, 11, 12 duration) or 2-byte
// values (4, 5, 6 quality); the other codes take none.
//
// Threads: pure functions over the tables and the search they are given (the server thread's).
#ifndef TALIQ_OVERLAY_SERVER_KEYWORD_SEARCH_H_
#define TALIQ_OVERLAY_SERVER_KEYWORD_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "overlay/server/index_tables.h"
#include "overlay/server/peer_records.h"
#include "overlay/wire_error.h"

namespace taliq::overlay::server {

// Commands between supernodes; each also travels unenciphered as 100 plus its number.
inline constexpr uint8_t SUP_QUERY = 19;
inline constexpr uint8_t SUP_QUERY_HIT = 11;

inline constexpr uint8_t kFieldRecordForm = 1;
inline constexpr uint8_t kTextForm = 15;
inline constexpr size_t kMinSearchPayload = 5;
inline constexpr size_t kMaxSearchPayload = 255;
inline constexpr size_t kMaxOpenSearches = 10;
inline constexpr uint32_t kSearchSpacingMs = 500;
inline constexpr uint32_t kLocalHitBudget = 200;
inline constexpr uint8_t kRemoteHitsWanted = 30;
inline constexpr uint32_t kMaxRemoteHits = 20;
inline constexpr size_t kMinQueryPayload = 10;
inline constexpr size_t kMinQueryHitPayload = 30;
inline constexpr size_t kMaxQueryHitPayload = 700;
// Packets a link's queue may hold for a query to be sent on it, and to be answered.
inline constexpr size_t kQueryQueueLimit = 200;
inline constexpr size_t kQueryAnswerQueueLimit = 100;

// Codes of the end-of-search answer (19).
enum class SearchEnd : uint8_t {
  kUserEnded = 1,
  kOldestDropped = 2,
  kTooFewKeywords = 3,
  kAnsweredHere = 4,
};

// Entry types of the search forms.
enum SearchField : uint8_t {
  kSearchTitle = 1,
  kSearchArtist = 2,
  kSearchAlbum = 3,
  kSearchCategory = 4,
  kSearchDate = 5,
  kSearchLanguage = 6,
  kSearchComplex = 7,
  kSearchGeneral = 20,
};

// The head of a user's search (100). The media type is the search-server code; the form is
// the field records when the marker is 1 and the texts otherwise.
struct SearchHead {
  uint8_t amime = 0;
  bool field_records = false;
  char search_id[2] = {0, 0};
  std::string_view body;  // from offset 4
};
// 5 to 255 bytes.
WireError ReadSearchHead(std::string_view payload, SearchHead* head);

// Fill a search cleared by tsearch::clear. Each returns the complex part (empty when none).
std::string parse_new_search(tsearch& search, std::string_view records);
std::string parse_old_search(tsearch& search, std::string_view texts);
// Sets the comparisons of `complex` on `search`.
void parse_complex_search(tsearch& search, std::string_view complex);

// Whether the search names enough to be answered: a strict one a field keyword or a date or
// language of 2 or more characters, a general one a general keyword.
bool enough_keys(const tsearch& search);

// Looks each keyword of the search up and fills the search's result lists; the entry with the
// fewest files (the first on a tie), or nil when any keyword is not indexed.
record_keyword* trova_keyword_minima_search(const IndexTables& index, tsearch& search);

// Whether `share` fits the search (after trova_keyword_minima_search filled its lists).
bool match_file_search(const tsearch& search, const record_user_share& share, bool numeric);

// Walks the files of the search's least common keyword, newest first, and calls `hit` with
// each that matches, until `budget` hits were made; returns the budget left. Files `skip`
// owns are passed over. `yield` runs at the 30th, 130th, 230th ... file visited, or of the
// files that did not match when `yield_on_misses`.
uint32_t WalkSearch(const IndexTables& index, tsearch& search, const tlocal* skip,
                    uint32_t budget, const std::function<void(const record_user_share&)>& hit,
                    const std::function<void()>& yield, bool yield_on_misses = false);

// The search in field-record form: general, title, artist, album and category keywords, the
// date and language when set, and the complex part when it is longer than 1 byte.
std::string make_search_str(const tsearch& search, std::string_view complex);

// A query to linked supernodes (119), never longer than kMaxSearchPayload, which every
// supernode drops: when the search's field-record form does not fit, keywords are left out,
// those under which `index` holds the most files first (then the shorter, then the later), one
// always kept; then the complex part's last whole items.
std::string BuildQuery(const IndexTables& index, const tsearch& search, int16_t slot,
                       std::string_view complex);
// A hit to a linked supernode (111): the client's slot and the search id as the query gave
// them, the owner's result identity and the file's result text.
std::string BuildQueryHit(const tsearch& search, const record_user_share& share);
// A keyword hit to a user (18): byte 0, the search id, the supernode's IPv4 (4 bytes as
// stored) and port, then `run` (owner identity and file text).
std::string BuildKeywordHit(std::string_view search_id, std::string_view server_ip4,
                            uint16_t server_port, std::string_view run);
// The end of a search (19).
std::string BuildSearchEnd(uint16_t search_id, SearchEnd code);

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_KEYWORD_SEARCH_H_
