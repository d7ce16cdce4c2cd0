/*
 * Checks the byte strings that get_formatted_searchstr builds from a SearchQuery, and how
 * get_search_packet turns a SearchPanel into such a query. The byte layout is pinned first, with
 * small helpers that spell out the expected packets; the panel test then compares against the
 * builder itself, so it relies on those earlier checks. The second half covers the receiving side:
 * whether a SearchResult passes the panel's media type and its duration, quality and size filters,
 * and how gaps in one result are filled from another.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "overlay/search_query.h"

namespace taliq::overlay {
namespace {

// Low byte first: 0x1234 becomes 34 12, as in the packet headers below. The casts keep 8 bits
// each, so higher bits of v are dropped, and U32 relies on that when it passes its whole value for
// the low half.
std::string U16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(v) + U16(v >> 16); }
std::string U64(uint64_t v) { return U32(uint32_t(v)) + U32(uint32_t(v >> 32)); }
// Adds the NUL that ends each text in the field form.
std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

// A query entry: the length before the check.
std::string Entry(char code, const std::string& keyword) {
  // "big" becomes the code, 03, two hash bytes, then the three letters. The length has one byte,
  // so a keyword must stay under 256 characters.
  return std::string(1, code) + static_cast<char>(keyword.size()) + U16(QrpHash(keyword)) +
         keyword;
}

// Each filter gets another selector and another value, so a mix-up between them shows in the
// bytes. The id has two different bytes, which fixes its byte order too.
SearchQuery Filtered() {
  SearchQuery q;
  q.search_id = 0x1234;
  q.size = 1000;
  q.size_selector = 1;
  q.duration = 3600;
  q.duration_selector = 2;
  q.quality = 640;
  q.quality_selector = 3;
  return q;
}

// All the filters of Filtered() are set, yet none may appear in the output. The first usable field
// wins: general text, then title, then artist. A one-letter general text counts as too short, and
// "The Band" yields just "band".
TEST(SearchQueryTest, SimpleSearchesTakeOneFieldAndNoFilters) {
  struct Case {
    const char* name;
    std::string general, title, artist;
    std::string entries;
  } cases[] = {
      {"general text", "Hello World", "Title", "Artist",
       Entry(0x14, "hello") + Entry(0x14, "world")},
      {"title when the general text is short", "a", "Big Title", "Artist",
       Entry(1, "big") + Entry(1, "title")},
      {"artist otherwise", "a", "", "The Band", Entry(2, "band")},
      {"an empty artist gives no entries", "a", "", "", ""},
  };
  for (const Case& c : cases) {
    SearchQuery q = Filtered();
    q.media_type = 1;
    q.general = c.general;
    q.title = c.title;
    q.artist = c.artist;
    // The four header bytes are the media type, a 1, and the search id with its low byte first.
    EXPECT_EQ(get_formatted_searchstr(q), std::string("\x01\x01\x34\x12") + c.entries) << c.name;
  }
}

// Without for_dht the advanced form sends each field as one lower-case phrase with a closing NUL,
// not as hashed words: "The Matrix" keeps its article and "Sci-Fi" becomes "sci fi". The
// one-letter language is left out.
TEST(SearchQueryTest, AdvancedFieldForm) {
  SearchQuery q = Filtered();
  q.media_type = 5;
  q.advanced = true;
  q.title = "The Matrix";
  q.genre = "Sci-Fi";
  q.date = "1999";
  q.language = "x";
  // The literal "\x05" "1999" is split because a hex escape takes in every hex digit that follows.
  // The filters come last, behind a 7, in the order size, duration, quality, and end with two zero
  // bytes.
  EXPECT_EQ(get_formatted_searchstr(q),
            std::string("\x05\x0F\x34\x12") + Z("\x01the matrix") + Z("\x04sci fi") +
                Z("\x05" "1999") + "\x07" + "\x01" + U32(1000) + "\x0B" + U32(3600) + "\x06" +
                U16(640) + std::string(2, '\0'));
  // A selector of 0 turns its filter off even though the value is still set. With all three off,
  // the leading 7 and the closing zeros go as well.
  q.size_selector = q.duration_selector = q.quality_selector = 0;
  EXPECT_EQ(get_formatted_searchstr(q), std::string("\x05\x0F\x34\x12") + Z("\x01the matrix") +
                                            Z("\x04sci fi") + Z("\x05" "1999"));
}

TEST(SearchQueryTest, AdvancedKeywordFormForTheDht) {
  SearchQuery q = Filtered();
  q.for_dht = true;
  q.advanced = true;
  q.media_type = 1;
  q.title = "Blue Moon";
  q.artist = "Singer";
  q.album = "Night";
  q.genre = "Jazz";
  // Date and language carry two words each, of which the first alone becomes an entry, whereas the
  // title gives one entry per word.
  q.date = "1961 mono";
  q.language = "english words";
  // This size needs more than 32 bits: the DHT form writes it in 8 bytes, where the field form
  // above uses 4.
  q.size = int64_t{5} << 32;
  // The block is 9 + 5 + 3 + 2 = 19 bytes long. Here its length follows the 7 in one byte, which
  // the field form does not have.
  const std::string filters = "\x01" + U64(uint64_t{5} << 32) + "\x0B" + U32(3600) + "\x06" +
                              U16(640) + std::string(2, '\0');
  EXPECT_EQ(get_formatted_searchstr(q),
            std::string("\x01\x01\x34\x12") + Entry(1, "blue") + Entry(1, "moon") +
                Entry(2, "singer") + Entry(3, "night") + Entry(4, "jazz") + Entry(5, "1961") +
                Entry(6, "english") + "\x07" + static_cast<char>(filters.size()) + filters);
  // The quality selector stays at 3, so the value -1 alone has to switch this filter off. Together
  // with the two cleared selectors that removes the whole block.
  q.quality = -1;  // a value of -1 is no filter
  q.duration_selector = 0;
  q.size_selector = 0;
  EXPECT_EQ(get_formatted_searchstr(q),
            std::string("\x01\x01\x34\x12") + Entry(1, "blue") + Entry(1, "moon") +
                Entry(2, "singer") + Entry(3, "night") + Entry(4, "jazz") + Entry(5, "1961") +
                Entry(6, "english"));
}

TEST(SearchQueryTest, PanelsPickFieldsAndFilters) {
  struct Case {
    uint8_t panel_type;
    SearchQuery expected;
  };
  // Every field and filter is filled in, so whatever is absent from an expected query was left out
  // because of the media type.
  SearchPanel panel;
  panel.search_id = 7;
  panel.advanced = true;
  panel.general = "general words";
  panel.title = "tt";
  panel.artist = "ar";
  panel.album = "al";
  panel.genre = "ge";
  panel.language = "la";
  panel.date = "da";
  panel.quality_index = 2;
  panel.quality_selector = 1;
  panel.duration_index = 3;
  panel.duration_selector = 2;
  panel.size_index = 4;
  panel.size_selector = 3;
  // Builds the expected query for the types with a detailed form. A quality of -1 stands for no
  // quality filter and leaves value and selector at their defaults.
  const auto query = [&](uint8_t media, bool album, bool language, int64_t quality,
                         bool duration) {
    SearchQuery q;
    q.search_id = 7;
    q.media_type = media;
    q.advanced = true;
    q.general = panel.general;
    q.title = "tt";
    q.artist = "ar";
    q.genre = "ge";
    q.date = "da";
    if (album) q.album = "al";
    if (language) q.language = "la";
    if (quality != -1) {
      q.quality = quality;
      q.quality_selector = 1;
    }
    if (duration) {
      q.duration = ComboIndexToDuration(3);
      q.duration_selector = 2;
    }
    q.size = ComboIndexToSize(4);
    q.size_selector = 3;
    return q;
  };
  // Panel type 42 has no form of its own: it is sent as media type 8 with general text, title and
  // size.
  SearchQuery other;
  other.search_id = 7;
  other.media_type = 8;
  other.advanced = true;
  other.general = panel.general;
  other.title = "tt";
  other.size = ComboIndexToSize(4);
  other.size_selector = 3;
  // Panel type 10 gives a plain query with just the id and the general text, although the panel
  // asks for an advanced one.
  SearchQuery all;
  all.search_id = 7;
  all.general = panel.general;
  // The same quality index 2 is read as a bitrate for type 1 and as a resolution for types 5 and
  // 7; types 3 and 6 take no quality. Duration counts for 1 and 5, an album for 1 and 7, a
  // language for 3, 5 and 6.
  const Case cases[] = {
      {1, query(1, true, false, ComboIndexToBitrate(2), true)},
      {3, query(3, false, true, -1, false)},
      {5, query(5, false, true, ComboIndexToResolution(2), true)},
      {6, query(6, false, true, -1, false)},
      {7, query(7, true, false, ComboIndexToResolution(2), false)},
      {10, all},
      {42, other},
  };
  for (const Case& c : cases) {
    panel.media_type = c.panel_type;
    for (bool dht : {false, true}) {
      SearchQuery expected = c.expected;
      expected.for_dht = dht;
      EXPECT_EQ(get_search_packet(panel, dht), get_formatted_searchstr(expected))
          << int(c.panel_type) << " dht " << dht;
    }
  }
  // With advanced off, the fields and filters still set in the panel must not reach the packet.
  panel.advanced = false;
  panel.media_type = 5;
  SearchQuery simple;
  simple.search_id = 7;
  simple.media_type = 5;
  simple.general = panel.general;
  EXPECT_EQ(get_search_packet(panel, false), get_formatted_searchstr(simple));
}

TEST(SearchResultFilterTest, MediaTypes) {
  const struct {
    uint8_t panel;
    // The position in the string is the result type: "1001000000" for panel 3 admits types 0 and
    // 3. Panel 10 refuses exactly those two.
    const char* accepted;  // result types 0 to 9 that pass
  } cases[] = {
      {10, "0110111111"}, {1, "0100000000"}, {5, "0000010000"}, {6, "0000001000"},
      {7, "0000000100"},  {3, "1001000000"}, {0, "1000000000"}, {9, "1111111111"},
  };
  for (const auto& c : cases) {
    SearchPanel panel;
    panel.media_type = c.panel;
    for (uint8_t type = 0; type < 10; ++type) {
      SearchResult result;
      result.amime = type;
      EXPECT_EQ(check_matching_srcmime(panel, result), c.accepted[type] == '1')
          << "panel " << int(c.panel) << " result " << int(type);
    }
  }
}

TEST(SearchResultFilterTest, DurationQualityAndSize) {
  const int64_t minute = ComboIndexToDuration(3);  // 60 s
  const int64_t kbps = ComboIndexToBitrate(6);     // 128
  const int64_t mib = ComboIndexToSize(10);        // 1 MiB
  // The rows below use plain numbers, so the combo tables are pinned first; a changed table then
  // fails here and not in puzzling rows.
  ASSERT_EQ(minute, 60);
  ASSERT_EQ(kbps, 128);
  ASSERT_EQ(mib, 1048576);
  // Selector 1 means at most, 3 at least. Selector 2 allows a tenth either way for duration and
  // size, so 60 s admits 54 to 66, and a tenth of 1 MiB rounds down to 104857 bytes. For the
  // bitrate it demands the exact value. The last row would become 0 if the size were cut to 32
  // bits.
  const struct {
    const char* name;
    int32_t duration_selector, quality_selector, size_selector;
    uint8_t amime;
    uint32_t seconds, bitrate;
    uint64_t size;
    bool passes;
  } cases[] = {
      {"no filters", 0, 0, 0, 1, 0, 0, 0, true},
      {"at most 60 s", 1, 0, 0, 1, 60, 0, 0, true},
      {"at most 60 s, 61 s", 1, 0, 0, 1, 61, 0, 0, false},
      {"about 60 s, 54 s", 2, 0, 0, 5, 54, 0, 0, true},
      {"about 60 s, 53 s", 2, 0, 0, 5, 53, 0, 0, false},
      {"about 60 s, 66 s", 2, 0, 0, 5, 66, 0, 0, true},
      {"about 60 s, 67 s", 2, 0, 0, 5, 67, 0, 0, false},
      {"at least 60 s", 3, 0, 0, 1, 59, 0, 0, false},
      {"duration ignored for documents", 3, 0, 0, 6, 0, 0, 0, true},
      {"exactly 128 kbit/s", 0, 2, 0, 1, 0, 128, 0, true},
      {"exactly 128 kbit/s, 127", 0, 2, 0, 1, 0, 127, 0, false},
      {"at least 128 kbit/s", 0, 3, 0, 1, 0, 127, 0, false},
      {"at most 1 MiB", 0, 0, 1, 0, 0, 0, 1048577, false},
      {"about 1 MiB", 0, 0, 2, 0, 0, 0, 1048576 + 104857, true},
      {"about 1 MiB, too big", 0, 0, 2, 0, 0, 0, 1048576 + 104858, false},
      {"at least 1 MiB, 64-bit size", 0, 0, 3, 0, 0, 0, uint64_t{1} << 40, true},
  };
  for (const auto& c : cases) {
    SearchPanel panel;
    panel.duration_index = 3;
    panel.duration_selector = c.duration_selector;
    panel.quality_index = 6;
    panel.quality_selector = c.quality_selector;
    panel.size_index = 10;
    panel.size_selector = c.size_selector;
    SearchResult result;
    result.amime = c.amime;
    // param3 is compared as seconds and param1 as the bitrate.
    result.param3 = c.seconds;
    result.param1 = c.bitrate;
    result.fsize = c.size;
    EXPECT_EQ(check_complex_search(panel, result), c.passes) << c.name;
  }
}

TEST(SearchResultFilterTest, FillMissingMetaKeepsWhatIsThere) {
  SearchResult source;
  source.param1 = 1;
  source.param2 = 2;
  source.param3 = 3;
  source.category = "cat";
  source.filename = "f";
  source.language = "la";
  source.year = "1999";
  source.url = "u";
  source.comments = "c";
  source.genre = "g";
  source.album = "al";
  source.artist = "ar";
  SearchResult destination;
  // One number and one text are set beforehand. A 0 or an empty string counts as missing and is
  // filled; these two must survive.
  destination.param2 = 20;
  destination.artist = "mine";
  FillMissingSearchMeta(source, destination);
  EXPECT_EQ(destination.param1, 1u);
  EXPECT_EQ(destination.param2, 20u);
  EXPECT_EQ(destination.param3, 3u);
  EXPECT_EQ(destination.artist, "mine");
  // Pointers to members let one loop compare the remaining text fields; a new text field has to be
  // added here by hand.
  for (auto field : {&SearchResult::category, &SearchResult::filename, &SearchResult::language,
                     &SearchResult::year, &SearchResult::url, &SearchResult::comments,
                     &SearchResult::genre, &SearchResult::album}) {
    EXPECT_EQ(destination.*field, source.*field);
  }
}

}  // namespace
}  // namespace taliq::overlay
