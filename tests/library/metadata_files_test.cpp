// The cached- and trusted-metadata files: round trips, the loaders' edges, the appender and a
// rewrite killed half-way.
#include "library/metadata_files.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/enum_names.h"
#include "foundation/scramblers.h"
#include "tests/support/temp_home.h"

namespace taliq::library {
namespace {

using transfer::record_file_library;
using transfer::record_file_trusted;
using transfer::tindex;

// Makes a repeatable 20-byte hash that differs for each n from 0 to 65535. The first byte is n *
// 37 modulo 256, which separates any 256 consecutive numbers because 37 is odd; the second is the
// high part of n. So 1 and 257 both begin with 37 but differ in the next byte.
std::string Hash(int n) {
  std::string h(20, '\0');
  for (int i = 0; i < 20; ++i) h[i] = static_cast<char>((n * 37 + i * 11) & 0xFF);
  h[1] = static_cast<char>(n >> 8);
  return h;
}

// The default size of 800 stays under the 1,024 bytes above which a record needs a piece-hash
// entry to load, so most tests can ignore that rule. The path ends in upper-case .MP3 and ext is
// left unset, which lets the round trip show that the loader derives it.
std::unique_ptr<record_file_library> Library(int n, uint64_t fsize = 800) {
  auto r = std::make_unique<record_file_library>();
  r->hash_sha1 = Hash(n);
  // Lookups take both the hash and its CRC, so the two have to be set together.
  r->crcsha1 = CrcString(r->hash_sha1);
  r->amime = 1;
  r->fsize = fsize;
  r->param1 = 128 + n;
  r->param2 = 44100;
  r->param3 = 200 + n;
  r->path = "/music/Song " + std::to_string(n) + ".MP3";
  r->title = "Song " + std::to_string(n);
  r->artist = "Artist";
  r->album = "Album";
  r->category = "Rock";
  r->year = "1999";
  r->vidinfo = "";
  r->language = "en";
  r->url = "http://x.invalid/";
  r->comment = "comment";
  r->hash_of_phash = Hash(1000 + n);
  return r;
}

class MetadataFilesTest : public test::TempHomeTest {
 protected:
  std::string cached_ = (home() / "cached.pgp").string();
  std::string trusted_ = (home() / "trusted.pgp").string();

