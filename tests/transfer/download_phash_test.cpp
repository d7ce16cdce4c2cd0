// The piece-hash list a download fetches before its first range, from a scripted loopback
// peer through the real index: a list in one reply or split over reads becomes the piece table;
// a list for another file, another piece size or with a wrong length L is refused (the length
// once its first 50 bytes are in), and the source is not asked again.
#include <gtest/gtest.h>

#include "foundation/socket_interface.h"
#include "foundation/tcp_socket.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/download_fixture.h"
#include "tests/transfer/phash_fixture.h"
#include "transfer/download/receive.h"
#include "transfer/peer/replies.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::tSourceState;
using transfer::test::Content;
using transfer::test::PieceHashes;
using transfer::test::ReceivedEntry;

constexpr uint32_t kT = 5000;
constexpr uint16_t kKey = 0x2468;
// 600000 is 2 * 262144 + 75712, so the third piece is shorter than the others.
constexpr int64_t kSize = 600000;  // three pieces of 256 KiB

std::string UpperHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte such as 0xAB in a signed char would index the table with a
  // negative number. The high nibble goes first, so 0xAB gives AB.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

class DownloadPhashTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    content_ = Content(kSize, 7);
    auto d = std::make_unique<tdownload>();
    transfer::test::PrepareDownload(*d, content_, "phash.bin");
    d->stream = TFile::Open((home() / "sync_phash.bin").string(), TFile::Mode::kCreate);
    download_ = d.get();
    lists_.download_list.push_back(std::move(d));
    hooks_.start_phash = [](tdownload& d, trisorsa_download& s, std::string_view body,
                            bool& completed) {
      return TheIndex().ICH_start_rcv_indexs(d, s, body, completed);
    };
    hooks_.append_phash = [](tdownload& d, std::string_view bytes) {
      TheIndex().ICH_append_dl_index(d, bytes);
    };
    hooks_.corrupt_phash = [](tdownload& d, trisorsa_download& s, bool& completed) {
      return TheIndex().ICH_corrupt_dl_index(d, s, completed);
    };
    hooks_.load_pieces = [](tdownload& d) { TheIndex().ICH_check_DLPhash(d); };

    LoopbackPair pair = Connect();
    ASSERT_GE(pair.accepted, 0);
    peer_ = pair.client;
    auto s = std::make_unique<trisorsa_download>();
    s->state = tSourceState::srs_ReceivingReply;
    s->end_byte = 2;
    s->global_size = 3;
    s->actual_decrypt_key = kKey;
    s->tick_attivazione = kT;
    s->socket_ = std::make_unique<net::TTCPBlockSocket>();
    s->socket_->SetSocket(pair.accepted);
    s->download = download_;
    source_ = s.get();
    download_->lista_risorse.push_back(std::move(s));
    // Both marks of a list in progress are set by hand, as no request step runs here; the tests
    // look for the download's mark to be cleared after an accepted list and after a refused one.
    lists_.extras[source_].getting_phash = true;
    download_->is_getting_phash = true;
  }
  // Closes the peer end alone; the accepted end went to the source's socket. If SetUp stopped
  // early, peer_ is still -1 and the close merely fails.
  void TearDown() override { ::close(peer_); }

  // Sends the reply head and the first `with_head` bytes of `list`; the rest follows in
  // 700-byte reads. Runs the reply step until the source leaves the reply and list states.
  void Serve(const std::string& idx, const std::string& phsize, const std::string& list,
             size_t with_head) {
    // A reference, so each byte enciphered here advances key_ and a test can send more of the same
    // stream afterwards.
    uint16_t& key = key_;
    std::string header = "HTTP/1.1 200 OK\r\nServer: 0.0.1.3054 0.0.1.3054\r\nPHashIdx: " + idx +
                         "\r\nPHSize: " + phsize + "\r\n\r\n";
    std::string bytes = peer::EncipheredReply(header, key);
    bytes += peer::EncipherReply(list.substr(0, with_head), key);
    Send(bytes);
    // substr stops at the end of the list, so the last read may be short: a 110-byte list with 30
    // bytes beside the head leaves one read of 80. When the whole list went with the head the loop
    // does not run. The Step before each send lets the source take the earlier part by itself.
    for (size_t at = with_head; at < list.size(); at += 700) {
      Step(20);
      Send(peer::EncipherReply(list.substr(at, 700), key));
    }
    Step(200);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void Step(int rounds) {
    // At most rounds * 5 ms, so about a second for 200. The tick stays 10 ms past the source's
    // activation however long this sleeps, which keeps the reply time limit out of these tests.
    for (int i = 0; i < rounds; ++i) {
      CheckReplies(lists_, steps_, hooks_, kT + 10);
      if (source_ == nullptr || (source_->state != tSourceState::srs_ReceivingReply &&
                                 source_->state != tSourceState::srs_receivingICH)) {
        return;
      }
      ::usleep(5000);
    }
  }
  bool Refused() { return lists_.extras[source_].failed_ichdb_ret; }

  std::string content_;
  EngineLists lists_;
  tdownload* download_ = nullptr;
  trisorsa_download* source_ = nullptr;
  SourceSteps steps_;
  ReceiveHooks hooks_;
  int peer_ = -1;
  uint16_t key_ = kKey;  // the reply stream's key after the bytes sent so far
};

