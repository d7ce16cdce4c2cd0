// The library scan's and the cataloguer's reader tables, the texts a record takes, IPTC texts
// and keywords.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/nap_cmd_list.h"
#include "library/iptc.h"
#include "library/keywords.h"
#include "library/media_reading.h"
#include "tests/library/media_fixtures.h"

namespace taliq {
namespace {

using test::Be;
using test::Le;
using test::MediaCorpus;

TEST(LibraryTable, ToolMadeFiles) {
  MediaCorpus& c = MediaCorpus::Get();
  // The extension passed in is separate from the file name, and record is independent of reader:
  // the .pcx and .aac rows get a record with no reader named, while the .mpc row names a reader
  // and gets no record.
  struct Case {
    const char* name;
    const char* ext;
    const char* reader;
    bool record;
    const char* source;
    const char* vidinfo;
  } cases[] = {
      {"cbr_v23.mp3", ".mp3", "TMPEGaudio", true, "ID3v2", ""},
      {"vbr_v1.mp3", ".mp3", "TMPEGaudio", true, "ID3v1", ""},
      {"first.flac", ".flac", "TFLACfile", true, "FLAC Vorbis", ""},
      {"vorbis.ogg", ".ogg", "TOggVorbis", true, "Ogg Vorbis", ""},
      {"audio.wma", ".wma", "TWMAfile", true, "WMA", ""},
      {"pcm.wav", ".wav", "TWAVFile", true, "", ""},
      {"sv8.mpc", ".mpc", "TMPCfile", false, "", ""},
      {"front.mp4", ".mp4", "TMP4Parser", true, "", "MP4"},
      {"front.mov", ".mov", "ricava_dati_mov", true, "", "QTime"},
      {"video.flv", ".flv", "get_flv_infos", true, "", "FLV H.263"},
      {"video.avi", ".avi", "ricava_dati_avi", true, "", "AVI FMP4"},
      {"photo.jpg", ".jpg", "TDCImageInfo", true, "IPTC", ""},
      {"image.png", ".png", "TDCImageInfo", true, "", ""},
      {"image.psd", ".psd", "ricava_dati_psd", true, "", ""},
      {"image.pcx", ".pcx", "", true, "", ""},
      {"adts.aac", ".aac", "", true, "", ""},
  };
  // One set of readers serves every row, so a reader that kept values from an earlier file would
  // show up in a later row.
  MediaReaders readers;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const MediaReading r = ReadForLibrary(readers, c[k.name], k.ext);
    EXPECT_EQ(r.reader, k.reader);
    EXPECT_EQ(r.record, k.record);
    EXPECT_EQ(r.text_source, k.source);
    EXPECT_EQ(r.vidinfo, k.vidinfo);
  }
  // What the three parameters hold depends on the kind of file: param1 is 128 for this MP3, 16 for
  // the WAV and 70 for the PNG below.
  MediaReading r = ReadForLibrary(readers, c["cbr_v23.mp3"], ".mp3");
  EXPECT_EQ(r.param1, 128u);
  EXPECT_EQ(r.param2, 44100u);
  EXPECT_EQ(r.param3, 4u);
  EXPECT_EQ(r.texts.title, "Café Ünïcode");
  EXPECT_EQ(r.texts.category, "Rock");
  EXPECT_EQ(r.texts.comment, "") << "MP3 records carry no comment";
  r = ReadForLibrary(readers, c["vbr_v1.mp3"], ".mp3");
  EXPECT_EQ(r.texts.category, "Jazz");
  // The fixture's strings name their IPTC fields, which shows the mapping: credit becomes the
  // artist, source the album and caption the comment. The year takes the whole date, not its first
  // four digits.
  r = ReadForLibrary(readers, c["photo.jpg"], ".jpg");
  EXPECT_EQ(r.texts.title, "Iptc Title");
  EXPECT_EQ(r.texts.artist, "Iptc Credit");
  EXPECT_EQ(r.texts.album, "Iptc Source");
  EXPECT_EQ(r.texts.comment, "Iptc caption");
  EXPECT_EQ(r.texts.category, "CAT");
  EXPECT_EQ(r.texts.year, "20190506");
  r = ReadForLibrary(readers, c["pcm.wav"], ".wav");
  EXPECT_EQ(r.param1, 16u);
  EXPECT_EQ(r.param3, 4u);
  r = ReadForLibrary(readers, c["image.png"], ".png");
  EXPECT_EQ(r.param1, 70u);
  EXPECT_EQ(r.param2, 30u);
}

TEST(LibraryTable, HandMadeRows) {
  test::TempDir dir;
  MediaReaders readers;
  // Builds the first 116 bytes of an AVI with just the fields at their usual offsets: microseconds
  // per frame at 32, frame count at 48, width at 64, height at 68 and the codec at 112. 250 frames
  // of 40000 microseconds make 10 seconds. There is no RIFF signature, so these rows also show
  // that the reader is chosen by extension.
  auto avi = [&](uint32_t width, const std::string& name) {
    std::string a(116, '\0');
    a.replace(32, 4, Le(40000, 4));
    a.replace(48, 4, Le(250, 4));
    a.replace(64, 4, Le(width, 4));
    a.replace(68, 4, Le(480, 4));
    a.replace(112, 4, "divx");
    test::WriteFileBytes(dir / name, a);
    return dir / name;
  };
  // A width of 4001 keeps the record but clears the three parameters, while a width of 0 loses the
  // record altogether. The codec is written in lower case and reported in upper case.
  MediaReading r = ReadForLibrary(readers, avi(4001, "wide.avi"), ".avi");
  EXPECT_TRUE(r.record);
  EXPECT_EQ(r.param1 + r.param2 + r.param3, 0u);
  EXPECT_EQ(r.vidinfo, "AVI DIVX");
  r = ReadForLibrary(readers, avi(0, "zero.avi"), ".avi");
  EXPECT_FALSE(r.record);
  // A .mov without any recognisable box still gets a record, unlike the .avi of zero width above.
  test::WriteFileBytes(dir / "zero.mov", std::string(100, 'z'));
  r = ReadForLibrary(readers, dir / "zero.mov", ".mov");
  EXPECT_TRUE(r.record);
  EXPECT_EQ(r.param1, 0u);
  // The same file is read under each extension, so the refusal comes from the extension and not
  // from the content.
  for (const char* ext : {".mpg", ".mpeg", ".mpe", ".mpa", ".wmv"}) {
    EXPECT_FALSE(ReadForLibrary(readers, dir / "zero.mov", ext).record) << ext;
  }
  test::WriteFileBytes(dir / "doc.pdf", "%PDF");
  r = ReadForLibrary(readers, dir / "doc.pdf", ".pdf");
  EXPECT_TRUE(r.record);
  EXPECT_EQ(r.reader, "");
  // An image whose path holds albumart in any case gets no record.
  MediaCorpus& c = MediaCorpus::Get();
  // The bytes are those of photo.jpg, which does get a record under its own name, so the path
  // alone makes the difference.
  const std::string art = dir / "AlbumArt_Small.jpg";
  test::WriteFileBytes(art, test::ReadFileBytes(c["photo.jpg"]));
  EXPECT_FALSE(ReadForLibrary(readers, art, ".jpg").record);
}

// An 8-bit tag text reaches the record and its keywords as the letters it names (UTF-8):
// "Na\xEFve" is "Naïve", never the raw byte.
TEST(LibraryTable, EightBitTagTextsBecomeUtf8) {
  MediaCorpus& c = MediaCorpus::Get();
  test::TempDir dir;
  std::string bytes = test::ReadFileBytes(c["vbr_v1.mp3"]);
  // The tag fills the last 128 bytes, and its 30-byte title starts after "TAG", at 125 from the
  // end. The new title is 10 bytes and is padded to 30, so the replacement leaves the fields
  // behind it in place.
  ASSERT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
  std::string title("Na\xEFve Caf\xE9");
  title.resize(30, '\0');
  bytes.replace(bytes.size() - 125, 30, title);
  const std::string path = dir / "eight_bit.mp3";
  test::WriteFileBytes(path, bytes);
  MediaReaders readers;
  const MediaReading r = ReadForLibrary(readers, path, ".mp3");
  ASSERT_EQ(r.text_source, "ID3v1");
  EXPECT_EQ(r.texts.title, "Naïve Café");
  TNapCmdList list;
  extract_keywords(r.texts.title, "", "", 1, list, 40);
  // Stops the test here on an empty list, because Str(0) is read next.
  ASSERT_GE(list.Count(), 1);
  EXPECT_EQ(list.Str(0), "naïve");
}

TEST(CatalogTable, Rows) {
  MediaCorpus& c = MediaCorpus::Get();
  MediaReading r = ReadForCatalog(c["adts.aac"], ".aac", 1);
  EXPECT_EQ(r.reader, "TAACfile");
  EXPECT_EQ(r.param2, 44100u);
  // ".mp4" goes to the AAC reader, which does not accept an MP4 file: parameters 0.
  r = ReadForCatalog(c["front.mp4"], ".mp4", 5);
  EXPECT_EQ(r.reader, "TAACfile");
  EXPECT_TRUE(r.record);
  EXPECT_EQ(r.param1 + r.param2 + r.param3, 0u);
  // The cataloguer reads parameters from a PCX, where the library table names no reader for that
  // extension.
  r = ReadForCatalog(c["image.pcx"], ".pcx", 7);
  EXPECT_EQ(r.param1, 73u);
  EXPECT_EQ(r.param3, 24u);
  r = ReadForCatalog(c["sv8.mpc"], ".mpc", 1);
  EXPECT_EQ(r.param1 + r.param2 + r.param3, 0u);
  r = ReadForCatalog(c["video.avi"], ".avi", 5);
  EXPECT_EQ(r.vidinfo, "AVI FMP4");
  EXPECT_EQ(r.param1, 352u);
  test::TempDir dir;
  // One byte is too little for any header, so the texts expected below follow from the extension:
  // "MPEG", and a bare "AVI" with no codec behind it.
  test::WriteFileBytes(dir / "x.mpg", "x");
  r = ReadForCatalog(dir / "x.mpg", ".mpg", 5);
  EXPECT_EQ(r.vidinfo, "MPEG");
  EXPECT_TRUE(r.record);
  r = ReadForCatalog(dir / "x.mpg", ".avi", 5);
  EXPECT_EQ(r.vidinfo, "AVI");
  // A video of 4096 by 2160 keeps its record with parameters 0.
  std::string mov = Be(8 + 12 + 8, 4) + "mvhd" + std::string(8, '\0') + Be(600, 4) + Be(6000, 4) +
                    std::string(70, '\0') + Be(100, 4) + "tkhd" + std::string(74, '\0') +
                    Be(4096, 4) + Be(2160, 4) + std::string(20, '\0');
  // The tkhd box keeps width and height as 16.16 fixed point at 76 and 80 bytes after its type.
  // With 74 zeros in front, the four bytes 00 00 10 00 of 4096 put their low half at 76, as the
  // whole part of the width, and the low half of 2160 lands at 80.
  test::WriteFileBytes(dir / "big.mov", mov);
  r = ReadForCatalog(dir / "big.mov", ".mov", 5);
  EXPECT_EQ(r.param1 + r.param2 + r.param3, 0u);
  EXPECT_EQ(r.vidinfo, "QTime");
}

// Parts of the file name fill in for missing tags: three parts give artist, album and title, two
// give artist and title. "A - B" stays whole as the title because its artist would be a single
// letter. A title of "Unknown" counts as missing, but the artist that came with it is kept.
TEST(LibraryTexts, TitleFromFileNameAndLimits) {
  struct Case {
    const char* name;
    // The initialisers are positional: title, artist and album come first, comment is fifth and
    // url sixth.
    MediaTexts in;
    const char* path;
    uint8_t amime;
    MediaTexts want;
  } cases[] = {
      {"artist album title", {}, "/m/Art - Alb - Ti(tle).mp3", 1,
       {"Ti tle", "Art", "Alb", "", "", "", ""}},
      {"artist title", {}, "/m/Art - Title.mp3", 1, {"Title", "Art", "", "", "", "", ""}},
      {"unknown title keeps the artist", {"Unknown", "Kept", "", "", "", "", ""}, "/m/Art - Bee.mp3", 1,
       {"Bee", "Kept", "", "", "", "", ""}},
      {"one-letter artist", {}, "/m/A - B.mp3", 1, {"A - B", "", "", "", "", "", ""}},
      {"image title is the name", {}, "/p/Holiday Photo.jpeg", 7,
       {"Holiday Photo", "", "", "", "", "", ""}},
      {"a dot-first name is its own title", {}, "/m/.mp3", 1, {".mp3", "", "", "", "", "", ""}},
      {"a dot-first document", {}, "/d/.notes", 6, {".notes", "", "", "", "", "", ""}},
      {"entities", {"Rock &amp; Roll", "It&apos;s", "", "", "", "", ""}, "/x.mp3", 1,
       {"Rock & Roll", "It's", "", "", "", "", ""}},
      {"lengths", {std::string(65, 't'), "", "", "", std::string(300, 'c'), std::string(120, 'u'), ""},
       "/x.mp3", 1, {std::string(64, 't'), "", "", "", std::string(255, 'c'), std::string(100, 'u'), ""}},
      {"never inside a character", {std::string(63, 't') + "é", "", "", "", "", "", ""}, "/x.mp3", 1,
       {std::string(63, 't'), "", "", "", "", "", ""}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Limits are in bytes: 64 for the title, 255 for the comment, 100 for the url. 63 letters and
    // a two-byte é make 65 bytes; a cut at 64 would split the é, so the result ends at 63.
    const MediaTexts got = FinishLibraryTexts(k.in, k.path, k.amime);
    EXPECT_EQ(got.title, k.want.title);
    EXPECT_EQ(got.artist, k.want.artist);
    EXPECT_EQ(got.album, k.want.album);
    EXPECT_EQ(got.comment, k.want.comment);
    EXPECT_EQ(got.url, k.want.url);
  }
}

TEST(LibraryTexts, Iptc) {
  // A data set is the marker 1C, record number 2, the data set number, a two-byte big-endian
  // length and the value.
  auto dataset = [](uint8_t number, const std::string& value) {
    return std::string("\x1C\x02", 2) + std::string(1, static_cast<char>(number)) + Be(value.size(), 2) + value;
  };
  // Numbers 5 and 105 both go to the title, so their order here decides the result.
  const std::string sets = dataset(5, "Name") + dataset(105, "Headline") + dataset(110, "Credit") +
                           dataset(55, "20010203") + dataset(99, "skip") + dataset(120, "Caption");
  // The resource is "8BIM", the id 0404, an empty name padded to two bytes and a four-byte size.
  // That size covers the sets alone, so the data set 120 with the value "bad" that is appended
  // below lies outside it.
  const std::string block = std::string("8BIM\x04\x04\0\0", 8) + Be(sets.size(), 4) + sets;
  MediaTexts t;
  ParseIptcBytes("junk" + block + std::string("\x1C\x02\x78\x00\x03" "bad", 8), t);
  EXPECT_EQ(t.title, "Headline") << "a later data set overwrites";
  EXPECT_EQ(t.artist, "Credit");
  EXPECT_EQ(t.year, "20010203");
  EXPECT_EQ(t.comment, "Caption") << "bytes after the resource are not data sets";
  MediaTexts none;
  ParseIptcBytes(sets, none);
  EXPECT_EQ(none.title, "") << "no resource marker";
  MediaTexts url;
  // The resource 040B has a nine-letter name, and the three zeros with the following 05 form its
  // four-byte size. Five bytes of "http:/more" are therefore the value, "http:".
  ParseIptcBytes(block + std::string("8BIM\x04\x0B\x09Image URL\0\0\0", 19) + "\x05http:/more", url);
  EXPECT_EQ(url.url, "http:");
}

TEST(Keywords, ExtractKeywords) {
  TNapCmdList list;
  // Words are expected in lower case, in the order title, artist, album, and without "The".
  extract_keywords("The Dark Side", "Pink Floyd", "Moon Album", 1, list, 40);
  std::vector<std::string> words;
  for (int i = 0; i < list.Count(); ++i) words.push_back(list.Str(i));
  EXPECT_EQ(words, (std::vector<std::string>{"dark", "side", "pink", "floyd", "moon", "album"}));
  list.Clear();
  extract_keywords("Video Title", "Director", "Album", 5, list, 40);
  EXPECT_EQ(list.Count(), 3) << "no album words for video";
  list.Clear();
  extract_keywords("One Two Three", "Artist", "", 0, list, 40);
  EXPECT_EQ(list.Count(), 3) << "media type 0 stops after the title";
  list.Clear();
  // The last argument caps the list: two words are taken although the title alone has three.
  extract_keywords("One Two Three", "Artist", "", 1, list, 2);
  EXPECT_EQ(list.Count(), 2);
  list.Clear();
  extract_keywords("x", "Solo", "", 1, list, 40);
  EXPECT_EQ(list.Count(), 1) << "a one-byte title gives nothing";
}

}  // namespace
}  // namespace taliq
