// The index's tables, keywords and shared-folder list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "foundation/text_utf8.h"
#include "fs/folders.h"
#include "tests/support/temp_home.h"
#include "transfer/index.h"

namespace taliq::transfer {
namespace {

// Checks three things tindex does: which keywords it takes from a file record, how the
// shared-folder list grows and passes through its text file, and how cached and trusted records
// are found by hash and checksum. Each test gets its own fixture with a fresh index_, and a folder
// list hangs from a unique_ptr that the test itself owns. Hash turns a short seed into a
// repeatable 20-byte value, the length the lookups require.
std::string Hash(const std::string& seed) { return Sha1Str(seed); }

class IndexTest : public test::TempHomeTest {
 protected:
  std::string FoldersFile() { return folders::GetApplicationCacheFolder() + "Shared Folders.txt"; }
  // Follows the owning next links from front to back without taking ownership. A null head gives
  // an empty vector, so an empty list needs no special case.
  std::vector<std::string> List(const record_cartella_share* r) {
    std::vector<std::string> out;
    for (; r != nullptr; r = r->next.get()) out.push_back(r->path_utf8);
    return out;
  }
  tindex index_;
};

TEST_F(IndexTest, CommonKeywords) {
  for (const char* w : {"the", "cd", "49", "xvid", "0"}) EXPECT_TRUE(index_.common_keywords(w)) << w;
  for (const char* w : {"50", "a1", "theme", "cds"}) EXPECT_FALSE(index_.common_keywords(w)) << w;
}

TEST_F(IndexTest, KeywordsOfAFile) {
  struct Case {
    uint8_t amime;
    std::string title, artist, album;
    int max;
    std::vector<std::string> expected;
  };
  std::string forty;
  std::vector<std::string> forty_words;
  // Gives w100 to w139, forty distinct words, so exactly the limit of 40 is reached and the artist
  // and album have no room left.
  for (int i = 0; i < 40; ++i) {
    forty_words.push_back("w" + std::to_string(100 + i));
    forty += forty_words.back() + " ";
  }
  // "The Drivers" yields just "drivers", because "the" is a common keyword. The amime value
  // decides which fields are read: 0 takes the title alone, 5 adds the artist, 7 adds the album as
  // well.
  const std::vector<Case> cases = {
      {1, "Blue Night", "The Drivers", "", 40, {"blue", "night", "drivers"}},
      {0, "Blue Night", "The Drivers", "Live", 40, {"blue", "night"}},
      {5, "Blue", "Red", "Green", 40, {"blue", "red"}},   // video: no album
      {7, "Blue", "Red", "Green", 40, {"blue", "red", "green"}},
      {1, forty, "Artist", "Album", 40, forty_words},    // the title takes all 40
      {1, "one two three", "four", "", 2, {"one", "two"}},
      {1, "x", "Solo", "", 40, {"solo"}},                 // a title of one byte is passed over
  };
  for (const Case& c : cases) {
    record_file_library f;
    f.amime = c.amime;
    f.title = c.title;
    f.artist = c.artist;
    f.album = c.album;
    TNapCmdList list;
    index_.extract_keywords(f, list, c.max);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list.Str(i));
    EXPECT_EQ(got, c.expected) << c.title;
  }
}

TEST_F(IndexTest, DhtKeywordEntriesHoldEachHashOnce) {
  record_file_library a, b;
  a.amime = b.amime = 1;
  a.title = "Blue Night";
  a.hash_sha1 = Hash("a");
  b.title = "Blue Moon";
  b.hash_sha1 = Hash("b");
  std::vector<TDHTKeyword> list;
  // The first call adds "night" and "blue"; this repeat must add neither an entry nor a second
  // copy of the hash. File b then adds "moon" and puts its hash behind a's under "blue", which
  // makes three entries.
  index_.common_keywords_from_file(a, list);
  index_.common_keywords_from_file(a, list);
  index_.common_keywords_from_file(b, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].keyword, "night");  // taken from the last keyword to the first
  EXPECT_EQ(list[1].keyword, "blue");
  EXPECT_EQ(list[1].hashes, (std::vector<std::string>{a.hash_sha1, b.hash_sha1}));
  EXPECT_EQ(list[1].crc, QrpHash("blue"));
  EXPECT_EQ(list[2].keyword, "moon");
}

