/*
 * Builds resource stores as bytes, writes them to a temporary home and reads them back through
 * TResources. The bytes come either from a hand-filled RawStore, which can describe broken or odd
 * stores, or from the packer, whose output must be readable by the same class. A store is a 9-byte
 * start, a folder table, a file table and then the data, with names present only as CRC-32 values
 * and offsets counted from the start of the file. Open has to succeed before the tables hold
 * anything, and a look-up that finds nothing gives a zero count or an empty stream instead of an
 * error.
 */
#include "foundation/resource_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/resource_packer.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

using test::ReadFile;
using test::WriteFile;

// zlib's CRC-32 serves as the oracle for the store's keys.
uint32_t ZCrc(std::string_view s) {
  // The length is narrowed to zlib's uInt, which is ample for the short names hashed here.
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// Writes store bytes field by field, so tests can make any header they need.
struct RawStore {
  struct Folder {
    uint32_t hash;
    uint16_t count;
  };
  struct File {
    uint32_t hash, offset, size;
  };
  // Fields are written just as they stand, with no check that counts, offsets and sizes agree with
  // each other or with the data.
  std::string magic = "QjR";
  std::vector<Folder> folders;
  std::vector<File> files;
  std::string data;  // appended after the tables

  // The 9 is three magic bytes, a 2-byte folder count and a 4-byte file count. A folder entry
  // takes 4 + 2 bytes and a file entry 4 + 4 + 4, so two folders and three files give 9 + 12 + 36
  // = 57.
  uint32_t HeaderSize() const {
    return static_cast<uint32_t>(9 + 6 * folders.size() + 12 * files.size());
  }
  // Both counts are taken from the vectors, so they match the tables written here. A header that
  // lies about its counts has to come from WithCounts.
  std::string Bytes() const {
    std::string out = magic;
    PutU16(out, static_cast<uint16_t>(folders.size()));
    PutU32(out, static_cast<uint32_t>(files.size()));
    for (const Folder& f : folders) {
      PutU32(out, f.hash);
      PutU16(out, f.count);
    }
    for (const File& f : files) {
      PutU32(out, f.hash);
      PutU32(out, f.offset);
      PutU32(out, f.size);
    }
    return out + data;
  }
};

// Every Write goes to the one path that Path returns, so a test can swap the store under a reader
// by writing again.
class ResourceStoreTest : public test::TempHomeTest {
 protected:
  std::string Path() const { return (home() / "resources.bin").string(); }
  std::string Write(std::string_view bytes) {
    WriteFile(Path(), bytes);
    return Path();
  }
};

// A store with folders "error128" (2 files) and "audio" (1 file), whose
// data follows the header in table order.
RawStore SmallStore() {
  RawStore s;
  s.folders = {{ZCrc("error128"), 2}, {ZCrc("audio"), 1}};
  // The last entry has a NUL in the middle, and its explicit length of 8 keeps the bytes after it.
  // Extraction that stopped at a terminator would return only "MP3".
  const std::vector<std::pair<std::string, std::string>> files = {
      {"error128\\sprite1.png", "PNG-ONE"},
      {"error128\\sprite2.png", "PNG-TWO!"},
      {"audio\\error.mp3", std::string("MP3\0data", 8)}};
  // Offsets count from the start of the file, not of the data, so the first one equals the header
  // size. The entries land at 57, 64 and 72, and the file ends at 80.
  uint32_t offset = static_cast<uint32_t>(9 + 6 * 2 + 12 * files.size());
  for (const auto& [name, bytes] : files) {
    s.files.push_back({ZCrc(name), offset, static_cast<uint32_t>(bytes.size())});
    s.data += bytes;
    offset += static_cast<uint32_t>(bytes.size());
  }
  return s;
}

// ---- Opening and the failure table.

struct BadStore {
  const char* what;
  std::string bytes;
};

// The counts are written without any table to match, and the tail is filler that sets the file's
// size.
std::string WithCounts(uint16_t folders, uint32_t files, std::string tail = "") {
  std::string out = "QjR";
  PutU16(out, folders);
  PutU32(out, files);
  return out + tail;
}

std::vector<BadStore> BadStores() {
  std::string wrong_magic = SmallStore().Bytes();
  wrong_magic[2] = 'D';
  // One byte less than the tables need: 56 bytes where the counts call for 57.
  std::string truncated = SmallStore().Bytes().substr(0, SmallStore().HeaderSize() - 1);
  // Strings holding NUL bytes carry an explicit length, as a plain literal would be cut at the
  // first one. The wrapping case needs 9 + 6 + 12 * 0x15555555 bytes, which is 0x10000000B. In 32
  // bits that becomes 11, which would seem to fit the 109-byte file, so the size check has to be
  // done in wider arithmetic.
  return {
      {"empty file", ""},
      {"four bytes", "QjR\x01"},
      {"five bytes", std::string("QjR\x01\x00", 5)},
      {"eight bytes, no room for the file count", std::string("QjR\x01\x00\x01\x00\x00", 8)},
      {"nine bytes with one folder and one file (27-byte header)", WithCounts(1, 1)},
      {"wrong magic", wrong_magic},
      {"lower-case magic", "qjr" + SmallStore().Bytes().substr(3)},
      {"no folders", WithCounts(0, 1, std::string(64, 'x'))},
      {"no files", WithCounts(1, 0, std::string(64, 'x'))},
      {"header one byte short", truncated},
      {"huge file count in a small file", WithCounts(1, 0xFFFFFFFFu, std::string(100, 'x'))},
      {"file count that would wrap 32 bits", WithCounts(1, 0x15555555u, std::string(100, 'x'))},
      {"huge folder count in a small file", WithCounts(0xFFFF, 1, std::string(100, 'x'))},
  };
}

TEST_F(ResourceStoreTest, EveryBrokenStoreRaisesTheStoreErrorAndHoldsNoTables) {
  for (const BadStore& bad : BadStores()) {
    SCOPED_TRACE(bad.what);
    TResources store;
    Write(bad.bytes);
    // A try block is used because the message is compared too. ADD_FAILURE does not throw, so the
    // checks on the empty tables still run if Open succeeds by mistake.
    try {
      store.Open(Path());
      ADD_FAILURE() << "opened";
    } catch (const TResourceStoreError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Critical Error: Unable to load QjD resource! Please reinstall Taliq software.");
    }
    EXPECT_FALSE(store.is_open());
    EXPECT_TRUE(store.folders().empty());
    EXPECT_TRUE(store.files().empty());
    EXPECT_EQ(store.FilesInFolder("error128"), 0);
    // The string starts filled, so an extraction that returned early without clearing it would be
    // noticed.
    std::string ms = "left over";
    store.ExtractStream(ms, "error128", "sprite1.png");
    EXPECT_TRUE(ms.empty());
  }
}

TEST_F(ResourceStoreTest, MissingFileRaisesTheStoreError) {
  TResources store;
  EXPECT_THROW(store.Open((home() / "nowhere" / "resources.bin").string()), TResourceStoreError);
  EXPECT_FALSE(store.is_open());
  // The name is kept even though the open failed.
  EXPECT_EQ(store.name(), (home() / "nowhere" / "resources.bin").string());
}

TEST_F(ResourceStoreTest, UnavailableRaisesTheStoreError) {
  EXPECT_THROW(TResources::Unavailable(), TResourceStoreError);
}

TEST_F(ResourceStoreTest, LoadHeaderWithoutAnOpenFileFails) {
  TResources store;
  // Calling it directly reports failure by its result, whereas Open turns failure into an
  // exception.
  EXPECT_FALSE(store.LoadHeader());
}

TEST_F(ResourceStoreTest, SmallestValidStoreOpens) {
  // One folder, one empty file, nothing after the 27-byte header.
  RawStore s;
  s.folders = {{ZCrc("f"), 1}};
  // Offset 27 is the very end of the file and the size is zero, so there is nothing to read, yet
  // the stale text must still be cleared.
  s.files = {{ZCrc("f\\x"), 27, 0}};
  TResources store;
  ASSERT_NO_THROW(store.Open(Write(s.Bytes())));
  EXPECT_EQ(store.FilesInFolder("f"), 1);
  std::string ms = "stale";
  store.ExtractStream(ms, "f", "x");
  EXPECT_TRUE(ms.empty());
}

TEST_F(ResourceStoreTest, TablesFollowTheFileInOrder) {
  const RawStore s = SmallStore();
  TResources store;
  store.Open(Write(s.Bytes()));
  ASSERT_EQ(store.folders().size(), 2u);
  EXPECT_EQ(store.folders()[0].Hash, ZCrc("error128"));
  EXPECT_EQ(store.folders()[0].Count, 2u);
  EXPECT_EQ(store.folders()[1].Hash, ZCrc("audio"));
  ASSERT_EQ(store.files().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(store.files()[i].Hash, s.files[i].hash);
    EXPECT_EQ(store.files()[i].Offset, s.files[i].offset);
    EXPECT_EQ(store.files()[i].Size, s.files[i].size);
  }
}

TEST_F(ResourceStoreTest, ReopeningABrokenStoreDropsTheOldTables) {
  TResources store;
  store.Open(Write(SmallStore().Bytes()));
  ASSERT_EQ(store.FilesInFolder("error128"), 2);
  // Three bytes cannot hold a header. The same object is opened again without being closed, and
  // the tables of the first store must not survive the failed second open.
  Write("QjX");
  EXPECT_THROW(store.Open(Path()), TResourceStoreError);
  EXPECT_EQ(store.FilesInFolder("error128"), 0);
  EXPECT_TRUE(store.files().empty());
}

// ---- Look-ups.

TEST_F(ResourceStoreTest, LooksUpFoldersAndFilesByExactName) {
  TResources store;
  store.Open(Write(SmallStore().Bytes()));
  struct Case {
    const char* folder;
    int32_t count;
  };
  // Names are hashed as given, so a change of case or a trailing space makes a different folder.
  // An unknown folder counts 0 files, with no error.
  for (const Case& c :
       {Case{"error128", 2}, Case{"audio", 1}, Case{"ERROR128", 0}, Case{"Error128", 0},
        Case{"error128 ", 0}, Case{"", 0}, Case{"warning128", 0}}) {
    EXPECT_EQ(store.FilesInFolder(c.folder), c.count) << c.folder;
  }
  struct File {
    const char* folder;
    const char* file;
    std::string bytes;
  };
  // The folder is part of the hashed name, so sprite1.png is not found under audio. The last case
  // passes a full name as the folder with an empty file name, which hashes with one more backslash
  // at its end and so matches nothing.
  for (const File& f :
       {File{"error128", "sprite1.png", "PNG-ONE"}, File{"error128", "sprite2.png", "PNG-TWO!"},
        File{"audio", "error.mp3", std::string("MP3\0data", 8)},
        File{"ERROR128", "sprite1.png", ""}, File{"error128", "Sprite1.png", ""},
        File{"error128", "sprite3.png", ""}, File{"audio", "sprite1.png", ""},
        File{"error128\\sprite1.png", "", ""}}) {
    std::string ms;
    store.ExtractStream(ms, f.folder, f.file);
    EXPECT_EQ(ms, f.bytes) << f.folder << " / " << f.file;
  }
}

TEST_F(ResourceStoreTest, ExtractingReplacesWhatTheStreamHeld) {
  TResources store;
  store.Open(Write(SmallStore().Bytes()));
  std::string ms(1000, 'z');
  store.ExtractStream(ms, "error128", "sprite2.png");
  EXPECT_EQ(ms, "PNG-TWO!");
  store.ExtractStream(ms, "error128", "missing.png");
  EXPECT_TRUE(ms.empty());
}

TEST_F(ResourceStoreTest, FirstEntryWithAHashWins) {
  RawStore s;
  // The counts 7 and 9 do not match the two files present, which shows that the count is returned
  // as stored and not worked out from the file table.
  s.folders = {{ZCrc("twice"), 7}, {ZCrc("twice"), 9}};
  s.data = "firstsecond";
  // Two folders and two files put the data at 45, so "first" fills 45 to 49 and "second" starts at
  // 50.
  const uint32_t base = 9 + 12 + 24;
  s.files = {{ZCrc("twice\\a"), base, 5}, {ZCrc("twice\\a"), base + 5, 6}};
  TResources store;
  store.Open(Write(s.Bytes()));
  EXPECT_EQ(store.FilesInFolder("twice"), 7);
  std::string ms;
  store.ExtractStream(ms, "twice", "a");
  EXPECT_EQ(ms, "first");
}

TEST_F(ResourceStoreTest, EntriesAreCheckedAgainstTheFileEnd) {
  RawStore s;
  s.folders = {{ZCrc("f"), 5}};
  // The header takes 75 bytes and the data 10, so the file ends at 85. Entry "last" runs from 81
  // to 85 and fits, while "over" would reach 86.
  const uint32_t base = 9 + 6 + 12 * 5;
  s.data = "0123456789";
  // In 32 bits the end of "far" would wrap to 16 and that of "huge" to 74, both inside the file,
  // so offset and size must be added in a wider type or compared without adding.
  s.files = {
      {ZCrc("f\\last"), base + 6, 4},        // ends exactly at the end of the file
      {ZCrc("f\\over"), base + 6, 5},        // one byte past the end
      {ZCrc("f\\far"), 0xFFFFFFF0u, 0x20},   // offset + size wraps 32 bits
      {ZCrc("f\\header"), 0, 3},             // points into the header: plain bytes
      {ZCrc("f\\huge"), base, 0xFFFFFFFFu},  // size far beyond the file
  };
  TResources store;
  // Entries that reach past the end do not stop the store from opening. They only come out empty
  // when extracted.
  store.Open(Write(s.Bytes()));
  std::string ms;
  store.ExtractStream(ms, "f", "last");
  EXPECT_EQ(ms, "6789");
  for (const char* name : {"over", "far", "huge"}) {
    ms = "stale";
    store.ExtractStream(ms, "f", name);
    EXPECT_TRUE(ms.empty()) << name;
  }
  store.ExtractStream(ms, "f", "header");
  EXPECT_EQ(ms, "QjR");
}

TEST(ResourceFileHashTest, IsTheCrc32OfFolderBackslashFile) {
  EXPECT_EQ(ResourceFileHash("error128", "sprite1.png"), ZCrc("error128\\sprite1.png"));
  // The separator is hashed even when both names are empty.
  EXPECT_EQ(ResourceFileHash("", ""), ZCrc("\\"));
}

// ---- Packer.

class ResourcePackerTest : public ResourceStoreTest {};

TEST_F(ResourcePackerTest, RandomTreeRoundTrips) {
  // The fixed seed makes every run build the same tree.
  std::mt19937 rng(20261214);
  const std::filesystem::path root = home() / "tree";
  std::map<std::string, std::map<std::string, std::string>> expected;
  const int folder_count = 1 + static_cast<int>(rng() % 12);
  for (int f = 0; f < folder_count; ++f) {
    // Two rounds may draw the same folder name. Their files then merge, with later bytes replacing
    // earlier ones, in the map and on disk alike, so the expectations still hold.
    const std::string folder = "folder" + std::to_string(rng() % 100000) + (f % 2 ? "X" : "x");
    const int files = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < files; ++i) {
      const std::string name = "sprite" + std::to_string(i + 1) + (i % 3 ? ".png" : ".mp3");
      std::string bytes(rng() % 3000, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      expected[folder][name] = bytes;
      WriteFile(root / folder / name, bytes);
    }
  }
  // Only files exactly one folder below the root are collected. A loose file and one nested deeper
  // are left out, and "deep", having no files of its own, gets no folder entry.
  WriteFile(root / "loose.bin", "not in a folder");
  WriteFile(root / "deep" / "deeper" / "x.png", "too deep");

  const std::string packed = PackResourceStore(CollectResourceTree(root));
  TResources store;
  store.Open(Write(packed));

  size_t total = 0;
  for (const auto& [folder, files] : expected) {
    EXPECT_EQ(store.FilesInFolder(folder), static_cast<int32_t>(files.size())) << folder;
    for (const auto& [name, bytes] : files) {
      std::string ms;
      store.ExtractStream(ms, folder, name);
      EXPECT_EQ(ms, bytes) << folder << "/" << name;
      ++total;
    }
  }
  EXPECT_EQ(store.FilesInFolder("deep"), 0);
  ASSERT_EQ(store.files().size(), total);
  ASSERT_EQ(store.folders().size(), expected.size());

  // File table sorted by folder + "\" + file; data packed without gaps in
  // table order right after the header; folder table sorted by name.
  std::vector<std::string> names;
  for (const auto& [folder, files] : expected) {
    for (const auto& [name, bytes] : files) names.push_back(folder + "\\" + name);
  }
  // Sorting the joined names is not the same as sorting by folder and then by file. Folder "a"
  // comes before "a1", but "a1\x" comes before "a\x" because the digit is lower than the
  // backslash.
  std::sort(names.begin(), names.end());
  uint64_t offset = 9 + 6 * expected.size() + 12 * total;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(store.files()[i].Hash, ZCrc(names[i])) << names[i];
    EXPECT_EQ(store.files()[i].Offset, offset) << names[i];
    offset += store.files()[i].Size;
  }
  // After the last entry the running offset must equal the packed size, so no bytes trail the
  // data.
  EXPECT_EQ(offset, packed.size());
  size_t i = 0;
  for (const auto& [folder, files] : expected) {
    EXPECT_EQ(store.folders()[i].Hash, ZCrc(folder));
    EXPECT_EQ(store.folders()[i].Count, files.size());
    ++i;
  }
  EXPECT_EQ(ReadFile(Path()), packed);
}

