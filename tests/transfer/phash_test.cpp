// Piece-hash databases: the received entry, per-piece state, piece checks against OpenSSL's
// SHA-1, the library side with the replacement of "index.db", and the upload replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/phash_fixture.h"
#include "transfer/index.h"
#include "transfer/write_cache.h"

namespace taliq::transfer {
namespace {

using test::Content;
using test::OpenSslSha1;
using test::PieceHashes;
using test::ReceivedEntry;

// Drives a tindex through the life of piece hashes, working on real files in a temporary home. A
// received list goes into a state file per download, is turned into pieces that verify written
// data, and ends as an entry in "index.db". The library test instead builds a second database
// beside the first and swaps it in. The upload tests start from a ready "index.db" and read
// extracts from it over UDP and TCP. Offsets recur throughout: the database header takes 14 bytes
// and an entry header 36, so the first entry sits at 14 and its hashes at 50.
class PhashTest : public taliq::test::TempHomeTest {
 protected:
  std::string IndexDb() { return taliq::test::ReadFile(IndexDbPath()); }
  // GoogleTest makes a new fixture for each test, so entries loaded by one test are not seen by
  // the next.
  tindex index_;
};

// With 262,144-byte pieces the sizes give 3, 3, 4, 2 and 1 pieces. 3p + 1 and p + 1 leave a last
// piece of a single byte, and 1025 is one short piece written as blocks of 1024 and 1.
TEST_F(PhashTest, SizesAroundPieceMultiplesDownloadVerifyAndCopy) {
  const int64_t p = 262144;
  for (int64_t size : {3 * p - 1, 3 * p, 3 * p + 1, p + 1, int64_t{1025}}) {
    SCOPED_TRACE(size);
    // The copy at the end of each pass is expected at offset 14, which holds when it is the first
    // entry of a new database.
    std::filesystem::remove(IndexDbPath());
    // Seeding by size gives every pass its own content and hash, and so its own state file.
    const std::string content = Content(size, static_cast<uint32_t>(size));
    tdownload d;
    test::PrepareDownload(d, content, "f" + std::to_string(size) + ".bin");
    ASSERT_TRUE(index_.download_fileassign(d));
    const int64_t n = PieceCount(size, p);
    const std::string hashes = PieceHashes(content, p);
    ASSERT_EQ(static_cast<int64_t>(hashes.size()), 20 * n);

    trisorsa_download src;
    // Starts as true so that the call has to clear it: 30 bytes end inside the entry header, which
    // runs to byte 50.
    bool completed = true;
    const std::string entry = ReceivedEntry(d.hash_sha1, hashes);
    ASSERT_TRUE(index_.ICH_start_rcv_indexs(d, src, entry.substr(0, 30), completed));
    EXPECT_FALSE(completed);
    ASSERT_TRUE(index_.ICH_append_dl_index(d, entry.substr(30) + "trailing bytes"));
    EXPECT_EQ(d.phash_Stream->Size(), static_cast<int64_t>(entry.size()));  // nothing past L
    // False means the list is not corrupt; completion is reported separately through the last
    // argument.
    EXPECT_FALSE(index_.ICH_corrupt_dl_index(d, src, completed));
    EXPECT_TRUE(completed);
    d.phash_Stream.reset();
    ASSERT_TRUE(index_.ICH_check_DLPhash(d));
    ASSERT_EQ(static_cast<int64_t>(d.FPieces.size()), n);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(d.FPieces[static_cast<size_t>(i)].FHashValue, hashes.substr(20 * i, 20));
    }

    for (int64_t i = 0; i < n; ++i) {
      TDownloadPiece& piece = d.FPieces[static_cast<size_t>(i)];
      // Writing and verifying both work on the piece that the source points to, so it is set
      // before either. The pointer goes into the FPieces vector and would dangle if the vector
      // were resized.
      src.piece = &piece;
      TWriteCache cache(d.stream.get(), piece.FOffset);
      const int64_t len = PieceLength(size, p, i);
      for (int64_t at = 0; at < len; at += 1024) {
        const auto part = std::string_view(content).substr(
            static_cast<size_t>(piece.FOffset + at), static_cast<size_t>(std::min<int64_t>(1024, len - at)));
        index_.write_download(d, src, cache, part.data(), part.size(), piece.FOffset + at);
      }
      // Verification without a digest reads the piece back from the file, so bytes still held in
      // the cache have to be written first.
      cache.flush();
      EXPECT_EQ(piece.FProgress, len);
      EXPECT_TRUE(index_.ICH_verify_chunk(d, src));
      EXPECT_TRUE(piece.FDone);
    }
    EXPECT_EQ(d.phash_verified_progr, size);

    // A damaged piece fails, loses its progress and marks the source.
    d.progress = size;
    // The file is changed behind the index's back, after the piece was accepted, so the failure
    // must come from reading it again.
    d.stream->WriteAt(0, "X");
    src.piece = &d.FPieces[0];
    EXPECT_FALSE(index_.ICH_verify_chunk(d, src));
    EXPECT_TRUE(src.ICH_failed);
    EXPECT_EQ(d.FPieces[0].FProgress, 0);
    // Just the failed piece's length is taken off. For the 1025-byte file, with its single piece,
    // nothing remains.
    EXPECT_EQ(d.progress, size - PieceLength(size, p, 0));
    d.stream->WriteAt(0, content.substr(0, 1));
    EXPECT_TRUE(index_.ICH_verify_chunk(d, src));
    EXPECT_FALSE(src.ICH_failed);
    // A digest of the bytes as they were written is taken instead of the file's.
    const std::string piece0 = content.substr(0, static_cast<size_t>(PieceLength(size, p, 0)));
    // The file is intact again at this point, so a failure here can come from the passed digest
    // alone.
    const std::string wrong = OpenSslSha1(piece0 + "x");
    EXPECT_FALSE(index_.ICH_verify_chunk(d, src, &wrong));
    EXPECT_TRUE(src.ICH_failed);
    d.progress += PieceLength(size, p, 0);
    const std::string right = OpenSslSha1(piece0);
    EXPECT_TRUE(index_.ICH_verify_chunk(d, src, &right));
    EXPECT_FALSE(src.ICH_failed);

    index_.ICH_SaveDownloadBitField(d);
    // The digest covers the piece hashes joined together, without headers or the per-piece
    // progress stored beside them.
    EXPECT_EQ(index_.ICH_get_hash_of_phash_fromDLHASH(d.hash_sha1), OpenSslSha1(hashes));
    index_.erase_holedb(d);
    const uint32_t at = index_.ICH_copyDLHash_todb(d);
    EXPECT_EQ(at, 14u);
    // The per-piece state is dropped on the way into the database: the entry is byte for byte the
    // one received. The state file is deleted once its hashes are there.
    EXPECT_EQ(IndexDb(), ReceivedEntry(d.hash_sha1, hashes));
    EXPECT_FALSE(FileExists(index_.DLHashFileName(d.hash_sha1)));
    std::filesystem::remove(d.filename);
  }
}

// A list is judged as soon as its headers are in. 49 bytes are too few to say, and 50 are enough
// to refuse a wrong file hash or hash length. For 600,000 bytes there are 3 pieces, so the length
// has to be 60; the cases with 80 and 40 fail before any hash arrives.
TEST_F(PhashTest, ReceivedListChecks) {
  const std::string content = Content(600000);
  tdownload d;
  test::PrepareDownload(d, content, "r.bin");
  const std::string hashes = PieceHashes(content, d.FPieceSize);
  const std::string good = ReceivedEntry(d.hash_sha1, hashes);
  std::string wrong_marks = good;
  // Byte 14 is the first byte of the entry header, straight after the database header.
  wrong_marks[14] = 2;
  std::string wrong_header = good;
  wrong_header[0] = 'X';
  struct Case {
    std::string bytes;
    bool corrupt;
    bool completed;
  };
  const std::vector<Case> cases = {
      {good.substr(0, 49), false, false},
      {ReceivedEntry(OpenSslSha1("other"), hashes).substr(0, 50), true, false},
      {good.substr(0, 50), false, false},
      {good, false, true},
      {ReceivedEntry(d.hash_sha1, hashes + std::string(20, 'x')).substr(0, 50), true, false},
      {ReceivedEntry(d.hash_sha1, hashes.substr(20)).substr(0, 50), true, false},
      {wrong_marks.substr(0, 60), true, false},
      {wrong_header, true, false},
  };
  for (const Case& c : cases) {
    trisorsa_download src;
    bool completed = false;
    // Starts the list afresh, so that bytes of the previous case do not count towards this one.
    ASSERT_TRUE(index_.ICH_start_rcv_indexs(d));
    index_.ICH_append_dl_index(d, c.bytes);
    EXPECT_EQ(index_.ICH_corrupt_dl_index(d, src, completed), c.corrupt) << c.bytes.size();
    EXPECT_EQ(completed, c.completed) << c.bytes.size();
  }
  d.phash_Stream.reset();
  d.FPieceSize = 0;
  EXPECT_FALSE(index_.ICH_check_DLPhash(d));  // no piece size, no pieces
}

// The state file has two forms that are told apart by length. For 3 pieces the received form is 50
// + 20 * 3 = 110 bytes and the per-piece form 50 + 29 * 3 = 137.
TEST_F(PhashTest, StateFormsLoadTheirProgress) {
  const std::string content = Content(600000);
  tdownload d;
  test::PrepareDownload(d, content, "s.bin");
  ASSERT_EQ(d.FPieceSize, 262144);
  const std::string hashes = PieceHashes(content, d.FPieceSize);

  // Received form with the first piece verified before the pieces existed.
  taliq::test::WriteFile(index_.DLHashFileName(d.hash_sha1), ReceivedEntry(d.hash_sha1, hashes));
  // The received form has no room for progress, so the verified byte count decides which pieces
  // start as done: 262,144 covers the first exactly.
  d.phash_verified_progr = 262144;
  index_.ICH_loadPieces(d);
  ASSERT_EQ(d.FPieces.size(), 3u);
  EXPECT_TRUE(d.FPieces[0].FDone);
  EXPECT_FALSE(d.FPieces[1].FDone);
  EXPECT_FALSE(d.FPieces[2].FDone);
  EXPECT_EQ(d.FPieces[2].FOffset, 524288);
  // Loading the received form also rewrites the file in the per-piece form.
  EXPECT_EQ(std::filesystem::file_size(index_.DLHashFileName(d.hash_sha1)), 50u + 29 * 3);

  // Per-piece state: two done, the third with 10,000 bytes.
  d.FPieces[1].FDone = true;
  d.FPieces[2].FProgress = 10000;
  index_.ICH_SaveDownloadBitField(d);
  tdownload again;
  test::PrepareDownload(again, content, "s.bin");
  index_.ICH_loadPieces(again);
  // Verified progress counts finished pieces, 2 * 262,144 = 524,288. Total progress adds the
  // 10,000 bytes of the unfinished one, giving 534,288.
  EXPECT_EQ(again.phash_verified_progr, 524288);
  EXPECT_EQ(again.progress, 534288);
  EXPECT_EQ(again.FPieces[1].FHashValue, hashes.substr(20, 20));

  // Any other length leaves no pieces.
  std::string state = taliq::test::ReadFile(index_.DLHashFileName(d.hash_sha1));
  // 138 bytes match neither form.
  taliq::test::WriteFile(index_.DLHashFileName(d.hash_sha1), state + "x");
  tdownload odd;
  test::PrepareDownload(odd, content, "s.bin");
  index_.ICH_loadPieces(odd);
  EXPECT_TRUE(odd.FPieces.empty());
  index_.ICH_eraseDLHash(d.hash_sha1);
  EXPECT_FALSE(FileExists(index_.DLHashFileName(d.hash_sha1)));
}

// Plays a library scan that overlaps with a finishing download. Entry a is not carried over by the
// scan, b is copied, c is new, and the download's entry reaches "index.db" while the replacement
// is being built.
TEST_F(PhashTest, LibrarySideAndReplacementCarriesCompletions) {
  const std::string a_hashes = Content(60, 2), b_hashes = Content(40, 3);
  const std::string a = OpenSslSha1("a"), b = OpenSslSha1("b");
  // Two entries and a broken tail.
  taliq::test::WriteFile(IndexDbPath(), std::string(kDbHeader) + EntryHeader(60, a) + a_hashes +
                                            EntryHeader(40, b) + b_hashes + "broken");
  taliq::test::WriteFile(LocalIndexDbPath(), "stale");
  index_.ICH_init_phash_indexs();
  EXPECT_FALSE(FileExists(LocalIndexDbPath()));
  index_.ICH_load_phash_indexs();
  record_phash_index* ra = index_.ICH_find_phash_index(a, CrcString(a));
  record_phash_index* rb = index_.ICH_find_phash_index(b, CrcString(b));
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  // The stored offset points at the entry header and not at the hashes 36 bytes further on.
  EXPECT_EQ(ra->db_point_on_disk, 14u);
  EXPECT_EQ(rb->len_on_disk, 40u);

  // The scan keeps b's entry and hashes a new file.
  index_.ICH_copyEntry_to_tmp_db(*rb);
  EXPECT_EQ(rb->db_point_on_disk, 14u);
  const std::string c = OpenSslSha1("c"), c_hashes = Content(100, 4);
  taliq::test::WriteFile(HashTmpPath(), c_hashes);
  EXPECT_EQ(index_.ICH_get_hash_of_phash(), OpenSslSha1(c_hashes));
  const uint32_t c_at = index_.ICH_copy_temp_to_tmp_db(c);
  // The new entry follows b, whose header and hashes take 36 + 40 bytes after the 14-byte database
  // header, so it starts at 90.
  EXPECT_EQ(c_at, 14u + 36 + 40);

  // Meanwhile a download completes and appends to "index.db".
  const std::string content = Content(5000, 9);
  tdownload d;
  test::PrepareDownload(d, content, "done.bin");
  d.FPieces.resize(1);
  d.FPieces[0].FHashValue = OpenSslSha1(content);
  // This offset belongs to the old database and goes stale with the replacement, which is why the
  // move has to be reported.
  const uint32_t done_at = index_.ICH_copyDLHash_todb(d);
  ASSERT_GT(done_at, 14u);

  std::vector<PhashMove> moved;
  // The hook has to be in place before the replacement, since it is called from there. The list is
  // copied out for the checks that follow.
  index_.hooks().phash_moved = [&](const std::vector<PhashMove>& m) { moved = m; };
  ASSERT_TRUE(index_.ICH_replace_index_db());
  EXPECT_FALSE(FileExists(LocalIndexDbPath()));
  // The carried entry comes after c: 90 + 36 + 100 = 226.
  const uint32_t new_at = c_at + 36 + 100;
  EXPECT_EQ(IndexDb(), std::string(kDbHeader) + EntryHeader(40, b) + b_hashes +
                           EntryHeader(100, c) + c_hashes + EntryHeader(20, d.hash_sha1) +
                           d.FPieces[0].FHashValue);
  // Entry b is not listed, because its record was updated when it was copied.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].hash_sha1, d.hash_sha1);
  EXPECT_EQ(moved[0].old_offset, done_at);
  EXPECT_EQ(moved[0].new_offset, new_at);
  index_.ICH_free_phash_indexs();
  EXPECT_EQ(index_.ICH_find_phash_index(b, CrcString(b)), nullptr);
  // Freeing the entries clears them from memory and leaves the database on disk.
  EXPECT_TRUE(FileExists(IndexDbPath()));
}

// Adds a database with one entry, and a builder for the UDP request that asks for part of it.
class UploadTest : public PhashTest {
 protected:
  void SetUp() override {
    hash_ = OpenSslSha1("shared");
    hashes_ = Content(2450, 5);  // an extract of 14 + 36 + 2450 = 2500 bytes
    taliq::test::WriteFile(IndexDbPath(),
                           std::string(kDbHeader) + EntryHeader(2450, hash_) + hashes_);
  }
  // A request is 33 bytes: the code 20 first, and the wanted offset in bytes 25 to 28, low byte
  // first. The other bytes are a filler value so that a reply which fails to echo them is noticed.
  std::string Request(uint32_t offset) {
    std::string r(33, '\x07');
    r[0] = 20;
    std::string off;
    PutLe(off, offset, 4);
    r.replace(25, 4, off);
    return r;
  }
  std::string hash_, hashes_;
};

// Data comes in parts of at most 1,000 bytes, so offset 2000 gets the remaining 500 and 2499 the
// last byte. Code 21 replaces the four bytes at 29 with the total size and puts the data at 33.
// Code 23, for an offset at or past the end, returns the request with nothing but its code
// changed.
TEST_F(UploadTest, UdpRepliesAtEveryOffset) {
  const std::string extract = std::string(kDbHeader) + EntryHeader(2450, hash_) + hashes_;
  struct Case {
    uint32_t offset;
    int code;
    size_t data;
  };
  for (const Case& c : std::vector<Case>{{0, 21, 1000}, {1000, 21, 1000}, {2000, 21, 500},
                                         {2499, 21, 1}, {2500, 23, 0}, {90000, 23, 0}}) {
    const std::string req = Request(c.offset);
    const std::string reply = index_.ICH_udp_phash_reply(hash_, req, 14);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0], c.code) << c.offset;
    if (c.code == 21) {
      EXPECT_EQ(GetLe(reply, 29, 4), 2500u);
      EXPECT_EQ(reply.substr(33), extract.substr(c.offset, c.data));
      EXPECT_EQ(reply.substr(1, 28), req.substr(1, 28));
    } else {
      EXPECT_EQ(reply.substr(1), req.substr(1));
    }
  }
  // Code 22 answers a hash that is not in the database.
  EXPECT_EQ(index_.ICH_udp_phash_reply(OpenSslSha1("unknown"), Request(0), 14)[0], 22);
  // 28 bytes end one short of the full offset field, and such a request gets no reply.
  EXPECT_EQ(index_.ICH_udp_phash_reply(hash_, Request(0).substr(0, 28), 14), "");
  EXPECT_TRUE(FileExists(TempUploadFolder() + "UDPPHash_" + HexHash(hash_) + ".dat"));
  EXPECT_EQ(std::filesystem::status(TempUploadFolder()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(UploadTest, UdpReplyTravelsOverLoopback) {
  // The port is left at 0, so the system picks a free one; getsockname then tells where the client
  // listens.
  auto bound = [] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    return fd;
  };
  const int server = bound(), client = bound();
  sockaddr_in to{};
  socklen_t len = sizeof(to);
  ::getsockname(client, reinterpret_cast<sockaddr*>(&to), &len);
  const std::string req = Request(1000);
  index_.ICH_send_Phash(server, hash_, reinterpret_cast<const uint8_t*>(req.data()),
                        static_cast<int>(req.size()), to, 14);
  // The largest reply is 33 + 1,000 bytes, which fits without being cut.
  char buf[2048];
  const ssize_t got = ::recv(client, buf, sizeof(buf), 0);
  // A failed receive returns -1, which would turn into a huge string length; 0 makes the
  // comparison fail cleanly instead.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(got, 0))),
            index_.ICH_udp_phash_reply(hash_, req, 14));
  ::close(server);
  ::close(client);
}

