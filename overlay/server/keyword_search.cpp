/*
 * Reads a user's search in either of two forms, finds the matching shared files in the index and
 * builds the packets that carry queries, hits and the end of a search. Both parsers fill a
 * `tsearch` with keywords and check words and hand back the part with numeric limits, which
 * parse_complex_search decodes. WalkSearch looks the keywords up, follows the chain of the rarest
 * one and tests its files against the rest. match_file_search reads the entries that lookup leaves
 * in the helper lists, so the lookup comes first. BuildQuery writes the search out again in
 * field-record form.
 */
#include "overlay/server/keyword_search.h"

#include <algorithm>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/keywords.h"
#include "overlay/server/user_record.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

constexpr uint8_t kMediaOffset = 100;
constexpr uint8_t kFirstUnknownMedia = 9;
// Types below 6 restrict a search; 6 and above match files of whatever type.
constexpr uint8_t kAnyType = 6;
constexpr int kMaxTextKeywords = 118;
constexpr size_t kMinKeyword = 2;
constexpr size_t kMaxKeyword = 120;
constexpr size_t kMinComplex = 3;
// Visits between yields of a walk, and the visit of the first.
constexpr uint32_t kYieldEvery = 100;
// Together these make a walk yield at visits 30, 130, 230 and so on.
constexpr uint32_t kYieldAt = 30;

// Null for the date, the language and the complex part, which are not kept in lists; callers
// handle those types first.
TNapCmdList* FieldList(tsearch& search, uint8_t type) {
  switch (type) {
    case kSearchTitle: return &search.keywords_title;
    case kSearchArtist: return &search.keywords_artist;
    case kSearchAlbum: return &search.keywords_album;
    case kSearchCategory: return &search.keywords_category;
    case kSearchGeneral: return &search.keywords_generali;
    default: return nullptr;
  }
}

// Looks every keyword of `list` up into `found`; false when one is not indexed.
bool FindAll(const IndexTables& index, const TNapCmdList& list,
             std::vector<record_keyword*>& found) {
  for (int i = 0; i < list.Count(); ++i) {
    const TNapCmd item = list.Cmd(i);
    record_keyword* entry = index.KWList_Findkey(item.cmd, static_cast<uint16_t>(item.id));
    // A keyword unknown to the index rules out a match, so the lookup stops; entries found so far
    // stay in `found`.
    if (entry == nullptr) return false;
    found.push_back(entry);
  }
  return true;
}

bool FindOne(const IndexTables& index, const std::string& keyword, uint16_t check,
             std::vector<record_keyword*>& found) {
  // A text under 2 bytes stands for a field not given: it adds nothing and does not fail the
  // search.
  if (keyword.size() < kMinKeyword) return true;
  record_keyword* entry = index.KWList_Findkey(keyword, check);
  if (entry == nullptr) return false;
  found.push_back(entry);
  return true;
}

bool References(const record_user_share& share, const record_keyword* entry, uint8_t field,
                bool any_field) {
  return std::any_of(share.keywords.begin(), share.keywords.end(), [&](const auto& reference) {
    return reference.keyword == entry && (any_field || reference.field == field);
  });
}

bool AllReferenced(const record_user_share& share, const std::vector<record_keyword*>& entries,
                   uint8_t field) {
  return std::all_of(entries.begin(), entries.end(), [&](const record_keyword* entry) {
    return References(share, entry, field, false);
  });
}

// Kind 1 asks for at most the wanted value, 2 for the value itself or, with `about`, for the
// range, and others for at least the value. Wanting about 1000 with limits 900 and 1100 accepts
// 950 but not 1101.
bool Compare(uint8_t kind, uint64_t have, uint64_t want, uint64_t low, uint64_t high,
             bool about) {
  switch (kind) {
    case 1: return have <= want;
    case 2: return about ? (have >= low && have <= high) : have == want;
    default: return have >= want;
  }
}

