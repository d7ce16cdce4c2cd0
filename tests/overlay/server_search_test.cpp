// Keyword searches on the supernode server: the two forms of a user's search and their complex
// part, the answer from the index, the forwarding to linked supernodes and their hits, and the
// ends of searches.
#include <gtest/gtest.h>

#include "foundation/keywords.h"
#include "overlay/search_query.h"
#include "overlay/server/hash_requests.h"
#include "overlay/server/keyword_search.h"
#include "tests/overlay/server_index_peer.h"

namespace taliq::overlay::server {
namespace {

constexpr uint8_t kQuery = kPlainSupernodeCommand + SUP_QUERY;
constexpr uint8_t kQueryHit = kPlainSupernodeCommand + SUP_QUERY_HIT;

// A field-record search: media type, marker 1, id, then (type, keyword) entries checked by
// the query-routing hash, then the complex part when given.
std::string RecordSearch(uint16_t id, std::vector<std::pair<uint8_t, std::string>> entries,
                         std::string complex = "", uint8_t media = 0) {
  std::string out;
  wire::PutU8(out, media);
  wire::PutU8(out, kFieldRecordForm);
  wire::PutU16(out, id);
  for (const auto& [type, keyword] : entries) {
    wire::PutU8(out, type);
    wire::PutU8(out, static_cast<uint8_t>(keyword.size()));
    wire::PutU16(out, QrpHash(keyword));
    out += keyword;
  }
  if (!complex.empty()) {
    wire::PutU8(out, kSearchComplex);
    wire::PutU8(out, static_cast<uint8_t>(complex.size()));
    out += complex;
  }
  return out;
}

std::string General(uint16_t id, const std::string& text, uint8_t media = 0) {
  SearchQuery query;
  query.search_id = id;
  query.media_type = media;
  query.general = text;
  return get_formatted_searchstr(query);
}

struct EndOfSearch {
  uint16_t id;
  uint8_t code;
};

std::vector<EndOfSearch> Ends(const std::vector<SentFrame>& frames) {
  std::vector<EndOfSearch> ends;
  for (const SentFrame& frame : frames) {
    if (frame.command == CMD_SEARCH_END && frame.payload.size() == 3) {
      ends.push_back({wire::U16(frame.payload, 0), wire::U8(frame.payload, 2)});
    }
  }
  return ends;
}

size_t Hits(const std::vector<SentFrame>& frames) {
  return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [](const SentFrame& f) {
    return f.command == CMD_SEARCH_HIT;
  }));
}

class ServerSearchTest : public ::testing::Test {
 protected:
  // Shares one file for `user`; returns its SHA-1 number.
  uint32_t Share(tlocal& user, std::vector<std::pair<uint8_t, std::string>> keywords,
                 uint8_t type = 6, uint32_t size = 1000, uint32_t param1 = 0,
                 uint32_t param3 = 0) {
    FileSpec spec;
    spec.sha1 = Sha1Of(++files_);
    spec.keywords = std::move(keywords);
    spec.type = type;
    spec.size = size;
    spec.param1 = param1;
    spec.param3 = param3;
    spec.metadata = std::string(".pdf\0\x01", 6) + "file" + std::to_string(files_) + '\0';
    peer_.Command(user, CMD_SHARED_FILE_KEYWORDS, SharedFilePayload(spec));
    EXPECT_EQ(user.shared_file_list.size() > 0, true);
    return files_;
  }
  // Sends a search after the spacing has passed.
  std::vector<SentFrame> Search(tlocal& user, const std::string& payload) {
    tick_ = peer_.Advance(1000);
    peer_.Command(user, CMD_KEYWORD_SEARCH, payload);
    return RouterTestPeer::Sent(user);
  }

  RouterTestPeer peer_;
  uint32_t files_ = 0;
  uint32_t tick_ = 200000;
};