TEST_F(ResourcePackerTest, PackingIsDeterministic) {
  std::vector<TResourceEntry> a = {{"b", "2", "two"}, {"a", "1", "one"}, {"b", "1", "uno"}};
  // The same entries in another order must give the same bytes, so the packer cannot rely on its
  // caller to sort them.
  std::vector<TResourceEntry> b = {a[2], a[0], a[1]};
  EXPECT_EQ(PackResourceStore(a), PackResourceStore(b));
}

TEST_F(ResourcePackerTest, RefusesStoresTheReaderCouldNotServe) {
  struct Case {
    const char* what;
    std::vector<TResourceEntry> entries;
  };
  // "plumless" and "buckeroo" share a CRC-32, also behind a common prefix.
  ASSERT_EQ(ZCrc("plumless"), ZCrc("buckeroo"));
  // The reader finds entries by hash alone and takes the first match, so a second entry with the
  // same hash could never be reached. In the case of the same full name, folder "a\b" with file
  // "c" and folder "a" with file "b\c" both join to "a\b\c".
  const std::vector<Case> cases = {
      {"no files", {}},
      {"empty folder name", {{"", "a", "x"}}},
      {"empty file name", {{"a", "", "x"}}},
      {"folder names share a CRC-32", {{"plumless", "a", "x"}, {"buckeroo", "b", "y"}}},
      {"full names share a CRC-32", {{"f", "plumless", "x"}, {"f", "buckeroo", "y"}}},
      {"same full name twice", {{"a\\b", "c", "x"}, {"a", "b\\c", "y"}}},
      {"same file twice", {{"a", "b", "x"}, {"a", "b", "x"}}},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(PackResourceStore(c.entries), std::invalid_argument) << c.what;
  }
}

TEST_F(ResourcePackerTest, RefusesAFolderOfMoreThan65535Files) {
  std::vector<TResourceEntry> entries;
  // The folder's count is stored in 16 bits, where 65536 would wrap to 0.
  for (int i = 0; i < 65536; ++i) entries.push_back({"big", std::to_string(i), ""});
  try {
    PackResourceStore(entries);
    ADD_FAILURE() << "packed";
  } catch (const std::invalid_argument& e) {
    // Other refusals throw the same type, so the message is what shows that the count was the
    // reason.
    EXPECT_THAT(e.what(), ::testing::HasSubstr("more than 65535 files"));
  }
}

}  // namespace
}  // namespace taliq