void PutKeyword(std::string& out, uint8_t type, std::string_view keyword, uint16_t check) {
  wire::PutU8(out, type);
  wire::PutU8(out, static_cast<uint8_t>(keyword.size()));
  wire::PutU16(out, check);
  out += keyword;
}

std::string FirstKeywordOf(std::string_view text) { return FirstKeyword(std::string(text) + " "); }

}  // namespace

WireError ReadSearchHead(std::string_view payload, SearchHead* head) {
  if (payload.size() < kMinSearchPayload) return WireError::kTooShort;
  if (payload.size() > kMaxSearchPayload) return WireError::kTooLong;
  uint8_t media = wire::U8(payload, 0);
  // 103 becomes 3; 109 becomes 9 and then 0, as an unknown type.
  if (media >= kMediaOffset) media = static_cast<uint8_t>(media - kMediaOffset);
  if (media >= kFirstUnknownMedia) media = 0;
  head->amime = ClientTypeToSearchServerType(media);
  head->field_records = wire::U8(payload, 1) == kFieldRecordForm;
  head->search_id[0] = payload[2];
  head->search_id[1] = payload[3];
  head->body = payload.substr(4);
  return WireError::kOk;
}

// Returns the complex part, which ends the reading wherever it stands. A malformed record stops it
// with an empty result, while keywords read before it stay in `search`. `at` moves past a record
// just after its end was checked, so the subtraction in the loop condition cannot wrap.
std::string parse_new_search(tsearch& search, std::string_view records) {
  for (size_t at = 0; records.size() - at >= 3;) {
    const uint8_t type = wire::U8(records, at);
    const size_t length = wire::U8(records, at + 1);
    // A complex record has no check word: its bytes start after 2 head bytes, those of a keyword
    // after 4.
    if (type == kSearchComplex) {
      if (length < kMinComplex || at + 2 + length > records.size()) return {};
      return std::string(records.substr(at + 2, length));
    }
    const bool keyword_type = (type >= kSearchTitle && type <= kSearchLanguage) ||
                              type == kSearchGeneral;
    if (!keyword_type || length < kMinKeyword || length > kMaxKeyword ||
        at + 4 + length > records.size()) {
      return {};
    }
    const uint16_t check = wire::U16(records, at + 2);
    const std::string keyword(records.substr(at + 4, length));
    if (type == kSearchDate) {
      search.keyword_date = keyword;
      search.crcdate = check;
    } else if (type == kSearchLanguage) {
      search.keyword_language = keyword;
      search.crclanguage = check;
    } else {
      FieldList(search, type)->AddCmd(check, keyword);
      // One general keyword makes the search non-strict; the lookup and the match then use the
      // general list alone.
      if (type == kSearchGeneral) search._strict = false;
    }
    at += 4 + length;
  }
  return {};
}

// Items are a type byte and a text ended by a zero byte. A keyword text without its zero counts as
// empty and ends the reading, as do the complex part, a general text and an unknown type. The loop
// wants 2 bytes left, enough for a type and the zero.
std::string parse_old_search(tsearch& search, std::string_view texts) {
  const std::string content(texts);
  for (size_t at = 0; content.size() - at > 1;) {
    const uint8_t type = static_cast<uint8_t>(content[at++]);
    const size_t zero = content.find('\0', at);
    const std::string text = zero == std::string::npos ? std::string() : content.substr(at, zero - at);
    switch (type) {
      case kSearchTitle:
      case kSearchArtist:
      case kSearchAlbum:
      case kSearchCategory:
        SplitToKeywordsSearchUltra(text + " ", *FieldList(search, type), kMaxTextKeywords);
        break;
      // The index holds dates and languages under the query-routing hash, as the field-record
      // form sends them, so the text form looks them up under the same check word.
      case kSearchDate:
        search.keyword_date = FirstKeywordOf(text);
        if (search.keyword_date.size() >= 2) search.crcdate = QrpHash(search.keyword_date);
        break;
      case kSearchLanguage:
        search.keyword_language = FirstKeywordOf(text);
        if (!search.keyword_language.empty()) {
          search.crclanguage = QrpHash(search.keyword_language);
        }
        break;
      case kSearchComplex:
        // Taken to the end of the payload and not to the next zero byte, because its numbers may
        // contain zeros.
        return content.substr(at);
      case kSearchGeneral:
        // The search stays strict when the general text yields no keyword, so fields read before
        // it still count.
        if (SplitToKeywordsSearchUltra(text + " ", search.keywords_generali, kMaxTextKeywords) >
            0) {
          search._strict = false;
        }
        return {};
      default:
        return {};
    }
    if (zero == std::string::npos) break;
    at = zero + 1;
  }
  return {};
}