TEST_F(ServerSearchTest, FormsOfTheLeafsQueriesAreRead) {
  tsearch search;
  search.clear();
  SearchHead head;
  const std::string simple = General(0x0A0B, "Moon River 1961");
  ASSERT_EQ(ReadSearchHead(simple, &head), WireError::kOk);
  EXPECT_TRUE(head.field_records);
  EXPECT_EQ(head.amime, 255);
  EXPECT_TRUE(parse_new_search(search, head.body).empty());
  EXPECT_FALSE(search._strict);
  ASSERT_EQ(search.keywords_generali.Count(), 3);
  EXPECT_EQ(search.keywords_generali.Str(1), "river");
  EXPECT_EQ(search.keywords_generali.Id(1), QrpHash("river"));

  // The advanced form the leaf sends to supernodes is the text form, its filters the complex
  // part.
  SearchQuery advanced;
  advanced.search_id = 7;
  advanced.media_type = 1;
  advanced.advanced = true;
  advanced.title = "Blue Moon";
  advanced.artist = "Ella";
  advanced.date = "1956";
  advanced.language = "en";
  advanced.size = 1000;
  advanced.size_selector = 2;
  advanced.duration = 200;
  advanced.duration_selector = 3;
  advanced.quality = 128;
  advanced.quality_selector = 2;
  const std::string text = get_formatted_searchstr(advanced);
  ASSERT_EQ(ReadSearchHead(text, &head), WireError::kOk);
  EXPECT_FALSE(head.field_records);
  EXPECT_EQ(head.amime, 1);
  search.clear();
  const std::string complex = parse_old_search(search, head.body);
  EXPECT_TRUE(search._strict);
  ASSERT_EQ(search.keywords_title.Count(), 2);
  EXPECT_EQ(search.keywords_title.Str(0), "blue");
  EXPECT_EQ(search.keywords_artist.Str(0), "ella");
  EXPECT_EQ(search.keyword_date, "1956");
  EXPECT_EQ(search.crcdate, QrpHash("1956"));
  EXPECT_EQ(search.keyword_language, "en");
  parse_complex_search(search, complex);
  EXPECT_EQ(search.sizecomp, 2);
  EXPECT_EQ(search.wanted_size_avarage_min, 900u);
  EXPECT_EQ(search.wanted_size_avarage_max, 1100u);
  EXPECT_EQ(search.param3comp, 3);
  EXPECT_EQ(search.wantedparam3, 200u);
  EXPECT_EQ(search.param1comp, 2);
  EXPECT_EQ(search.wantedparam1, 128u);
  EXPECT_TRUE(enough_keys(search));

  // Media types: 100 is taken off, 9 and above count as 0 (any type), 8 is "other".
  for (const auto& [byte, amime] : std::vector<std::pair<uint8_t, uint8_t>>{
           {105, 3}, {9, 255}, {108, 0}, {7, 5}, {200, 255}}) {
    std::string payload = simple;
    payload[0] = static_cast<char>(byte);
    ASSERT_EQ(ReadSearchHead(payload, &head), WireError::kOk);
    EXPECT_EQ(head.amime, amime) << int(byte);
  }
  EXPECT_EQ(ReadSearchHead(simple.substr(0, 4), &head), WireError::kTooShort);
  EXPECT_EQ(ReadSearchHead(simple + std::string(252, 'x'), &head), WireError::kTooLong);
}

