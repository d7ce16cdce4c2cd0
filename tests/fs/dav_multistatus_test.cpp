// Base URLs of WebDAV locations, multistatus answers as different servers
// send them, dates, and a seeded mutation run over the answer parser.
#include "fs/dav_multistatus.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fs/cloud_http.h"
#include "fs/dav_adapter.h"
#include "fs/dav_url.h"

namespace taliq {
namespace {

TEST(DavUrlTest, BaseUrls) {
  // Port 0 means that the location sets none. A missing scheme and dav both lead to http, and the
  // result ends in a slash.
  struct Case {
    const char* address;
    uint16_t port;
    const char* url;
  };
  // The scheme is put in lower case while the host keeps its spelling. Colons within square
  // brackets belong to an IPv6 address, so [::1]:8080 with port 81 changes only what follows the
  // bracket.
  const Case cases[] = {
      {"dav://server", 80, "http://server:80/"},
      {"https://server", 443, "https://server:443/"},
      // The port follows the host, not the whole address.
      {"server/dav", 80, "http://server:80/dav/"},
      {"server/dav", 0, "http://server/dav/"},
      {"dav://server/dav/", 0, "http://server/dav/"},
      // The location's port wins over one in the address; without one the
      // address keeps its own.
      {"server:8080/dav", 80, "http://server:80/dav/"},
      {"server:8080/dav", 0, "http://server:8080/dav/"},
      {"HTTPS://Server:9443", 0, "https://Server:9443/"},
      {"http://[::1]:8080/x", 81, "http://[::1]:81/x/"},
      {"[::1]/x", 0, "http://[::1]/x/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DavBaseUrl(c.address, c.port), c.url) << c.address << " " << c.port;
  }
}

TEST(DavUrlTest, PathsOfHrefs) {
  // Scheme, host, query, fragment and closing slash are dropped and the rest is decoded, so that
  // different spellings of one resource compare equal. The root therefore becomes the empty
  // string.
  EXPECT_EQ(DavDecodedPath("/dav/my%20docs/"), "/dav/my docs");
  EXPECT_EQ(DavDecodedPath("http://host:80/dav/x?y#z"), "/dav/x");
  EXPECT_EQ(DavDecodedPath("https://host"), "");
  EXPECT_EQ(DavDecodedPath("/"), "");
  EXPECT_EQ(DavLastSegment("/dav/%C3%9Cbersicht.txt"), "\xC3\x9C" "bersicht.txt");
  EXPECT_EQ(DavLastSegment("/dav/docs/"), "docs");
  EXPECT_EQ(DavLastSegment("/"), "");
  // With true as the second argument slashes stay as they are, which suits whole paths. A literal
  // percent sign becomes %25, so decoding gives it back.
  EXPECT_EQ(CloudPercentEncode("/a b/\xC3\x9C%", true), "/a%20b/%C3%9C%25");
  // Decoding leaves broken escapes alone: %4a turns into J, while %zz and the lone percent sign at
  // the end are kept as text.
  EXPECT_EQ(CloudPercentDecode("%4a%zz%"), "J%zz%");
}

// The example answer: a collection "docs" and a 10-byte file "a.txt"
// created at 2014-01-02 03:04:05 UTC, and an object named "..".
constexpr const char* kExample = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:">
 <D:response>
  <D:href>/dav/docs/</D:href>
  <D:propstat><D:prop>
   <D:displayname>docs</D:displayname>
   <D:creationdate>2014-01-02T03:04:05Z</D:creationdate>
   <D:resourcetype><D:collection/></D:resourcetype>
  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
 </D:response>
 <D:response>
  <D:href>/dav/a.txt</D:href>
  <D:propstat><D:prop>
   <D:displayname>a.txt</D:displayname>
   <D:getcontentlength>10</D:getcontentlength>
   <D:creationdate>2014-01-02T03:04:05Z</D:creationdate>
   <D:resourcetype/>
  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
 </D:response>
 <D:response>
  <D:href>/dav/up/</D:href>
  <D:propstat><D:prop><D:displayname>..</D:displayname></D:prop>
  <D:status>HTTP/1.1 200 OK</D:status></D:propstat>
 </D:response>
</D:multistatus>)";

// 2014-01-02 03:04:05 UTC in seconds. Both sample answers use this moment, written in different
// ways, so one constant serves for them.
constexpr uint32_t kExampleTime = 1388631845;

// Other prefixes, the folder itself first, no display names, no creation
// dates, encoded hrefs (one absolute), properties a server could not give
// in a 404 group, and a response with a failing status.
constexpr const char* kApacheLike = R"(<?xml version="1.0" encoding="utf-8"?>
<multistatus xmlns="DAV:">
 <response xmlns:lp1="DAV:">
  <href>/dav/my%20folder/</href>
  <propstat><prop><lp1:resourcetype><collection/></lp1:resourcetype></prop>
  <status>HTTP/1.1 200 OK</status></propstat>
 </response>
 <response xmlns:lp1="DAV:">
  <href>http://host:8080/dav/my%20folder/%C3%9Cbersicht%20neu.txt</href>
  <propstat><prop>
   <lp1:resourcetype/>
   <lp1:getcontentlength>2048</lp1:getcontentlength>
   <lp1:getlastmodified>Thu, 02 Jan 2014 03:04:05 GMT</lp1:getlastmodified>
  </prop><status>HTTP/1.1 200 OK</status></propstat>
  <propstat><prop><displayname/><creationdate/></prop>
  <status>HTTP/1.1 404 Not Found</status></propstat>
 </response>
 <response>
  <href>/dav/my%20folder/sub/</href>
  <propstat><prop>
   <resourcetype><collection/></resourcetype>
   <creationdate>2014-01-02T04:04:05+01:00</creationdate>
  </prop><status>HTTP/1.1 200 OK</status></propstat>
 </response>
 <response>
  <href>/dav/my%20folder/gone.txt</href>
  <status>HTTP/1.1 404 Not Found</status>
 </response>
 <response>
  <href>/dav/my%20folder/%2E%2E</href>
  <propstat><prop><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat>
 </response>
 <other:response xmlns:other="urn:not-dav">
  <other:href>/dav/my%20folder/foreign</other:href>
 </other:response>
</multistatus>)";

TEST(DavMultistatusTest, ExampleAnswer) {
  std::vector<TAdvancedSearchRec> entries = DavListingEntries(ParseDavMultistatus(kExample), "/dav/");
  // Three responses give two entries, because the object named ".." is dropped.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (TAdvancedSearchRec{true, false, "docs", 0, 0, kExampleTime}));
  EXPECT_EQ(entries[1], (TAdvancedSearchRec{false, false, "a.txt", 0, 10, kExampleTime}));
}

TEST(DavMultistatusTest, ServersThatSendLess) {
  // The listed folder is given as an absolute URL, while its own href in the answer is a bare
  // path. Both reduce to "/dav/my folder", and so the folder is recognised and left out of its own
  // listing.
  std::vector<TAdvancedSearchRec> entries =
      DavListingEntries(ParseDavMultistatus(kApacheLike), "http://host:8080/dav/my%20folder/");
  // Of the six response elements four drop out: the folder itself, gone.txt with its 404, the
  // encoded "..", and the one from a foreign namespace.
  ASSERT_EQ(entries.size(), 2u);
  // No display name: the decoded last segment; no creation date: the last
  // modification.
  EXPECT_EQ(entries[0], (TAdvancedSearchRec{false, false, "\xC3\x9C" "bersicht neu.txt", 0, 2048,
                                            kExampleTime}));
  // An offset creation date is taken as UTC.
  EXPECT_EQ(entries[1], (TAdvancedSearchRec{true, false, "sub", 0, 0, kExampleTime}));
}

TEST(DavMultistatusTest, AnswersThatAreNoMultistatus) {
  // The root must be named multistatus and be in the DAV: namespace. The samples miss the name,
  // the namespace, or XML altogether.
  for (const char* text : {"", "not xml", "<a xmlns=\"DAV:\"/>", "<multistatus/>",
                           "<D:multistatus xmlns:D=\"urn:x\"/>"}) {
    EXPECT_THROW(ParseDavMultistatus(text), CloudStorageError) << text;
  }
  // A multistatus without responses is a valid answer with nothing in it and must not be taken for
  // an error.
  EXPECT_TRUE(ParseDavMultistatus("<multistatus xmlns=\"DAV:\"/>").empty());
}

TEST(DavMultistatusTest, Dates) {
  struct Case {
    const char* text;
    // An optional is needed because 0 and -1 are real times, the start of 1970 and the second
    // before it, and cannot mark a failure.
    std::optional<int64_t> seconds;
  };
  // Fractions of a second are cut off and offsets are applied, so 01:04:05-02:00 is 03:04:05 UTC.
  // A date without a zone is refused, not guessed to be UTC.
  const Case creation[] = {
      {"2014-01-02T03:04:05Z", 1388631845},
      {"2014-01-02T03:04:05.123Z", 1388631845},
      {"2014-01-02T01:04:05-02:00", 1388631845},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2014-13-02T03:04:05Z", std::nullopt},
      {"2014-01-02T03:04:05", std::nullopt},
      {"2014-01-02", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : creation) EXPECT_EQ(ParseDavCreationDate(c.text), c.seconds) << c.text;
  EXPECT_EQ(ParseDavHttpDate("Thu, 02 Jan 2014 03:04:05 GMT"), 1388631845);
  EXPECT_EQ(ParseDavHttpDate("garbage"), std::nullopt);
  EXPECT_EQ(ParseDavHttpDate(""), std::nullopt);
}

TEST(DavMultistatusTest, TimesOutsideThirtyTwoBitsAreClamped) {
  // The propstat groups here carry no status, and their properties still count.
  const std::string xml =
      "<multistatus xmlns=\"DAV:\">"
      "<response><href>/a</href><propstat><prop><creationdate>1960-01-01T00:00:00Z</creationdate>"
      "</prop></propstat></response>"
      "<response><href>/b</href><propstat><prop><creationdate>2200-01-01T00:00:00Z</creationdate>"
      "<getcontentlength>-5</getcontentlength></prop></propstat></response>"
      "</multistatus>";
  std::vector<TAdvancedSearchRec> entries = DavListingEntries(ParseDavMultistatus(xml), "/");
  ASSERT_EQ(entries.size(), 2u);
  // 1960 lies before the epoch and becomes 0, and 2200 lies beyond 32 bits and becomes the largest
  // value. A plain cast would wrap it: 7258118400 would turn into 2963151104, a date in 2063.
  EXPECT_EQ(entries[0].Time, 0u);
  EXPECT_EQ(entries[1].Time, 0xFFFFFFFFu);
  // A negative length is treated as unknown and gives 0.
  EXPECT_EQ(entries[1].Size, 0);
}

TEST(DavMultistatusTest, StatusTexts) {
  // The flag is false for plain http. There an offer of nothing but Basic gets its own
  // explanation, while with true the same answer is an ordinary 401.
  CloudAnswer basic_only{401, {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""};
  EXPECT_NE(DavStatusError(basic_only, false).find("only Basic"), std::string::npos);
  EXPECT_NE(DavStatusError(basic_only, true).find("401"), std::string::npos);
  // The two offers come as separate headers whose names differ in case, so every one has to be
  // looked at. Digest among them means that a login over http was possible, and the 401 is then a
  // real refusal.
  CloudAnswer both{401,
                   {{"www-authenticate", "Basic realm=\"x\""},
                    {"WWW-Authenticate", "Digest realm=\"x\", nonce=\"n\""}},
                   ""};
  EXPECT_NE(DavStatusError(both, false).find("401"), std::string::npos);
  EXPECT_EQ(DavStatusError(CloudAnswer{500, {}, ""}, false), "The WebDAV server answered 500");
}

// Whatever the answer, parsing either throws CloudStorageError or gives
// entries with usable names.
void CheckInvariants(const std::string& xml, uint32_t seed) {
  try {
    // Only CloudStorageError is an accepted way to fail. Any other exception leaves this function
    // and fails the test.
    for (const TAdvancedSearchRec& entry : DavListingEntries(ParseDavMultistatus(xml), "/dav/")) {
      ASSERT_FALSE(entry.Path.empty()) << "seed " << seed;
      ASSERT_NE(entry.Path, "..") << "seed " << seed;
      // A name with a slash, like "..", would lead out of the listed folder once it is joined to a
      // path.
      ASSERT_EQ(entry.Path.find('/'), std::string::npos) << "seed " << seed;
      ASSERT_GE(entry.Size, 0) << "seed " << seed;
    }
  } catch (const CloudStorageError&) {
  }
}

TEST(DavMultistatusTest, FuzzMutatedAnswers) {
  const std::vector<std::string> seeds = {kExample, kApacheLike};
  for (const std::string& seed : seeds) {
    // Prefixes in steps of seven bytes, starting with the empty text, cut the answers inside tags,
    // names and values. They are reported with seed 0, since no random numbers are involved.
    for (size_t n = 0; n <= seed.size(); n += 7) CheckInvariants(seed.substr(0, n), 0);
  }
  const uint32_t base_seed = 20261214;
  for (uint32_t round = 0; round < 3000; ++round) {
    // Every round has its own generator, so a reported seed is enough to repeat it. Subtracting
    // base_seed gives the round, whose parity selects the sample: round 5 mutates kApacheLike.
    const uint32_t seed = base_seed + round;
    std::mt19937 random(seed);
    std::string mutated = seeds[round % seeds.size()];
    const int kind = static_cast<int>(random() % 4);
    if (kind == 0) {
      // Bit flips.
      for (int i = 0; i < 1 + static_cast<int>(random() % 8); ++i) {
        // Between one and eight flips are made per round, and the same bit may be hit twice.
        mutated[random() % mutated.size()] ^= static_cast<char>(1u << (random() % 8));
      }
    } else if (kind == 1) {
      // Truncation.
      mutated.resize(random() % (mutated.size() + 1));
    } else if (kind == 2) {
      // A splice of one answer into the other.
      const std::string& other = seeds[(round + 1) % seeds.size()];
      // Both positions lie inside their texts, so the joined answer usually breaks off in one
      // element and goes on in another, with namespace prefixes that may not be declared.
      const size_t at = random() % mutated.size();
      const size_t from = random() % other.size();
      mutated = mutated.substr(0, at) + other.substr(from);
    } else {
      // Numbers and dates edited to edge values.
      for (const char* text : {"10", "2048", "2014"}) {
        // Just the first match is edited, and a sample without the text is left alone: "2048"
        // occurs in kApacheLike but not in kExample.
        const size_t at = mutated.find(text);
        if (at == std::string::npos) continue;
        // The values cover a negative number, zero, nothing at all, the largest signed 64-bit
        // number and one too large for 64 bits.
        const char* edges[] = {"-1", "99999999999999999999", "0", "", "9223372036854775807"};
        mutated.replace(at, std::string(text).size(), edges[random() % 5]);
      }
    }
    CheckInvariants(mutated, seed);
  }
}

}  // namespace
}  // namespace taliq
