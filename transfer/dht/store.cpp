/*
 * Keeps four tables for other nodes and builds the datagrams that answer their publish and search
 * requests. Complete and partial sources are simple lists per file hash, while keyword files and
 * keywords point at each other: a file holds references to its keywords, and each keyword lists
 * its files. DHT_ParseKeywords makes those links and FreeKeywordFile takes them apart, so a
 * keyword file must be removed only through the latter. Handlers check lengths before reading, and
 * return no reply for a request they reject. Entries age by the clock function given at
 * construction and leave when the expiry methods are called.
 */
#include "transfer/dht/store.h"

#include <algorithm>
#include <optional>

#include "transfer/dht/codec.h"

namespace taliq::transfer::dht {
namespace {

constexpr size_t kMaxResults = 200;
constexpr size_t kMaxKeywordsPerFile = 20;

// Half the count, rounded down but at least 1: 1 source gives 1, 50 give 25 and 200 give 100.
uint16_t Load(size_t count) { return static_cast<uint16_t>(std::max<size_t>(1, count * 100 / 200)); }

// The two check bytes come first, so equal text with different checks makes two separate keywords.
std::string KeywordKey(std::string_view bytes, uint16_t check) {
  std::string key;
  Put16(key, check);
  key.append(bytes);
  return key;
}

}  // namespace

// One keyword search request as parsed.
struct DhtStore::Search {
  struct Key {
    FieldKind kind;
    uint16_t check;
    std::string text;
  };
  uint16_t search_id = 0;
  uint8_t media = 255;
  bool strict = true;
  std::vector<Key> general;
  std::vector<Key> fields;  // title, artist, album, category keywords, in request order
  std::optional<Key> date, language;
  uint8_t sizecomp = 0, param1comp = 0, param3comp = 0;
  uint64_t wantedsize = 0;
  uint32_t size_min = 0, size_max = 0;
  uint32_t wantedparam1 = 0, wantedparam3 = 0, param3_min = 0, param3_max = 0;
  std::vector<std::pair<FieldKind, Keyword*>> found;  // strict: field keywords; general: all
};

DhtStore::DhtStore(const CU_INT128& me, std::function<uint32_t()> now)
    : me_(me), now_(std::move(now)) {}

DhtStore::~DhtStore() = default;

bool DhtStore::Close(std::string_view d) const {
  // The XOR distance of the first 32-bit word may be at most 2^24: 0x00FFFFFF and 0x01000000 pass,
  // 0x01000001 does not. In practice the top 8 bits must agree, apart from that one boundary
  // value. The size test comes first because bytes 2 to 5 are read.
  return d.size() >= 6 && (Get32(d, 2) ^ me_.w[0]) <= (1u << 24);
}

size_t DhtStore::SourceCount(std::string_view sha1) const {
  auto it = complete_.find(std::string(sha1));
  return it == complete_.end() ? 0 : it->second.sources.size();
}

// ---- sources ---------------------------------------------------------------------------------

std::vector<DhtStore::Reply> DhtStore::processPublishHashRequest(std::string_view d,
                                                                 uint32_t from_ip) {
  // The 28 bytes are a 2-byte header, the 20-byte hash and the smallest accepted source data of 6
  // bytes.
  if (d.size() < 28 || !Close(d)) return {};
  const std::string_view data = d.substr(22);
  if (data.size() < 6 || data.size() > 36) return {};
  const uint32_t now = now_();
  const std::string hash(d.substr(2, 20));
  // Stays 1 for a file new to the table, and also when the table is full and nothing is stored.
  uint16_t load = 1;
  auto it = complete_.find(hash);
  if (it != complete_.end()) {
    HashFile& file = it->second;
    file.time = now;
    const size_t count = file.sources.size();
    // Room is made before the search below, so `same` cannot point at a removed element.
    if (count > 199) file.sources.pop_back();
    auto same = std::find_if(file.sources.begin(), file.sources.end(),
                             [from_ip](const Source& s) { return s.ip == from_ip; });
    if (same != file.sources.end()) {
      // One address holds one entry per file; a repeated publish replaces its data and time where
      // it stands.
      same->data.assign(data);
      same->time = now;
    } else {
      file.sources.push_front(Source{from_ip, std::string(data), now});
    }
    // Uses the count from before this publish, so a file that had 50 sources reports 25.
    load = Load(count);
  } else if (complete_.size() < kMaxFiles) {
    HashFile& file = complete_[hash];
    file.time = now;
    file.sources.push_front(Source{from_ip, std::string(data), now});
  }
  // The acknowledgement repeats the request's first 22 bytes with a new opcode in byte 1, followed
  // by one load byte.
  std::string reply(d.substr(0, 22));
  reply[1] = static_cast<char>(kPublishSourcesAck);
  reply.push_back(static_cast<char>(std::min<uint16_t>(load, 255)));
  return {Reply{std::move(reply), false}};
}

std::vector<DhtStore::Reply> DhtStore::processSearchHashRequest(std::string_view d,
                                                                uint32_t from_ip) {
  if (d.size() < 22 || !Close(d)) return {};
  const uint32_t now = now_();
  const std::string hash(d.substr(2, 20));
  std::vector<Reply> replies;
  // Two extra bytes carry the searcher's port. Such a searcher is recorded as a partial source
  // itself, so later searchers for the same hash can be told about it.
  if (d.size() >= 24) {
    const std::string port(d.substr(22, 2));
    auto it = partial_.find(hash);
    if (it != partial_.end()) {
      HashFile& file = it->second;
      file.time = now;
      std::string reply(d.substr(0, 22));
      reply[1] = static_cast<char>(kPartialSources);
      reply.push_back(static_cast<char>(std::min<uint16_t>(Load(file.sources.size()), 255)));
      // Placeholder for the source count at offset 23, filled in once the loop has counted.
      reply.push_back('\0');
      uint8_t added = 0;
      bool searcher_known = false;
      for (const Source& s : file.sources) {
        if (s.ip == from_ip) {
          searcher_known = true;
          continue;
        }
        // Skips rather than breaks, because the loop must still find out whether the searcher is
        // listed. A full list fits: 24 bytes plus 100 entries of 7 bytes (address, length, port)
        // is 724.
        if (reply.size() >= 724 || added == 255) continue;
        Put32(reply, s.ip);
        reply.push_back(static_cast<char>(s.data.size()));
        reply.append(s.data);
        ++added;
      }
      reply[23] = static_cast<char>(added);
      // Added only after the reply is built; the oldest entry goes first when 100 are held.
      if (!searcher_known) {
        if (file.sources.size() > 99) file.sources.pop_back();
        file.sources.push_front(Source{from_ip, port, now});
      }
      // A partial reply without sources is not sent, but the searcher has been recorded all the
      // same.
      if (added > 0) replies.push_back(Reply{std::move(reply), false});
    } else if (partial_.size() < kMaxFiles) {
      HashFile& file = partial_[hash];
      file.time = now;
      file.sources.push_front(Source{from_ip, port, now});
    }
  }
  auto it = complete_.find(hash);
  if (it == complete_.end()) return replies;
  // Read-only here: searching does not renew a complete file's time, whereas a search with a port
  // does renew the partial one.
  const HashFile& file = it->second;
  std::string reply(d.substr(0, 22));
  reply[1] = static_cast<char>(kSources);
  reply.push_back(static_cast<char>(std::min<uint16_t>(Load(file.sources.size()), 255)));
  reply.push_back('\0');
  uint8_t added = 0;
  for (const Source& s : file.sources) {
    // Size after adding this source: 4 address bytes, 1 length byte and the data. The length fits
    // one byte because publishing accepts at most 36 bytes of data.
    const size_t end = reply.size() + 5 + s.data.size();
    if ((reply.size() > 9900 && end >= kMaxDatagram) || end > kMaxDatagram || added == 255) break;
    Put32(reply, s.ip);
    reply.push_back(static_cast<char>(s.data.size()));
    reply.append(s.data);
    ++added;
  }
  reply[23] = static_cast<char>(added);
  replies.push_back(Reply{std::move(reply), false});
  return replies;
}

// Drops whole files not renewed within max_age, then single old sources, then files left with
// none. An age equal to max_age is kept. The ages are unsigned differences, so the clock must not
// run backwards: a time one second ahead of `now` would count as a huge age.
void DhtStore::ExpireHashFiles(HashTable& table, uint32_t now, uint32_t max_age) {
  for (auto it = table.begin(); it != table.end();) {
    HashFile& file = it->second;
    if (now - file.time > max_age) {
      it = table.erase(it);
      continue;
    }
    std::erase_if(file.sources, [&](const Source& s) { return now - s.time > max_age; });
    it = file.sources.empty() ? table.erase(it) : std::next(it);
  }
}

void DhtStore::ExpireCompleteSources(uint32_t max_age) { ExpireHashFiles(complete_, now_(), max_age); }
void DhtStore::ExpirePartialSources(uint32_t max_age) { ExpireHashFiles(partial_, now_(), max_age); }

// ---- keyword files ---------------------------------------------------------------------------

DhtStore::Keyword* DhtStore::DHT_KWList_Findkey(std::string_view bytes, uint16_t check) const {
  auto it = keywords_.find(KeywordKey(bytes, check));
  return it == keywords_.end() ? nullptr : it->second.get();
}

// Reads entries of field (1 byte), check (2), length (1) and text, and links the file to each
// keyword, creating keywords as needed. Returns the number of references made. A malformed entry
// ends the parse but keeps the links made so far. The file must already have its final address,
// since keywords store a pointer to it.
int DhtStore::DHT_ParseKeywords(KeywordFile& file, std::string_view block) {
  size_t pos = 0;
  int linked = 0;
  while (block.size() - pos > 5 && file.refs.size() < kMaxKeywordsPerFile) {
    const uint8_t field = static_cast<uint8_t>(block[pos]);
    const uint16_t check = Get16(block, pos + 1);
    const size_t n = static_cast<uint8_t>(block[pos + 3]);
    // Overlong keywords are stepped over, not treated as the end. Leaving when `pos` passes the
    // end keeps the unsigned subtraction in the loop condition from wrapping.
    if (n > 120) {
      pos += 4 + n;
      if (pos > block.size()) break;
      continue;
    }
    if (n < 2 || pos + 4 + n > block.size()) break;
    if (field < 1 || field > 6) break;
    const std::string_view text = block.substr(pos + 4, n);
    pos += 4 + n;
    Keyword* keyword = DHT_KWList_Findkey(text, check);
    if (keyword == nullptr) {
      auto made = std::make_unique<Keyword>();
      made->bytes.assign(text);
      made->check = check;
      keyword = made.get();
      // The map owns the keyword by pointer, so the raw pointers held in references survive a
      // rehash.
      keywords_.emplace(KeywordKey(text, check), std::move(made));
    }
    // Looking at the front is enough, because only this file is being linked during the parse. If
    // the same word is both title and artist, the list gets one link and the file two references,
    // of which only the first owns the link.
    const bool already = !keyword->files.empty() && keyword->files.front() == &file;
    if (!already) keyword->files.push_front(&file);
    file.refs.push_back(
        KeywordRef{keyword, keyword->files.begin(), static_cast<FieldKind>(field), !already});
    ++linked;
  }
  return linked;
}

void DhtStore::FreeKeywordFile(const std::string& hash) {
  auto it = files_.find(hash);
  if (it == files_.end()) return;
  for (const KeywordRef& ref : it->second->refs) {
    // Must be tested before the keyword is touched: the owning reference comes earlier and may
    // already have erased the keyword.
    if (!ref.owns_link) continue;
    ref.keyword->files.erase(ref.link);
    // A keyword lives only as long as some file uses it.
    if (ref.keyword->files.empty()) keywords_.erase(KeywordKey(ref.keyword->bytes, ref.keyword->check));
  }
  files_.erase(it);
}

// Stores or renews one published file and returns whether it was accepted. With k as the length of
// the keyword block, the entry holds the hash at 0, k at 20, the block at 22, type at 22+k, size
// at 23+k, two parameters at 31+k and 35+k, and the info from 39+k on.
bool DhtStore::handler_publish_keyFile(std::string_view e, uint32_t from_ip, uint16_t port) {
  if (e.size() < 22) return false;
  const std::string hash(e.substr(0, 20));
  const uint32_t now = now_();
  auto it = files_.find(hash);
  if (it != files_.end()) {
    KeywordFile& file = *it->second;
    file.time = now;
    // Load counts changes of publisher, not publishes: A, B, A gives 3, while A, A, A stays at 1.
    // A known file keeps its stored description and keywords; only time, publisher, port and load
    // change.
    if (file.publisher != from_ip) {
      file.publisher = from_ip;
      if (file.load < 100) ++file.load;
    }
    file.port = port;
    return true;
  }
  // A full table reports acceptance without storing the file.
  if (files_.size() >= kMaxFiles) return true;
  const size_t k = Get16(e, 20);
  // The 43 covers the 39 fixed bytes and at least 4 bytes of info.
  if (k > 400 || e.size() < k + 43) return false;
  auto file = std::make_unique<KeywordFile>();
  file->hash = hash;
  file->type = static_cast<uint8_t>(e[22 + k]);
  file->size = Get64(e, 23 + k);
  if (file->type >= 6 || file->size == 0) return false;
  file->param1 = Get32(e, 31 + k);
  file->param3 = Get32(e, 35 + k);
  file->publisher = from_ip;
  file->port = port;
  file->time = now;
  file->info.assign(e.substr(39 + k));
  KeywordFile& stored = *file;
  // Inserted before parsing so that the keyword links point at a stored file and FreeKeywordFile
  // can undo the insertion if no keyword was usable.
  files_.emplace(hash, std::move(file));
  if (DHT_ParseKeywords(stored, e.substr(22, k)) == 0) {
    FreeKeywordFile(hash);
    return false;
  }
  return true;
}

std::vector<DhtStore::Reply> DhtStore::processPublishKeyRequest(std::string_view d,
                                                                uint32_t from_ip,
                                                                uint16_t from_port) {
  if (d.size() < 50 || !Close(d)) return {};
  uint16_t port = Get16(d, 18);
  // A port of 0 in the request means the port the datagram came from.
  if (port == 0) port = from_port;
  bool accepted = false;
  size_t pos = 20;
  while (d.size() - pos >= 31) {
    const size_t length = Get16(d, pos);
    // An entry running past the end stops the loop, which also keeps `pos` within the datagram for
    // the subtraction above.
    if (pos + 2 + length > d.size()) break;
    accepted = handler_publish_keyFile(d.substr(pos + 2, length), from_ip, port);
    pos += length + 2;
  }
  if (!accepted) return {};
  std::string reply(d.substr(0, 18));
  reply[1] = static_cast<char>(kPublishKeywordsAck);
  return {Reply{std::move(reply), false}};
}

void DhtStore::DHT_CheckExpireKeywordFileList() {
  const uint32_t now = now_();
  // Hashes are collected first, because FreeKeywordFile erases from the table this loop walks.
  std::vector<std::string> old;
  for (auto& [hash, file] : files_) {
    // 21600 seconds is six hours without a publish. Files that stay have their load cut to 30, so
    // 80 becomes 30 and must be earned again by further changes of publisher.
    if (now - file->time > 21600) {
      old.push_back(hash);
    } else if (file->load > 30) {
      file->load = 30;
    }
  }
  for (const std::string& hash : old) FreeKeywordFile(hash);
}

// ---- keyword search --------------------------------------------------------------------------

bool DhtStore::DHT_matchFile(const Search& s, const KeywordFile& file) const {
  if (s.media != 255 && file.type != s.media) return false;
  // Comparing pointers suffices, since there is one Keyword object for each pair of check and
  // text. Without a kind, a match in any field counts.
  auto has = [&file](const Keyword* keyword, std::optional<FieldKind> kind) {
    return std::any_of(file.refs.begin(), file.refs.end(), [&](const KeywordRef& ref) {
      return ref.keyword == keyword && (!kind || ref.kind == *kind);
    });
  };
  if (!s.strict) {
    for (const auto& [kind, keyword] : s.found) {
      if (!has(keyword, std::nullopt)) return false;
    }
    return true;
  }
  // Comparison codes are 1 for at most, 2 for near and 3 for at least; 0 sets no condition.
  switch (s.sizecomp) {
    case 1:
      if (file.size > s.wantedsize) return false;
      break;
    case 2:
      // The bounds are 32-bit values, so a file of 4 GiB or more never matches here.
      if (file.size >= (uint64_t{1} << 32) || file.size < s.size_min || file.size > s.size_max) {
        return false;
      }
      break;
    case 3:
      if (file.size < s.wantedsize) return false;
      break;
    default:
      break;
  }
  if (s.param1comp != 0) {
    // A file whose value is 0 fails every comparison on it, even "at most".
    if (file.param1 == 0) return false;
    if (s.param1comp == 1 && file.param1 > s.wantedparam1) return false;
    if (s.param1comp == 2 && file.param1 != s.wantedparam1) return false;
    if (s.param1comp == 3 && file.param1 < s.wantedparam1) return false;
  }
  if (s.param3comp != 0) {
    if (file.param3 == 0) return false;
    if (s.param3comp == 1 && file.param3 > s.wantedparam3) return false;
    if (s.param3comp == 2 && (file.param3 < s.param3_min || file.param3 > s.param3_max)) {
      return false;
    }
    if (s.param3comp == 3 && file.param3 < s.wantedparam3) return false;
  }
  for (const auto& [kind, keyword] : s.found) {
    if (!has(keyword, kind)) return false;
  }
  return true;
}

// Parses the keys, then the comparisons, finds every keyword, and walks the file list of the
// rarest one, testing each file against the rest. All keys must match, so one unknown keyword ends
// the search without a reply.
std::vector<DhtStore::Reply> DhtStore::processSearchKeyRequest(std::string_view d) {
  if (d.size() < 11 || d.size() > 255) return {};
  Search s;
  s.media = static_cast<uint8_t>(d[2]) > 5 ? 255 : static_cast<uint8_t>(d[2]);
  s.search_id = Get16(d, 3);
  std::string_view comparisons;
  size_t pos = 5;
  while (d.size() - pos >= 3) {
    const uint8_t type = static_cast<uint8_t>(d[pos]);
    const size_t n = static_cast<uint8_t>(d[pos + 1]);
    // The comparison block has no check field and ends the key list; anything after it is ignored.
    if (type == 7) {
      if (n >= 3 && pos + 2 + n <= d.size()) comparisons = d.substr(pos + 2, n);
      break;
    }
    if (n < 2 || n > 120 || pos + 4 + n > d.size()) break;
    Search::Key key{FieldKind::title, Get16(d, pos + 2), std::string(d.substr(pos + 4, n))};
    pos += 4 + n;
    if (type >= 1 && type <= 4) {
      key.kind = static_cast<FieldKind>(type);
      s.fields.push_back(std::move(key));
    } else if (type == 5) {
      key.kind = FieldKind::date;
      s.date = std::move(key);
    } else if (type == 6) {
      key.kind = FieldKind::language;
      s.language = std::move(key);
    } else if (type == 20) {
      // One general key switches the whole search to general mode, where field keys and
      // comparisons are not used.
      s.strict = false;
      s.general.push_back(std::move(key));
    } else {
      break;
    }
  }
  // Enough keys: general needs a general keyword; strict a field keyword, date or language.
  if (!s.strict ? s.general.empty() : s.fields.empty() && !s.date && !s.language) return {};

  if (s.strict) {
    size_t at = 0;
    while (comparisons.size() - at >= 3) {
      const uint8_t op = static_cast<uint8_t>(comparisons[at++]);
      const size_t left = comparisons.size() - at;
      if (op >= 1 && op <= 3) {
        if (left < 8) break;
        s.sizecomp = op;
        s.wantedsize = Get64(comparisons, at);
        // "Near" means within a tenth: a wanted size of 1000 gives 900 to 1100.
        const uint32_t tenth = static_cast<uint32_t>(s.wantedsize / 10);
        s.size_min = static_cast<uint32_t>(s.wantedsize) - tenth;
        s.size_max = static_cast<uint32_t>(s.wantedsize) + tenth;
        at += 8;
      } else if (op >= 4 && op <= 6) {
        s.param1comp = static_cast<uint8_t>(op - 3);
        // Needs no length test: the loop requires 3 bytes and the code took one, so 2 remain.
        s.wantedparam1 = Get16(comparisons, at);
        at += 2;
      } else if (op >= 10 && op <= 12) {
        if (left < 4) break;
        s.param3comp = static_cast<uint8_t>(op - 9);
        s.wantedparam3 = Get32(comparisons, at);
        s.param3_min = s.wantedparam3 - s.wantedparam3 / 10;
        s.param3_max = s.wantedparam3 + s.wantedparam3 / 10;
        at += 4;
      }
    }
  }

  // The least common keyword bounds the work.
  std::vector<Search::Key> order;
  if (s.strict) {
    order = s.fields;
    if (s.date && s.date->text.size() >= 2) order.push_back(*s.date);
    if (s.language && s.language->text.size() >= 2) order.push_back(*s.language);
  } else {
    order = s.general;
  }
  Keyword* rarest = nullptr;
  for (const Search::Key& key : order) {
    Keyword* keyword = DHT_KWList_Findkey(key.text, key.check);
    if (keyword == nullptr) return {};
    s.found.emplace_back(key.kind, keyword);
    if (rarest == nullptr || keyword->files.size() < rarest->files.size()) rarest = keyword;
  }
  if (rarest == nullptr) return {};
  // With a single general keyword and no media filter, being in that keyword's list is already the
  // whole match.
  const bool test = s.general.size() > 1 || s.strict || s.media != 255;

  std::vector<Reply> replies;
  std::string reply;
  auto begin = [&] {
    // Starts a reply with a 4-byte header: a zero byte, the opcode and the search id. It also
    // resets the string after its contents were moved out.
    reply.assign(2, '\0');
    reply[1] = static_cast<char>(kKeywordResults);
    Put16(reply, s.search_id);
  };
  begin();
  size_t results = 0;
  for (const KeywordFile* file : rarest->files) {
    if (results >= kMaxResults) break;
    if (test && !DHT_matchFile(s, *file)) continue;
    std::string entry(file->hash);
    entry.push_back(static_cast<char>(file->type));
    Put64(entry, file->size);
    Put32(entry, file->param1);
    Put32(entry, file->param3);
    Put32(entry, file->publisher);
    Put16(entry, file->port);
    // The length includes the 3 bytes appended after the info, so 10 bytes of info are written as
    // 13.
    Put16(entry, static_cast<uint16_t>(file->info.size() + 3));
    entry.append(file->info);
    entry.push_back('\1');
    entry.push_back('\0');
    entry.push_back(static_cast<char>(file->load & 0xFF));
    // An entry that would not fit one datagram is left out rather than sent oversized.
    if (4 + entry.size() > kMaxDatagram) continue;
    if (reply.size() + entry.size() > kMaxDatagram) {
      replies.push_back(Reply{std::move(reply), true});
      begin();
    }
    ++results;
    reply.append(entry);
    if (reply.size() > 9000) {
      replies.push_back(Reply{std::move(reply), true});
      begin();
    }
  }
  // More than 4 bytes means that at least one entry follows the header; an empty result sends
  // nothing.
  if (reply.size() > 4) {
    const bool compress = reply.size() > 200;
    replies.push_back(Reply{std::move(reply), compress});
  }
  // Sets the flag for every reply from its final size, replacing the values given above: 200 bytes
  // or fewer go out uncompressed.
  for (Reply& r : replies) r.compress = r.bytes.size() > 200;
  return replies;
}

}  // namespace taliq::transfer::dht