// Reads items of a code byte and a value: 4 bytes wide for codes 1 to 3 and 10 to 12, 2 bytes for
// 4 to 6. Other codes are passed over as single bytes. The bytes 02 E8 03 00 00 (hex) mean code 2
// and value 1000, a size from 900 to 1100.
void parse_complex_search(tsearch& search, std::string_view complex) {
  for (size_t at = 0; complex.size() - at >= 3;) {
    const uint8_t code = wire::U8(complex, at++);
    if (complex.size() - at < 2) return;
    size_t width = 0;
    if ((code >= 1 && code <= 3) || (code >= 10 && code <= 12)) width = 4;
    if (code >= 4 && code <= 6) width = 2;
    uint32_t value = 0;
    if (width == 4 && at + 4 <= complex.size()) value = wire::U32(complex, at);
    if (width == 2) value = wire::U16(complex, at);
    // Clamping keeps `at` within the text, or the unsigned subtraction in the loop condition would
    // wrap.
    at = std::min(at + width, complex.size());
    switch (code) {
      case 1:
      case 2:
      case 3:
        search.sizecomp = code;
        search.wantedsize = value;
        if (code == 2) {
          // The tenth is an integer division: 1005 gives 100 and so the range 905 to 1105.
          search.wanted_size_avarage_min = value - value / 10;
          search.wanted_size_avarage_max = value + value / 10;
        }
        break;
      case 4:
      case 5:
      case 6:
        // Codes 4 to 6 become the kinds 1 to 3 that Compare knows; 10 to 12 are shifted likewise
        // below.
        search.param1comp = static_cast<uint8_t>(code - 3);
        search.wantedparam1 = value;
        break;
      case 10:
      case 11:
      case 12:
        search.param3comp = static_cast<uint8_t>(code - 9);
        search.wantedparam3 = value;
        if (code == 11) {
          search.wanted_param3_avarage_min = value - value / 10;
          search.wanted_param3_avarage_max = value + value / 10;
        }
        break;
      default:
        break;
    }
  }
}

// Counts what the later lookup will use: a general search needs a general keyword, a strict one a
// keyword in some field. Numeric limits alone are not enough, since the walk needs a keyword's
// chain to follow.
bool enough_keys(const tsearch& search) {
  if (!search._strict) return search.keywords_generali.Count() > 0;
  return search.keywords_title.Count() > 0 || search.keywords_artist.Count() > 0 ||
         search.keywords_album.Count() > 0 || search.keywords_category.Count() > 0 ||
         search.keyword_date.size() >= 2 || search.keyword_language.size() >= 2;
}

