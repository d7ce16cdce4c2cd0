// The tag readers on hand-made tags: the edge cases of ID3v1, ID3v2 (2.2 to 2.4), APE and the
// FLAC Vorbis comment block.
#include <gtest/gtest.h>

#include <string>

#include "library/media/ape_tag.h"
#include "library/media/flac_vorbis_tag.h"
#include "library/media/id3v1.h"
#include "library/media/id3v2.h"
#include "library/media/media_file.h"
#include "tests/library/media_fixtures.h"

namespace taliq {
namespace {

using test::Be;
using test::Le;

// Builds tags byte by byte, writes them to a temporary file and checks the fields the readers take
// from it. Frame results are wrapped by ID3v2Tag and VorbisBlock results by Flac, while ApeTag and
// ID3v1Tag give trailers that are put after other bytes. Open reuses one path and one stream, so a
// reader must be done with an input before the next is opened. A true result from the ID3 and APE
// readers does not yet mean a tag, which FExists tells; the FLAC reader returns false when it gets
// no comment block.
class TagReaders : public ::testing::Test {
 protected:
  // Writes `bytes` and opens them as a stream at offset 0.
  MediaFile& Open(const std::string& bytes) {
    test::WriteFileBytes(path_, bytes);
    file_.Open(path_);
    return file_;
  }

