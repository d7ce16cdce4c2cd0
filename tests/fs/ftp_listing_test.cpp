/*
 * Runs the FTP listing parser, the endpoint parser and the caption escaper on fixed inputs and
 * compares the results with expected values. A listing line gives either a record or nothing, and
 * the tables pin down where that border lies. A second listing test feeds damaged lines made from
 * seeded random numbers and checks only rules that must hold for whatever record comes back.
 */
#include "fs/ftp_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "fs/ftp_endpoint.h"

namespace taliq {
namespace {

struct ListingCase {
  const char* line;
  // False means the parser must return no record; the fields below are then not compared.
  bool yields;
  bool is_directory;
  const char* name;
  int64_t size;
};

TEST(ParseFTPListingLine, Table) {
  // The name is the ninth field. The row with only one owner column has eight fields, so it yields
  // nothing. One space ends the eighth field and further spaces belong to the name: three spaces
  // before "lead" leave two in it. Size takes the leading digits, so "12ab" gives 12 and "abc"
  // gives 0, while 23 nines are capped at 18. A name that is not valid UTF-8 is converted byte by
  // byte: E9 becomes C3 A9.
  const ListingCase cases[] = {
      {"drwxr-xr-x   2 owner group     4096 Jan  1 12:00 My Folder", true, true, "My Folder", 4096},
      {"-rw-r--r-- 1 owner group 12 Mar 3 2014 a  b.txt", true, false, "a  b.txt", 12},
      {"lrwxrwxrwx 1 owner group 7 Jan 1 12:00 link -> target", true, false, "link -> target", 7},
      {"total 24", false, false, "", 0},
      {"", false, false, "", 0},
      {"drwxr-xr-x 2 owner group 4096 Jan 1 12:00 .", false, false, "", 0},
      {"drwxr-xr-x 2 owner group 4096 Jan 1 12:00 ..", false, false, "", 0},
      {"-rw-r--r-- 1 owner 12 Mar 3 2014 file", false, false, "", 0},
      {"-rw-r--r-- 1 owner group 12ab Mar 3 2014 x", true, false, "x", 12},
      {"-rw-r--r-- 1 owner group abc Mar 3 2014 x", true, false, "x", 0},
      {"-rw-r--r-- 1 owner group 99999999999999999999999 Mar 3 2014 huge", true, false, "huge",
       999999999999999999},
      {"-rw-r--r-- 1 o g 5 Mar 3 2014   lead", true, false, "  lead", 5},
      {"-rw-r--r-- 1 o g 5 Mar 3 2014 trail  ", true, false, "trail  ", 5},
      {"drwx------ 1 o g 0 Mar 3 2014 .hidden", true, true, ".hidden", 0},
      {"-rw-r--r-- 1 o g 3 Mar 3 2014 caf\xc3\xa9", true, false, "caf\xc3\xa9", 3},
      {"-rw-r--r-- 1 o g 3 Mar 3 2014 caf\xe9", true, false, "caf\xc3\xa9", 3},
      {"-rw-r--r-- 1 o g 3 Mar 3 2014 \xff\xfe", true, false, "\xc3\xbf\xc3\xbe", 3},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<TAdvancedSearchRec> entry = ParseFTPListingLine(c.line);
    // A mismatch here leaves the whole test, so later rows do not run; the EXPECT checks below let
    // the loop go on.
    ASSERT_EQ(entry.has_value(), c.yields);
    if (!entry) continue;
    EXPECT_EQ(entry->isDirectory, c.is_directory);
    EXPECT_EQ(entry->Path, c.name);
    EXPECT_EQ(entry->Size, c.size);
    // The date column is not carried over: every record has time zero, whatever date its line
    // shows.
    EXPECT_EQ(entry->Time, 0u);
    EXPECT_EQ(entry->Attr, 0);
    EXPECT_FALSE(entry->hasSubfolders);
  }
}

// Whatever the bytes, the parser answers without crashing and any name it
// gives is valid UTF-8 (checked by a round trip through the converter).
TEST(ParseFTPListingLine, SurvivesMutatedLines) {
  const std::string seeds[] = {
      "drwxr-xr-x   2 owner group     4096 Jan  1 12:00 My Folder",
      "-rw-r--r-- 1 owner group 12 Mar 3 2014 a  b.txt",
      "lrwxrwxrwx 1 owner group 7 Jan 1 12:00 link -> target",
  };
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    // A new generator for each seed makes a case depend on its number alone, so one failure can be
    // replayed without the cases before it.
    std::mt19937 random(seed);
    std::string line = seeds[seed % 3];
    switch (random() % 4) {
      case 0:  // bit flips
        for (int i = 0; i < 4; ++i) {
          line[random() % line.size()] ^= static_cast<char>(1 << (random() % 8));
        }
        break;
      case 1:  // truncation
        // The new length runs from 0 to one less than the old, so the empty line is covered too.
        line.resize(random() % line.size());
        break;
      case 2:  // a length field rewritten
        // The search from index 20 finds the space before "group" in the first seed and the one
        // before the size in the other two. Putting a number there adds a field and moves the
        // later ones along by one.
        line.replace(line.find(' ', 20), 1, " " + std::to_string(random()) + "x ");
        break;
      default:  // splice with another line
        // The start of the tail is at most 29, and the seeds are all longer than that, so substr
        // cannot throw.
        line = line.substr(0, random() % line.size()) +
               seeds[(seed + 1) % 3].substr(random() % seeds[0].size() % 30);
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::optional<TAdvancedSearchRec> entry = ParseFTPListingLine(line);
    // Returning no record is a correct answer for a damaged line.
    if (entry) {
      EXPECT_FALSE(entry->Path.empty());
      EXPECT_EQ(ServerNameToUtf8(entry->Path), entry->Path);
      EXPECT_GE(entry->Size, 0);
    }
  }
}

struct EndpointCase {
  const char* address;
  // Zero means no separate port; any other value wins over the address, as 990 does over 2121.
  uint16_t location_port;
  uint16_t default_port;
  const char* host;
  uint16_t port;
};

TEST(ParseStorageEndpoint, PortForms) {
  // A port that is no number or does not fit 16 bits falls back to the default: 70000 gives 21,
  // not the wrapped value 4464. Brackets are removed from an IPv6 host, and its inner colons are
  // not taken for a port separator.
  const EndpointCase cases[] = {
      {"ftp://host/dir", 0, 21, "host", 21},
      {"ftp://host:2121/dir", 0, 21, "host", 2121},
      {"ftp://host:2121/dir", 990, 21, "host", 990},
      {"sftp://10.0.0.1", 0, 22, "10.0.0.1", 22},
      {"sftp://10.0.0.1:2222", 0, 22, "10.0.0.1", 2222},
      {"sftp://[::1]:2222/x", 0, 22, "::1", 2222},
      {"sftp://[::1]/x", 0, 22, "::1", 22},
      {"ftp://host:notaport/", 0, 21, "host", 21},
      {"ftp://host:70000/", 0, 21, "host", 21},
      {"host", 0, 21, "host", 21},
      {"", 0, 21, "", 21},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.address);
    StorageEndpoint endpoint = ParseStorageEndpoint(c.address, c.location_port, c.default_port);
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.port, c.port);
  }
}

TEST(EscapeCaptionText, EscapesMarkup) {
  // Ampersands produced by the escaping must not be escaped again: "<" becomes "&lt;" and not
  // "&amp;lt;".
  EXPECT_EQ(EscapeCaptionText("<b>a & b</b>"), "&lt;b&gt;a &amp; b&lt;/b&gt;");
  EXPECT_EQ(EscapeCaptionText("plain"), "plain");
}

}  // namespace
}  // namespace taliq
