/*
 * Runs transfers against real files in a temporary folder, from cutting content into pieces to
 * verifying, renaming and resuming it, and checks how peers, trackers and names are kept. Tests of
 * content start with Build, which creates the marked files, and Fill, which writes known bytes
 * through the transfer; check() then compares a piece on disk with its hash, and DoComplete comes
 * after the last piece is verified. Tests of peers and trackers use a bare transfer that was never
 * initialised. Time is the fixture's `now_`, which moves only when a test changes it.
 */
#include "bittorrent/transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bittorrent/orderings.h"
#include "bittorrent/resume_file.h"
#include "tests/bittorrent/transfer_fixture.h"

namespace taliq::bittorrent {
namespace {

namespace fs = std::filesystem;
using testing::Content;
using testing::TransferTest;

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string, just like an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// 1000 bytes in pieces of 300 give three whole pieces and one of 100, starting at 900. Each is
// smaller than a block of 16384 bytes and so has one block.
TEST_F(TransferTest, PiecesCutTheLastOneAndCountBlocks) {
  auto transfer = Build("t", {{"a", 1000}}, 300, true);
  ASSERT_EQ(transfer->fpieces.size(), 4u);
  const int64_t sizes[] = {300, 300, 300, 100};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(transfer->fpieces[i]->fsize, sizes[i]);
    EXPECT_EQ(transfer->fpieces[i]->foffSet, static_cast<int64_t>(i) * 300);
    EXPECT_EQ(transfer->fpieces[i]->pieces.size(), 1u);
  }
  // One byte over a block needs a second block; exactly one block does not. Counting them works
  // without an owning transfer.
  EXPECT_EQ(TBitTorrentChunk(nullptr, 0, 16385, 0).pieces.size(), 2u);
  EXPECT_EQ(TBitTorrentChunk(nullptr, 0, 16384, 0).pieces.size(), 1u);
}

// In the single-file form the torrent's name becomes the file name; the "x" given here only
// carries the size.
TEST_F(TransferTest, SingleFileLiesInTheSyncFolderWithTheMark) {
  auto transfer = Build("movie.bin", {{"x", 500}}, 256, true);
  ASSERT_EQ(transfer->ffiles.size(), 1u);
  EXPECT_EQ(transfer->ffiles[0]->ffilename, context_->sync_folder + "/__INCOMPLETE__movie.bin");
  // The file has its full size right after init, before any content arrives.
  EXPECT_EQ(fs::file_size(transfer->ffiles[0]->ffilename), 500u);
  EXPECT_TRUE(fs::exists(transfer->ResumePath()));
  // The resume folder is open to its owner alone.
  EXPECT_EQ(fs::status(context_->resume_folder).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(transfer->fstate, TDownloadState::dlAllocating);
  ASSERT_EQ(transfer->trackers.size(), 1u);
  EXPECT_EQ(transfer->fcomment, "made for a test");
}

// "." and ".." are dropped rather than resolved, so "a/../../b/c.txt" becomes a/b/c.txt and cannot
// climb out of the root. A ":" turns into "_", and only the last component gets the mark.
TEST_F(TransferTest, FolderComponentsStayInsideTheRoot) {
  auto transfer = Build("top", {{"a/../../b/c.txt", 10}, {"./d:e/f", 10}}, 16);
  ASSERT_EQ(transfer->ffiles.size(), 2u);
  const std::string root = context_->sync_folder + "/top/";
  EXPECT_EQ(transfer->ffiles[0]->ffilename, root + "a/b/__INCOMPLETE__c.txt");
  EXPECT_EQ(transfer->ffiles[1]->ffilename, root + "d_e/__INCOMPLETE__f");
}

// Files of 7, 0, 5 and 20 bytes: every boundary, the empty file included.
class CrossFileTest : public TransferTest {
 protected:
  // In the joined content "a" holds bytes 0 to 6, "b" none, "c" 7 to 11 and "d" 12 to 31.
  void SetUp() override {
    transfer_ = Build("x", {{"a", 7}, {"b", 0}, {"c", 5}, {"d", 20}}, 8);
    content_ = Content(32);
  }
  std::unique_ptr<tBittorrentTransfer> transfer_;
  std::string content_;
};

TEST_F(CrossFileTest, WritesAndReadsAtEveryBoundary) {
  for (int64_t offset = 0; offset < 32; ++offset) {
    // Lengths 1, 4, 7 and so on from every offset make ranges that lie within one file, end on a
    // boundary or span several files.
    for (int64_t count = 1; offset + count <= 32; count += 3) {
      // Both start at -1, so the values checked below must have been set by the calls.
      int64_t remaining = -1;
      int32_t error = -1;
      transfer_->write(content_.data() + offset, remaining, error, count, offset);
      ASSERT_EQ(error, 0) << offset << "+" << count;
      std::string back(static_cast<size_t>(count), '\0');
      transfer_->read(back.data(), remaining, error, count, offset);
      ASSERT_EQ(error, 0);
      ASSERT_EQ(remaining, 0);
      EXPECT_EQ(back, content_.substr(offset, count));
    }
  }
  // The overlapping writes all carried the same content, so each file must end with exactly its
  // own slice and the empty one with nothing.
  const std::string root = context_->sync_folder + "/x/__INCOMPLETE__";
  EXPECT_EQ(ReadFile(root + "a"), content_.substr(0, 7));
  EXPECT_EQ(ReadFile(root + "b"), "");
  EXPECT_EQ(ReadFile(root + "c"), content_.substr(7, 5));
  EXPECT_EQ(ReadFile(root + "d"), content_.substr(12, 20));
}

TEST_F(CrossFileTest, PastTheLastFileAndClosedFiles) {
  std::string buffer(40, 'z');
  int64_t remaining = 0;
  int32_t error = 0;
  // The content ends at 32, so 4 of the 10 bytes from 28 fit and 6 remain. The last file must not
  // grow to take them.
  transfer_->write(buffer.data(), remaining, error, 10, 28);
  EXPECT_EQ(error, 3);
  EXPECT_EQ(remaining, 6);
  EXPECT_EQ(fs::file_size(context_->sync_folder + "/x/__INCOMPLETE__d"), 20u);
  // A read past the end has its own code, 2 where the write gave 3; from 30 only 2 bytes can be
  // read.
  transfer_->read(buffer.data(), remaining, error, 10, 30);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(remaining, 8);
  // A negative offset is refused with a code of its own.
  transfer_->read(buffer.data(), remaining, error, 1, -1);
  EXPECT_EQ(error, 1);
  // Index 2 is "c". A read from 5 takes two bytes from "a", passes the empty "b" and stops at the
  // closed file with 8 still to go; the error is kept on the transfer too.
  transfer_->ffiles[2]->_fstream.Close();
  transfer_->read(buffer.data(), remaining, error, 10, 5);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(remaining, 8);
  EXPECT_EQ(transfer_->ferrorCode, kErrorFileNotOpen);
}

// The range takes the last 50 bytes of "a" and all 50 of "b".
TEST_F(TransferTest, ReadOf100At950SpansTwoFiles) {
  auto transfer = Build("x", {{"a", 1000}, {"b", 50}}, 512);
  Fill(*transfer);
  std::string buffer(100, '\0');
  int64_t remaining = 0;
  int32_t error = 0;
  transfer->read(buffer.data(), remaining, error, 100, 950);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(buffer, Content(1050).substr(950));
  // With "b" gone from the list, the same read stops after the 50 bytes from "a".
  transfer->ffiles.pop_back();
  transfer->read(buffer.data(), remaining, error, 100, 950);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(remaining, 50);
}

// 50000 bytes make three pieces of 16384 and a last one of 848. The test damages one piece,
// verifies all, repairs the damage and only then completes.
TEST_F(TransferTest, CheckVerifiesPiecesAndCompletionRenames) {
  auto transfer = Build("album", {{"one", 20000}, {"sub/two", 30000}}, 16384);
  Fill(*transfer);
  // Spoil one byte of the third piece.
  int64_t remaining = 0;
  int32_t error = 0;
  // Byte 40000 lies in the third piece, 32768 to 49151, and "!" differs from the byte that belongs
  // there.
  transfer->write("!", remaining, error, 1, 40000);
  for (auto& piece : transfer->fpieces) {
    // All blocks are marked as received, so that the failed check can be seen clearing them, as it
    // must for the piece to be downloaded again.
    std::fill(piece->pieces.begin(), piece->pieces.end(), true);
    piece->check();
  }
  EXPECT_TRUE(transfer->fpieces[0]->checked);
  EXPECT_TRUE(transfer->fpieces[1]->checked);
  EXPECT_FALSE(transfer->fpieces[2]->checked);
  EXPECT_EQ(transfer->fpieces[2]->pieces, std::vector<bool>(1, false));
  EXPECT_TRUE(transfer->fpieces[3]->checked);
  // Two whole pieces and the last one of 848 bytes: 33616.
  EXPECT_EQ(transfer->fdownloaded, 16384 * 2 + (50000 - 49152));
  // Pieces 0 and 1 cover bytes 0 to 32767, which is all of "one". "sub/two" gets the 12768 after
  // it and the last 848, so 13616.
  EXPECT_EQ(transfer->ffiles[0]->fprogress, 20000);
  EXPECT_EQ(transfer->ffiles[1]->fprogress, 32768 - 20000 + (50000 - 49152));
  EXPECT_FALSE(transfer->isCompleted());

  // Only the byte is put back; the block marks stay cleared. check() still passes, as it goes by
  // the content on disk.
  const char fix = testing::ContentByte(40000);
  transfer->write(&fix, remaining, error, 1, 40000);
  transfer->fpieces[2]->check();
  ASSERT_TRUE(transfer->isCompleted());
  // Completion takes the mark off each name and opens the files again for reading only, so later
  // writes must fail while reads go on.
  transfer->DoComplete();
  EXPECT_EQ(transfer->fstate, TDownloadState::dlSeeding);
  const std::string root = context_->sync_folder + "/album/";
  EXPECT_EQ(transfer->ffiles[0]->ffilename, root + "one");
  EXPECT_EQ(transfer->ffiles[1]->ffilename, root + "sub/two");
  EXPECT_FALSE(fs::exists(root + "__INCOMPLETE__one"));
  EXPECT_EQ(ReadFile(root + "sub/two"), Content(50000).substr(20000));
  // Open for reading only now.
  transfer->write("x", remaining, error, 1, 0);
  EXPECT_NE(error, 0);
  std::string back(10, '\0');
  transfer->read(back.data(), remaining, error, 10, 0);
  EXPECT_EQ(error, 0);
}

// A file the user makes under the download's final name while it runs is never replaced: the
// download takes the first free " (N)" name, and a restart finds it there.
TEST_F(TransferTest, CompletionNeverReplacesAUsersFile) {
  // `users` names the files made after the transfer has begun; `final_name` is what the first file
  // must be called at the end.
  struct Case {
    std::string name;
    std::vector<testing::ContentFile> files;
    bool single;
    std::vector<std::string> users;  // inside the sync folder
    std::string final_name;          // of the first file
  };
  // The number goes before the extension, or at the end when there is none, and counts up past
  // taken names. In a folder only the file that clashes is renamed.
  const std::vector<Case> cases = {
      {"song.mp3", {{"x", 40000}}, true, {"song.mp3"}, "song (1).mp3"},
      {"song.mp3", {{"x", 40000}}, true, {"song.mp3", "song (1).mp3"}, "song (2).mp3"},
      {"notes", {{"x", 40000}}, true, {"notes"}, "notes (1)"},
      {"album", {{"one.txt", 20000}, {"two", 30000}}, false, {"album/one.txt"}, "album/one (1).txt"},
  };
  for (const Case& c : cases) {
    // Both folders start empty for each case; files left by the case before would take names or be
    // found as resume data.
    fs::remove_all(context_->sync_folder);
    fs::remove_all(context_->resume_folder);
    fs::create_directories(context_->sync_folder);
    auto transfer = Build(c.name, c.files, 16384, c.single);
    // Made after Build, so these names were free when the download began and are taken when it
    // completes.
    for (const std::string& user : c.users) {
      std::ofstream(context_->sync_folder + "/" + user) << "the user's " << user;
    }
    Fill(*transfer);
    for (auto& piece : transfer->fpieces) piece->check();
    ASSERT_TRUE(transfer->isCompleted()) << c.name;
    transfer->DoComplete();
    for (const std::string& user : c.users) {
      EXPECT_EQ(ReadFile(context_->sync_folder + "/" + user), "the user's " + user) << c.name;
    }
    const std::string final_path = context_->sync_folder + "/" + c.final_name;
    EXPECT_EQ(transfer->ffiles[0]->ffilename, final_path) << c.name;
    EXPECT_EQ(ReadFile(final_path), Content(c.files[0].size)) << c.name;
    // For a single file the transfer's own name has to follow the rename.
    if (c.single) {
      EXPECT_EQ(transfer->fname, final_path) << c.name;
    }
    // A restart seeds the renamed file.
    const std::string hash = transfer->fhashvalue;
    transfer.reset();
    tBittorrentTransfer again(context_);
    again.fhashvalue = hash;
    EXPECT_EQ(BitTorrentDb_load(again), 0) << c.name;
    ASSERT_FALSE(again.ffiles.empty()) << c.name;
    EXPECT_EQ(again.ffiles[0]->ffilename, final_path) << c.name;
    EXPECT_TRUE(again.isCompleted()) << c.name;
  }
}

TEST_F(TransferTest, ResumeWriteAfterAVerifiedPieceWaitsFiveMinutes) {
  auto transfer = Build("x", {{"a", 40000}}, 16384, true);
  Fill(*transfer);
  const auto written = [&] { return fs::last_write_time(transfer->ResumePath()); };
  // Starts the five minutes now, so the first verified piece falls inside them.
  transfer->lastUpdateDb = now_;
  transfer->fpieces[0]->check();
  EXPECT_EQ(transfer->lastUpdateDb, now_);
  // One millisecond past five minutes (300000), so the next verified piece writes the resume file
  // and stamps the new time.
  now_ += 300001;
  const auto before = written();
  transfer->fpieces[1]->check();
  EXPECT_EQ(transfer->lastUpdateDb, now_);
  // Not strictly later, since both writes may fall within one step of the file system's clock.
  EXPECT_GE(written(), before);
}

TEST_F(TransferTest, FilesProgressMarksDownloadableAndPreview) {
  auto transfer = Build("x", {{"a", 6000000}, {"b", 100}}, 1 << 20);
  // Marked by hand instead of checked against a hash; the progress is then worked out from the
  // marks alone. The first piece lies wholly in "a", so "b" stays at 0.
  transfer->fpieces[0]->checked = true;
  transfer->CalculateFilesProgress();
  EXPECT_EQ(transfer->ffiles[0]->fprogress, 1 << 20);
  EXPECT_EQ(transfer->ffiles[1]->fprogress, 0);
  for (const auto& piece : transfer->fpieces) EXPECT_TRUE(piece->downloadable);
  // The first five pieces of "a" reach 5 MiB; the sixth (which also holds "b") is the
  // first piece of "b" and so a preview piece of it.
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(transfer->fpieces[i]->preview) << i;
  EXPECT_TRUE(transfer->fpieces[5]->preview);
}

// The first piece is the highest bit of the first byte, so pieces 0 and 9 give 0x80 and 0x40.
TEST_F(TransferTest, BitFieldsBothWays) {
  auto transfer = Build("x", {{"a", 10}}, 1, true);
  transfer->fpieces[0]->checked = true;
  transfer->fpieces[9]->checked = true;
  EXPECT_EQ(transfer->serialize_bitfield(), std::string("\x80\x40", 2));
  // Ten pieces need two bytes. A shorter field is taken as far as it goes, while a longer one is
  // refused and leaves the bits unset.
  for (const auto& [payload, accepted] : std::vector<std::pair<std::string, bool>>{
           {std::string("\xff", 1), true},
           {std::string("\xff\xc0", 2), true},
           {std::string("\xff\xff\xff", 3), false}}) {
    TBittorrentBitField field(10);
    field.initWithBitField(payload);
    EXPECT_EQ(field.bits[0], accepted) << payload.size();
  }
  TBittorrentBitField field(10);
  // 0xA0 sets bits 0 and 2. Of the second byte only the first two bits belong to pieces; the six
  // spare ones are ignored even when set.
  field.initWithBitField(std::string("\xA0\xff", 2));
  EXPECT_EQ(field.bits, (std::vector<bool>{1, 0, 1, 0, 0, 0, 0, 0, 1, 1}));
  // A peer that has sent no bit field counts as having nothing.
  tbittorrentSource peer;
  EXPECT_EQ(CalcProgressFromBitField(peer), 0);
  // Four of ten bits are set.
  peer.bitfield = std::make_unique<TBittorrentBitField>(field);
  EXPECT_EQ(CalcProgressFromBitField(peer), 40);
  TBittorrentBitField three(3);
  three.bits = {true, false, false};
  // The target starts with no bits and takes the size of its source; one of three gives 33.
  TBittorrentBitField target(0);
  int32_t percentage = -1;
  CloneBitfield(&three, &target, percentage);
  EXPECT_EQ(target.bits, three.bits);
  EXPECT_EQ(percentage, 33);
  TBittorrentBitField eight(8);
  eight.bits = {true, false, false, false, false, false, false, false};
  CloneBitfield(&eight, &target, percentage);
  EXPECT_EQ(percentage, 12);  // 12.5 to the even neighbour
  // A null source is allowed and gives 0 per cent.
  CloneBitfield(nullptr, &target, percentage);
  EXPECT_EQ(percentage, 0);
}

TEST_F(TransferTest, EndGameMode) {
  tBittorrentTransfer transfer(context_);
  struct Case {
    int64_t size, downloaded;
    bool end_game;
  };
  // Each pair lies one byte to either side of a limit: 10000000 bytes left for the large transfer,
  // and 1638400, which is 100 blocks of 16384, for the small one.
  for (const Case& c : {Case{1000000000, 1000000000 - 9999999, true},
                        Case{1000000000, 1000000000 - 10000001, false},
                        Case{3000000, 3000000 - 1638399, true},
                        Case{3000000, 3000000 - 1638401, false}}) {
    transfer.fsize = c.size;
    transfer.fdownloaded = c.downloaded;
    EXPECT_EQ(transfer.isEndGameMode(), c.end_game) << c.size - c.downloaded;
  }
}

// Puts the first part of the address in the lowest byte, so `ip & 0xFF` gives 10 for 10.0.0.1.
uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a | b << 8 | c << 16 | d << 24);
}