  test::TempDir dir_;
  // Uses dir_ in its initialiser, so dir_ must be declared first.
  std::string path_ = dir_ / "tag.bin";
  MediaFile file_;
};

// Gives exactly `size` bytes: longer text is cut and shorter text is filled with zeros, as in the
// fixed fields of ID3v1.
std::string Slot(const std::string& text, size_t size) {
  std::string s = text.substr(0, size);
  s.resize(size, '\0');
  return s;
}

// The parts add up to the fixed 128 bytes of the format: 3 + 30 + 30 + 30 + 4 + 30 + 1, with the
// genre last.
std::string ID3v1Tag(const std::string& title, uint8_t genre) {
  return "TAG" + Slot(title, 30) + Slot("Artist", 30) + Slot("Album", 30) + Slot("1999", 4) +
         Slot("comment", 30) + std::string(1, static_cast<char>(genre));
}

TEST_F(TagReaders, ID3v1Fields) {
  // The titles cover a full field with no terminator, a zero byte that ends the text at once, and
  // 8-bit characters that must come out as UTF-8. Genre 147 is the last with a name; 148 and above
  // give an empty one.
  struct Case {
    std::string title;
    uint8_t genre;
    std::string want_title;
    std::string want_genre;
  } cases[] = {
      {std::string(30, 'T'), 0, std::string(30, 'T'), "Blues"},
      {"A", 17, "A", "Rock"},
      {std::string("\0B", 2), 147, "", "Synthpop"},
      {"x", 148, "x", ""},
      {"x", 200, "x", ""},
      {"x", 92, "x", "Progessive Rock"},
      {"Caf\xE9 \x80", 1, "Café €", "Classic Rock"},
  };
  TID3v1 tag;
  for (const Case& c : cases) {
    // The 50 leading bytes make sure that the tag is looked for at the end of the file, not at its
    // start.
    ASSERT_TRUE(tag.ReadFromFile(Open(std::string(50, 'a') + ID3v1Tag(c.title, c.genre))));
    EXPECT_TRUE(tag.FExists);
    EXPECT_EQ(tag.FTitle, c.want_title);
    EXPECT_EQ(tag.FArtist, "Artist");
    EXPECT_EQ(tag.FYear, "1999");
    EXPECT_EQ(tag.FComment, "") << "the comment is never read";
    EXPECT_EQ(tag.FGetGenre(), c.want_genre);
  }
  // The same reader object still holds the last case, so these checks also show that its fields go
  // back to their defaults.
  ASSERT_TRUE(tag.ReadFromFile(Open(std::string(300, 'x'))));
  EXPECT_FALSE(tag.FExists);
  EXPECT_EQ(tag.FGenreID, 255);
  EXPECT_EQ(tag.FVersionID, 1);
  ASSERT_TRUE(tag.ReadFromFile(Open("short")));
  EXPECT_FALSE(tag.FExists);
  // The names are compared letter for letter, so a spelling changed in the table fails here.
  EXPECT_EQ(ID3v1Genres().size(), 148u);
  EXPECT_EQ(ID3v1Genres()[67], "Psychadelic");
  EXPECT_EQ(ID3v1Genres()[85], "Bebob");
  EXPECT_EQ(ID3v1Genres()[144], "Trash Metal");
}

// Four bytes of seven bits each, highest first, so no byte has its top bit set. 300 is 2 * 128 +
// 44 and gives 00 00 02 2C; bits above the 28th are lost.
std::string Synchsafe(uint32_t v) {
  std::string s;
  for (int shift = 21; shift >= 0; shift -= 7) s += static_cast<char>((v >> shift) & 0x7F);
  return s;
}

std::string Frame(uint8_t version, const std::string& id, const std::string& data,
                  char flags2 = 0) {
  if (version == 2) return id + Be(data.size(), 3) + data;
  const std::string size = version == 4 ? Synchsafe(data.size()) : Be(data.size(), 4);
  return id + size + std::string(1, '\0') + std::string(1, flags2) + data;
}

std::string ID3v2Tag(uint8_t version, const std::string& frames, uint8_t flags = 0,
                     size_t padding = 16) {
  // The size in the tag header counts the frames and the padding but not the 10 bytes of the
  // header itself.
  const std::string body = frames + std::string(padding, '\0');
  return "ID3" + std::string(1, static_cast<char>(version)) + std::string(1, '\0') +
         std::string(1, static_cast<char>(flags)) + Synchsafe(body.size()) + body;
}

// The leading byte names the encoding: 0 for 8-bit text here, 1 for UTF-16 in the next function.
std::string Text0(const std::string& s) { return std::string(1, '\0') + s; }
std::string Utf16Le(const std::u16string& s, bool bom) {
  std::string out = std::string(1, '\x01') + (bom ? std::string("\xFF\xFE") : "");
  for (char16_t c : s) out += Le(c, 2);
  return out;
}

// A genre keeps the text behind its number in brackets, so a bare "(13)" gives nothing. A track is
// the number before the slash, and 0 if the text does not start with a digit. A comment has its
// encoding, three letters of language and a description closed by a zero (two zero bytes in
// UTF-16) before the text that counts. A frame id that starts with a digit stops the walk, so the
// title behind it is not reached.
TEST_F(TagReaders, ID3v2TextFields) {
  // Each case states the wanted value of all these fields, so text that lands in the wrong one
  // fails too.
  struct Case {
    const char* name;
    uint8_t version;
    std::string frames;
    std::string title, genre, year, comment, composer;
    uint16_t track;
  } cases[] = {
      {"genre (13)Pop", 3, Frame(3, "TCON", Text0("(13)Pop")), "", "Pop", "", "", "", 0},
      {"genre (13)", 3, Frame(3, "TCON", Text0("(13)")), "", "", "", "", "", 0},
      {"genre Rock", 3, Frame(3, "TCON", Text0("Rock")), "", "Rock", "", "", "", 0},
      {"track 5/12", 3, Frame(3, "TRCK", Text0("5/12")), "", "", "", "", "", 5},
      {"track A5", 3, Frame(3, "TRCK", Text0("A5")), "", "", "", "", "", 0},
      {"year from TDRC", 4, Frame(4, "TDRC", Text0("2004-05-06")), "", "", "2004", "", "", 0},
      {"UTF-16 without mark", 3, Frame(3, "TIT2", Utf16Le(u"Hi", false)), "", "", "", "", "", 0},
      {"UTF-16 with mark", 3, Frame(3, "TIT2", Utf16Le(u"Grüße", true)), "Grüße", "", "", "", "", 0},
      {"8-bit title converted", 3, Frame(3, "TIT2", Text0("Caf\xE9 \x80")), "Café €", "", "", "", "", 0},
      {"8-bit title of version 2.2", 2, Frame(2, "TT2", Text0("Na\xEFve")), "Naïve", "", "", "", "", 0},
      {"8-bit over 100 bytes", 3, Frame(3, "TCOM", Text0(std::string(101, 'x'))), "", "", "", "", "", 0},
      {"8-bit composer converted", 3, Frame(3, "TCOM", Text0("Caf\xE9")), "", "", "", "", "Café", 0},
      {"comment encoding 0", 3, Frame(3, "COMM", std::string("\0eng\0Nice", 9)), "", "", "", "Nice", "", 0},
      {"comment UTF-16", 3,
       Frame(3, "COMM", std::string("\x01" "eng", 4) + std::string("\xFF\xFE\0\0", 4) +
                            std::string("\xFF\xFEN\0o\0", 6)),
       "", "", "", "No", "", 0},
      {"UTF-16BE encoding 2", 4, Frame(4, "TIT2", std::string("\x02\0A\0\xE9", 5)), "Aé", "", "", "", "", 0},
      {"UTF-8 encoding 3", 4, Frame(4, "TIT2", "\x03" "Ünï"), "Ünï", "", "", "", "", 0},
      {"title from TIT1", 3, Frame(3, "TIT1", Text0("Group")), "Group", "", "", "", "", 0},
      {"compressed frame skipped", 3, Frame(3, "TIT2", Text0("Zip"), '\x80'), "", "", "", "", "", 0},
      {"version 2.2", 2, Frame(2, "TT2", Text0("Old")) + Frame(2, "TCO", Text0("(1)Rock")), "Old", "Rock", "", "", "", 0},
      {"digit ends the walk", 3, Frame(3, "1XXX", Text0("?")) + Frame(3, "TIT2", Text0("No")), "", "", "", "", "", 0},
  };
  // One reader serves all the cases, so a value left over from the case before would show up as
  // well.
  TID3v2 tag;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tag.ReadFromFile(Open(ID3v2Tag(c.version, c.frames) + std::string(400, 'a'))));
    EXPECT_TRUE(tag.FExists);
    EXPECT_EQ(tag.FVersionID, c.version);
    EXPECT_EQ(tag.FTitle, c.title);
    EXPECT_EQ(tag.FGenre, c.genre);
    EXPECT_EQ(tag.FYear, c.year);
    EXPECT_EQ(tag.FComment, c.comment);
    EXPECT_EQ(tag.FComposer, c.composer);
    EXPECT_EQ(tag.FTrack, c.track);
  }
}

