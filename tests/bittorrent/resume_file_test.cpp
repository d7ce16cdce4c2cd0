/*
 * Checks that a transfer saved to its resume file comes back the same, and that a damaged file is
 * refused with the code of the part at fault. Most tests save a small transfer, keep its hash,
 * free it and load a fresh one that knows only that hash, because the hash is what finds the file.
 * Others cut or overwrite the saved bytes at computed offsets before loading. The last one puts
 * piece data on disk that the resume file does not record and has it rechecked after the load.
 */
#include "bittorrent/resume_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/encodings.h"
#include "tests/bittorrent/transfer_fixture.h"

namespace taliq::bittorrent {
namespace {

namespace fs = std::filesystem;
using testing::TransferTest;

// Reads in binary mode, so the size equals the size on disk. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next load opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ResumeTest : public TransferTest {
 protected:
  // A transfer of 3 pieces and 2 files with the given trackers, saved.
  std::unique_ptr<tBittorrentTransfer> Saved(std::vector<std::string> trackers) {
    // 900 bytes in pieces of 300. Piece 1 covers bytes 300 to 599 and so spans both files: the
    // last 100 bytes of the first and the first 200 of the second.
    auto transfer = Build("pair", {{"first.bin", 400}, {"dir/second.bin", 500}}, 300);
    // Leaves just the trackers under test, as the byte counts depend on them.
    transfer->trackers.clear();
    for (const auto& url : trackers) transfer->addTracker(url);
    transfer->fpieces[1]->checked = true;
    transfer->fstate = TDownloadState::dlPaused;
    transfer->fuploaded = 77;
    transfer->m_elapsed = 12;
    BitTorrentDb_updateDbOnDisk(*transfer);
    return transfer;
  }

  // The transfer is returned whether or not the load worked, so callers have to look at the code
  // before they rely on its fields.
  std::unique_ptr<tBittorrentTransfer> Load(const std::string& hash, int32_t* code) {
    auto transfer = std::make_unique<tBittorrentTransfer>(context_);
    transfer->fhashvalue = hash;
    *code = BitTorrentDb_load(*transfer);
    return transfer;
  }
};

TEST_F(ResumeTest, ByteCountFollowsTheLayout) {
  for (const auto& trackers : std::vector<std::vector<std::string>>{
           {"http://one.invalid/announce"},
           {"http://one.invalid/announce", "udp://two.invalid:1/x"}}) {
    auto transfer = Saved(trackers);
    const std::string bytes = ReadFile(transfer->ResumePath());
    const size_t l = transfer->fname.size();
    // Names below the content folder, the mark included.
    const size_t m1 = std::string("__INCOMPLETE__first.bin").size();
    const size_t m2 = std::string("dir/__INCOMPLETE__second.bin").size();
    // In order: the header, three pieces in 63 bytes, the list header with a 4-byte file count and
    // a 2-byte name length before the name, then a 16-byte record head and a name for each file.
    size_t expected = 54 + 63 + (6 + l) + (16 + m1) + (16 + m2);
    for (const auto& url : trackers) expected += 3 + url.size();
    // After the trackers comes the comment, 3 bytes plus its text, and three fields of 7 bytes
    // each.
    expected += 3 + transfer->fcomment.size() + 7 + 7 + 7;
    EXPECT_EQ(bytes.size(), expected);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[21], 1);  // paused
    const size_t trailer = 54 + 63 + 6 + l + 16 + m1 + 16 + m2;
    // The first byte behind the file records depends on the trackers: 2 for a single one, 6 for
    // several.
    EXPECT_EQ(static_cast<int>(bytes[trailer]), trackers.size() == 1 ? 2 : 6);
    EXPECT_NE(bytes.find("dir/__INCOMPLETE__second.bin"), std::string::npos);
  }
}

