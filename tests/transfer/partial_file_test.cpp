// Partial-download files: the trailer byte for byte, each reading error, the bound on the
// typed fields, sub-folders, resuming, renaming, cancelling and preallocation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/checksums.h"
#include "fs/folders.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/phash_fixture.h"
#include "transfer/allocator.h"
#include "transfer/index.h"

namespace taliq::transfer {
namespace {

namespace fsys = std::filesystem;
using taliq::test::ReadFile;
using taliq::test::WriteFile;

// Follows a partial download's file from creation through trailer, resume and preallocation to
// renaming or cancelling. The file is the content followed by a 4096-byte trailer. Some tests
// build that trailer by hand, nesting Field in Fields in Trailer, and read it with ReadBack;
// others let index_ write it and open the same file with a second tdownload, after releasing the
// first one's stream. The byte offsets used in the tests follow from the order in which the
// helpers append, so a change there shifts them all.
class PartialFileTest : public taliq::test::TempHomeTest {
 protected:
  std::string Sync() { return folders::GetSyncFolder(); }
  // A trailer of a download of `size` bytes whose fields after the hole table are `tail`.
  static std::string Trailer(int64_t size, std::string_view tail) {
    // Layout by offset: the signature at 0, the size at 5, another 8 bytes at 13, and at 21 the 16
    // zero bytes that end an empty hole table. The tail starts at 37.
    std::string t = "sync_";
    PutLe(t, static_cast<uint64_t>(size), 8);
    PutLe(t, 0, 8);
    t.append(16, '\0');
    t += tail;
    t.resize(4096, '\0');
    return t;
  }
  // Adds a 16-byte header, so behind an empty hole table its length sits at offset 51 and the
  // typed fields start at 53. len is passed apart from fields so that a case can declare a length
  // that does not match.
  static std::string Fields(uint16_t len, std::string_view fields, uint8_t paused = 0) {
    std::string s;
    s.push_back(3);  // tipo
    s.push_back(static_cast<char>(paused));
    // Three different values, so that parameters read in the wrong order would show.
    PutLe(s, 11, 4);
    PutLe(s, 22, 4);
    PutLe(s, 33, 4);
    PutLe(s, len, 2);
    s += fields;
    return s;
  }
  // One type byte, a two-byte length with the low byte first, then the value: type 2 with "Title"
  // is 02 05 00 and five letters.
  static std::string Field(uint8_t type, std::string_view v) {
    std::string s(1, static_cast<char>(type));
    PutLe(s, v.size(), 2);
    return s + std::string(v);
  }
  // Reads back a file holding `bytes`; the download's error code afterwards.
  int32_t ReadBack(const std::string& bytes, tdownload& d) {
    const std::string path = Sync() + "sync_x.bin";
    WriteFile(path, bytes);
    d.filename = path;
    d.stream = TFile::Open(path, TFile::Mode::kReadWrite);
    index_.read_details_DB_Download(d);
    return d.ercode;
  }
  tindex index_;
};

TEST_F(PartialFileTest, EmptyDownloadTrailerIsByteExact) {
  tdownload d;
  d.size = 10;
  d.tipo = 5;
  d.param1 = -1;
  d.startDate = 0x01020304;
  d.filename = Sync() + "sync_empty.bin";
  ASSERT_TRUE(index_.download_fileassign(d));
  // Set again after opening, so that the four bytes of field 25 are known whatever
  // download_fileassign stored there.
  d.startDate = 0x01020304;
  index_.write_details_DB_download(d, true);
  const std::string file = ReadFile(d.filename);
  ASSERT_EQ(file.size(), 10u + 4096);
  const std::string t = file.substr(10);
  std::string expected = "sync_";
  PutLe(expected, 10, 8);
  PutLe(expected, 0, 8);
  expected.append(16, '\0');
  // Type 5, the paused byte 1 that comes from the true passed above, and param1 = -1 as four FF
  // bytes. The eight zero bytes after it are the other two parameters.
  expected += std::string("\x05\x01\xFF\xFF\xFF\xFF", 6);
  expected.append(8, '\0');
  // 54 is the sum of the fields below: twelve empty ones of 3 bytes make 36, field 20 takes 3 + 8
  // and field 25 takes 3 + 4.
  PutLe(expected, 54, 2);
  ASSERT_EQ(expected.size(), 53u);
  for (uint8_t type : {1, 2, 3, 4, 5, 6, 8, 9, 10, 13, 15, 19}) expected += Field(type, "");
  expected += Field(20, std::string(8, '\0'));
  expected += Field(25, "\x04\x03\x02\x01");
  ASSERT_EQ(expected.size(), 107u);  // fields at offsets 53 to 106
  expected.resize(4096, '\0');
  EXPECT_EQ(t, expected);
}

TEST_F(PartialFileTest, EachReadingErrorFromACraftedFile) {
  struct Case {
    std::string name;
    std::string bytes;
    int32_t code;
  };
  const std::string ok_fields = Fields(3, Field(2, ""));
  // The signature and 16 bytes make 21, and 255 blocks of 16 bring that to 4101, which is cut to
  // 4096. No block is all zero, so the table has no end mark inside the trailer.
  std::string hole_forever = "sync_" + std::string(16, '\0');
  for (int i = 0; i < 255; ++i) hole_forever += std::string(8, '\0') + std::string(8, '\x01');
  hole_forever.resize(4096, '\x01');
  const std::vector<Case> cases = {
      {"4095 bytes", std::string(4095, 'x'), 15870},
      {"sync-", "sync-" + Trailer(0, ok_fields).substr(5), 15871},
      {"holes to the end", hole_forever, 15875},
      {"L 0", Trailer(0, Fields(0, "")), 15878},
      {"L 3501", Trailer(0, Fields(3501, "")), 15879},
      {"negative size", Trailer(-5, ok_fields), 15873},
      {"valid", Trailer(0, ok_fields), 0},
  };
  for (const Case& c : cases) {
    tdownload d;
    EXPECT_EQ(ReadBack(c.bytes, d), c.code) << c.name;
    // A refused file must be closed again, while a valid one keeps its stream open.
    EXPECT_EQ(d.stream == nullptr, c.code != 0) << c.name;
  }
  // Hole blocks push the fields header and the fields past the end of the trailer.
  auto with_holes = [](int blocks, uint16_t len) {
    std::string t = "sync_" + std::string(16, '\0');
    for (int i = 0; i < blocks; ++i) t += std::string(8, '\0') + std::string(8, '\x02');
    t.append(16, '\0');
    t += Fields(len, "");
    t.resize(4096, '\0');
    return t;
  };
  // With 40 blocks the typed fields start at 21 + 640 + 16 + 16 = 693, so 3500 bytes would end at
  // 4193, past 4096, while 100 bytes fit. With 253 blocks the header starts at 4085 and its 16
  // bytes already run over the end.
  for (const auto& [blocks, len, code] : std::vector<std::tuple<int, uint16_t, int32_t>>{
           {40, 3500, 15880}, {253, 10, 15876}, {40, 100, 0}}) {
    tdownload d;
    EXPECT_EQ(ReadBack(with_holes(blocks, len), d), code) << blocks;
  }
}

TEST_F(PartialFileTest, TypedFieldsReadUntilAnUnknownType) {
  // Type 14 ends the reading, so the album behind it stays empty although its field is well
  // formed.
  const std::string fields = Field(2, "Title") + Field(3, "Artist") + Field(14, "zz") +
                             Field(4, "Album") + Field(11, "skipped");
  tdownload d;
  EXPECT_EQ(ReadBack(Trailer(0, Fields(static_cast<uint16_t>(fields.size()), fields, 1)), d), 0);
  EXPECT_EQ(d.title, "Title");
  EXPECT_EQ(d.artist, "Artist");
  EXPECT_EQ(d.album, "");
  EXPECT_EQ(d.state, TDownloadState::dlPaused);
  EXPECT_EQ(d.tipo, 3);
  EXPECT_EQ(d.param3, 33);

  // Types 11 and 12 are stepped over by their length and reading goes on to type 6, unlike with
  // type 14 above. The paused byte 2 reads back as dlProcessing.
  const std::string skip = Field(11, "a") + Field(12, "b") + Field(6, "2024");
  tdownload e;
  EXPECT_EQ(ReadBack(Trailer(0, Fields(static_cast<uint16_t>(skip.size()), skip, 2)), e), 0);
  EXPECT_EQ(e.date, "2024");
  EXPECT_EQ(e.state, TDownloadState::dlProcessing);
}

TEST_F(PartialFileTest, PausedRoundTripWithSourcesAndTexts) {
  std::string seen_sources;
  bool seen_newer = false;
  index_.hooks().serialized_altsources = [](const overlay::tdownload&) {
    // The length 6 is given because the text contains a zero byte, at which a plain literal would
    // end.
    return std::string("\x7F\x00\x00\x01\x10\x27", 6);
  };
  index_.hooks().add_sources = [&](overlay::tdownload&, std::string_view p, bool newer) {
    // Assigned to a string, which copies the bytes; the view need not outlive the call.
    seen_sources = p;
    seen_newer = newer;
  };
  const std::string content = test::Content(5000);
  tdownload d;
  test::PrepareDownload(d, content, "round.mp3");
  d.title = "T\xC3\xA9";
  d.comments = "c";
  d.in_subfolder = "Album/CD1";
  ASSERT_TRUE(index_.download_fileassign(d));
  d.state = TDownloadState::dlPaused;
  d.progress = 3000;
  d.phash_verified_progr = 2048;
  // Stores the state, progress and verified progress set just above. The stream is released
  // afterwards, so that resume_db has to read them from the file.
  index_.update_hole_table(d);
  d.stream.reset();

  tdownload back;
  back.filename = d.filename;
  index_.resume_db(back);
  ASSERT_TRUE(back.stream);
  EXPECT_EQ(back.state, TDownloadState::dlPaused);
  EXPECT_EQ(back.size, 5000);
  EXPECT_EQ(back.title, d.title);
  EXPECT_EQ(back.comments, "c");
  EXPECT_EQ(back.in_subfolder, "Album/CD1");
  EXPECT_EQ(back.hash_sha1, d.hash_sha1);
  EXPECT_EQ(back.crcsha1, CrcString(d.hash_sha1));
  EXPECT_EQ(back.startDate, d.startDate);
  EXPECT_EQ(back.phash_verified_progr, 2048);
  EXPECT_EQ(back.progress, 2048);  // no piece state: the verified progress counts
  EXPECT_EQ(back.FPieceSize, 262144);
  EXPECT_EQ(seen_sources, std::string("\x7F\x00\x00\x01\x10\x27", 6));
  EXPECT_TRUE(seen_newer);
}

TEST_F(PartialFileTest, LongTextsStayWithinTheBound) {
  index_.hooks().serialized_altsources = [](const overlay::tdownload&) {
    return std::string(600, 's');
  };
  struct Case {
    size_t comment_len;
    bool sources_kept;
  };
  // The texts must fit in 3500 bytes. With 2001 bytes of comment, 600 of sources and 200 of title
  // there is room. With 3000 the sum is 3800, so the sources are dropped; with 9000 the comment
  // has to be cut too.
  for (const Case& c : std::vector<Case>{{2000, true}, {3000, false}, {9000, false}}) {
    tdownload d;
    d.size = 100;
    d.filename = Sync() + "sync_long" + std::to_string(c.comment_len);
    d.hash_sha1 = test::OpenSslSha1("x");
    std::string comments;
    while (comments.size() < c.comment_len) comments += "\xE2\x82\xAC";  // 3-byte characters
    d.comments = comments;
    d.title = std::string(200, 't');
    ASSERT_TRUE(index_.download_fileassign(d));
    const std::string t = index_.BuildTrailer(d, 0, false, 0);
    // Offset 51 holds the length only while the hole table is empty, as it is in this trailer.
    const uint64_t len = GetLe(t, 51, 2);
    EXPECT_LE(len, 3500u) << c.comment_len;
    d.stream.reset();
    tdownload back;
    back.filename = d.filename;
    ASSERT_TRUE(index_.download_fileassign(back)) << back.ercode;
    // Hash and title must come back whole: the space is won from the sources and the comment.
    EXPECT_EQ(back.hash_sha1, d.hash_sha1);
    EXPECT_EQ(back.title.size(), 200u);
    EXPECT_EQ(back.comments.size() % 3, 0u);  // cut between characters
    EXPECT_EQ(back.comments, comments.substr(0, back.comments.size()));
    EXPECT_EQ(t.find(std::string(600, 's')) != std::string::npos, c.sources_kept);
  }
}

TEST_F(PartialFileTest, SubfolderFromATrailerMustStayInside) {
  // "./a" is refused although it does not leave the folder, and "a/../../b" because it climbs
  // above its start. A refused value is emptied, but the rest of the trailer still counts and the
  // code stays 0.
  for (const auto& [sub, kept] : std::vector<std::pair<std::string, bool>>{
           {"../x", false}, {"/etc", false}, {"a/../../b", false}, {"./a", false},
           {"Album", true}, {"Album/CD 1", true}}) {
    const std::string fields = Field(19, sub);
    tdownload d;
    EXPECT_EQ(ReadBack(Trailer(0, Fields(static_cast<uint16_t>(fields.size()), fields)), d), 0);
    EXPECT_EQ(d.in_subfolder, kept ? sub : "") << sub;
  }
}

TEST_F(PartialFileTest, ResumeMovesAFileWhoseFolderIsGone) {
  tdownload d;
  d.size = 10;
  // The folder "gone" is not created here. resume_db keeps the file name, moves it to the sync
  // folder and creates the file there: 10 bytes of content and 4096 of trailer.
  d.filename = home().string() + "/gone/sync_a.bin";
  index_.resume_db(d);
  EXPECT_EQ(d.filename, Sync() + "sync_a.bin");
  EXPECT_TRUE(d.stream);
  EXPECT_EQ(fsys::file_size(d.filename), 4106u);
}

TEST_F(PartialFileTest, RenameNeverReplacesAUserFile) {
  struct Case {
    std::string partial;
    std::vector<std::string> existing;
    std::string final_name;
  };
  // The "sync_" prefix goes away, and a number is put before the extension when the name is taken,
  // the first free one counting from 1.
  const std::vector<Case> cases = {
      {"sync_song.mp3", {}, "song.mp3"},
      {"sync_notes", {}, "notes"},
      {"sync_song.mp3", {"song.mp3"}, "song (1).mp3"},
      {"sync_song.mp3", {"song.mp3", "song (1).mp3"}, "song (2).mp3"},
  };
  for (const Case& c : cases) {
    // Each case needs an empty folder, or the result of the case before would occupy "song.mp3"
    // and change the expected number.
    fsys::remove_all(Sync());
    fsys::create_directories(Sync());
    for (const auto& e : c.existing) WriteFile(Sync() + e, "user's " + e);
    tdownload d;
    d.filename = Sync() + c.partial;
    WriteFile(d.filename, "finished");
    d.stream = TFile::Open(d.filename, TFile::Mode::kReadWrite);
    index_.rename_file(d);
    EXPECT_FALSE(d.stream);
    EXPECT_EQ(d.filename, Sync() + c.final_name);
    EXPECT_EQ(ReadFile(d.filename), "finished");
    for (const auto& e : c.existing) EXPECT_EQ(ReadFile(Sync() + e), "user's " + e);
  }
}

TEST_F(PartialFileTest, CancelRemovesOnlyAnEmptiedSubfolder) {
  // Without another file, removing CD1 leaves Album empty and it goes as well. With other.txt in
  // it, Album has to stay.
  for (bool keep_other : {false, true}) {
    fsys::create_directories(Sync() + "Album/CD1");
    if (keep_other) WriteFile(Sync() + "Album/other.txt", "x");
    fsys::create_directories(home() / "outside");
    tdownload d;
    d.size = 10;
    d.hash_sha1 = test::OpenSslSha1("cancel");
    d.in_subfolder = "Album/CD1";
    d.filename = Sync() + "Album/CD1/sync_t.mp3";
    ASSERT_TRUE(index_.download_fileassign(d));
    WriteFile(index_.DLHashFileName(d.hash_sha1), "state");
    index_.erase_download_file(d);
    EXPECT_FALSE(d.stream);
    EXPECT_FALSE(fsys::exists(d.filename));
    EXPECT_FALSE(fsys::exists(index_.DLHashFileName(d.hash_sha1)));
    EXPECT_EQ(fsys::exists(Sync() + "Album"), keep_other);
    EXPECT_TRUE(fsys::exists(home() / "outside"));
    fsys::remove_all(Sync() + "Album");
  }
  // No file and no stream here: cancelling must cope with that and must not remove folders along a
  // path that climbs out.
  tdownload evil;
  evil.in_subfolder = "../../outside";
  evil.filename = Sync() + "sync_none";
  index_.erase_download_file(evil);
  EXPECT_TRUE(fsys::exists(home() / "outside"));
}

TEST_F(PartialFileTest, LargeFilesArePreallocatedByTheirThread) {
  // 20971520 bytes is the largest size handled without an allocator; one byte more starts the
  // thread.
  for (int64_t size : {int64_t{20971520}, int64_t{20971521}, int64_t{31457280}}) {
    tdownload d;
    d.size = size;
    d.filename = Sync() + "sync_big" + std::to_string(size);
    ASSERT_TRUE(index_.download_fileassign(d));
    EXPECT_EQ(d.FPieceSize, ICH_calc_chunk_size(size));
    if (size <= 20971520) {
      EXPECT_FALSE(d.allocator);
      EXPECT_EQ(d.state, TDownloadState::dlProcessing);
    } else {
      ASSERT_TRUE(d.allocator);
      // The thread has to end before its result and the file size can be checked.
      d.allocator->WaitFor();
      EXPECT_TRUE(d.allocator->Finished());
      EXPECT_TRUE(d.allocator->Succeeded());
      EXPECT_EQ(d.state, TDownloadState::dlAllocating);  // the download thread moves it on
    }
    EXPECT_EQ(static_cast<int64_t>(fsys::file_size(d.filename)), size + 4096);
    // The trailer must begin right behind the content, at offset size, even when the space was
    // reserved by the thread.
    EXPECT_EQ(ReadFile(d.filename).substr(static_cast<size_t>(size), 5), "sync_");
    fsys::remove(d.filename);
  }
}

TEST_F(PartialFileTest, UncreatableFileIsAFileError) {
  tdownload d;
  // Unlike resume_db, download_fileassign does not fall back to the sync folder. The code is 10000
  // plus errno, so 10002 where ENOENT is 2.
  d.filename = home().string() + "/no/such/folder/sync_x";
  EXPECT_FALSE(index_.download_fileassign(d));
  EXPECT_EQ(d.state, TDownloadState::dlFileError);
  EXPECT_EQ(d.ercode, 10000 + ENOENT);
}

}  // namespace
}  // namespace taliq::transfer