TEST_F(TagReaders, ID3v2Sizes) {
  TID3v2 tag;
  const std::string frames = Frame(3, "TIT2", Text0("T"));
  // A footer counts 10 more bytes.
  ASSERT_TRUE(tag.ReadFromFile(Open(ID3v2Tag(3, frames, 0x10) + std::string(100, 'a'))));
  // The frame is 10 header bytes, the encoding byte and one letter, 12 in all, so the tag comes to
  // 10 + 12 + 16 + 10 = 48.
  EXPECT_EQ(tag.FSize, static_cast<int32_t>(10 + frames.size() + 16 + 10));
  // Larger than the file: size 0 and no frames, though the tag exists.
  ASSERT_TRUE(tag.ReadFromFile(Open(ID3v2Tag(3, frames, 0, 5000).substr(0, 100))));
  // The header claims 12 + 5000 bytes while the file was cut to 100.
  EXPECT_TRUE(tag.FExists);
  EXPECT_EQ(tag.FSize, 0);
  EXPECT_EQ(tag.FTitle, "");
  // Version 5 reads no frames.
  ASSERT_TRUE(tag.ReadFromFile(Open(ID3v2Tag(5, frames) + std::string(100, 'a'))));
  EXPECT_TRUE(tag.FExists);
  EXPECT_EQ(tag.FTitle, "");
  // No tag, and a header cut short.
  ASSERT_TRUE(tag.ReadFromFile(Open(std::string(100, 'a'))));
  EXPECT_FALSE(tag.FExists);
  // Four bytes cannot hold the 10-byte header, so the read itself fails, unlike the 100 bytes
  // without a tag above.
  EXPECT_FALSE(tag.ReadFromFile(Open("ID3\x03")));
}