TEST_F(TransferTest, PeersAreKeyedByAddressAndPort) {
  // `mutable_context_` and the read-only `context_` are the same object, so the transfer made
  // below sees these settings.
  mutable_context_->local_ip = Ip(10, 0, 0, 1);
  mutable_context_->local_port = 6881;
  mutable_context_->is_blocked = [](uint32_t ip) { return (ip & 0xFF) == 192; };
  tBittorrentTransfer transfer(context_);
  transfer.AddBannedIp(Ip(10, 0, 0, 9));
  // Banning an address twice keeps one entry.
  transfer.AddBannedIp(Ip(10, 0, 0, 9));
  ASSERT_EQ(transfer.bannedIPs->size(), 1u);
  struct Case {
    uint32_t ip;
    uint16_t port;
    bool added;
  };
  // A repeated address and port is refused but another port is a new peer. The same holds for our
  // own address: only our own port is refused. Blocked and banned addresses, address 0 and port 0
  // are never added.
  for (const Case& c : {Case{Ip(10, 0, 0, 2), 1000, true}, Case{Ip(10, 0, 0, 2), 1000, false},
                        Case{Ip(10, 0, 0, 2), 1001, true}, Case{Ip(10, 0, 0, 1), 6881, false},
                        Case{Ip(10, 0, 0, 1), 6882, true}, Case{Ip(192, 168, 0, 1), 1, false},
                        Case{Ip(10, 0, 0, 9), 1, false}, Case{0, 1, false},
                        Case{Ip(10, 0, 0, 3), 0, false}}) {
    EXPECT_EQ(transfer.addSource(c.ip, c.port, false, "Tracker", "") != nullptr, c.added)
        << DottedAddress(c.ip) << ":" << c.port;
  }
  // The form taking text parses the address and fills in the number as well. The client's name and
  // version come from the start of the peer id: "TR2940" becomes Transmission 2.9.4.0.
  tbittorrentSource* peer =
      transfer.addSource("10.0.0.5", 7000, "PEX", "-TR2940-abcdefghijkl");
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->ipS, "10.0.0.5");
  EXPECT_EQ(peer->IpC, Ip(10, 0, 0, 5));
  EXPECT_EQ(peer->Client, "Transmission 2.9.4.0");
  EXPECT_EQ(peer->ut_pex_opcode, 1);
  EXPECT_EQ(peer->ut_metadata_opcode, 2);
  // 300 does not fit one part of an address, so nothing is added.
  EXPECT_EQ(transfer.addSource("10.0.0.300", 7000, "PEX", ""), nullptr);
}