TEST_F(IndexTest, FolderRefusals) {
  std::unique_ptr<record_cartella_share> head;
  ASSERT_NE(index_.add_this_shared_folder(head, u"/home/u/Music"), nullptr);
  struct Case {
    std::u16string folder;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {u"/a", false},                  // fewer than 3 characters
      {u"ab", false},
      {u"/home/u/Music/Rock", false},  // inside a listed folder
      {u"/home/u/MUSIC/rock", false},  // inside, apart from letter case
      {u"/HOME/U/music", false},       // listed already, apart from letter case
      {u"/home/u/Musical", true},      // a sibling that merely starts alike
      {u"/home/u", true},              // a parent of a listed folder
  };
  // The cases share one growing list, so their order counts: "/home/u" has to come last, since
  // "/home/u/Musical" would lie inside it and be refused.
  for (const Case& c : cases) {
    EXPECT_EQ(index_.add_this_shared_folder(head, c.folder) != nullptr, c.accepted)
        << Utf8FromUtf16(c.folder);
  }
  // Accepted folders go to the front, so the list runs from latest to earliest. Adding the parent
  // "/home/u" leaves the nested folders already listed in place.
  EXPECT_EQ(List(head.get()),
            (std::vector<std::string>{"/home/u", "/home/u/Musical", "/home/u/Music"}));
  // Inserting at the front must also set the back link of the former first record.
  EXPECT_EQ(head->next->prev, head.get());
  EXPECT_EQ(head->crcpath, StringCrc("/home/u", true));
}

TEST_F(IndexTest, FolderFileRoundTripKeepsOrderAndDropsNested) {
  std::unique_ptr<record_cartella_share> head;
  index_.add_this_shared_folder(head, u"/data/C");
  index_.add_this_shared_folder(head, u"/data/B");
  index_.add_this_shared_folder(head, u"/data/A");
  // A child inside A is collected but not written.
  head->first_child = std::make_unique<record_cartella_share>();
  head->first_child->path_utf8 = "/data/A/inner";
  const std::string long_path = "/data/" + std::string(3000, 'x');
  // Hung on the end by hand, because add_this_shared_folder would put it at the front. The list is
  // then A, B, C and the long path.
  auto extra = std::make_unique<record_cartella_share>();
  extra->path_utf8 = long_path;
  head->next->next->next = std::move(extra);
  index_.write_to_file_shared_folders(head.get());
  // The file holds the list from last to first. Reading adds each line at the front, so A, written
  // last, ends up first again and the order survives the round trip.
  EXPECT_EQ(test::ReadFile(FoldersFile()),
            long_path + "\r\n/data/C\r\n/data/B\r\n/data/A\r\n");
  std::unique_ptr<record_cartella_share> back;
  index_.get_shared_folders(back);
  EXPECT_EQ(List(back.get()),
            (std::vector<std::string>{"/data/A", "/data/B", "/data/C", long_path}));
}

