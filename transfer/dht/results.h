// What a searching node makes of keyword results: hits (record_search_result), the filters
// that drop hits whose type and name disagree or that are not files, and magnet hits for
// torrents published as magnet pseudo-files.
//
// Threads: pure functions over their arguments.
#ifndef TALIQ_TRANSFER_DHT_RESULTS_H_
#define TALIQ_TRANSFER_DHT_RESULTS_H_

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/services.h"

namespace taliq::transfer::dht {

// One search hit, shared with the search front end. ip_user comes from the base.
struct record_search_result : taliq::record_search_result {
  uint16_t search_id = 0;
  std::string title, artist, album, filenameS, nickname, keyword_genre, category, comments,
      language, url, year, hash_sha1, hash_of_phash;
  uint16_t crcsha1 = 0;
  int64_t fsize = 0;
  int32_t ImageIndex = 0;
  uint32_t param1 = 0, param2 = 0, param3 = 0;
  uint8_t amime = 0;
  bool already_in_lib = false, being_downloaded = false, downloaded = false, isTorrent = false;
  uint32_t ip_alt = 0, ip_server = 0;
  uint16_t port_user = 0, port_server = 0;
  bool bold_font = false, watchExt = false;
  uint8_t DHTload = 1;
};

// "dht", four lower-case hex digits of two random bytes 0-254, "@????".
std::string DhtNickname(std::mt19937& random);

// The hits of a keyword-results datagram (113), unfiltered; entries past the last complete
// one are ignored.
std::vector<std::unique_ptr<record_search_result>> ParseKeywordResults(std::string_view d,
                                                                      std::mt19937& random);

// Fills the text fields of a hit from file information entries [length][tag][bytes].
void DHT_ParseFileInfo(record_search_result& hit, std::string_view info);

// Applies the result filters in order; a hit named "dadiruvo.magnet" with parameters 1 and 3
// zero becomes a magnet hit. Whether the hit is kept.
bool FilterHit(record_search_result& hit, uint8_t wantmime);

// Turns a torrent's hit into a magnet link in hash_of_phash.
void MakeMagnetHit(record_search_result& hit);

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_RESULTS_H_