// The reply header starts with two bytes, a count n from 1 to 16 and n filler bytes, so the text
// begins at 3 + n. It is still readable here, with the key stored beside it in the upload.
TEST_F(UploadTest, TcpReplyCarriesHeaderAndExtract) {
  auto up = index_.ICH_send_Phash(777, hash_, std::make_unique<net::TTCPBlockSocket>(), 14,
                                  0x1234, 5000000);
  ASSERT_TRUE(up);
  const std::string& r = up->out_reply_header;
  const size_t n = static_cast<uint8_t>(r[2]);
  ASSERT_GE(n, 1u);
  ASSERT_LE(n, 16u);
  EXPECT_EQ(r.substr(3 + n), "HTTP/1.1 200 OK\r\nServer: 0.0.1.3054 0.0.1.3054\r\nPHashIdx: " +
                                 HexHash(hash_) +
                                 "\r\nPHSize: 262144\r\nX-ACDet: \r\nContent-Length: 2500\r\n\r\n");
  EXPECT_TRUE(up->is_phash);
  EXPECT_TRUE(up->is_encrypted);
  EXPECT_EQ(up->encryption_key, 0x1234);
  EXPECT_EQ(up->socket->tag, 777u);
  // The endpoint is the last byte to send, counted from 0, so it is one less than the size.
  EXPECT_EQ(up->endpoint, 2499);
  EXPECT_EQ(up->size, 2500);
  EXPECT_EQ(taliq::test::ReadFile(up->filename),
            std::string(kDbHeader) + EntryHeader(2450, hash_) + hashes_);
  EXPECT_EQ(up->filename.find(TempUploadFolder()), 0u);
  EXPECT_FALSE(index_.ICH_send_Phash(1, OpenSslSha1("none"), nullptr, 14, 0, 5000000));
  // A stale offset still finds the entry by its hash.
  auto stale = index_.ICH_send_Phash(1, hash_, nullptr, 15, 0, 5000000);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->size, 2500);
}

}  // namespace
}  // namespace taliq::transfer
