/*
 * Turns a keyword-results datagram into search hits and decides which of them to keep.
 * ParseKeywordResults reads the fixed fields of each record and hands its variable tail to
 * DHT_ParseFileInfo. FilterHit judges one hit at a time and may rewrite it as a magnet link
 * through MakeMagnetHit. Nothing is kept between calls; the caller supplies the random generator,
 * which is used for nicknames.
 */
#include "transfer/dht/results.h"

#include <cstdio>

#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/enum_names.h"
#include "overlay/address_policy.h"
#include "overlay/turl.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/engine.h"

namespace taliq::transfer::dht {

std::string DhtNickname(std::mt19937& random) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x", static_cast<unsigned>(random() % 255),
                static_cast<unsigned>(random() % 255));
  return std::string("dht") + text + "@????";
}

void DHT_ParseFileInfo(record_search_result& hit, std::string_view info) {
  size_t pos = 0;
  while (info.size() - pos > 2) {
    const size_t n = static_cast<uint8_t>(info[pos]);
    const uint8_t tag = static_cast<uint8_t>(info[pos + 1]);
    // An entry that claims more bytes than remain ends the parse; fields set by earlier entries
    // stay.
    if (pos + 2 + n > info.size()) break;
    const std::string_view value = info.substr(pos + 2, n);
    pos += 2 + n;
    switch (tag) {
      case 0:
        if (n > 0) hit.DHTload = static_cast<uint8_t>(value[0]);
        break;
      case 1: hit.title.assign(value); break;
      case 2: hit.artist.assign(value); break;
      case 3: hit.album.assign(value); break;
      case 4: hit.category.assign(value); break;
      case 5: hit.language.assign(value); break;
      case 6: hit.year.assign(value); break;
      case 7:
        if (n >= 4) {
          hit.param2 = Get32(value, 0);
          // Two leading zero bytes are taken as a sign of the other byte order. If Get32 reads the
          // lowest byte first, the bytes 00 00 01 2C give 0x2C010000, and the swap makes it 300.
          if (value[0] == 0 && value[1] == 0) hit.param2 = __builtin_bswap32(hit.param2);
        }
        break;
      case 8: hit.comments.assign(value); break;
      case 9: hit.url.assign(value); break;
      case 10: hit.filenameS.assign(value); break;
      case 11: hit.keyword_genre.assign(value); break;
      default: break;
    }
  }
}

std::vector<std::unique_ptr<record_search_result>> ParseKeywordResults(std::string_view d,
                                                                      std::mt19937& random) {
  std::vector<std::unique_ptr<record_search_result>> hits;
  if (d.size() < 39) return hits;
  const uint16_t search_id = Get16(d, 2);
  size_t pos = 4;
  while (d.size() - pos > 40) {
    // The fixed part is 45 bytes: 43 of fields and a two-byte length. With the 4-byte header and
    // the smallest tail of 3, a datagram needs 52 bytes to give one hit.
    if (pos + 45 > d.size()) break;
    const size_t l = Get16(d, pos + 43);
    if (l < 3 || pos + 45 + l > d.size()) break;
    auto hit = std::make_unique<record_search_result>();
    hit->search_id = search_id;
    hit->hash_sha1.assign(d.substr(pos, 20));
    hit->crcsha1 = CrcString(hit->hash_sha1);
    hit->amime = ServerShareTypeToClientType(static_cast<uint8_t>(d[pos + 20]));
    hit->fsize = static_cast<int64_t>(Get64(d, pos + 21));
    hit->param1 = Get32(d, pos + 29);
    hit->param3 = Get32(d, pos + 33);
    hit->ip_user = Get32(d, pos + 37);
    hit->port_user = Get16(d, pos + 41);
    // The L bytes are the stored information and its trailing load entry (tag 0).
    DHT_ParseFileInfo(*hit, d.substr(pos + 45, l));
    hit->ImageIndex = MediaTypeToSmallImageIndex(hit->amime);
    hit->nickname = DhtNickname(random);
    hits.push_back(std::move(hit));
    pos += 45 + l;
  }
  return hits;
}

namespace {

std::string LowerExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

void MakeMagnetHit(record_search_result& hit) {
  std::string trackers;
  size_t start = 0;
  // Each tracker ends with a zero byte; text after the last zero is not used.
  for (size_t zero = hit.comments.find('\0'); zero != std::string::npos;
       zero = hit.comments.find('\0', start)) {
    trackers += "&tr=" + hit.comments.substr(start, zero - start);
    start = zero + 1;
  }
  // param2 must be copied before the next line clears it.
  hit.param1 = hit.param2;
  hit.param2 = hit.param3 = 0;
  hit.ip_alt = hit.ip_server = hit.ip_user = 0;
  hit.port_server = hit.port_user = 0;
  hit.hash_of_phash = "magnet:?xt=urn:btih:" + BytesToHex(hit.hash_sha1) + "&dn=" +
                      overlay::turl::URLencode(hit.title) + trackers + "&sm=" +
                      std::to_string(hit.amime);
  hit.comments.clear();
  hit.artist.clear();
  hit.album.clear();
  hit.keyword_genre.clear();
  hit.filenameS = hit.title + ".torrent";
  hit.already_in_lib = false;
  hit.isTorrent = true;
}

bool FilterHit(record_search_result& hit, uint8_t wantmime) {
  // Has to come first, because MakeMagnetHit sets ip_user to zero.
  if (overlay::isAntiP2PIP(hit.ip_user)) return false;
  // Decided before the name tests, since the "dadiruvo" test below would drop this very name.
  // Magnet hits also skip the wantmime check.
  if (hit.param1 == 0 && hit.param3 == 0 && hit.filenameS == "dadiruvo.magnet") {
    MakeMagnetHit(hit);
    return true;
  }
  const std::string ext = LowerExtension(hit.filenameS);
  if (ExtStrToMediaType(ext) != hit.amime) return false;
  const std::string lower = Lower(hit.filenameS);
  // Drops the announcements that check_supernode_ack publishes as files of size 2.
  if (hit.amime == 0 && hit.fsize == 2 && lower.find(kRendezvousKeyword) != std::string::npos) {
    return false;
  }
  if (lower.find("dadiruvo") != std::string::npos) return false;
  if (ext == ".wmv" && hit.fsize < 1048576) return false;
  if (hit.amime == 3 && hit.fsize >= 10240222 && hit.fsize <= 10339630) return false;
  // The value 10 accepts hits of differing types, but asks for at least 1024 bytes from types 3
  // and 0. Other values must equal the hit's type.
  if (wantmime == 10) {
    if ((hit.amime == 3 || hit.amime == 0) && hit.fsize < 1024) return false;
  } else if (hit.amime != wantmime) {
    return false;
  }
  hit.isTorrent = false;
  return true;
}

}  // namespace taliq::transfer::dht