// Null when one keyword is not indexed, as a match needs them all. Otherwise the entry with the
// fewest files, which makes the walk shortest: of 40, 7 and 7 files the first 7 is kept, because a
// tie replaces nothing.
record_keyword* trova_keyword_minima_search(const IndexTables& index, tsearch& search) {
  bool all = true;
  if (search._strict) {
    all = FindAll(index, search.keywords_title, search.lista_helper_result_title) &&
          FindAll(index, search.keywords_artist, search.lista_helper_result_artist) &&
          FindAll(index, search.keywords_album, search.lista_helper_result_album) &&
          FindAll(index, search.keywords_category, search.lista_helper_result_category) &&
          FindOne(index, search.keyword_date, search.crcdate, search.lista_helper_result_date) &&
          FindOne(index, search.keyword_language, search.crclanguage,
                  search.lista_helper_result_language);
  } else {
    all = FindAll(index, search.keywords_generali, search.lista_helper_result);
  }
  if (!all) return nullptr;
  record_keyword* least = nullptr;
  for (const auto* list :
       {&search.lista_helper_result_title, &search.lista_helper_result_artist,
        &search.lista_helper_result_album, &search.lista_helper_result_category,
        &search.lista_helper_result_date, &search.lista_helper_result_language,
        &search.lista_helper_result}) {
    for (record_keyword* entry : *list) {
      if (least == nullptr || entry->share_count < least->share_count) least = entry;
    }
  }
  return least;
}

bool match_file_search(const tsearch& search, const record_user_share& share, bool numeric) {
  if (search.amime < kAnyType && search.amime != share.media_type) return false;
  if (!search._strict) {
    // A general search accepts its keywords from whichever field and is decided here.
    return std::all_of(search.lista_helper_result.begin(), search.lista_helper_result.end(),
                       [&](const record_keyword* entry) {
                         return References(share, entry, 0, true);
                       });
  }
  if (numeric) {
    // A negative wanted size counts as 0; cast unchanged it would become a huge unsigned number.
    if (search.sizecomp != 0 &&
        !Compare(search.sizecomp, share.size, static_cast<uint64_t>(std::max<int64_t>(search.wantedsize, 0)),
                 search.wanted_size_avarage_min, search.wanted_size_avarage_max, true)) {
      return false;
    }
    // A 0 in the file's parameter fails the test whatever the comparison, even for "at most".
    // Unlike for size and `param3`, kind 2 wants the exact value here.
    if (search.param1comp != 0 &&
        (share.param1 == 0 ||
         !Compare(search.param1comp, share.param1, search.wantedparam1, 0, 0, false))) {
      return false;
    }
    if (search.param3comp != 0 &&
        (share.param3 == 0 ||
         !Compare(search.param3comp, share.param3, search.wantedparam3,
                  search.wanted_param3_avarage_min, search.wanted_param3_avarage_max, true))) {
      return false;
    }
  }
  // A field the search left out has an empty list, which AllReferenced accepts, so it restricts
  // nothing.
  if (!AllReferenced(share, search.lista_helper_result_title, rfield_title) ||
      !AllReferenced(share, search.lista_helper_result_artist, rfield_artist) ||
      !AllReferenced(share, search.lista_helper_result_album, rfield_album) ||
      !AllReferenced(share, search.lista_helper_result_category, rfield_category)) {
    return false;
  }
  if (!search.lista_helper_result_date.empty() &&
      !References(share, search.lista_helper_result_date.front(), rfield_date, false)) {
    return false;
  }
  return search.lista_helper_result_language.empty() ||
         References(share, search.lista_helper_result_language.front(), rfield_language, false);
}

// Returns what is left of `budget`, which falls by one per hit. Files of `skip` cost nothing. With
// `yield_on_misses` just the failed matches count as visits towards a yield.
uint32_t WalkSearch(const IndexTables& index, tsearch& search, const tlocal* skip,
                    uint32_t budget, const std::function<void(const record_user_share&)>& hit,
                    const std::function<void()>& yield, bool yield_on_misses) {
  const record_keyword* least = trova_keyword_minima_search(index, search);
  if (least == nullptr || least->share_count == 0) return budget;
  // One general keyword without a type restriction needs no test: the chain walked is that
  // keyword's own, so its files match already.
  const bool test =
      search.keywords_generali.Count() > 1 || search._strict || search.amime < kAnyType;
  const bool numeric = search.sizecomp != 0 || search.param1comp != 0 || search.param3comp != 0;
  uint32_t counted = 0;
  const auto step = [&] {
    if (++counted % kYieldEvery == kYieldAt && yield) yield();
  };
  // `link` is held across `hit` and `yield`, so neither may unlink shares from this chain.
  for (const record_share_link* link = least->first; link != nullptr && budget > 0;
       link = link->next) {
    if (!yield_on_misses) step();
    const record_user_share& share = *link->share;
    if (test && !match_file_search(search, share, numeric)) {
      if (yield_on_misses) step();
      continue;
    }
    if (skip != nullptr && share.owner == skip) continue;
    hit(share);
    --budget;
  }
  return budget;
}

