// The shared-file list as a scripted supernode receives it: raw (never enciphered) 110 frames
// whose zlib streams hold whole 105 records, at most 750 files per upload, and a 103 ahead of a
// repeated upload.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/library_record.h"
#include "overlay/link/tpeer.h"
#include "overlay/payloads.h"
#include "overlay/server/hash_requests.h"
#include "platform/plain_loop.h"
#include "tests/servers/scripted_supernode.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

using namespace std::chrono_literals;
using test::LeafUnderTest;
using test::ScriptedConnection;
using test::ScriptedSupernode;

// The test shares 800 listable files, so this cap and not the size of the share ends the first
// upload.
constexpr size_t kListed = 750;

// Writes n into the first four bytes, low byte first, and leaves the other sixteen as 's', so
// different numbers give different digests. For n = 258 the digest starts 02 01 00 00.
std::string Sha1Of(uint32_t n) {
  std::string sha1(20, 's');
  for (int i = 0; i < 4; ++i) sha1[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
  return sha1;
}

// The record comes from new, and the test frees by hand those it later takes out of the share.
// Size 1000 + n is never zero, so a record is listable until a test spoils one of its fields.
record_file_library* Document(uint32_t n, const std::string& title) {
  auto* file = new record_file_library;
  file->hash_sha1 = Sha1Of(n);
  file->title = title;
  file->artist = "Night Ferry";
  file->amime = 6;
  file->ext = ".pdf";
  file->fsize = 1000 + n;
  file->path = "/share/" + std::to_string(n) + ".pdf";
  return file;
}

// The inflated bytes of a 110 payload; nullopt when it is no complete zlib stream.
std::optional<std::string> Inflate(const std::string& payload) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  // zlib takes a non-const input pointer but only reads through it, so casting away const leaves
  // the payload unchanged.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  z.avail_in = static_cast<uInt>(payload.size());
  int result = Z_OK;
  char buffer[16384];
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    // inflate lowers avail_out by what it wrote, so the difference is the part of the buffer
    // filled in this pass. A last pass that writes 100 bytes appends just those 100.
    out.append(buffer, sizeof buffer - z.avail_out);
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // Reaching the end of the stream is not enough: input left over means extra bytes behind it, and
  // such a payload counts as broken too. The verdict is taken before inflateEnd so that the stream
  // is released on both outcomes.
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// The SHA-1s of the 105 records of one inflated 110 payload; a failure when the records are not
// whole and valid.
void ReadRecords(const std::string& inflated, std::vector<std::string>* sha1s) {
  // The ASSERT macros need a void function, hence the out parameter. A failed one leaves only this
  // function, and the digests read so far stay in sha1s.
  std::string_view rest = inflated;
  ASSERT_FALSE(rest.empty());
  while (!rest.empty()) {
    ASSERT_GE(rest.size(), kFrameHeaderSize);
    // The length is 16 bits, low byte first, and does not count the header: 2C 01 announces a body
    // of 300 bytes, and the next record starts at kFrameHeaderSize + 300.
    const size_t length = static_cast<uint8_t>(rest[0]) | static_cast<uint8_t>(rest[1]) << 8;
    ASSERT_EQ(static_cast<uint8_t>(rest[2]), CMD_SHARED_FILE_KEYWORDS);
    ASSERT_LE(kFrameHeaderSize + length, rest.size()) << "a record split across frames";
    server::SharedFileAnnounce file;
    ASSERT_EQ(server::ReadSharedFile(rest.substr(kFrameHeaderSize, length), false, &file),
              WireError::kOk);
    sha1s->emplace_back(reinterpret_cast<const char*>(file.sha1.data()), file.sha1.size());
    rest.remove_prefix(kFrameHeaderSize + length);
  }
}

class LinkFileListTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ScriptedSupernode>([](ScriptedConnection& c) {
      if (c.Establish()) c.Serve(120s);
    });
    LeafUnderTest::Options options{server_->BootstrapLine()};
    // The leaf learns of a scan through this counter, so a test announces a finished scan by
    // changing scans_.
    options.share_scans = [this] { return scans_.load(); };
    leaf_ = std::make_unique<LeafUnderTest>(options);
    leaf_->Start();
    ASSERT_TRUE(RunUntil([&] { return leaf_->peer() && leaf_->peer()->connected_count() == 1; }));
  }
  void TearDown() override {
    // The leaf goes first because its callback reads scans_. Members are destroyed in reverse
    // order, so without this reset scans_ would be gone before leaf_.
    leaf_.reset();
    server_.reset();
  }

  bool RunUntil(const std::function<bool()>& done) { return loop_.RunUntil(done, 30s); }

  // The SHA-1s of every record in the 110 frames received so far, frame by frame.
  std::vector<std::vector<std::string>> Uploaded() {
    std::vector<std::vector<std::string>> frames;
    // Reads from the first frame on at each call, so the results add up over uploads and never
    // start again at zero.
    for (const test::RecordedFrame& frame : server_->Frames(CMD_SHARED_FILE_LIST)) {
      const std::optional<std::string> inflated = Inflate(frame.payload);
      EXPECT_TRUE(inflated) << "a 110 frame that is no raw zlib stream";
      if (!inflated) continue;
      frames.emplace_back();
      ReadRecords(*inflated, &frames.back());
    }
    return frames;
  }
  size_t RecordCount() {
    size_t count = 0;
    for (const auto& frame : Uploaded()) count += frame.size();
    return count;
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  std::unique_ptr<ScriptedSupernode> server_;
  std::unique_ptr<LeafUnderTest> leaf_;
  std::atomic<uint32_t> scans_{0};
};