TEST_F(ServerSearchTest, ComplexPartCodes) {
  struct Case {
    std::string bytes;
    uint8_t sizecomp, param1comp, param3comp;
    int64_t size;
    uint32_t param1, param3;
  };
  auto u32 = [](uint32_t v) {
    std::string out;
    wire::PutU32(out, v);
    return out;
  };
  const Case cases[] = {
      {"\x01" + u32(5000), 1, 0, 0, 5000, 0, 0},
      {"\x03" + u32(7) + std::string("\x04\x80\x00", 3), 3, 1, 0, 7, 128, 0},
      {std::string("\x06\x40\x01\x00\x00", 5), 0, 3, 0, 0, 320, 0},
      {"\x0C" + u32(60) + std::string("\x00", 1) + "\x0A" + u32(30), 0, 0, 1, 0, 0, 30},
      // A value cut short reads as 0; fewer than 2 bytes after a code end the walk.
      {std::string("\x01\x10\x27", 3), 1, 0, 0, 0, 0, 0},
      // Codes without a value are followed directly by the next code.
      {std::string("\x09\x05\x40\x00", 4), 0, 2, 0, 0, 64, 0},
      {"\x02", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    tsearch search;
    search.clear();
    parse_complex_search(search, c.bytes);
    EXPECT_EQ(search.sizecomp, c.sizecomp) << testing::PrintToString(c.bytes);
    EXPECT_EQ(search.param1comp, c.param1comp);
    EXPECT_EQ(search.param3comp, c.param3comp);
    EXPECT_EQ(search.wantedsize, c.size);
    EXPECT_EQ(search.wantedparam1, c.param1);
    EXPECT_EQ(search.wantedparam3, c.param3);
  }
}

TEST_F(ServerSearchTest, GeneralSearchAnswersFromTheIndexButNeverWithOwnFiles) {
  tlocal& alice = peer_.AddUser("127.0.3.1", "alice");
  tlocal& bob = peer_.AddUser("127.0.3.2", "bob");
  Share(alice, {{1, "sunset"}, {2, "band"}});
  Share(alice, {{1, "sunset"}});
  Share(bob, {{3, "sunset"}}, 1);
  Share(bob, {{1, "sunrise"}});
  auto frames = Search(alice, General(1, "sunset"));
  // One general keyword and any type: every file of the keyword but the searcher's own.
  ASSERT_EQ(Hits(frames), 1u);
  const std::string& hit = frames[0].payload;
  EXPECT_EQ(hit.substr(0, 3), std::string("\x00\x01\x00", 3));
  EXPECT_EQ(hit.substr(3, 4), std::string("\x7F\x00\x00\x02", 4));
  EXPECT_EQ(wire::U16(hit, 7), peer_.port());
  EXPECT_EQ(hit.substr(9, bob.result_str.size()), bob.result_str);
  EXPECT_EQ(wire::U8(hit, 9 + bob.result_str.size()), 1);  // the user's own type code
  // Answered here with budget left: registered and forwarded (no links here).
  EXPECT_TRUE(Ends(frames).empty());
  EXPECT_EQ(alice.searches.size(), 1u);

  // Two keywords are tested against each file; a wanted type filters.
  EXPECT_EQ(Hits(Search(bob, General(2, "sunset band"))), 1u);
  EXPECT_EQ(Hits(Search(bob, General(3, "sunset", 6))), 2u);
  EXPECT_EQ(Hits(Search(bob, General(4, "sunset", 1))), 0u);
  EXPECT_EQ(Hits(Search(alice, General(5, "sunset", 1))), 1u);
}

TEST_F(ServerSearchTest, StrictSearchesMatchFieldsAndNumbers) {
  tlocal& owner = peer_.AddUser("127.0.3.1", "owner");
  tlocal& searcher = peer_.AddUser("127.0.3.2", "searcher");
  Share(owner, {{1, "love"}, {2, "queen"}, {6, "1975"}, {5, "en"}});
  Share(owner, {{2, "love"}, {1, "queen"}});
  for (uint32_t size : {899, 900, 1000, 1100, 1101}) Share(owner, {{1, "sized"}}, 6, size);
  Share(owner, {{1, "tune"}}, 1, 5000, 0, 100);
  Share(owner, {{1, "tune"}}, 1, 5000, 192, 100);
  Share(owner, {{1, "tune"}}, 1, 5000, 128, 100);
  auto u32 = [](uint32_t v) {
    std::string out;
    wire::PutU32(out, v);
    return out;
  };
  struct Case {
    const char* name;
    std::string payload;
    size_t hits;
  };
  const Case cases[] = {
      {"title love", RecordSearch(1, {{1, "love"}}), 1},
      {"artist love", RecordSearch(2, {{2, "love"}}), 1},
      {"title and artist", RecordSearch(3, {{1, "love"}, {2, "queen"}}), 1},
      {"date", RecordSearch(4, {{1, "love"}, {5, "1975"}}), 1},
      {"wrong date", RecordSearch(5, {{1, "queen"}, {5, "1975"}}), 0},
      {"language", RecordSearch(6, {{6, "en"}}), 1},
      {"size about 1,000", RecordSearch(7, {{1, "sized"}}, "\x02" + u32(1000)), 3},
      {"size at most 1,000", RecordSearch(8, {{1, "sized"}}, "\x01" + u32(1000)), 3},
      {"size at least 1,100", RecordSearch(9, {{1, "sized"}}, "\x03" + u32(1100)), 2},
      {"bit rate exactly 128", RecordSearch(10, {{1, "tune"}}, std::string("\x05\x80\x00\x00\x00", 5)), 1},
      {"bit rate at least 128", RecordSearch(11, {{1, "tune"}}, std::string("\x06\x80\x00\x00\x00", 5)), 2},
      {"duration about 100", RecordSearch(12, {{1, "tune"}}, "\x0B" + u32(100)), 3},
      {"audio only", RecordSearch(13, {{1, "sized"}}, "", 1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frames = Search(searcher, c.payload);
    EXPECT_EQ(Hits(frames), c.hits);
    EXPECT_TRUE(Ends(frames).empty());
    // Ended again, so that no search is pushed out by age.
    peer_.Command(searcher, CMD_END_OF_SEARCH, c.payload.substr(2, 2));
    EXPECT_EQ(Ends(RouterTestPeer::Sent(searcher)).size(), 1u);
  }

  // The text form finds dates and languages under the hash the index holds them by.
  SearchQuery advanced;
  advanced.search_id = 20;
  advanced.media_type = 8;
  advanced.advanced = true;
  advanced.title = "Love";
  advanced.date = "1975";
  auto frames = Search(searcher, get_formatted_searchstr(advanced));
  EXPECT_EQ(Hits(frames), 0u);  // media type 8 wants "other" files; these are documents
  advanced.media_type = 0;
  frames = Search(searcher, get_formatted_searchstr(advanced));
  EXPECT_EQ(Hits(frames), 1u);
}

TEST_F(ServerSearchTest, TooFewKeywordsSpacingAndTheLocalBudget) {
  tlocal& owner = peer_.AddUser("127.0.3.1", "owner");
  tlocal& searcher = peer_.AddUser("127.0.3.2", "searcher");
  Tsupernode& link = peer_.AddLink("127.0.5.1", 6000);
  // A strict search of a 1-character language: code 3, nothing registered.
  std::string language_only = std::string("\x00\x0F\x09\x00", 4) + "\x06" + "e" + '\0';
  auto frames = Search(searcher, language_only);
  ASSERT_EQ(Ends(frames).size(), 1u);
  EXPECT_EQ(Ends(frames)[0].id, 9);
  EXPECT_EQ(Ends(frames)[0].code, 3);
  EXPECT_TRUE(searcher.searches.empty());
  EXPECT_TRUE(RouterTestPeer::Sent(link).empty());

  // A keyword not indexed here: no hits, but forwarded.
  frames = Search(searcher, General(10, "nowhere"));
  EXPECT_EQ(Hits(frames), 0u);
  auto forwarded = RouterTestPeer::Sent(link);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].command, kQuery);
  std::string query("\x0A\x00", 2);
  wire::PutU16(query, static_cast<uint16_t>(searcher.result_id));
  query += static_cast<char>(30);
  query += static_cast<char>(255);
  query += General(10, "nowhere").substr(4);
  EXPECT_EQ(forwarded[0].payload, query);

  // Within 500 ms of the last accepted search: ignored without answer.
  peer_.SetTick(tick_ + 499);
  peer_.Command(searcher, CMD_KEYWORD_SEARCH, General(11, "nowhere"));
  EXPECT_TRUE(RouterTestPeer::Sent(searcher).empty());
  EXPECT_TRUE(RouterTestPeer::Sent(link).empty());
  peer_.SetTick(tick_ + 500);
  peer_.Command(searcher, CMD_KEYWORD_SEARCH, General(11, "nowhere"));
  EXPECT_EQ(RouterTestPeer::Sent(link).size(), 1u);

  // 200 local hits use the budget up: code 4, neither registered nor forwarded.
  for (int i = 0; i < 200; ++i) Share(owner, {{1, "plenty"}});
  const size_t open = searcher.searches.size();
  frames = Search(searcher, General(12, "plenty"));
  EXPECT_EQ(Hits(frames), 200u);
  ASSERT_EQ(Ends(frames).size(), 1u);
  EXPECT_EQ(Ends(frames)[0].code, 4);
  EXPECT_EQ(searcher.searches.size(), open);
  EXPECT_TRUE(RouterTestPeer::Sent(link).empty());
  // With 199, the search goes on to the links.
  frames = Search(owner, General(13, "plenty"));
  EXPECT_EQ(Hits(frames), 0u);
  EXPECT_EQ(RouterTestPeer::Sent(link).size(), 1u);
  tlocal& third = peer_.AddUser("127.0.3.3", "third");
  Share(third, {{1, "few"}});
  for (int i = 0; i < 198; ++i) Share(owner, {{1, "few"}});
  frames = Search(searcher, General(14, "few"));
  EXPECT_EQ(Hits(frames), 199u);
  EXPECT_TRUE(Ends(frames).empty());
  EXPECT_EQ(RouterTestPeer::Sent(link).size(), 1u);
}

TEST_F(ServerSearchTest, OpenSearchesEndByRequestAndByAge) {
  tlocal& searcher = peer_.AddUser("127.0.3.2", "searcher");
  for (uint16_t id = 1; id <= 10; ++id) Search(searcher, General(id, "anything"));
  ASSERT_EQ(searcher.searches.size(), 10u);
  auto frames = Search(searcher, General(11, "anything"));
  ASSERT_EQ(Ends(frames).size(), 1u);
  EXPECT_EQ(Ends(frames)[0].id, 1);
  EXPECT_EQ(Ends(frames)[0].code, 2);
  ASSERT_EQ(searcher.searches.size(), 10u);
  EXPECT_EQ(searcher.searches.back().search_id, 11);

  peer_.Command(searcher, CMD_END_OF_SEARCH, std::string("\x05\x00", 2));
  frames = RouterTestPeer::Sent(searcher);
  ASSERT_EQ(Ends(frames).size(), 1u);
  EXPECT_EQ(Ends(frames)[0].id, 5);
  EXPECT_EQ(Ends(frames)[0].code, 1);
  EXPECT_EQ(searcher.searches.size(), 9u);
  peer_.Command(searcher, CMD_END_OF_SEARCH, std::string("\x05\x00", 2));
  peer_.Command(searcher, CMD_END_OF_SEARCH, std::string("\x06", 1));
  EXPECT_TRUE(RouterTestPeer::Sent(searcher).empty());
  EXPECT_EQ(searcher.searches.size(), 9u);
}

TEST_F(ServerSearchTest, QueriesOfLinkedSupernodesAreAnsweredUpToTwenty) {
  tlocal& owner = peer_.AddUser("127.0.3.1", "owner");
  for (int i = 0; i < 25; ++i) Share(owner, {{1, "river"}, {2, "deep"}});
  Tsupernode& link = peer_.AddLink("127.0.5.1", 6000);
  // The query another server makes of a user's text-form search.
  RouterTestPeer origin;
  tlocal& remote_user = origin.AddUser("127.0.6.1", "remote");
  Tsupernode& back = origin.AddLink("127.0.0.2", 7000);
  SearchQuery advanced;
  advanced.search_id = 0x0304;
  advanced.advanced = true;
  advanced.title = "river";
  advanced.artist = "deep";
  origin.Command(remote_user, CMD_KEYWORD_SEARCH, get_formatted_searchstr(advanced));
  auto queries = RouterTestPeer::Sent(back);
  ASSERT_EQ(queries.size(), 1u);
  const std::string query = queries[0].payload;

  ASSERT_TRUE(peer_.LinkCommand(link, queries[0].command, query));
  auto hits = RouterTestPeer::Sent(link);
  ASSERT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits[0].command, kQueryHit);
  EXPECT_EQ(hits[0].payload.substr(0, 4), query.substr(2, 2) + query.substr(0, 2));
  EXPECT_EQ(hits[0].payload.substr(4, owner.result_str.size()), owner.result_str);

  // The origin passes at most 20 of a link's hits to the user, as keyword hits naming the link.
  for (const SentFrame& hit : hits) ASSERT_TRUE(origin.LinkCommand(back, kQueryHit, hit.payload));
  origin.LinkCommand(back, kQueryHit, hits[0].payload);
  auto delivered = RouterTestPeer::Sent(remote_user);
  ASSERT_EQ(Hits(delivered), 20u);
  EXPECT_EQ(delivered[0].payload.substr(0, 3), std::string("\x00\x04\x03", 3));
  EXPECT_EQ(delivered[0].payload.substr(3, 4), std::string("\x7F\x00\x00\x02", 4));
  EXPECT_EQ(wire::U16(delivered[0].payload, 7), 7000);
  EXPECT_EQ(delivered[0].payload.substr(9), hits[0].payload.substr(4));
  // Another link counts on its own; hits for a search that is not open, or too short, are
  // dropped.
  Tsupernode& second = origin.AddLink("127.0.0.7", 7001);
  origin.LinkCommand(second, kQueryHit, hits[0].payload);
  std::string closed = hits[0].payload;
  closed[2] = 9;
  origin.LinkCommand(second, kQueryHit, closed);
  origin.LinkCommand(second, kQueryHit, hits[0].payload.substr(0, 29));
  EXPECT_EQ(Hits(RouterTestPeer::Sent(remote_user)), 1u);

  // Hits wanted: byte 4; 0 wants none. Not synchronised or a long queue: nothing.
  std::string five = query;
  five[4] = 5;
  peer_.LinkCommand(link, kQuery, five);
  EXPECT_EQ(RouterTestPeer::Sent(link).size(), 5u);
  std::string none = query;
  none[4] = 0;
  peer_.LinkCommand(link, kQuery, none);
  EXPECT_TRUE(RouterTestPeer::Sent(link).empty());
  link.outBuffer.assign(kQueryAnswerQueueLimit, "x");
  peer_.LinkCommand(link, kQuery, query);
  EXPECT_EQ(link.outBuffer.size(), kQueryAnswerQueueLimit);
  link.outBuffer.clear();
  link.state = TSupernodeState::CONNECTED;
  peer_.LinkCommand(link, SUP_QUERY, query);
  EXPECT_TRUE(RouterTestPeer::Sent(link).empty());
}