// Writes the form parse_new_search reads. The complex part comes last, because that parser returns
// on meeting it.
std::string make_search_str(const tsearch& search, std::string_view complex) {
  std::string out;
  const std::pair<uint8_t, const TNapCmdList*> lists[] = {
      {kSearchGeneral, &search.keywords_generali}, {kSearchTitle, &search.keywords_title},
      {kSearchArtist, &search.keywords_artist},    {kSearchAlbum, &search.keywords_album},
      {kSearchCategory, &search.keywords_category}};
  for (const auto& [type, list] : lists) {
    for (int i = 0; i < list->Count(); ++i) {
      const TNapCmd item = list->Cmd(i);
      PutKeyword(out, type, item.cmd, static_cast<uint16_t>(item.id));
    }
  }
  if (!search.keyword_date.empty()) {
    PutKeyword(out, kSearchDate, search.keyword_date, search.crcdate);
  }
  if (!search.keyword_language.empty()) {
    PutKeyword(out, kSearchLanguage, search.keyword_language, search.crclanguage);
  }
  if (complex.size() > 1) {
    const std::string_view sent = complex.substr(0, UINT8_MAX);
    wire::PutU8(out, kSearchComplex);
    wire::PutU8(out, static_cast<uint8_t>(sent.size()));
    out += sent;
  }
  return out;
}

namespace {

constexpr size_t kQueryHeadSize = 6;
constexpr size_t kKeywordEntryHead = 4;
constexpr size_t kComplexEntryHead = 2;

// The bytes of the complex part's item that starts with `code`.
size_t ComplexItemSize(uint8_t code) {
  // These sizes are the code byte plus the widths in parse_complex_search and must stay in step
  // with them.
  if ((code >= 1 && code <= 3) || (code >= 10 && code <= 12)) return 5;
  if (code >= 4 && code <= 6) return 3;
  return 1;
}

// One keyword of a search that may be left out of a forwarded query.
struct QueryKeyword {
  TNapCmdList* list = nullptr;  // null: the date or the language
  std::string* single = nullptr;
  std::string text;
  uint32_t files = 0;  // files this server knows under it
  size_t order = 0;    // position in the query
};

// Leaves out keywords of `search` until its field-record form with `complex` fits in `room`
// bytes, one keyword always kept: first the one under which this server knows the most files
// (it narrows the search the least), then the shorter, then the later one.
void DropLeastSelective(const IndexTables& index, tsearch& search, std::string_view complex,
                        size_t room) {
  while (make_search_str(search, complex).size() > room) {
    std::vector<QueryKeyword> keywords;
    for (TNapCmdList* list : {&search.keywords_generali, &search.keywords_title,
                              &search.keywords_artist, &search.keywords_album,
                              &search.keywords_category}) {
      for (int i = 0; i < list->Count(); ++i) {
        const TNapCmd item = list->Cmd(i);
        const record_keyword* entry =
            index.KWList_Findkey(item.cmd, static_cast<uint16_t>(item.id));
        // A keyword unknown here counts 0 files and is thus among the last to go.
        keywords.push_back({list, nullptr, item.cmd, entry ? entry->share_count : 0,
                            keywords.size()});
      }
    }
    const std::pair<std::string*, uint16_t> singles[] = {
        {&search.keyword_date, search.crcdate}, {&search.keyword_language, search.crclanguage}};
    for (const auto& [text, check] : singles) {
      if (text->empty()) continue;
      const record_keyword* entry = index.KWList_Findkey(*text, check);
      keywords.push_back({nullptr, text, *text, entry ? entry->share_count : 0, keywords.size()});
    }
    if (keywords.size() <= 1) return;
    // The order is turned round, so the minimum is the keyword to drop: one with 500 files goes
    // before one with 20, and at equal counts 3 bytes go before 8.
    const QueryKeyword& drop = *std::min_element(
        keywords.begin(), keywords.end(), [](const QueryKeyword& a, const QueryKeyword& b) {
          if (a.files != b.files) return a.files > b.files;
          if (a.text.size() != b.text.size()) return a.text.size() < b.text.size();
          return a.order > b.order;
        });
    if (drop.single != nullptr) {
      drop.single->clear();
    } else {
      drop.list->Delete(drop.list->FindByCmd(drop.text, false));
    }
  }
}

// The whole items of `complex` that fit, with their entry head, in `room` bytes.
std::string_view FittingComplex(std::string_view complex, size_t room) {
  // With 9 bytes of room and items of 5 and 3 bytes, the first fits (5 + 2 = 7) and the second
  // does not (8 + 2 = 10), so 5 bytes are kept. A cut inside an item would leave the reader an
  // incomplete value.
  if (room <= kComplexEntryHead) return {};
  size_t kept = 0;
  while (kept < complex.size()) {
    const size_t next = kept + ComplexItemSize(static_cast<uint8_t>(complex[kept]));
    if (next > complex.size() || next + kComplexEntryHead > room) break;
    kept = next;
  }
  return complex.substr(0, kept);
}

}  // namespace