TEST_F(LinkFileListTest, ListHoldsValidRecordsOfAtMost750FilesAndARescanWithdrawsItFirst) {
  std::set<std::string> offered;
  for (uint32_t n = 0; n < 800; ++n) {
    leaf_->node().lista_shared()->Add(Document(n, "Harbor Lights " + std::to_string(n)));
    offered.insert(Sha1Of(n));
  }
  // Never listed: no size, a one-letter or a 65-character title, album art.
  std::set<std::string> unlisted;
  record_file_library* empty = Document(900, "Empty File");
  empty->fsize = 0;
  record_file_library* art = Document(901, "AlbumArt Small");
  art->amime = 7;
  art->ext = ".jpg";
  for (record_file_library* file :
       {empty, Document(902, "A"), Document(903, std::string(65, 't')), art}) {
    unlisted.insert(file->hash_sha1);
    leaf_->node().lista_shared()->Add(file);
  }

  // The share is filled before the counter moves from 0 to 1, so the first list has all 800 good
  // and four bad records to choose from.
  scans_ = 1;
  server_->Post(CMD_YOUR_ADDRESS,
                BuildYourAddress({dotstring_to_ipint("127.0.8.1")}).substr(0, 4));
  ASSERT_TRUE(RunUntil([&] { return RecordCount() >= kListed; }));
  const std::vector<std::vector<std::string>> first = Uploaded();
  std::set<std::string> sent;
  for (const auto& frame : first) {
    for (const std::string& sha1 : frame) {
      EXPECT_TRUE(offered.contains(sha1));
      EXPECT_FALSE(unlisted.contains(sha1));
      EXPECT_TRUE(sent.insert(sha1).second) << "a file listed twice";
    }
  }
  // 800 files qualify, so 50 of them stay off the list. The set alone would hide a repeated file,
  // which the insert check above catches.
  EXPECT_EQ(sent.size(), kListed);
  EXPECT_TRUE(server_->Frames(CMD_WITHDRAW_SHARED_LIST).empty());

  // A rescan after 100 files left the share: the supernode hears 103 before any frame of the
  // new list, which holds the other 700.
  for (uint32_t n = 0; n < 100; ++n) {
    // The record must be fetched and freed before its entry goes. Taking entry 0 each time removes
    // the files in the order they were added, so pass n drops Document(n) and offered keeps 100 to
    // 799.
    delete static_cast<record_file_library*>(leaf_->node().lista_shared()->Get(0));
    leaf_->node().lista_shared()->Delete(0);
    offered.erase(Sha1Of(n));
  }
  scans_ = 2;
  // The count covers both uploads: 750 + 700 = 1450 records.
  ASSERT_TRUE(RunUntil([&] { return RecordCount() >= kListed + offered.size(); }));
  std::vector<uint8_t> order;
  for (const test::RecordedFrame& frame : server_->Frames()) {
    if (frame.command == CMD_SHARED_FILE_LIST || frame.command == CMD_WITHDRAW_SHARED_LIST) {
      order.push_back(frame.command);
    }
  }
  // Guards the index below: order[first.size()] exists only if something followed the first
  // upload. With a first upload of three frames, entries 0 to 2 are 110 and entry 3 must be the
  // 103.
  ASSERT_GT(order.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(order[i], CMD_SHARED_FILE_LIST) << i;
  EXPECT_EQ(order[first.size()], CMD_WITHDRAW_SHARED_LIST);
  EXPECT_EQ(std::count(order.begin(), order.end(), CMD_WITHDRAW_SHARED_LIST), 1);
  const std::vector<std::vector<std::string>> all = Uploaded();
  std::set<std::string> second;
  // Frames past first.size() belong to the second upload. Comparing them with offered also shows
  // that neither a removed nor an unlistable file is in it.
  for (size_t i = first.size(); i < all.size(); ++i) second.insert(all[i].begin(), all[i].end());
  EXPECT_EQ(second, offered);
  // Counts records and not distinct digests, so a file sent twice in the second list would show
  // here.
  EXPECT_EQ(RecordCount(), kListed + offered.size());
}

}  // namespace
}  // namespace taliq::overlay