TEST_F(TagReaders, ID3v24FrameSizesAreSynchsafe) {
  // A 200-byte comment is 0x01 0x48 as a synchsafe number and 0xC8 as a plain one; read as
  // plain, the walk would land inside the comment and miss the title.
  const std::string comment = std::string("\0eng\0", 5) + std::string(195, 'c');
  TID3v2 tag;
  ASSERT_TRUE(tag.ReadFromFile(Open(ID3v2Tag(4, Frame(4, "COMM", comment) +
                                                    Frame(4, "TIT2", Text0("After"))) +
                                    std::string(400, 'a'))));
  EXPECT_EQ(tag.FTitle, "After");
  EXPECT_EQ(tag.FComment, "");  // 195 bytes of 8-bit text are over the 100-byte limit
  // Version 2.3 keeps plain sizes.
  ASSERT_TRUE(tag.ReadFromFile(Open(ID3v2Tag(3, Frame(3, "COMM", comment) +
                                                    Frame(3, "TIT2", Text0("Plain"))) +
                                    std::string(400, 'a'))));
  // Here the size byte is 0xC8. Taken as synchsafe it would give 72, and the walk would go on
  // inside the comment instead of at the title.
  EXPECT_EQ(tag.FTitle, "Plain");
}

std::string ApeTag(uint32_t version, const std::vector<std::pair<std::string, std::string>>& items) {
  std::string body;
  // An item is the length of its value, four bytes of flags, the key with a closing zero, and the
  // value. The length does not include the key.
  for (const auto& [key, value] : items) body += Le(value.size(), 4) + Le(0, 4) + key + '\0' + value;
  // The footer is 8 + 4 + 4 + 4 + 4 + 8 = 32 bytes, and the size stored in it counts the items and
  // the footer itself.
  const std::string footer = "APETAGEX" + Le(version, 4) + Le(body.size() + 32, 4) +
                             Le(items.size(), 4) + Le(0, 4) + std::string(8, '\0');
  return body + footer;
}

// Keys match in either case, since "TITLE" here and "Title" below both fill FTitle, and an unknown
// key must not disturb the others.
TEST_F(TagReaders, APETag) {
  TAPEtag tag;
  const std::string value300(300, 'v');
  ASSERT_TRUE(tag.ReadFromFile(Open(std::string(64, 'a') +
                                    ApeTag(2000, {{"TITLE", "Capitals"},
                                                  {"Artist", "Ärtist"},
                                                  {"Comment", value300},
                                                  {"Track", "3/9"},
                                                  {"Unknown", "x"}}))));
  EXPECT_TRUE(tag.FExists);
  EXPECT_EQ(tag.FVersion, 2000);
  EXPECT_EQ(tag.FTitle, "Capitals");
  EXPECT_EQ(tag.FArtist, "Ärtist");
  EXPECT_EQ(tag.FComment, std::string(250, 'v')) << "a long value gives its first 250 bytes";
  EXPECT_EQ(tag.FTrack, 3);

  // Version 1000 holds 8-bit text; before an ID3v1 tag the footer lies 160 bytes from the end.
  ASSERT_TRUE(tag.ReadFromFile(Open(std::string(64, 'a') +
                                    ApeTag(1000, {{"Title", "Caf\xE9"}, {"Album", std::string(101, 'x')}}) +
                                    ID3v1Tag("v1", 1))));
  // The 160 bytes are the 32 of the footer and the 128 of the ID3v1 tag.
  EXPECT_TRUE(tag.FExists);
  EXPECT_EQ(tag.FTitle, "Café");
  EXPECT_EQ(tag.FAlbum, "") << "8-bit values over 100 bytes are ignored";

  ASSERT_TRUE(tag.ReadFromFile(Open(std::string(64, 'a'))));
  EXPECT_FALSE(tag.FExists);
  // A file this short makes the read fail, while 64 bytes without a footer are read and give no
  // tag.
  EXPECT_FALSE(tag.ReadFromFile(Open("tiny")));
}