std::string BuildQuery(const IndexTables& index, const tsearch& search, int16_t slot,
                       std::string_view complex) {
  std::string out = search.search_id_toStr();
  wire::PutU16(out, static_cast<uint16_t>(slot));
  wire::PutU8(out, kRemoteHitsWanted);
  wire::PutU8(out, search.amime);
  constexpr size_t kRoom = kMaxSearchPayload - kQueryHeadSize;
  std::string body = make_search_str(search, complex);
  if (body.size() > kRoom) {
    // The field-record form costs more per keyword than a text-form search did; a query past
    // 255 bytes would be dropped by every linked supernode.
    tsearch bounded = search;
    // Shortening has two stages: keywords are dropped from the copy, so the caller's search keeps
    // them, and if the rest is still too long, whole items of the complex part go.
    DropLeastSelective(index, bounded, complex, kRoom);
    body = make_search_str(bounded, complex);
    if (body.size() > kRoom) {
      // Measures the keywords alone; what they leave of the room goes to the complex part, or 0
      // when they fill it.
      const size_t keywords = make_search_str(bounded, {}).size();
      body = make_search_str(bounded,
                             FittingComplex(complex, keywords < kRoom ? kRoom - keywords : 0));
    }
  }
  out += body;
  return out;
}

// The share's owner must be set and its `result_str` already built, since that string goes in as
// it stands.
std::string BuildQueryHit(const tsearch& search, const record_user_share& share) {
  std::string out(search.client_id, search.client_id + 2);
  out += search.search_id_toStr();
  out += share.owner->result_str;
  out += share.result;
  return out;
}

// The leading 0 sets a keyword hit apart from a hash hit, which starts with 1.
std::string BuildKeywordHit(std::string_view search_id, std::string_view server_ip4,
                            uint16_t server_port, std::string_view run) {
  std::string out(1, '\0');
  out += search_id;
  out += server_ip4;
  wire::PutU16(out, server_port);
  out += run;
  return out;
}

std::string BuildSearchEnd(uint16_t search_id, SearchEnd code) {
  std::string out;
  wire::PutU16(out, search_id);
  wire::PutU8(out, static_cast<uint8_t>(code));
  return out;
}

}  // namespace taliq::overlay::server
