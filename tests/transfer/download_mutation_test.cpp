// Seeded mutations of the replies a download source reads (heads, ranges, queue values and
// piece-hash lists): whatever arrives, the source ends in a known state and nothing is written
// outside the range it asked for.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "foundation/socket_interface.h"
#include "foundation/tcp_socket.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"
#include "transfer/download/receive.h"
#include "transfer/peer/replies.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::tSourceState;

constexpr uint16_t kKey = 0x0F0F;

class DownloadMutationTest : public taliq::test::TempHomeTest {};

TEST_F(DownloadMutationTest, MutatedRepliesLeaveKnownStates) {
  net::InitSocketInterface();
  const std::string heads[] = {
      "HTTP/1.1 206 OK\r\nServer: Zelk 0.0.1.3054\r\nX-My-Nick: n\r\n"
      "Content-range: bytes=100-199/1000\r\nContent-Length: 100\r\n"
      "X-ACDet: DQwLCsoYwKgBBz4MAAFYGw==\r\nX-Alt: 62.12.0.9:7000|81.1.2.3:6346\r\n"
      "X-B6mi: AAECAwQFBgcICQoLDA0ODw==\r\nX-MyLIP: 0A000002\r\n\r\n",
      "HTTP/1.1 503 Busy\r\nServer: Zelk\r\nX-Queued: position=4,length=9\r\n\r\n",
      "HTTP/1.1 200 OK\r\nServer: 0.0.1.3054 0.0.1.3054\r\nPHashIdx: AB\r\nPHSize: 1\r\n\r\n",
  };
  // The fixed seed gives the same mutations on each run, so the round number in a failure message
  // is enough to repeat it.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    EngineLists lists;
    auto d = std::make_unique<tdownload>();
    d->size = 1000;
    d->hash_sha1 = std::string(20, '\x11');
    d->FPieceSize = round % 3 == 2 ? 262144 : 0;
    const std::string path = (home() / "sync_m.bin").string();
    d->stream = TFile::Open(path, TFile::Mode::kCreate);
    // The reference is taken before the unique_ptr moves into the list; the object itself stays
    // where it is, so this reference and the source's pointer to it hold.
    tdownload& download = *d;
    lists.download_list.push_back(std::move(d));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto s = std::make_unique<trisorsa_download>();
    s->state = tSourceState::srs_ReceivingReply;
    s->start_byte = 100;
    s->end_byte = 199;
    s->actual_decrypt_key = kKey;
    s->socket_ = std::make_unique<net::TTCPBlockSocket>();
    s->socket_->SetSocket(fds[0]);
    s->download = &download;
    download.lista_risorse.push_back(std::move(s));

    uint16_t key = kKey;
    std::string bytes = peer::EncipheredReply(heads[round % 3], key);
    // The body is 150 bytes against the 100 bytes of range 100-199, so even an unmutated range
    // reply brings 50 more than may be written.
    bytes += peer::EncipherReply(std::string(150, 'd'), key);
    // Odd rounds go out unmutated. As the head follows round % 3, each head is met both ways:
    // round 0 mutates the first, round 3 sends it whole.
    if (round % 2 == 0) bytes = taliq::test::Mutate({bytes}, rng());
    // The reply is queued whole before a step reads it and the peer end then closes, so the source
    // meets the bytes first and the end of the stream after them.
    ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);

    SourceSteps steps;
    steps.assign_range = [](tdownload&, trisorsa_download&) { return false; };
    ReceiveHooks hooks;
    hooks.alt_source = [](tdownload&, const std::string&) {};
    hooks.bootstrap_hint = [](uint32_t, uint16_t) {};
    int64_t lowest = INT64_MAX, highest = -1;
    // A chunk lands at start_byte + progress_su_disco, noted before the cache takes it. A first
    // chunk of 100 bytes at progress 0 gives 100 and 100 + 100 - 1 = 199, just inside the range.
    hooks.write = [&](tdownload&, trisorsa_download& src, TWriteCache& cache, const char* data,
                      size_t n) {
      lowest = std::min(lowest, src.start_byte + src.progress_su_disco);
      highest =
          std::max(highest, src.start_byte + src.progress_su_disco + static_cast<int64_t>(n) - 1);
      cache.write(data, n);
    };
    // The piece-hash stubs keep no bytes and leave done false, so a list that is begun is not
    // reported complete, whatever follows.
    hooks.start_phash = [](tdownload&, trisorsa_download&, std::string_view, bool& done) {
      done = false;
      return true;
    };
    hooks.append_phash = [](tdownload&, std::string_view) {};
    hooks.corrupt_phash = [](tdownload&, trisorsa_download&, bool& done) {
      done = false;
      return false;
    };
    uint32_t last = 0;
    ReceiveCounters counters;
    for (int pass = 0; pass < 6; ++pass) {
      CheckReplies(lists, steps, hooks, 100);
      ReceiveStep(lists, steps, hooks, counters, 0, last, 100);
    }
    // If highest is still -1 nothing was written, which is a valid end: lowest is then INT64_MAX
    // and the bounds say nothing.
    if (highest >= 0) {
      EXPECT_GE(lowest, 100);
      EXPECT_LE(highest, 199);
    }
    // A source may also have been removed, and then there is nothing here to check.
    for (const auto& src : download.lista_risorse) {
      const tSourceState st = src->state;
      EXPECT_TRUE(st == tSourceState::srs_idle || st == tSourceState::srs_ReceivingReply ||
                  st == tSourceState::srs_receiving || st == tSourceState::srs_receivingICH ||
                  st == tSourceState::srs_readytorequest)
          << "round " << round;
    }
  }
}

}  // namespace
}  // namespace taliq::transfer::download::test