TEST_F(TransferTest, TheThreeHundredAndFirstPeer) {
  tBittorrentTransfer transfer(context_);
  // i / 250 and i % 250 + 1 keep all 300 addresses distinct and within range. All are connected,
  // and `recv` rises with the index.
  for (int i = 0; i < 300; ++i) {
    tbittorrentSource* peer = transfer.addSource(Ip(10, 1, i / 250, i % 250 + 1), 1, false, "T", "");
    ASSERT_NE(peer, nullptr);
    peer->recv = 1000 + i;
    peer->status = TBittorrentSourceStatus::btSourceConnected;
  }
  // Only peers 7 and 9 are idle and can make room. Cut to 32 bits, the 2^40 of peer 7 would read
  // as 0 and make it the worst instead of peer 9 with 1009.
  transfer.fsources[7]->status = TBittorrentSourceStatus::btSourceIdle;
  transfer.fsources[7]->recv = int64_t{1} << 40;  // all 64 bits count: this one is the best
  transfer.fsources[9]->status = TBittorrentSourceStatus::btSourceIdle;
  const uint32_t worst_idle = transfer.fsources[9]->IpC;
  // With the list full, the same peer is refused when the third argument is false and let in when
  // it is true.
  EXPECT_EQ(transfer.addSource(Ip(10, 2, 0, 1), 1, false, "PEX", ""), nullptr);
  tbittorrentSource* added = transfer.addSource(Ip(10, 2, 0, 1), 1, true, "UDP", "");
  ASSERT_NE(added, nullptr);
  // Connected, so that the new peer cannot be the idle one chosen next.
  added->status = TBittorrentSourceStatus::btSourceConnected;
  // The peer that gives way is only marked and still counts in the list.
  EXPECT_EQ(transfer.fsources.size(), 301u);
  int marked = 0;
  for (const auto& peer : transfer.fsources) {
    if (peer->status == TBittorrentSourceStatus::btSourceShouldRemove) {
      ++marked;
      EXPECT_EQ(peer->IpC, worst_idle);
    }
  }
  EXPECT_EQ(marked, 1);
  // The next idle one is marked for a dotted address; then none is left to mark.
  added = transfer.addSource("10.3.0.1", 1, "Tracker", "");
  // Peer 7 was the last idle one; with the rest connected or already marked, the next address is
  // refused.
  ASSERT_NE(added, nullptr);
  added->status = TBittorrentSourceStatus::btSourceConnected;
  EXPECT_EQ(transfer.addSource("10.3.0.2", 1, "Tracker", ""), nullptr);
}

