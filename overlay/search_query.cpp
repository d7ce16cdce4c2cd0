/*
 * Turns a search panel into query bytes and later tests incoming results against the same panel.
 * get_search_packet copies the fields and filters that suit the media type into a SearchQuery, and
 * get_formatted_searchstr writes that in keyword or field form. The two check functions go back to
 * the panel and convert its combo indexes with the same helpers, so a query and its result filter
 * work from the same wanted values. Nothing is kept between calls.
 */
#include "overlay/search_query.h"

#include <string_view>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/keywords.h"
#include "foundation/nap_cmd_list.h"

namespace taliq::overlay {
namespace {

constexpr int kMaxKeywordsPerField = 40;
constexpr uint8_t kKeywordForm = 0x01;
constexpr uint8_t kFieldForm = 0x0F;
constexpr uint8_t kFilters = 0x07;

enum Code : uint8_t {
  kTitle = 1, kArtist = 2, kAlbum = 3, kGenre = 4, kDate = 5, kLanguage = 6, kGeneral = 0x14,
};

// Low byte first, the rest cut off: 0x1234 goes out as 34 12. PutU32 and PutU64 build on this cut,
// passing the whole value and then its upper half.
void PutU16(std::string& out, uint64_t value) {
  out += static_cast<char>(value);
  out += static_cast<char>(value >> 8);
}
void PutU32(std::string& out, uint64_t value) {
  PutU16(out, value);
  PutU16(out, value >> 16);
}
void PutU64(std::string& out, uint64_t value) {
  PutU32(out, value);
  PutU32(out, value >> 32);
}

std::string Ascii(const std::string& text) { return KeywordForm(std::string_view(text)); }

// The length before the check, as queries have it.
void PutKeyword(std::string& out, uint8_t code, const std::string& keyword) {
  out += static_cast<char>(code);
  out += static_cast<char>(keyword.size());
  PutU16(out, QrpHash(keyword));
  out += keyword;
}

void PutKeywords(std::string& out, uint8_t code, const std::string& text) {
  TNapCmdList list;
  SplitToKeywords(Ascii(text) + " ", list, true, kMaxKeywordsPerField);
  for (int i = 0; i < list.Count(); ++i) PutKeyword(out, code, list.Str(i));
}

void PutOneKeyword(std::string& out, uint8_t code, const std::string& text) {
  if (const std::string keyword = FirstKeyword(Ascii(text) + " "); !keyword.empty()) {
    PutKeyword(out, code, keyword);
  }
}

// A value of 0 counts as set here, while check_complex_search skips a wanted value of 0.
bool Set(int32_t selector, int64_t value) { return selector > 0 && value != -1; }

// One tag byte carries both the kind of filter and its selector: selector 2 is written as 2 for
// size, 5 for quality and 11 for duration. Selectors 1 to 3 therefore give tags that never collide
// (1 to 3, 4 to 6, 10 to 12). A larger size selector would run into the quality tags.
std::string FilterBytes(const SearchQuery& q) {
  std::string out;
  if (Set(q.size_selector, q.size)) {
    out += static_cast<char>(q.size_selector);
    // The size takes 8 bytes for the DHT and 4 for supernodes, so a reader must know which kind of
    // query it holds.
    if (q.for_dht) {
      PutU64(out, static_cast<uint64_t>(q.size));
    } else {
      PutU32(out, static_cast<uint64_t>(q.size));
    }
  }
  if (Set(q.duration_selector, q.duration)) {
    out += static_cast<char>(q.duration_selector + 9);
    PutU32(out, static_cast<uint64_t>(q.duration));
  }
  if (Set(q.quality_selector, q.quality)) {
    out += static_cast<char>(q.quality_selector + 3);
    PutU16(out, static_cast<uint64_t>(q.quality));
    // Two zero bytes bring the 16-bit quality to the same 4-byte width as the duration.
    out.append(2, '\0');
  }
  return out;
}

bool Compare(int32_t selector, uint64_t have, uint64_t want, bool tenth) {
  if (selector == 1) return have <= want;
  if (selector == 2) {
    if (!tenth) return have == want;
    // For a wanted 300 the margin is 30, so 270 to 330 pass. The margin is added to `have` rather
    // than taken from `want`, and being an integer division it is 0 for a wanted value below 10,
    // which then must match exactly.
    return have + want / 10 >= want && have <= want + want / 10;
  }
  return have >= want;
}

}  // namespace

std::string get_formatted_searchstr(const SearchQuery& q) {
  std::string out;
  out += static_cast<char>(q.media_type);
  // The DHT gets the keyword form even for an advanced search. With media type 1 and search id
  // 0x0102 the field form opens with 01 0F 02 01.
  if (q.advanced && !q.for_dht) {
    out += static_cast<char>(kFieldForm);
    PutU16(out, q.search_id);
    const std::pair<uint8_t, const std::string*> fields[] = {
        {kTitle, &q.title}, {kArtist, &q.artist}, {kAlbum, &q.album},
        {kGenre, &q.genre}, {kDate, &q.date},     {kLanguage, &q.language}};
    for (const auto& [code, text] : fields) {
      // The length is counted in UTF-8 bytes before conversion, so a single two-byte character is
      // enough.
      if (text->size() < 2) continue;
      out += static_cast<char>(code);
      out += Ascii(*text);
      out += '\0';
    }
    // The filters come last and carry no length here, unlike in the keyword form below.
    if (const std::string filters = FilterBytes(q); !filters.empty()) {
      out += static_cast<char>(kFilters);
      out += filters;
    }
    return out;
  }

  out += static_cast<char>(kKeywordForm);
  PutU16(out, q.search_id);
  // A simple search sends the keywords of one field only and no filters. get_search_packet fills
  // just `general` for it, so the title and artist branches matter to callers that build a
  // SearchQuery themselves.
  if (!q.advanced) {
    if (q.general.size() >= 2) {
      PutKeywords(out, kGeneral, q.general);
    } else if (q.title.size() >= 2) {
      PutKeywords(out, kTitle, q.title);
    } else {
      PutKeywords(out, kArtist, q.artist);
    }
    return out;
  }
  PutKeywords(out, kTitle, q.title);
  PutKeywords(out, kArtist, q.artist);
  PutKeywords(out, kAlbum, q.album);
  PutKeywords(out, kGenre, q.genre);
  PutOneKeyword(out, kDate, q.date);
  PutOneKeyword(out, kLanguage, q.language);
  if (const std::string filters = FilterBytes(q); !filters.empty()) {
    out += static_cast<char>(kFilters);
    // One byte is enough: all three filters take 15 bytes, or 19 with the 8-byte size of the DHT.
    out += static_cast<char>(filters.size());
    out += filters;
  }
  return out;
}

std::string get_search_packet(const SearchPanel& panel, bool for_dht) {
  SearchQuery q;
  q.search_id = panel.search_id;
  q.for_dht = for_dht;
  q.general = panel.general;
  switch (panel.media_type) {
    case 1: case 3: case 5: case 6: case 7: q.media_type = panel.media_type; break;
    case 10: q.media_type = 0; break;
    default: q.media_type = 8; break;
  }
  // Panel type 10 is always sent as a simple search, so its other texts and its filters stay out
  // of the query.
  q.advanced = panel.advanced && panel.media_type != 10;
  if (!q.advanced) return get_formatted_searchstr(q);

  q.title = panel.title;
  switch (panel.media_type) {
    case 1:
    case 7:
      q.artist = panel.artist;
      q.album = panel.album;
      q.genre = panel.genre;
      q.date = panel.date;
      break;
    case 3:
    case 5:
    case 6:
      q.artist = panel.artist;
      q.genre = panel.genre;
      q.language = panel.language;
      q.date = panel.date;
      break;
    default:
      break;
  }
  if (panel.media_type == 1) q.quality = ComboIndexToBitrate(panel.quality_index);
  if (panel.media_type == 5 || panel.media_type == 7) {
    q.quality = ComboIndexToResolution(panel.quality_index);
  }
  // Types without a quality filter, such as 3 and 6, still have the default -1 here and so get
  // selector 0.
  q.quality_selector = q.quality == -1 ? 0 : panel.quality_selector;
  if (panel.media_type == 1 || panel.media_type == 5) {
    q.duration = ComboIndexToDuration(panel.duration_index);
    q.duration_selector = panel.duration_selector;
  }
  q.size = ComboIndexToSize(panel.size_index);
  q.size_selector = panel.size_selector;
  return get_formatted_searchstr(q);
}

bool check_matching_srcmime(const SearchPanel& panel, const SearchResult& result) {
  const uint8_t type = result.amime;
  switch (panel.media_type) {
    case 10: return type != 3 && type != 0;
    case 1: case 5: case 6: case 7: return type == panel.media_type;
    case 3: return type == 3 || type == 0;
    case 0: return type == 0;
    default: return true;
  }
}

// Works from the panel's selectors and indexes alone, whatever panel.advanced says. A result whose
// duration or quality is 0 passes an "at most" filter but fails the other two kinds.
bool check_complex_search(const SearchPanel& panel, const SearchResult& result) {
  const bool audio = result.amime == 1;
  const bool video = result.amime == 5;
  const bool image = result.amime == 7;
  if (audio || video) {
    const int64_t want = ComboIndexToDuration(panel.duration_index);
    if (panel.duration_selector > 0 && want > 0 &&
        !Compare(panel.duration_selector, result.param3, uint64_t(want), true)) {
      return false;
    }
  }
  if (audio || video || image) {
    const int64_t want = audio ? ComboIndexToBitrate(panel.quality_index)
                               : ComboIndexToResolution(panel.quality_index);
    if (panel.quality_selector > 0 && want > 0 &&
        !Compare(panel.quality_selector, result.param1, uint64_t(want), false)) {
      return false;
    }
  }
  const int64_t want = ComboIndexToSize(panel.size_index);
  return !(panel.size_selector > 0 && want > 0 &&
           !Compare(panel.size_selector, result.fsize, uint64_t(want), true));
}

// Values already present in the destination win over the source, and its media type and file size
// are never touched.
void FillMissingSearchMeta(const SearchResult& source, SearchResult& destination) {
  for (auto field : {&SearchResult::param1, &SearchResult::param2, &SearchResult::param3}) {
    if (destination.*field == 0) destination.*field = source.*field;
  }
  for (auto field : {&SearchResult::category, &SearchResult::filename, &SearchResult::language,
                     &SearchResult::year, &SearchResult::url, &SearchResult::comments,
                     &SearchResult::genre, &SearchResult::album, &SearchResult::artist}) {
    if ((destination.*field).empty()) destination.*field = source.*field;
  }
}

}  // namespace taliq::overlay
