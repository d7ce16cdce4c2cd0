/*
 * Checks, byte for byte, how a shared file is described on the wire: first the block of search
 * keywords, then the whole record, then the record framed for sending. Small helpers build the
 * expected bytes independently of the serializer, low byte first, so a change of field order, code
 * or width shows up as a mismatch. The record tests put the keyword block in front of their
 * expected bytes, so a fault in the block fails them too. The last test covers the queue of fresh
 * downloads, which holds copies until they are taken in one go.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/checksums.h"
#include "overlay/shared_files.h"

namespace taliq::overlay {
namespace {

// Keeps the low 16 bits, low byte first: 0x3344 becomes 44 33. The casts drop the higher bits,
// which lets U32 pass its whole value for the lower half.
std::string U16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(v) + U16(v >> 16); }
// Adds a real zero byte to the string's length. A terminator written inside a literal would be
// lost, as conversion from a char pointer stops at the first zero.
std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

// A keyword-block entry: the check before the length.
std::string BlockEntry(char code, const std::string& keyword) {
  // The length takes one byte, so a keyword here must stay under 256 characters. "hello" gives 1 +
  // 2 + 1 + 5 = 9 bytes.
  return std::string(1, code) + U16(QrpHash(keyword)) + static_cast<char>(keyword.size()) +
         keyword;
}

// The prefix counts the bytes of the entries, not their number and not itself, so a block without
// entries is two zero bytes.
std::string Block(const std::string& entries) { return U16(uint32_t(entries.size())) + entries; }

// The same texts go in for each media type, and the type decides which fields yield entries. The
// title is split into lower-case words without punctuation, while "English Language" and "2004
// remaster" each give just their first word. Entries follow the order of their codes, with gaps
// where a type leaves a field out.
TEST(KeywordBlockTest, FieldsByMediaType) {
  struct Case {
    const char* name;
    uint8_t amime;
    std::string entries;
  } cases[] = {
      {"other files: the title only", 0,
       BlockEntry(1, "hello") + BlockEntry(1, "world")},
      {"audio: no language", 1,
       BlockEntry(1, "hello") + BlockEntry(1, "world") + BlockEntry(2, "singer") +
           BlockEntry(3, "record") + BlockEntry(4, "rock") + BlockEntry(6, "2004")},
      {"video: no album, one language keyword", 5,
       BlockEntry(1, "hello") + BlockEntry(1, "world") + BlockEntry(2, "singer") +
           BlockEntry(4, "rock") + BlockEntry(5, "english") + BlockEntry(6, "2004")},
      {"archive: album and language", 3,
       BlockEntry(1, "hello") + BlockEntry(1, "world") + BlockEntry(2, "singer") +
           BlockEntry(3, "record") + BlockEntry(4, "rock") + BlockEntry(5, "english") +
           BlockEntry(6, "2004")},
  };
  for (const Case& c : cases) {
    record_file_library record;
    record.amime = c.amime;
    record.title = "Hello, World!";
    record.artist = "Singer";
    record.album = "Record";
    record.category = "Rock";
    record.language = "English Language";
    record.year = "2004 remaster";
    EXPECT_EQ(get_keywordsstr(record), Block(c.entries)) << c.name;
  }
}

// One-character texts yield no keyword, which leaves the bare zero length. With 45 title words the
// block stops at 40 entries, and the limit is shared by the fields: the title uses it up, so the
// artist gets no entry. Each "word1xx" entry takes 11 bytes, so the length field reads 440.
TEST(KeywordBlockTest, ShortTextsAndTheEntryLimit) {
  record_file_library record;
  record.amime = 1;
  record.title = "x";
  record.artist = "y";
  EXPECT_EQ(get_keywordsstr(record), std::string(2, '\0'));

  std::string many;
  for (int i = 0; i < 45; ++i) many += "word" + std::to_string(100 + i) + " ";
  record.title = many;
  record.artist = "Singer";
  const std::string block = get_keywordsstr(record);
  std::string entries;
  for (int i = 0; i < 40; ++i) entries += BlockEntry(1, "word" + std::to_string(100 + i));
  EXPECT_EQ(block, Block(entries));
}

// The size field has 32 bits, so a size of 2^31 is written as the marker 0x7FFFFFFE and the true
// size follows at the end as decimal text under code 0x12. The path is reduced to its file name.
// The comment and the genre are set but must not show up for this type.
TEST(SharedFileRecordTest, LargeOtherFileWithAOneCharacterTitle) {
  record_file_library record;
  record.amime = 0;
  record.title = "x";
  record.fsize = uint64_t{1} << 31;
  record.hash_sha1 = std::string(20, 'A');
  record.ext = ".bin";
  record.path = "/tmp/dir/file.bin";
  record.param1 = 1;
  record.param2 = 2;
  record.param3 = 3;
  record.artist = "ar";
  record.album = "alb";
  record.category = "cat";
  record.comment = "c";
  record.url = "http://u";
  record.language = "en";
  record.year = "1999";
  record.keywords_genre = "pop";
  // Literals such as "\x02" "ar" are split on purpose: a hex escape takes in each following hex
  // digit, so "\x02ar" would read the letter a as part of the number.
  const std::string expected = std::string(2, '\0') + U32(1) + U32(2) + U32(3) +
                               std::string(1, '\0') + "\xFE\xFF\xFF\x7F" +
                               std::string(20, 'A') + Z(".bin") + Z("\x01x") + Z("\x02" "ar") +
                               Z("\x03" "cat") + "\x04" + Z("\x02" "alb") + Z("\x04" "en") +
                               Z("\x06" "1999") + Z("\x05http://u") + Z("\x10" "file.bin") +
                               Z("\x12" "2147483648");
  EXPECT_EQ(get_sharedfile_serializedstr(record), expected);
  // One byte less still fits: the field holds 0x7FFFFFFF itself and the decimal text is gone.
  record.fsize = (uint64_t{1} << 31) - 1;
  const std::string below = get_sharedfile_serializedstr(record);
  // Offset 15 is the empty keyword block (2), three 32-bit parameters (12) and the type byte (1).
  EXPECT_EQ(below.substr(15, 4), "\xFF\xFF\xFF\x7F");
  EXPECT_EQ(below.find("\x12" "2147483647"), std::string::npos);
}

// The three parameters stand in full at the head for each type, then again after the \x04 byte in
// a form that depends on the type. Audio writes the low 16 bits of param1 (0x3344 of 0x11223344)
// and all of param3; an image puts 16 bits of param2 between them; a document writes no numbers
// there.
TEST(SharedFileRecordTest, MediaValuesByType) {
  record_file_library record;
  record.title = "ab";
  record.hash_sha1 = std::string(20, 'H');
  record.fsize = 0x01020304;
  record.param1 = 0x11223344;
  record.param2 = 0x5566;
  record.param3 = 0x778899AA;
  record.album = "alb";
  record.category = "cat";
  record.keywords_genre = "pop";
  record.hash_of_phash = std::string(20, '\xFF');
  const std::string title_keyword = BlockEntry(1, "ab");
  const std::string head = U32(0x11223344) + U32(0x5566) + U32(0x778899AA);
  // An empty path still produces field 0x10 with no text. The 20 bytes of 0xFF are sent as Base64:
  // 18 of them give 24 slashes, and the last two give "//8=".
  const std::string tail = Z("\x10") + Z("\x13" "//////////////////////////8=");

  record.amime = 1;  // audio: album, then bit rate and duration, category, genre
  EXPECT_EQ(get_sharedfile_serializedstr(record),
            get_keywordsstr(record) + head + "\x01" + U32(0x01020304) + std::string(20, 'H') +
                Z("") + Z("\x01" "ab") + Z("\x03" "alb") + "\x04" + U16(0x3344) +
                U32(0x778899AA) + Z("\x01" "cat") + Z("\x0F" "pop") + tail);
  record.amime = 7;  // image: album, then width, height and duration, category
  EXPECT_EQ(get_sharedfile_serializedstr(record),
            get_keywordsstr(record) + head + "\x07" + U32(0x01020304) + std::string(20, 'H') +
                Z("") + Z("\x01" "ab") + Z("\x03" "alb") + "\x04" + U16(0x3344) + U16(0x5566) +
                U32(0x778899AA) + Z("\x01" "cat") + tail);
  record.amime = 6;  // document: category, then album
  EXPECT_EQ(get_sharedfile_serializedstr(record),
            get_keywordsstr(record) + head + "\x06" + U32(0x01020304) + std::string(20, 'H') +
                Z("") + Z("\x01" "ab") + Z("\x03" "cat") + "\x04" + Z("\x02" "alb") + tail);
  // The first entry starts at offset 2, behind the block's length. Two characters are enough for a
  // title keyword, unlike the single one in the tests above.
  EXPECT_EQ(get_keywordsstr(record).substr(2, title_keyword.size()), title_keyword);
}

TEST(SharedFileRecordTest, RecordsOf500BytesAreNotSent) {
  record_file_library record;
  record.title = "x";
  record.hash_sha1 = std::string(20, 'H');
  const size_t base = get_sharedfile_serializedstr(record).size();
  // A url costs its text plus a code byte and a terminator, hence the 2. The other 1 puts the
  // record one byte below the limit.
  record.url = std::string(kMaxSharedRecord - 1 - base - 2, 'u');
  const std::string inner = get_sharedfile_serializedstr(record);
  ASSERT_EQ(inner.size(), 499u);
  // The frame is the length of the inner record, low byte first (499 is 0x01F3), then the type
  // byte 'i'. The length leaves out these three bytes.
  EXPECT_EQ(serialize_sharedfile(record), std::string("\xF3\x01" "i", 3) + inner);
  // One more byte reaches 500, and the result is an empty string rather than a cut record.
  record.url += "u";
  ASSERT_EQ(get_sharedfile_serializedstr(record).size(), 500u);
  EXPECT_EQ(serialize_sharedfile(record), "");
}

TEST(FreshDownloadsTest, CopiesWaitInOrder) {
  FreshDownloads fresh;
  record_file_library record;
  record.title = "first";
  fresh.addfile_tofresh_downloads(record);
  record.title = "second";
  fresh.addfile_tofresh_downloads(record);
  // Changing the record after it was added must not reach the queue, which proves that entries are
  // copies.
  record.title = "changed later";
  const std::vector<FreshDownload> taken = fresh.TakeAll();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].record.title, "first");
  EXPECT_EQ(taken[1].record.title, "second");
  EXPECT_FALSE(taken[0].announced);
  EXPECT_EQ(fresh.size(), 0u);
}

}  // namespace
}  // namespace taliq::overlay