TEST_F(IndexTest, FolderFileWithoutFinalLineEnd) {
  // The last line has no line end and must still be read. Its bytes C3 A9 are one UTF-8 character,
  // which the UTF-16 path has to show as a single unit.
  test::WriteFile(FoldersFile(), "/x/one\r\n\xC3\xA9t\xC3\xA9/two");
  std::unique_ptr<record_cartella_share> head;
  index_.get_shared_folders(head);
  EXPECT_EQ(List(head.get()), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9/two", "/x/one"}));
  EXPECT_EQ(head->path, u"\u00e9t\u00e9/two");
  std::unique_ptr<record_cartella_share> none;
  // With the file gone, reading must leave the head null.
  std::filesystem::remove(FoldersFile());
  index_.get_shared_folders(none);
  EXPECT_EQ(none, nullptr);
}

TEST_F(IndexTest, LookupsAndTrustedMetadata) {
  auto cached = std::make_unique<record_file_library>();
  cached->hash_sha1 = Hash("song");
  cached->crcsha1 = CrcString(cached->hash_sha1);
  cached->path = "/Music/Song.mp3";
  cached->fsize = 4000;
  // Taken before the move: the record stays at the same address when its unique_ptr changes hands,
  // so the lookups can be compared with this pointer.
  record_file_library* song = cached.get();
  index_.add_cached(std::move(cached));
  auto odd = std::make_unique<record_file_library>();
  odd->hash_sha1 = "short";
  odd->path = "/Music/Odd.mp3";
  odd->fsize = 10;
  index_.add_cached(std::move(odd));

  EXPECT_EQ(index_.index_lookup("/music/SONG.mp3", 4000), song);
  // The path matches apart from letter case, but the size must agree exactly.
  EXPECT_EQ(index_.index_lookup("/music/SONG.mp3", 4001), nullptr);
  EXPECT_EQ(index_.index_lookup("/Music/Odd.mp3", 10), nullptr);  // hash not 20 bytes
  EXPECT_EQ(index_.find_cached_file(song->hash_sha1, song->crcsha1), song);
  EXPECT_EQ(index_.find_cached_file(song->hash_sha1, song->crcsha1 + 1), nullptr);
  EXPECT_EQ(index_.find_trusted_file("short", 0), nullptr);

  record_file_library f;
  f.hash_sha1 = song->hash_sha1;
  f.crcsha1 = song->crcsha1;
  f.title = "Own";
  // Starts as true so that the check below shows the flag being cleared when there is no trusted
  // record.
  f.corrupt = true;
  index_.assign_trusted_metas(f);  // no trusted record yet
  EXPECT_TRUE(f.shared);
  EXPECT_FALSE(f.corrupt);
  EXPECT_EQ(f.title, "Own");

  auto t = std::make_unique<record_file_trusted>();
  t->hash_sha1 = f.hash_sha1;
  t->crcsha1 = f.crcsha1;
  t->title = " \tPacked\x01 ";
  t->category = "Cat";
  t->shared = false;
  t->corrupt = true;
  index_.add_trusted(std::move(t));
  // The order 3, then 1 matters: the second pass must replace the trimmed "Packed" with the stored
  // text, blanks and control byte included. Category and both flags are taken over in either case.
  for (uint8_t amime : {uint8_t{3}, uint8_t{1}}) {
    f.amime = amime;
    index_.assign_trusted_metas(f);
    EXPECT_EQ(f.title, amime == 3 ? "Packed" : " \tPacked\x01 ");
    EXPECT_EQ(f.category, "Cat");
    EXPECT_FALSE(f.shared);
    EXPECT_TRUE(f.corrupt);
  }

  auto w = std::make_unique<record_file_library>();
  w->hash_sha1 = f.hash_sha1;
  w->crcsha1 = f.crcsha1;
  index_.add_towrite(std::move(w));
  EXPECT_TRUE(index_.already_in_DBTOWRITE(f.hash_sha1, f.crcsha1));
  index_.DB_TOWRITE_free();
  EXPECT_FALSE(index_.already_in_DBTOWRITE(f.hash_sha1, f.crcsha1));
  // Copied first, because song points to a record owned by the index and must not be used once
  // init_cached_dbs has run.
  const std::string song_hash = song->hash_sha1;
  const uint16_t song_crc = song->crcsha1;
  index_.init_cached_dbs();
  EXPECT_EQ(index_.find_cached_file(song_hash, song_crc), nullptr);
}

}  // namespace
}  // namespace taliq::transfer
