// Seeded mutations of what peers and trackers send: peer messages (extension messages among
// them), announce and scrape replies and HTTP reply heads. Nothing crashes, no block lands
// outside a piece still being fetched, and the metadata file never outgrows its size.
#include <gtest/gtest.h>

#include "bittorrent/extension_messages.h"
#include "bittorrent/tracker_reply.h"
#include "tests/bittorrent/engine_fixture.h"
#include "tests/support/mutation.h"

namespace taliq::bittorrent::testing {
namespace {

using S = TBittorrentSourceStatus;

class EngineMutation : public EngineTest {};

// Every mutated message goes to a fresh peer on the same filled transfer, so damage would add up
// over the run and show in the last comparison. Only piece 1 has been checked; pieces 0 and 2 stay
// open to the blocks the seeds carry.
TEST_F(EngineMutation, PeerMessagesKeepVerifiedPiecesAndTheQueueBounded) {
  Fill(*transfer_);
  transfer_->fpieces[1]->check();
  const std::string verified = [&] {
    std::string bytes(32768, '\0');
    int64_t remaining = 0;
    int32_t error = 0;
    // Piece 1 covers bytes 32,768 to 65,535, so its offset and its length are the same number.
    transfer_->read(bytes.data(), remaining, error, 32768, 32768);
    return bytes;
  }();
  // The explicit lengths keep embedded zero bytes, which would otherwise end the string early. The
  // literals are split after a hex escape because "\x02d8" would be read as one longer escape.
  const std::vector<std::string> valid = {
      Piece(0, 16384, 16384),
      Piece(2, 16384, 3616),
      Request(1, 0, 16384),
      std::string("\x08\0\0\0\x01\0\0\0\0\0\0\x40\0", 13),
      std::string("\x05\xFF", 2),
      std::string("\x04\0\0\0\x02", 5),
      std::string("\x14\0d1:md11:ut_metadatai3e6:ut_pexi4ee1:pi6881e13:metadata_sizei40000ee", 70),
      std::string("\x14\x01" "d5:added12:\x7F\0\0\x08\x1A\xE1\x7F\0\0\x09\x1A\xE1" "e", 26),
      std::string("\x14\x02" "d8:msg_typei1e5:piecei0ee", 27) + std::string(100, 'm'),
      std::string("\x00", 1),
      std::string("\x01", 1),
  };
  test::RunMutations(valid, [&](const std::string& message) {
    tbittorrentSource& peer = Peer();
    // Whatever block a piece message names was asked for, so every one reaches the write.
    if (message.size() >= 9 && message[0] == '\x07') {
      // The id byte is followed by the piece index at 1 and the offset at 5, both four bytes; nine
      // bytes are the least that hold them.
      Asked(peer, chars_2_dwordRev(message.substr(1, 4)), chars_2_dwordRev(message.substr(5, 4)));
    }
    Deliver(peer, message);
    auto& requests = transfer_->outGoingRequests;
    for (auto it = requests.begin(); it != requests.end();) {
      // Requests point at their peer by raw address, so this peer's entries must go before it is
      // destroyed or the list is cleared.
      it = it->source == &peer ? requests.erase(it) : std::next(it);
    }
    if (peer.status == S::btSourceShouldRemove) {
      for (size_t i = 0; i < transfer_->fsources.size(); ++i) {
        if (transfer_->fsources[i].get() == &peer) {
          // Ownership leaves the list before the slot is erased, and RemoveSource then gets a peer
          // that is no longer listed. The reference peer must not be used after this branch.
          auto owned = std::move(transfer_->fsources[i]);
          transfer_->fsources.erase(transfer_->fsources.begin() + static_cast<std::ptrdiff_t>(i));
          engine_->RemoveSource(*transfer_, std::move(owned));
          break;
        }
      }
    } else {
      // The peer is new, so its buffer holds just what this one message made the engine queue.
      EXPECT_LE(peer.outBuffer.size(), 8u);
      peer.socket.reset();
      peer.status = S::btSourceIdle;
    }
    // Peers that were not removed stay listed without a socket; clearing past 250 keeps the list
    // short over a long run.
    if (transfer_->fsources.size() > 250) transfer_->fsources.clear();
    ::close(far_ends_.back());
    // Peer() pushes one descriptor per call. Closing and popping it here keeps the run from using
    // them up and the fixture's destructor from closing it twice.
    far_ends_.pop_back();
  });
  std::string bytes(32768, '\0');
  int64_t remaining = 0;
  int32_t error = 0;
  transfer_->read(bytes.data(), remaining, error, 32768, 32768);
  EXPECT_EQ(bytes, verified);
}

// One magnet transfer lives through the whole run, so a mutated size meets metadata that earlier
// messages have already begun to store.
TEST_F(EngineMutation, MetadataNeverOutgrowsItsSize) {
  auto magnet = std::make_unique<tBittorrentTransfer>(context_);
  magnet->fhashvalue = std::string(20, 'M');
  magnet->fstate = TDownloadState::dlBittorrentMagnetDiscovery;
  tBittorrentTransfer* t = magnet.get();
  engine_->AddTransfer(std::move(magnet));
  // Peer() and Deliver() work on transfer_, so it has to name the magnet transfer before either is
  // called.
  transfer_ = t;
  // The announced 20,000 bytes are split as 16,384 + 3,616, one message for each part.
  const std::vector<std::string> valid = {
      std::string("\x14\0d1:md11:ut_metadatai2ee13:metadata_sizei20000ee", 50),
      std::string("\x14\x02" "d8:msg_typei1e5:piecei0ee", 27) + std::string(16384, 'm'),
      std::string("\x14\x02" "d8:msg_typei1e5:piecei1ee", 27) + std::string(3616, 'n'),
  };
  test::RunMutations(valid, [&](const std::string& message) {
    tbittorrentSource& peer = Peer();
    Deliver(peer, message);
    if (t->_tempmetastream.is_open()) {
      // The bound never drops below the seeds' 20,000 bytes, even when ut_metadatasize is smaller
      // at this moment.
      EXPECT_LE(t->_tempmetastream.Size(), std::max<int64_t>(t->ut_metadatasize, 20000));
      EXPECT_LE(t->_tempmetastream.Size(), kMaxMetadataSize);
    }
    transfer_->fsources.clear();
    ::close(far_ends_.back());
    far_ends_.pop_back();
  }, 2000);
}

// Each reply goes to the announce, scrape and HTTP parsers alike, whichever it was written for, so
// each also meets input of the wrong kind.
TEST_F(EngineMutation, TrackerRepliesNeverCrashAndAddOnlyRealPeers) {
  const std::string hash = transfer_->fhashvalue;
  static const char kCompact[] = "\x7F\0\0\x05\x1A\xE1\x7F\0\0\x06\0\x50";
  const std::vector<std::string> valid = {
      "d8:completei3e10:incompletei4e8:intervali1800e12:min intervali900e5:peers12:" +
          std::string(kCompact, 12) + "e",
      "d5:peersld2:ip9:127.0.0.97:peer id20:ABCDEFGHIJKLMNOPQRST4:porti6881eeee",
      "d14:failure reason6:refusee",
      "d5:filesd20:" + hash + "d8:completei5e10:incompletei7eeee",
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nd5:peers0:e",
  };
  test::RunMutations(valid, [&](const std::string& reply) {
    TBitTorrentTracker tracker(transfer_);
    MemoryStream announce(reply);
    LoadAnnounceReply(tracker, *transfer_, announce);
    MemoryStream scrape(reply);
    ParseScrape(tracker, hash, scrape);
    std::string buffer = reply;
    TakeHttpBody(buffer);
    // TakeHttpBody works on the buffer in place and may shorten it, never lengthen it.
    EXPECT_LE(buffer.size(), reply.size());
    for (const auto& peer : transfer_->fsources) {
      EXPECT_NE(peer->port, 0);
      EXPECT_NE(peer->IpC, 0u);
    }
    if (transfer_->fsources.size() > 250) transfer_->fsources.clear();
  });
}

// These payloads start at the extension id, without the 0x14 byte that Deliver() needs in front.
TEST(ExtensionMutation, ParsedFieldsStayInTheirRanges) {
  using namespace std::string_literals;
  const std::vector<std::string> valid = {
      "\0d1:md11:ut_metadatai2e6:ut_pexi1ee1:pi6881e13:metadata_sizei31235ee"s,
      "\x02" "d8:msg_typei1e5:piecei1e10:total_sizei31235ee"s + "tail",
      "\x01" "d5:added6:\x7F\0\0\x08\x1A\xE1" "7:dropped0:e"s,
  };
  test::RunMutations(valid, [](const std::string& payload) {
    const ExtensionMessage m = ParseExtensionMessage(payload);
    EXPECT_LE(m.metadata_size, kMaxMetadataSize);
    EXPECT_GE(m.metadata_size, 0);
    // Both fields are cut from the payload, so together they cannot be longer than it.
    EXPECT_LE(m.added.size() + m.trailing.size(), payload.size());
  });
}

}  // namespace
}  // namespace taliq::bittorrent::testing