TEST_F(TransferTest, TrackersNeedTenCharactersAndAreNotRepeated) {
  tBittorrentTransfer transfer(context_);
  transfer.addTracker("udp://a.bc");
  transfer.addTracker("udp://a.b");
  transfer.addTracker("udp://a.bc");
  ASSERT_EQ(transfer.trackers.size(), 1u);
  EXPECT_TRUE(transfer.trackers[0]->isudp);
  EXPECT_EQ(transfer.trackers[0]->host, "a.bc");
  // The address names no port, so 80 is used.
  EXPECT_EQ(transfer.trackers[0]->port, 80);
  EXPECT_EQ(transfer.trackers[0]->Interval, 120u);
  EXPECT_EQ(transfer.trackers[0]->socketUDP, -1);
  transfer.addTracker("HTTP://b.invalid:8080/announce");
  ASSERT_EQ(transfer.trackers.size(), 2u);
  // With two trackers the index goes from 0 to 1 and back to 0.
  transfer.useNextTracker();
  transfer.useNextTracker();
  EXPECT_EQ(transfer.trackerIndex, 0);
}

TEST_F(TransferTest, OrderingsCompareWholeKeys) {
  tbittorrentSource a, b;
  // The low 32 bits of 2^32 are zero, so an ordering that cut the count would put it below 1. The
  // same holds for `sent` below.
  a.recv = int64_t{1} << 32;
  b.recv = 1;
  EXPECT_TRUE(worstUploaderFirst(b, a));
  EXPECT_FALSE(worstUploaderFirst(a, b));
  EXPECT_TRUE(sortBitTorrentBestDownBytesFirst(a, b));
  a.sent = int64_t{3} << 33;
  b.sent = 2;
  EXPECT_TRUE(worstDownloaderFirst(b, a));
  EXPECT_TRUE(sortBitTorrentBestUpBytesFirst(a, b));
}

