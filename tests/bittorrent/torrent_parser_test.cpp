/*
 * Builds small metainfo texts, loads each into a TTorrentParser through a memory stream, and
 * checks the fields, info hash and error lines that come out. Two outcomes are kept apart: the
 * result of Load, which is false when the text cannot be read or has the wrong shape, and Errors()
 * with Refused(), which judge the content of a text that did load. A loaded torrent can therefore
 * still be refused, and it can also carry an error line without being refused. The builders D, I,
 * L and S give the bencoded text, and Info supplies a root with a tracker so that a case varies
 * only the info dictionary.
 */
#include "bittorrent/torrent_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/sha1.h"
#include "tests/bittorrent/bencode_builder.h"

namespace taliq::bittorrent {
namespace {

using testing::D;
using testing::I;
using testing::L;
using testing::S;

// Twenty bytes is the length of one SHA-1, so as "pieces" this counts as exactly one piece hash.
// No content is checked against it.
const std::string kHash20(20, 'h');

// The stream ends with this call, so what a test reads afterwards comes from the parser alone.
// `loaded` may be null when a test does not care about the result of Load.
TTorrentParser Parse(const std::string& text, bool* loaded = nullptr) {
  TTorrentParser parser;
  MemoryStream stream(text);
  const bool ok = parser.Load(stream);
  if (loaded) *loaded = ok;
  return parser;
}

// The info dictionary is the 11 bytes at offsets 22 to 32, and the hash must cover them from the
// opening "d" to its own "e", leaving out the root's last byte. Load succeeds even though the
// piece fields are absent, since missing fields are a matter for Errors().
TEST(TorrentParserTest, InfoMarksGiveTheInfoHash) {
  const std::string text = "d8:announce3:url4:infod4:name1:xee";
  ASSERT_EQ(text.size(), 34u);
  bool loaded = false;
  TTorrentParser parser = Parse(text, &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(parser.HashValue(), Sha1Str("d4:name1:xe"));
  EXPECT_EQ(parser.Announce(), "url");
  EXPECT_EQ(parser.Name(), "x");
}

// With no "info" key, a root that holds the info fields itself is taken as the info dictionary, so
// the hash covers all of the text. The missing announce is listed as an error but does not refuse
// the torrent.
TEST(TorrentParserTest, BareInfoDictionaryHashesTheWholeStream) {
  const std::string text =
      D({{"length", I(10)}, {"name", S("abc.torrent")}, {"piece length", I(16384)},
         {"pieces", S(kHash20)}});
  bool loaded = false;
  TTorrentParser parser = Parse(text, &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(parser.Errors(), std::vector<std::string>{"Corrupt File: Missing \"announce\" segment"});
  EXPECT_FALSE(parser.Refused());
  EXPECT_EQ(parser.HashValue(), Sha1Str(text));
  // The ".torrent" ending is dropped from the name.
  EXPECT_EQ(parser.Name(), "abc");
  EXPECT_EQ(parser.Size(), 10);
  EXPECT_EQ(parser.Count(), 1);
  EXPECT_FALSE(parser.Multifile());
}

// Here the root has an "info" key, so a missing announce adds no error line, unlike in the bare
// dictionary above, and the hash covers only the info part.
TEST(TorrentParserTest, TrackerlessMetainfoLoadsWithoutError) {
  const std::string info =
      D({{"length", I(10)}, {"name", S("abc")}, {"piece length", I(16384)}, {"pieces", S(kHash20)}});
  bool loaded = false;
  TTorrentParser parser = Parse(D({{"creation date", I(1)}, {"info", info}}), &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(parser.Errors().empty());
  EXPECT_FALSE(parser.Refused());
  EXPECT_TRUE(parser.Announce().empty());
  EXPECT_EQ(parser.HashValue(), Sha1Str(info));
  EXPECT_EQ(parser.Name(), "abc");
}

TEST(TorrentParserTest, FilesPiecesTrackersAndFields) {
  const std::string info =
      D({{"files", L({D({{"length", I(5)}, {"path", L({S("a"), S("b"), S("c.txt")})}}),
                      D({{"length", I(7)}, {"path", L({S("d.txt")})}})})},
         {"name", S("top")},
         {"piece length", I(8)},
         {"pieces", S(std::string(45, 'p'))},
         {"private", I(2)}});
  const std::string text =
      D({{"announce", S("http://t.invalid/announce")},
         {"announce-list", L({L({S("http://one.invalid/a"), S("http://skipped.invalid/a")}),
                              L({}), L({S("udp://two.invalid:80")})})},
         {"comment", S("words")},
         {"creation date", I(86400)},
         {"encoding", S("UTF-8")},
         {"info", info}});
  TTorrentParser parser = Parse(text);
  EXPECT_EQ(parser.HashValue(), Sha1Str(info));
  ASSERT_EQ(parser.Files().size(), 2u);
  // The last element of "path" is the name; those before it become the folder, with a slash after
  // each.
  EXPECT_EQ(parser.Files()[0].Name, "c.txt");
  EXPECT_EQ(parser.Files()[0].Path, "a/b/");
  EXPECT_EQ(parser.Files()[0].Offset, 0);
  EXPECT_EQ(parser.Files()[1].Name, "d.txt");
  EXPECT_EQ(parser.Files()[1].Path, "");
  // An offset is the sum of the lengths before it, so the second file starts at 5 and the total is
  // 5 + 7 = 12.
  EXPECT_EQ(parser.Files()[1].Offset, 5);
  EXPECT_EQ(parser.Files()[1].Left, 7);
  EXPECT_EQ(parser.Size(), 12);
  EXPECT_EQ(parser.Count(), 2);
  EXPECT_TRUE(parser.Multifile());
  // The 5 bytes left over are ignored, and 12 bytes in pieces of 8 need two hashes, so the count
  // agrees.
  EXPECT_EQ(parser.Pieces().size(), 2u);  // 45 bytes: two whole hashes
  EXPECT_FALSE(parser.isPrivate());
  // Each tier gives its first URL only, an empty tier gives nothing, and the plain "announce" URL
  // is not added to this list.
  EXPECT_EQ(parser.Announces(),
            (std::vector<std::string>{"http://one.invalid/a", "udp://two.invalid:80"}));
  EXPECT_EQ(parser.Comment(), "words");
  EXPECT_EQ(parser.Encoding(), "UTF-8");
  // The date is in days: 1970-01-01 is day 25569 counted from 1899-12-30, and 86400 seconds add
  // one.
  EXPECT_DOUBLE_EQ(parser.Date(), 25570.0);
  EXPECT_EQ(parser.PieceLength(), 8);
  EXPECT_FALSE(parser.Refused()) << parser.Errors().front();
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. `errors` is compared whole and in order.
struct ErrorCase {
  std::string name;
  std::string text;
  bool loaded;
  std::vector<std::string> errors;
};

std::string Info(std::initializer_list<std::pair<std::string, std::string>> fields) {
  return D({{"announce", S("http://a.invalid/")}, {"info", D(fields)}});
}

class ParserErrors : public ::testing::TestWithParam<ErrorCase> {};

// Only faults that refuse the torrent belong in this table; a tolerated one would fail the last
// check.
TEST_P(ParserErrors, RefusesWithItsLines) {
  const ErrorCase& c = GetParam();
  bool loaded = false;
  TTorrentParser parser = Parse(c.text, &loaded);
  EXPECT_EQ(loaded, c.loaded);
  EXPECT_EQ(parser.Errors(), c.errors);
  EXPECT_TRUE(parser.Refused());
}

const std::string kPl = "piece length";

// Most cases keep the other fields valid so that one rule alone speaks. In negative_length the sum
// is -5 + 10 = 5, a plausible total for one hash, so only a check on each file finds it. In
// wrong_piece_count 33 bytes in pieces of 16 need three hashes, and 20 bytes hold one. The huge
// piece length is 256 MiB plus one byte, and two lengths of INT64_MAX cannot be summed in 64
// signed bits. A missing "path" also brings the empty name line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParserErrors,
    ::testing::Values(
        ErrorCase{"nothing", "x", false,
                  {"Error parsing file; does not appear to be valid bencoded metainfo"}},
        ErrorCase{"root_list", "le", false,
                  {"Something bad happened while trying to load the file, probably corrupt "
                   "metainfo"}},
        ErrorCase{"info_is_a_string", D({{"announce", S("u")}, {"info", S("x")}}), false,
                  {"Something bad happened while trying to load the file, probably corrupt "
                   "metainfo"}},
        ErrorCase{"no_info", D({{"announce", S("u")}}), true,
                  {"Corrupt File: Missing \"info\" segment"}},
        ErrorCase{"missing_fields", Info({{"x", I(1)}}), true,
                  {"Corrupt File: Missing \"info.name\" segment",
                   "Corrupt File: Missing \"info.piece length\" segment",
                   "Corrupt File: Missing \"info.pieces\" segment",
                   "Corrupt File: Missing both \"info.length\" and \"info.files\" segments "
                   "(should have one or the other)"}},
        ErrorCase{"file_entry_fields",
                  Info({{"files", L({D({{"x", I(1)}})})},
                        {"name", S("n")},
                        {kPl, I(1)},
                        {"pieces", S("")}}),
                  true,
                  {"Corrupt File: files[0] is missing a \"length\" segment",
                   "Corrupt File: files[0] is missing a \"path\" segment",
                   "Corrupt File: files[0] has a name that is empty, \".\" or \"..\""}},
        ErrorCase{"negative_length",
                  Info({{"files", L({D({{"length", I(-5)}, {"path", L({S("a")})}}),
                                     D({{"length", I(10)}, {"path", L({S("b")})}})})},
                        {"name", S("n")},
                        {kPl, I(16)},
                        {"pieces", S(kHash20)}}),
                  true, {"Corrupt File: a file has a negative \"length\""}},
        ErrorCase{"empty_total",
                  Info({{"length", I(0)}, {"name", S("n")}, {kPl, I(16)}, {"pieces", S("")}}),
                  true, {"Corrupt File: the torrent holds no bytes"}},
        ErrorCase{"zero_piece_length",
                  Info({{"length", I(5)}, {"name", S("n")}, {kPl, I(0)}, {"pieces", S(kHash20)}}),
                  true, {"Corrupt File: \"info.piece length\" 0 lies outside 1 byte to 256 MiB"}},
        ErrorCase{"huge_piece_length",
                  Info({{"length", I(5)},
                        {"name", S("n")},
                        {kPl, I(268435457)},
                        {"pieces", S(kHash20)}}),
                  true,
                  {"Corrupt File: \"info.piece length\" 268435457 lies outside 1 byte to 256 MiB"}},
        ErrorCase{"wrong_piece_count",
                  Info({{"length", I(33)}, {"name", S("n")}, {kPl, I(16)}, {"pieces", S(kHash20)}}),
                  true,
                  {"Corrupt File: \"info.pieces\" holds 1 hashes where the length needs 3"}},
        ErrorCase{"dot_dot_name",
                  Info({{"files", L({D({{"length", I(5)}, {"path", L({S("a"), S("..")})}})})},
                        {"name", S("n")},
                        {kPl, I(16)},
                        {"pieces", S(kHash20)}}),
                  true, {"Corrupt File: files[0] has a name that is empty, \".\" or \"..\""}},
        ErrorCase{"single_file_dot",
                  Info({{"length", I(5)}, {"name", S(".")}, {kPl, I(16)}, {"pieces", S(kHash20)}}),
                  true, {"Corrupt File: the file's name is empty, \".\" or \"..\""}},
        ErrorCase{"overflowing_total",
                  Info({{"files", L({D({{"length", I(INT64_MAX)}, {"path", L({S("a")})}}),
                                     D({{"length", I(INT64_MAX)}, {"path", L({S("b")})}})})},
                        {"name", S("n")},
                        {kPl, I(16)},
                        {"pieces", S(kHash20)}}),
                  true, {"Corrupt File: the files' total length is too large"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// The values are bencoded text, so the string "1" differs from the integer 1 and leaves the
// torrent public, as does an integer other than 1.
TEST(TorrentParserTest, PrivateOnlyForTheIntegerOne) {
  for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{
           {I(1), true}, {I(2), false}, {S("1"), false}, {I(0), false}}) {
    TTorrentParser parser =
        Parse(Info({{"length", I(5)}, {"name", S("n")}, {kPl, I(16)}, {"pieces", S(kHash20)},
                    {"private", value}}));
    EXPECT_EQ(parser.isPrivate(), expected) << value;
  }
}

}  // namespace
}  // namespace taliq::bittorrent
