// Search queries of the overlay and the filters applied to incoming results.
//
// Keyword form (simple searches, and every search for the DHT): media type, 0x01, search id
// (u16), entries of field code, keyword length (1 byte), keyword check (u16) and keyword, then
// when a filter is set 0x07, the length of the filter bytes and the filter bytes. Field form
// (advanced searches to supernodes): media type, 0x0F, search id, then code, text, 0x00 for
// each field of 2 or more characters, then when a filter is set 0x07 and the filter bytes.
// Query field codes: 1 title, 2 artist, 3 album, 4 genre, 5 date, 6 language, 0x14 general.
//
// Threads: pure functions.
#ifndef TALIQ_OVERLAY_SEARCH_QUERY_H_
#define TALIQ_OVERLAY_SEARCH_QUERY_H_

#include <cstdint>
#include <string>

#include "foundation/services.h"

namespace taliq::overlay {

// The texts (UTF-8) and filters of one query. A filter is set when its selector is above 0
// and its value is not -1.
struct SearchQuery {
  uint16_t search_id = 0;
  uint8_t media_type = 0;
  bool for_dht = false;
  bool advanced = false;
  int64_t duration = -1;  // seconds
  int32_t duration_selector = 0;
  int64_t quality = -1;  // bit rate or resolution
  int32_t quality_selector = 0;
  int64_t size = -1;  // bytes
  int32_t size_selector = 0;
  std::string date, language, genre, album, artist, title, general;
};

// The query bytes.
std::string get_formatted_searchstr(const SearchQuery& query);

// The search panel's record: its media type, texts and selector indexes.
struct SearchPanel {
  uint16_t search_id = 0;
  uint8_t media_type = 0;
  bool advanced = false;
  std::string general, title, artist, album, genre, language, date;
  int32_t quality_index = 0;  // the wanted quality (combo index)
  int32_t quality_selector = 0;
  int32_t duration_index = 0;
  int32_t duration_selector = 0;
  int32_t size_index = 0;
  int32_t size_selector = 0;
};

// The query of a panel: its fields and filters picked by its media type.
std::string get_search_packet(const SearchPanel& panel, bool for_dht);

// A search result as the overlay's result filters read and complete it.
struct SearchResult : taliq::record_search_result {
  uint8_t amime = 0;
  uint32_t param1 = 0;  // bit rate or resolution
  uint32_t param2 = 0;
  uint32_t param3 = 0;  // duration in seconds
  uint64_t fsize = 0;
  std::string category, filename, language, year, url, comments, genre, album, artist;
};

// Whether a result's media type fits the panel's: 10 takes all but archives (3) and other
// files (0); 1, 5, 6 and 7 their own; 3 archives and other files; 0 other files; any other
// type everything.
bool check_matching_srcmime(const SearchPanel& panel, const SearchResult& result);
// Whether a result passes the panel's duration, quality and size filters (each applies when
// its selector and wanted value are above 0): selector 1 at most, 2 within a tenth (exactly,
// for quality), any other at least.
bool check_complex_search(const SearchPanel& panel, const SearchResult& result);
// Copies into `destination` each parameter that is 0 and each text that is empty there.
void FillMissingSearchMeta(const SearchResult& source, SearchResult& destination);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SEARCH_QUERY_H_