TEST_F(TransferTest, ContentNamesAvoidTakenFolders) {
  fs::create_directories(context_->sync_folder + "/movie");
  const std::string hash(20, 'h');
  // The folder is taken, so four hexadecimal digits are added to the five letters.
  const std::string chosen = ChooseContentName(*context_, "movie", "x", hash);
  ASSERT_EQ(chosen.size(), 9u);
  EXPECT_EQ(chosen.substr(0, 5), "movie");
  EXPECT_EQ(chosen.find_first_not_of("0123456789ABCDEF", 5), std::string::npos);
  // An overlong name is cut to 199 characters. Below, "/" and ":" become "_", and a name of dots
  // alone gives way to the fallback.
  EXPECT_EQ(ChooseContentName(*context_, std::string(250, 'n'), "x", hash).size(), 199u);
  EXPECT_EQ(ChooseContentName(*context_, "a/b:c", "x", hash), "a_b_c");
  EXPECT_EQ(ChooseContentName(*context_, "..", "fallback", hash), "fallback");
  fs::create_directories(context_->resume_folder);
  std::ofstream(context_->resume_folder + "/PBTHash_" + std::string(40, '6') + "8.dat");
  // "h" is 0x68, so this is the resume file of the hash used here. With it present, a taken name
  // gives an empty answer instead of a suffix.
  std::ofstream(context_->resume_folder + "/PBTHash_" +
                std::string("6868686868686868686868686868686868686868") + ".dat");
  EXPECT_EQ(ChooseContentName(*context_, "movie", "x", hash), "");
  // A single file still downloading holds its name as well.
  std::ofstream(context_->sync_folder + "/__INCOMPLETE__clip.bin");
  EXPECT_EQ(ChooseContentName(*context_, "clip.bin", "x", hash), "");
  // Another hash has no resume file, so the same taken name gets its four digits: 8 + 4 = 12.
  const std::string other = ChooseContentName(*context_, "clip.bin", "x", std::string(20, 'o'));
  ASSERT_EQ(other.size(), 12u);
  EXPECT_EQ(other.substr(0, 8), "clip.bin");
}