TEST_F(DownloadPhashTest, ListBecomesThePieceTable) {
  // Three hashes of 20 bytes and the 50 bytes before them make 110. The split at 30 falls inside
  // those first 50, so the opening part must be put together from two reads.
  const std::string hashes = PieceHashes(content_, 262144);
  Serve(UpperHex(download_->hash_sha1), "262144", ReceivedEntry(download_->hash_sha1, hashes),
        30);
  ASSERT_EQ(source_->state, tSourceState::srs_readytorequest);
  ASSERT_EQ(download_->FPieces.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(download_->FPieces[i].FHashValue, hashes.substr(20 * i, 20));
    EXPECT_EQ(download_->FPieces[i].FOffset, static_cast<int64_t>(i) * 262144);
  }
  EXPECT_FALSE(download_->is_getting_phash);
  EXPECT_FALSE(Refused());
}

TEST_F(DownloadPhashTest, WrongLengthIsRefusedAtFiftyBytes) {
  // One hash too many: 80 bytes of hashes where three pieces need 60.
  const std::string hashes = PieceHashes(content_, 262144) + std::string(20, 'x');
  const std::string list = ReceivedEntry(download_->hash_sha1, hashes);
  ASSERT_EQ(list.size(), 50u + 80u);
  // With 49 bytes the source must still be in the list state, so the last Step in Serve runs its
  // full count. The one byte sent next brings the 50 on which the length is judged, before any
  // hash has arrived.
  Serve(UpperHex(download_->hash_sha1), "262144", list.substr(0, 49), 49);
  EXPECT_EQ(source_->state, tSourceState::srs_receivingICH);
  Send(peer::EncipherReply(list.substr(49, 1), key_));
  Step(200);
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
  EXPECT_TRUE(Refused());
  EXPECT_TRUE(download_->FPieces.empty());
  EXPECT_FALSE(download_->is_getting_phash);
}

TEST_F(DownloadPhashTest, AnotherFileOrPieceSizeIsRefused) {
  const std::string list =
      ReceivedEntry(download_->hash_sha1, PieceHashes(content_, 262144));
  // The list itself carries the right hash; just the PHashIdx header names another file, and that
  // alone must refuse it.
  Serve(UpperHex(std::string(20, '\x01')), "262144", list, list.size());
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
  EXPECT_TRUE(Refused());
  EXPECT_FALSE(download_->is_getting_phash);
}

TEST_F(DownloadPhashTest, AnotherPieceSizeIsRefused) {
  const std::string list =
      ReceivedEntry(download_->hash_sha1, PieceHashes(content_, 262144));
  // The same list as the accepted one, announced with pieces of 524288 bytes in place of 262144.
  Serve(UpperHex(download_->hash_sha1), "524288", list, list.size());
  EXPECT_EQ(source_->state, tSourceState::srs_idle);
  EXPECT_TRUE(Refused());
}

}  // namespace
}  // namespace taliq::transfer::download::test