// A text-form search near 255 bytes grows when it is written in field records for the linked
// supernodes, which drop a query past 255 bytes. The forwarded query is cut to fit: the
// keywords this server knows the most files under go first, then the complex part's last
// items; the far server still answers it.
TEST_F(ServerSearchTest, ForwardedQueriesStayWithin255Bytes) {
  std::vector<std::string> words;
  std::string title;
  for (char c = 'a'; c < 'a' + 20; ++c) {
    words.push_back(std::string("lighthouse") + c);
    title += words.back() + " ";
  }
  title.pop_back();
  tlocal& owner = peer_.AddUser("127.0.3.1", "owner");
  std::vector<std::pair<uint8_t, std::string>> all;
  for (const std::string& word : words) all.emplace_back(1, word);
  Share(owner, all);
  Tsupernode& far_link = peer_.AddLink("127.0.5.1", 6000);

  RouterTestPeer origin;
  tlocal& searcher = origin.AddUser("127.0.6.1", "searcher");
  tlocal& neighbour = origin.AddUser("127.0.6.2", "neighbour");
  // Files of the origin's own users under four of the words make them the least selective.
  uint32_t sha = 1000;
  for (size_t w : {3u, 7u, 11u, 15u}) {
    for (size_t n = 0; n <= w % 5; ++n) {
      FileSpec spec;
      spec.sha1 = Sha1Of(++sha);
      spec.keywords = {{1, words[w]}, {1, "common"}};
      spec.type = 6;
      spec.metadata = std::string(".pdf\0\x01x\0", 8);
      origin.Command(neighbour, CMD_SHARED_FILE_KEYWORDS, SharedFilePayload(spec));
    }
  }
  Tsupernode& back = origin.AddLink("127.0.0.2", 7000);

  struct Case {
    const char* name;
    std::string payload;
    std::vector<std::string> dropped;
  };
  SearchQuery advanced;
  advanced.search_id = 0x0405;
  advanced.advanced = true;
  advanced.title = title;
  // A short title and a complex part of 47 size items (235 bytes): 253 bytes in all.
  std::string complex_search = std::string("\x00\x0F\x06\x04", 4) + '\x01' + words[0] + '\0' +
                               '\x07';
  for (int i = 0; i < 47; ++i) complex_search += std::string("\x03\x01\x00\x00\x00", 5);
  const Case cases[] = {
      {"twenty long title keywords", get_formatted_searchstr(advanced),
       {words[3], words[7], words[11], words[15]}},
      {"one keyword and a long complex part", complex_search, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.payload.size(), kMaxSearchPayload);
    origin.Advance(1000);
    origin.Command(searcher, CMD_KEYWORD_SEARCH, c.payload);
    auto queries = RouterTestPeer::Sent(back);
    ASSERT_EQ(queries.size(), 1u);
    const std::string query = queries[0].payload;
    EXPECT_LE(query.size(), kMaxSearchPayload);
    tsearch read;
    read._strict = true;
    const std::string complex = parse_new_search(read, std::string_view(query).substr(6));
    std::vector<std::string> kept;
    for (int i = 0; i < read.keywords_title.Count(); ++i) kept.push_back(read.keywords_title.Str(i));
    for (const std::string& word : c.dropped) {
      EXPECT_EQ(std::count(kept.begin(), kept.end(), word), 0) << word;
    }
    if (c.dropped.empty()) {
      EXPECT_EQ(kept, std::vector<std::string>{words[0]});
      // Whole items only: 46 of them fit beside the keyword.
      EXPECT_EQ(complex.size(), 5u * 46);
    } else {
      EXPECT_EQ(kept.size(), words.size() - c.dropped.size());
    }
    // The far server reads the query and answers it with the owner's file.
    ASSERT_TRUE(peer_.LinkCommand(far_link, queries[0].command, query));
    auto hits = RouterTestPeer::Sent(far_link);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].command, kQueryHit);
    ASSERT_TRUE(origin.LinkCommand(back, kQueryHit, hits[0].payload));
    EXPECT_EQ(Hits(RouterTestPeer::Sent(searcher)), 1u);
  }
}

}  // namespace
}  // namespace taliq::overlay::server