TEST_F(TransferTest, MetadataFromPeersBuildsTheTransfer) {
  const std::string info = testing::MakeMetainfo("meta", {{"a", 3000}}, 1024, true);
  // The bare info dictionary is the "info" value of the text.
  const size_t start = info.find("4:infod") + 6;
  const std::string bare = info.substr(start, info.size() - start - 1);
  tBittorrentTransfer transfer(context_);
  // The metadata is accepted by this hash, so it has to be taken over the bare dictionary alone.
  transfer.fhashvalue = Sha1Str(bare);
  transfer.fstate = TDownloadState::dlBittorrentMagnetDiscovery;
  fs::create_directories(context_->resume_folder);
  transfer.metafilenameS = transfer.MetadataPath();
  ASSERT_TRUE(transfer._tempmetastream.Open(transfer.metafilenameS, FileStream::Mode::kCreate));
  // Only 100 bytes arrive, though the full size is announced. The failed attempt empties the file
  // and the size but stays in discovery, so the metadata can be fetched anew.
  transfer._tempmetastream.Write(bare.substr(0, 100));
  transfer.ut_metadatasize = static_cast<int32_t>(bare.size());
  EXPECT_FALSE(transfer.initFrom_ut_Meta());
  EXPECT_EQ(transfer.fstate, TDownloadState::dlBittorrentMagnetDiscovery);
  EXPECT_EQ(transfer._tempmetastream.Size(), 0);
  EXPECT_EQ(transfer.ut_metadatasize, 0);

  // Goes back to the start, since the first write moved the position on and the new text has to
  // begin at 0.
  transfer._tempmetastream.Seek(0);
  transfer._tempmetastream.Write(bare);
  auto* peer = transfer.addSource(Ip(10, 0, 0, 2), 1, false, "DHT", "");
  peer->status = TBittorrentSourceStatus::btSourceConnected;
  peer->lastAttempt = 5;
  ASSERT_TRUE(transfer.initFrom_ut_Meta());
  EXPECT_EQ(transfer.fstate, TDownloadState::dlProcessing);
  EXPECT_EQ(transfer.fname, context_->sync_folder + "/meta");
  // 3000 bytes in pieces of 1024 make two whole ones and one of 952.
  EXPECT_EQ(transfer.fpieces.size(), 3u);
  EXPECT_EQ(peer->status, TBittorrentSourceStatus::btSourceIdle);
  // The reconnect waits a short pause, without counting against the peer when refused.
  EXPECT_EQ(peer->lastAttempt, context_->Now());
  EXPECT_GT(peer->quickRetries, 0);
  // The temporary metadata file has done its work and is removed, and its path is forgotten.
  EXPECT_FALSE(fs::exists(transfer.MetadataPath()));
  EXPECT_TRUE(transfer.metafilenameS.empty());
  EXPECT_TRUE(fs::exists(context_->sync_folder + "/__INCOMPLETE__meta"));
}

// "a" already has its 5 bytes and must keep them; "b" has 3 where 5 are due. init still returns
// true and reports the wrong size through `ferrorCode`, with only "a" in the file list.
TEST_F(TransferTest, ExistingFilesKeepTheirContentOrReportTheirSize) {
  fs::create_directories(context_->sync_folder + "/x");
  std::ofstream(context_->sync_folder + "/x/__INCOMPLETE__a") << std::string(5, 'k');
  std::ofstream(context_->sync_folder + "/x/__INCOMPLETE__b") << std::string(3, 'k');
  tBittorrentTransfer transfer(context_);
  const TTorrentParser parser =
      testing::ParseText(testing::MakeMetainfo("x", {{"a", 5}, {"b", 5}}, 16, false));
  std::string error;
  ASSERT_TRUE(transfer.init(context_->sync_folder + "/x", parser, &error));
  EXPECT_EQ(transfer.ferrorCode, kErrorFileWrongSize);
  EXPECT_EQ(transfer.ffiles.size(), 1u);
  EXPECT_EQ(ReadFile(context_->sync_folder + "/x/__INCOMPLETE__a"), "kkkkk");
}

}  // namespace
}  // namespace taliq::bittorrent