TEST_F(ResumeTest, RoundTripKeepsEveryPart) {
  auto saved = Saved({"http://one.invalid/announce", "udp://two.invalid:1/x"});
  const std::string hash = saved->fhashvalue;
  saved.reset();  // closes the resume file, which has content and so stays
  int32_t code = -1;
  auto loaded = Load(hash, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(loaded->fstate, TDownloadState::dlPaused);
  EXPECT_EQ(loaded->fsize, 900);
  EXPECT_EQ(loaded->fpieceLength, 300u);
  // Not a saved number to take on trust: one verified piece of 300 bytes accounts for it.
  EXPECT_EQ(loaded->fdownloaded, 300);
  EXPECT_EQ(loaded->tempDownloaded, 300);
  EXPECT_EQ(loaded->fuploaded, 77);
  EXPECT_EQ(loaded->m_elapsed, 12u);
  EXPECT_EQ(loaded->trackers.size(), 2u);
  ASSERT_EQ(loaded->ffiles.size(), 2u);
  // The file stores names relative to the content folder, and loading puts the sync folder and the
  // transfer's name in front again.
  EXPECT_EQ(loaded->ffiles[1]->ffilename,
            context_->sync_folder + "/pair/dir/__INCOMPLETE__second.bin");
  EXPECT_EQ(loaded->ffiles[1]->foffset, 400);
  EXPECT_TRUE(loaded->fpieces[1]->checked);
  // A piece of 300 bytes is a single block, so a verified piece has one flag, and it is set.
  EXPECT_EQ(loaded->fpieces[1]->pieces, std::vector<bool>(1, true));
  // The progress is rebuilt from the verified piece, which gives 100 bytes to the first file and
  // 200 to the second.
  EXPECT_EQ(loaded->ffiles[0]->fprogress, 100);
  EXPECT_EQ(loaded->ffiles[1]->fprogress, 200);
}

TEST_F(ResumeTest, StateBytes) {
  struct Case {
    TDownloadState written, read;
    bool upload_view;
  };
  // A download does not come back as running: it loads as dlProcessing. Paused and seeding states
  // survive, and seeding alone sets the upload view.
  for (const Case& c : {Case{TDownloadState::dlPaused, TDownloadState::dlPaused, false},
                        Case{TDownloadState::dlDownloading, TDownloadState::dlProcessing, false},
                        Case{TDownloadState::dlSeeding, TDownloadState::dlSeeding, true}}) {
    auto transfer = Build("s", {{"a", 10}}, 16, true);
    transfer->fstate = c.written;
    // The content is one piece, so verifying it makes the seeding case a complete transfer.
    transfer->fpieces[0]->checked = c.written == TDownloadState::dlSeeding;
    BitTorrentDb_updateDbOnDisk(*transfer);
    const std::string hash = transfer->fhashvalue;
    transfer.reset();
    int32_t code = -1;
    auto loaded = Load(hash, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(loaded->fstate, c.read);
    EXPECT_EQ(loaded->uploadtreeview, c.upload_view);
    // Each round builds the same name, so the stream is closed and both the content and the resume
    // file are removed before the next one.
    loaded->_dbstream.Close();
    fs::remove_all(context_->sync_folder + "/__INCOMPLETE__s");
    fs::remove(loaded->ResumePath());
  }
}

TEST_F(ResumeTest, LastPieceIsCut) {
  // 1000 bytes in pieces of 300 make three full pieces and a fourth of 100 that starts at 900.
  auto transfer = Build("t", {{"a", 1000}}, 300, true);
  const std::string hash = transfer->fhashvalue;
  transfer.reset();
  int32_t code = -1;
  auto loaded = Load(hash, &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(loaded->fpieces.size(), 4u);
  EXPECT_EQ(loaded->fpieces[3]->fsize, 100u);
  EXPECT_EQ(loaded->fpieces[3]->foffSet, 900);
}

// Crafted files: each code from the part that holds the fault.
TEST_F(ResumeTest, EachCodeFromACraftedFile) {
  auto transfer = Saved({"http://one.invalid/announce"});
  const std::string hash = transfer->fhashvalue;
  const std::string path = transfer->ResumePath();
  const std::string good = ReadFile(path);
  // The saved transfer stays alive for its path and name, but its stream must not hold the file
  // that the cases overwrite.
  transfer->_dbstream.Close();
  const size_t l = transfer->fname.size();
  const size_t files_at = 54 + 63;
  const size_t records_at = files_at + 6 + l;
  const size_t second_at = records_at + 16 + std::string("__INCOMPLETE__first.bin").size();
  const size_t trailer_at = second_at + 16 + std::string("dir/__INCOMPLETE__second.bin").size();
  // Overwrites without changing the size, so everything behind the changed bytes keeps its offset
  // and a case has one fault only.
  auto with = [&](size_t at, std::string bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  // Keeps the count of 2 and gives the correct length of 9 for the new name, so the path itself is
  // the only thing to refuse.
  std::string outside = good.substr(0, files_at) + IntToDwordString(2) + IntToWordString(9) +
                        "../../etc" + good.substr(records_at);
  // deleted means that the load removes the file, and emptied that it cuts the file to zero bytes.
  // emptied has no effect where deleted is set.
  struct Case {
    std::string name;
    std::string bytes;
    int32_t code;
    bool deleted;
    bool emptied;
  };
  // The codes rise with the place of the fault: 3 and 4 for the header, 5 for the pieces, 6 for
  // the list header, 7 for the file records and 8 for what follows. The header counts are checked
  // against the size, as 900 / 300 is 3 and not 4. The file sizes must add up as well: 400 + 501
  // is 901, not 900.
  const std::vector<Case> cases = {
      {"other hash", with(1, std::string(20, 'o')), 3, true, true},
      {"empty", "", 4, false, true},
      {"short header", good.substr(0, 53), 4, false, true},
      {"piece count disagrees", with(50, IntToDwordString(4)), 4, false, true},
      {"piece length disagrees", with(30, IntToDwordString(0)), 4, false, true},
      {"cut in the pieces", good.substr(0, 54 + 30), 5, true, true},
      {"short list header", good.substr(0, files_at + 3), 6, false, true},
      {"short name", good.substr(0, files_at + 6 + 2), 6, false, true},
      {"name outside", outside, 6, false, true},
      {"short record", good.substr(0, records_at + 5), 7, false, true},
      {"sizes disagree", with(second_at, IntToQwordString(501)), 7, false, true},
      {"file name outside", with(records_at + 16, "../first.bin"), 7, false, true},
      {"short record name", good.substr(0, records_at + 20), 7, false, false},
      {"no trailer", good.substr(0, trailer_at + 1), 8, false, true},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.bytes);
    int32_t code = -1;
    auto loaded = Load(hash, &code);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(fs::exists(path), !c.deleted) << c.name;
    if (!c.deleted && fs::exists(path)) {
      EXPECT_EQ(fs::file_size(path) == 0, c.emptied) << c.name;
    }
    // Freeing the transfer deletes an emptied resume file and keeps one with content.
    loaded.reset();
    EXPECT_EQ(fs::exists(path), !c.deleted && !c.emptied) << c.name;
  }
  // A missing file gives code 1. A directory under the same name exists but cannot be opened as a
  // file, which gives code 2.
  fs::remove(path);
  int32_t code = -1;
  Load(hash, &code);
  EXPECT_EQ(code, 1);
  fs::create_directory(path);
  Load(hash, &code);
  EXPECT_EQ(code, 2);
}

TEST_F(ResumeTest, NamesWithoutSeparatorAndLinksOut) {
  auto transfer = Build("solo", {{"a", 10}}, 16, true);
  const std::string hash = transfer->fhashvalue;
  // A bare name has no folder part, so the load has to place it in the sync folder itself.
  transfer->fname = "solo";
  BitTorrentDb_updateDbOnDisk(*transfer);
  transfer.reset();
  int32_t code = -1;
  auto loaded = Load(hash, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(loaded->fname, context_->sync_folder + "/solo");
  EXPECT_EQ(loaded->ffiles[0]->ffilename, context_->sync_folder + "/__INCOMPLETE__solo");
  loaded.reset();

  // A link inside the sync folder that leads out of it.
  const std::string outside = dir_ / "outside";
  fs::create_directories(outside);
  // The target exists with the expected size, so following the link would find a file and not fail
  // for lack of one.
  std::ofstream(outside + "/__INCOMPLETE__a") << std::string(5, 'o');
  fs::create_directory_symlink(outside, context_->sync_folder + "/link");
  auto linked = Build("linked", {{"__INCOMPLETE__a", 5}, {"b", 5}}, 16);
  const std::string linked_hash = linked->fhashvalue;
  // By its text this path lies inside the sync folder. Only resolving the link shows that it leads
  // out.
  linked->fname = context_->sync_folder + "/link";
  // Without file records, the transfer's own name is what is left to refuse, hence code 6.
  linked->ffiles.clear();
  BitTorrentDb_updateDbOnDisk(*linked);
  linked.reset();
  auto refused = Load(linked_hash, &code);
  EXPECT_EQ(code, 6);
}

// A run killed after its last resume write left pieces on disk that the file does not record:
// the next load hashes the written ones (a hole of the sparse file is not read) and takes those
// that verify; a transfer found whole finishes.
TEST_F(ResumeTest, PiecesWrittenAfterTheLastResumeWriteAreTakenBack) {
  for (const bool whole : {false, true}) {
    // Both rounds use the same name, so content or a resume file left by the first would be found
    // by the second.
    fs::remove_all(context_->sync_folder);
    fs::remove_all(context_->resume_folder);
    fs::create_directories(context_->sync_folder);
    // 130000 bytes make three pieces of 32768 and a last one of 31696. Piece 1 spans the two
    // files.
    auto transfer = Build("kept", {{"one.bin", 40000}, {"two.bin", 90000}}, 32768);
    const std::string hash = transfer->fhashvalue;
    const std::string content = testing::Content(transfer->fsize);
    // Pieces 0 and 2 whole, piece 3 half written, the rest never touched; a spoilt byte in 2
    // unless the whole content is there.
    std::string written = content;
    if (!whole) written[2 * 32768 + 5] ^= 1;
    for (const auto& [from, to] : std::vector<std::pair<int64_t, int64_t>>{
             {0, 32768}, {2 * 32768, 3 * 32768}, {3 * 32768, 3 * 32768 + 16384}}) {
      int64_t remaining = 0;
      int32_t error = 0;
      transfer->write(written.data() + from, remaining, error, to - from, from);
    }
    if (whole) {
      Fill(*transfer);
    }
    transfer.reset();
    auto loaded = std::make_unique<tBittorrentTransfer>(context_);
    loaded->fhashvalue = hash;
    ASSERT_EQ(BitTorrentDb_load(*loaded), 0);
    // The resume file knows of no verified piece, so anything gained below comes from the recheck.
    EXPECT_EQ(loaded->fdownloaded, 0);
    // In the partial round piece 0 alone verifies: 1 is a hole, 2 has the spoilt byte and 3 is
    // half written.
    EXPECT_EQ(loaded->RecheckUnrecordedPieces(), whole ? 4u : 1u);
    EXPECT_TRUE(loaded->fpieces[0]->checked);
    EXPECT_EQ(loaded->fpieces[0]->pieces, std::vector<bool>(2, true));
    EXPECT_EQ(loaded->fpieces[2]->checked, whole);
    EXPECT_EQ(loaded->fpieces[3]->checked, whole);
    EXPECT_EQ(loaded->isCompleted(), whole);
    EXPECT_EQ(loaded->tempDownloaded, loaded->fdownloaded);
    if (whole) {
      EXPECT_EQ(loaded->fstate, TDownloadState::dlSeeding);
      // The finished file stands under its plain name, without the incomplete mark.
      EXPECT_TRUE(fs::exists(context_->sync_folder + "/kept/two.bin"));
      continue;
    }
    // What was taken is recorded: a second load starts from it.
    loaded.reset();
    auto again = std::make_unique<tBittorrentTransfer>(context_);
    again->fhashvalue = hash;
    ASSERT_EQ(BitTorrentDb_load(*again), 0);
    // No recheck runs on this transfer, so the 32768 bytes of piece 0 can only come from the
    // resume file.
    EXPECT_EQ(again->fdownloaded, 32768);
  }
}

}  // namespace
}  // namespace taliq::bittorrent