  // The pointers still belong to the index and are valid only while it lives and keeps its
  // records.
  static std::vector<record_file_library*> All(tindex& index) {
    std::vector<record_file_library*> out;
    for (auto& bucket : index.DB_CACHED) {
      for (auto& r : bucket) out.push_back(r.get());
    }
    return out;
  }
  static void GivePhashEntry(tindex& index, const std::string& hash) {
    auto entry = std::make_unique<transfer::record_phash_index>();
    entry->hash_sha1 = hash;
    entry->crcsha1 = CrcString(hash);
    entry->db_point_on_disk = 77;
    // The first hash byte selects the bucket. The cast matters where char is signed, since a byte
    // such as 0xDE would otherwise become a negative index.
    index.DB_INDEXS_PHASH[static_cast<uint8_t>(hash[0])].push_back(std::move(entry));
  }
};

TEST_F(MetadataFilesTest, CachedRoundTripAndPieceHashRule) {
  tindex writer;
  writer.add_towrite(Library(1));
  auto corrupt = Library(2);
  corrupt->corrupt = true;
  writer.add_towrite(std::move(corrupt));
  writer.add_towrite(Library(3, 5000));  // above 1,024 bytes, with an entry
  writer.add_towrite(Library(4, 5000));  // above 1,024 bytes, without one
  // A record whose hash is one byte instead of 20 does not come back, which leaves records 1, 2
  // and 3 of the five added.
  auto preview = Library(5);
  preview->hash_sha1 = std::string(1, '\0');
  writer.add_towrite(std::move(preview));
  ASSERT_TRUE(set_cached_metas(writer, cached_));

  tindex reader;
  // The entry has to be in the index before loading, because it decides whether record 3 is
  // accepted; record 4 has the same size and no entry, and is dropped.
  GivePhashEntry(reader, Hash(3));
  get_cached_metas(reader, cached_);
  const auto all = All(reader);
  ASSERT_EQ(all.size(), 3u);
  const record_file_library* one = reader.find_cached_file(Hash(1), CrcString(Hash(1)));
  ASSERT_NE(one, nullptr);
  const auto want = Library(1);
  EXPECT_EQ(one->path, want->path);
  EXPECT_EQ(one->ext, ".mp3");
  EXPECT_EQ(one->title, want->title);
  EXPECT_EQ(one->comment, want->comment);
  EXPECT_EQ(one->url, want->url);
  EXPECT_EQ(one->language, want->language);
  EXPECT_EQ(one->hash_of_phash, want->hash_of_phash);
  EXPECT_EQ(one->param1, want->param1);
  EXPECT_EQ(one->param3, want->param3);
  EXPECT_EQ(one->fsize, want->fsize);
  EXPECT_EQ(one->mediatype, MediaTypeToStr(1));
  EXPECT_TRUE(one->shared);
  EXPECT_FALSE(one->corrupt);
  EXPECT_EQ(one->filedate, 0u);
  EXPECT_TRUE(reader.find_cached_file(Hash(2), CrcString(Hash(2)))->corrupt);
  EXPECT_NE(reader.find_cached_file(Hash(3), CrcString(Hash(3))), nullptr);
  EXPECT_EQ(reader.find_cached_file(Hash(4), CrcString(Hash(4))), nullptr);
}

TEST_F(MetadataFilesTest, TextsAreCutOnLoading) {
  struct Case {
    // A pointer to member lets one loop write and measure different text fields. The year row is
    // written at exactly 64 bytes and must come back whole, which checks the limit from its other
    // side.
    std::string record_file_library::*field;
    size_t written;
    size_t read;
  };
  const Case cases[] = {{&record_file_library::title, 70, 64},
                        {&record_file_library::comment, 300, 255},
                        {&record_file_library::url, 120, 100},
                        {&record_file_library::year, 64, 64}};
  for (const Case& c : cases) {
    // A new index for each row means the rewritten file holds one record, as the size check below
    // requires.
    tindex writer;
    auto r = Library(7);
    (*r).*c.field = std::string(c.written, 'w');
    writer.add_towrite(std::move(r));
    ASSERT_TRUE(set_cached_metas(writer, cached_));
    tindex reader;
    get_cached_metas(reader, cached_);
    const auto all = All(reader);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(((*all[0]).*c.field).size(), c.read) << c.written;
  }
}

TEST_F(MetadataFilesTest, TrustedRoundTripDateAndUnknown) {
  tindex writer;
  auto dated = std::make_unique<record_file_trusted>();
  dated->hash_sha1 = Hash(1);
  dated->crcsha1 = CrcString(dated->hash_sha1);
  dated->title = "Title";
  // "Unknown" is treated as no text whatever its case, so these three fields come back empty while
  // the title stays.
  dated->artist = "Unknown";
  dated->album = "UNKNOWN";
  dated->category = "unknown";
  dated->comment = std::string(300, 'c');
  dated->shared = true;
  dated->filedate = 1700000000;
  writer.add_trusted(std::move(dated));
  // Leaves the date and all texts unset. Each empty text still takes a 3-byte field header, so the
  // encoded size checked at the end is 23 + 8 * 3 + 3 + 20 = 70 bytes.
  auto undated = std::make_unique<record_file_trusted>();
  undated->hash_sha1 = Hash(2);
  undated->crcsha1 = CrcString(undated->hash_sha1);
  undated->corrupt = true;
  writer.add_trusted(std::move(undated));
  ASSERT_TRUE(set_trusted_metas(writer, trusted_));

  tindex reader;
  get_trusted_metas(reader, trusted_);
  const record_file_trusted* a = reader.find_trusted_file(Hash(1), CrcString(Hash(1)));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->title, "Title");
  EXPECT_EQ(a->artist, "");
  EXPECT_EQ(a->album, "");
  EXPECT_EQ(a->category, "");
  EXPECT_EQ(a->comment.size(), 255u);
  EXPECT_TRUE(a->shared);
  EXPECT_FALSE(a->corrupt);
  EXPECT_EQ(a->filedate, 1700000000u);
  const record_file_trusted* b = reader.find_trusted_file(Hash(2), CrcString(Hash(2)));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->filedate, 0u);
  EXPECT_TRUE(b->corrupt);
  EXPECT_FALSE(b->shared);
  // No date field: the typed part is the eight texts and the corrupt mark only.
  EXPECT_EQ(EncodeTrustedRecord(*b).size(), 23u + 8u * 3u + 3u + 20u);
}