// Lengths inside the comment block are little-endian, while the block header that Flac adds has a
// big-endian one.
std::string VorbisBlock(const std::vector<std::string>& comments, const std::string& vendor = "v") {
  std::string b = Le(vendor.size(), 4) + vendor + Le(comments.size(), 4);
  for (const std::string& c : comments) b += Le(c.size(), 4) + c;
  return b;
}

// The byte before each length holds the block type in its low seven bits; the top bit marks the
// last metadata block. Zeros follow, so the file does not end with that block.
std::string Flac(const std::vector<std::pair<uint8_t, std::string>>& blocks) {
  std::string f = "fLaC";
  for (const auto& [type, data] : blocks) f += std::string(1, static_cast<char>(type)) + Be(data.size(), 3) + data;
  return f + std::string(64, '\0');
}

TEST_F(TagReaders, FlacVorbisComments) {
  TFlacVorbisTag tag;
  const std::string info(34, '\0');
  // "title=lower" must not replace "One", and CONTACT is the key that fills FURL.
  ASSERT_TRUE(tag.ReadFromFile(Open(Flac({{0, info}, {4, VorbisBlock({"TITLE=One", "title=lower", "ARTIST=A", "DATE=2001", "CONTACT=http://x"})}}))));
  EXPECT_TRUE(tag.FExists);
  EXPECT_EQ(tag.FTitle, "One");
  EXPECT_EQ(tag.FArtist, "A");
  EXPECT_EQ(tag.FYear, "2001");
  EXPECT_EQ(tag.FURL, "http://x");

  // The last metadata block (0x84) is read too.
  tag.ResetData();
  ASSERT_TRUE(tag.ReadFromFile(Open(Flac({{0, info}, {0x84, VorbisBlock({"TITLE=Last"})}}))));
  EXPECT_EQ(tag.FTitle, "Last");

  // Over 2048 bytes: not read.
  tag.ResetData();
  EXPECT_FALSE(tag.ReadFromFile(Open(Flac({{0, info}, {4, VorbisBlock({"TITLE=" + std::string(3000, 'x')})}}))));
  // The block is 4 + 1 + 4 + 4 + 3006 = 3019 bytes. The title was reset just before, so an empty
  // one shows that nothing was taken from it.
  EXPECT_EQ(tag.FTitle, "");

  // Lengths beyond the block stay inside it.
  tag.ResetData();
  // The vendor length claims almost 4 GiB where six bytes follow. The read still succeeds, with no
  // comments found.
  std::string block = Le(0xFFFFFFF0u, 4) + "vendor";
  ASSERT_TRUE(tag.ReadFromFile(Open(Flac({{0, info}, {4, block}}))));
  EXPECT_EQ(tag.FTitle, "");
  tag.ResetData();
  // The block claims a million comments and a first one of 2147483647 bytes, but nine bytes are
  // left; those nine are taken as the comment.
  block = Le(1, 4) + "v" + Le(1000000, 4) + Le(0x7FFFFFFF, 4) + "TITLE=Cut";
  ASSERT_TRUE(tag.ReadFromFile(Open(Flac({{0, info}, {4, block}}))));
  EXPECT_EQ(tag.FTitle, "Cut");

  // Not a FLAC stream, and a comment block after 11 others.
  tag.ResetData();
  EXPECT_FALSE(tag.ReadFromFile(Open(std::string(64, 'x'))));
  // Eleven small padding blocks make the comment block the twelfth, which the reader no longer
  // reaches.
  std::vector<std::pair<uint8_t, std::string>> many(11, {1, std::string(4, '\0')});
  many.push_back({4, VorbisBlock({"TITLE=Late"})});
  EXPECT_FALSE(tag.ReadFromFile(Open(Flac(many))));
  // The length of the string decides the byte order: three bytes are read big-endian, as in a FLAC
  // block header, and four little-endian, as in a comment block. Two bytes give 0.
  EXPECT_EQ(chars_2_dword("\x01\x02\x03"), 0x010203u);
  EXPECT_EQ(chars_2_dword(std::string("\x01\0\0\0", 4)), 1u);
  EXPECT_EQ(chars_2_dword("ab"), 0u);
}

}  // namespace
}  // namespace taliq
