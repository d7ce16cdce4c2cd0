// Peers that waste the engine's time, scripted over socket pairs with the injectable clock: a
// peer that trickles, one that owes a block and sends nothing but keep-alives, and one that
// floods choke and unchoke messages. Each is cut off; honest slow peers stay.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "bittorrent/engine.h"
#include "tests/bittorrent/engine_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

class HostilePeerTest : public EngineTest {
 protected:
  HostilePeerTest() {
    // No tracker: the passes must not look up a name.
    transfer_->trackers.clear();
  }

  // A peer that has every piece, unchokes us and is asked for a block.
  tbittorrentSource& Supplier(int* far, uint32_t ip) {
    tbittorrentSource& peer = Peer(far, ip);
    peer.bitfield->bits.assign(transfer_->fpieces.size(), true);
    peer.weAreInterested = true;
    return peer;
  }

  static void Send(int far, const std::string& bytes) {
    ASSERT_EQ(::send(far, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
};

TEST_F(HostilePeerTest, StallingPeersAreCutOffAfterTwoMinutes) {
  struct Case {
    const char* what;
    bool owes;               // we asked it for a block
    size_t bytes_per_drip;   // of a piece message for block 0 (0: a keep-alive)
    uint32_t drip_every_ms;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"trickling a message a byte each 2 s", false, 1, 2000, true},
      {"owing a block, sending keep-alives", true, 0, 10000, true},
      {"owing nothing, sending keep-alives", false, 0, 10000, false},
      {"owing a block, slow but steady", true, 400, 2000, false},
  };
  uint32_t ip = 0x0A00007F;
  for (const Case& c : cases) {
    int far = -1;
    tbittorrentSource& peer = Supplier(&far, ip);
    if (c.owes) {
      ASSERT_TRUE(engine_->AskChunk(*transfer_, peer)) << c.what;
    } else {
      // Interested in nothing, so the passes ask it for nothing.
      peer.weAreInterested = false;
    }
    const std::string message = FrameMessage(7, int_2_dword_stringRev(0) + int_2_dword_stringRev(0) +
                                                    Content(transfer_->fsize).substr(0, kBlockSize));
    size_t sent = 0;
    uint32_t since_drip = 0;
    for (uint32_t elapsed = 0; elapsed <= 150000 && Listed(&peer); elapsed += 1001, since_drip += 1001) {
      if (since_drip >= c.drip_every_ms) {
        since_drip = 0;
        if (c.bytes_per_drip == 0) {
          Send(far, std::string(4, '\0'));
        } else if (sent < message.size()) {
          const size_t n = std::min(c.bytes_per_drip, message.size() - sent);
          Send(far, message.substr(sent, n));
          sent += n;
        }
      }
      PassAfter(1001);
      Drain(far);
    }
    EXPECT_EQ(!Listed(&peer), c.cut) << c.what;
    EXPECT_EQ(transfer_->IsBannedIp(ip), c.cut) << c.what;
    ip += 0x01000000;
  }
}

TEST_F(HostilePeerTest, ChokeFloodsAreBoundedAndCutOff) {
  struct Case {
    const char* what;
    uint32_t pairs_per_second;  // choke then unchoke
    uint32_t seconds;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"a thousand flips at once", 1000, 1, true},
      {"eight changes a second", 4, 30, false},
  };
  uint32_t ip = 0x1400007F;
  for (const Case& c : cases) {
    int far = -1;
    tbittorrentSource& peer = Supplier(&far, ip);
    // A fast peer: every round of requests asks for a deep pipeline.
    peer.speed_recv = 8 << 20;
    const uint8_t depth = RequestDepth(peer);
    std::string received;
    std::string flips;
    for (uint32_t i = 0; i < c.pairs_per_second; ++i) flips += FrameMessage(0, {}) + FrameMessage(1, {});
    for (uint32_t second = 0; second < c.seconds && Listed(&peer); ++second) {
      Send(far, flips);
      // Passes within the second until the peer's messages are read, draining what we send.
      for (int pass = 0; pass < 400; ++pass) {
        PassAfter(pass == 0 ? 1001 : 0);
        received += Drain(far);
        if (!Listed(&peer)) break;
        char probe;
        if (::recv(peer.socket->Socket(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0 &&
            peer.bytes_in_header == 0) {
          break;
        }
      }
    }
    EXPECT_EQ(!Listed(&peer), c.cut) << c.what;
    // One round of requests a second at most, and a second round from the once-a-second pass;
    // a round asks for as many blocks as the pipeline holds, or as the torrent has.
    size_t blocks = 0;
    for (const auto& piece : transfer_->fpieces) blocks += piece->pieces.size();
    const size_t round = std::min<size_t>(depth, blocks);
    EXPECT_LE(CountMessages(received, 6), 2 * round * c.seconds) << c.what;
    ip += 0x01000000;
  }
}

}  // namespace
}  // namespace taliq::bittorrent::testing