// Hand-built cached records to reach the loader's edges.
std::string CachedRecord(int n, std::string_view typed, uint16_t declared_len) {
  // Builds the 47-byte fixed part: hash at 0, media type at 20, four zeros, the file size at 25,
  // twelve zeros for the parameters, and the typed part's length at 45. The length is passed
  // separately from the typed bytes, so a case can cut or omit them.
  std::string fixed = Hash(n);
  fixed.push_back(1);
  fixed.append(4, '\0');
  fixed.append(8, '\0');
  // Sets the low byte of the size, giving 100 bytes, so the loader does not ask for a piece-hash
  // entry.
  fixed[25] = 100;
  fixed.append(12, '\0');
  fixed.push_back(static_cast<char>(declared_len & 0xFF));
  fixed.push_back(static_cast<char>(declared_len >> 8));
  // The two parts are scrambled separately with their own keys, so the fixed part can be decoded
  // first to learn how long the typed part is.
  return scramble::E67(fixed, kMetadataFixedKey) + scramble::E67(typed, kMetadataTypedKey);
}

std::string TitleField(size_t len) {
  std::string typed;
  // A typed field is a type byte, here 2 for the title, a two-byte little-endian length and the
  // text. Five letters therefore take 8 bytes, the length declared for the good record below.
  typed.push_back(2);
  typed.push_back(static_cast<char>(len & 0xFF));
  typed.push_back(static_cast<char>(len >> 8));
  typed.append(len, 't');
  return typed;
}

TEST_F(MetadataFilesTest, CachedLoaderEdges) {
  // The good record is 47 + 8 = 55 bytes. Cutting a copy at 47 leaves a fixed part with nothing
  // behind it, and cutting at 50 leaves 3 of its 8 typed bytes.
  const std::string good = CachedRecord(1, TitleField(5), 8);
  struct Case {
    std::string name;
    std::string file;
    std::vector<int> loaded;
  };
  const std::string header(kCachedHeader);
  const std::string over = TitleField(2046);  // 2,049 bytes typed
  const Case cases[] = {
      {"zero typed length skipped", header + CachedRecord(2, "", 0) + good, {1}},
      {"over-long typed part passed over", header + CachedRecord(2, over, 2049) + good, {1}},
      {"fixed part ending the file", header + good + good.substr(0, 47), {1}},
      {"cut typed part", header + good + good.substr(0, 50), {1}},
      {"wrong header", "IDTM         " + good, {}},
      {"short header", "IDMD", {}},
  };
  for (const Case& c : cases) {
    test::WriteFile(cached_, c.file);
    tindex reader;
    get_cached_metas(reader, cached_);
    // Record 1 follows the bad one in the first two cases, so finding it proves that the loader
    // skipped exactly the right number of bytes.
    std::vector<int> loaded;
    for (int n : {1, 2}) {
      if (reader.find_cached_file(Hash(n), CrcString(Hash(n)))) loaded.push_back(n);
    }
    EXPECT_EQ(loaded, c.loaded) << c.name;
  }
}

TEST_F(MetadataFilesTest, RecordOfFiveThousandBytesIsWrittenWhole) {
  tindex writer;
  auto big = Library(1);
  big->path.clear();
  // Measures the record with an empty path, whose field header is already counted. The new path is
  // 1 + (5000 - rest - 5) + 4 bytes, which is 5000 - rest, and so brings the total to 5000.
  const size_t rest = EncodeCachedRecord(*big).size();
  big->path = "/" + std::string(5000 - rest - 5, 'p') + ".mp3";
  ASSERT_EQ(EncodeCachedRecord(*big).size(), 5000u);
  writer.add_towrite(std::move(big));
  writer.add_towrite(Library(2));
  ASSERT_TRUE(set_cached_metas(writer, cached_));
  const std::string file = test::ReadFile(cached_);
  EXPECT_GT(file.size(), 5000u);
  tindex reader;
  get_cached_metas(reader, cached_);
  // The long record is above the loader's limit and passed over; the other still loads.
  EXPECT_EQ(reader.find_cached_file(Hash(1), CrcString(Hash(1))), nullptr);
  EXPECT_NE(reader.find_cached_file(Hash(2), CrcString(Hash(2))), nullptr);
  // The framing of the long record is intact: its declared length covers its typed part.
  const std::string fixed = scramble::D67(std::string_view(file).substr(13, 47), kMetadataFixedKey);
  // The length is little-endian in the last two bytes of the fixed part. For 4953 typed bytes they
  // are 0x59 and 0x13; the casts stop a byte above 0x7F from being sign-extended. The offset 13
  // used above skips the file header and relies on the long record being written first.
  const size_t typed_len = uint8_t(fixed[45]) | (size_t(uint8_t(fixed[46])) << 8);
  EXPECT_EQ(typed_len + 47, 5000u);
  EXPECT_EQ(file.size(), 13 + 47 + typed_len + EncodeCachedRecord(*Library(2)).size());
}

TEST_F(MetadataFilesTest, AppendingCataloguedRecords) {
  const MetadataPaths paths{cached_, trusted_};
  TMyList empty;
  // With nothing to append the call returns false, yet it still creates both files with their
  // headers.
  EXPECT_FALSE(set_NEWtrusted_metas(empty, paths));
  EXPECT_EQ(test::ReadFile(cached_), kCachedHeader);
  EXPECT_EQ(test::ReadFile(trusted_), kTrustedHeader);

  std::vector<std::unique_ptr<record_file_library>> owned;
  TMyList list;
  for (int n = 1; n <= 3; ++n) {
    owned.push_back(Library(n));
    // Record 2 is left unmarked and must appear in neither file.
    owned.back()->write_to_disk = n != 2;
    owned.back()->shared = true;
    owned.back()->filedate = 1600000000;
    owned.back()->artist = "unknown";
    list.Add(owned.back().get());
  }
  EXPECT_TRUE(set_NEWtrusted_metas(list, paths));
  // Appending clears the mark and also empties the "unknown" artist in the caller's own record.
  // With no marks left, the second call finds nothing to write and returns false.
  EXPECT_FALSE(owned[0]->write_to_disk);
  EXPECT_EQ(owned[0]->artist, "");
  EXPECT_FALSE(set_NEWtrusted_metas(list, paths));

  tindex reader;
  get_trusted_metas(reader, trusted_);
  get_cached_metas(reader, cached_);
  for (int n = 1; n <= 3; ++n) {
    const bool want = n != 2;
    EXPECT_EQ(reader.find_trusted_file(Hash(n), CrcString(Hash(n))) != nullptr, want) << n;
    EXPECT_EQ(reader.find_cached_file(Hash(n), CrcString(Hash(n))) != nullptr, want) << n;
  }
  EXPECT_EQ(reader.find_trusted_file(Hash(1), CrcString(Hash(1)))->filedate, 1600000000u);
}

TEST_F(MetadataFilesTest, KilledRewriteLeavesAReadableFile) {
  constexpr int kRecords = 400;
  tindex writer;
  // 400 records are more than the 256 values of the first hash byte, so some share it, and the
  // second byte keeps their hashes apart.
  for (int n = 0; n < kRecords; ++n) writer.add_towrite(Library(n));
  ASSERT_TRUE(set_cached_metas(writer, cached_));
  for (int delay_ms : {1, 3, 7, 15}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must not return into the test runner, so it rewrites the file until it is
      // killed. The different delays make the kill land at different points of a rewrite.
      for (;;) set_cached_metas(writer, cached_);
    }
    usleep(delay_ms * 1000);
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so that nothing is still writing when the file is loaded.
    // Every one of the 400 records must be there, so a partly written file may not take the place
    // of the old one.
    waitpid(child, &status, 0);
    tindex reader;
    get_cached_metas(reader, cached_);
    EXPECT_EQ(All(reader).size(), size_t{kRecords}) << "killed after " << delay_ms << " ms";
  }
}

}  // namespace
}  // namespace taliq::library
