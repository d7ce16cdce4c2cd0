// Our extension handshake byte for byte, and peer exchange and metadata messages at their
// edges.
#include <gtest/gtest.h>

#include <filesystem>

#include "bittorrent/extension_messages.h"
#include "foundation/encodings.h"
#include "tests/bittorrent/engine_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

using S = TBittorrentSourceStatus;

// Builds a message as Deliver() takes it: 0x14 (20) for an extension message, the extended id,
// then the bencoded body.
std::string Extended(uint8_t id, const std::string& body) {
  return std::string(1, '\x14') + static_cast<char>(id) + body;
}

// The expected bytes follow from the fixture: port 6881 is its local_port, and yourip is Peer()'s
// default address 0x0500007F, lowest octet first, 127.0.0.5. Dictionary keys stand in sorted
// order, as bencoding requires.
TEST_F(EngineTest, OurExtensionHandshakeIsByteExact) {
  tbittorrentSource& peer = Peer();
  static const char kExpected[] =
      "\0d1:ei0e1:md11:ut_metadatai2e6:ut_pexi1ee1:pi6881e1:v15:ZELK 0.0.1.3054"
      "6:yourip4:\x7F\0\0\x05" "e";
  EXPECT_EQ(engine_->ExtensionHandshake(peer), std::string(kExpected, sizeof(kExpected) - 1));
}

TEST(ExtensionMessages, IdsPortAndSizeAreReadWhereverTheyStand) {
  struct Case {
    const char* what;
    std::string body;
    uint8_t pex, metadata;
    uint16_t port;
    int32_t size;
  };
  // A value out of range leaves its own field at 0 without making the message invalid: 70000 does
  // not fit a 16-bit port, nor 300 an 8-bit id.
  const std::vector<Case> cases = {
      {"ids 3 and 4", "d1:md11:ut_metadatai4e6:ut_pexi3eee", 3, 4, 0, 0},
      {"a two-digit id", "d1:md11:ut_metadatai12eee", 0, 12, 0, 0},
      {"port and size", "d1:pi51413e13:metadata_sizei31235ee", 0, 0, 51413, 31235},
      {"a lying size", "d13:metadata_sizei999999999ee", 0, 0, 0, 0},
      {"a port out of range", "d1:pi70000ee", 0, 0, 0, 0},
      {"an id out of range", "d1:md6:ut_pexi300eee", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ExtensionMessage m = ParseExtensionMessage(std::string(1, '\0') + c.body);
    EXPECT_TRUE(m.valid) << c.what;
    EXPECT_EQ(m.ut_pex, c.pex) << c.what;
    EXPECT_EQ(m.ut_metadata, c.metadata) << c.what;
    EXPECT_EQ(m.port, c.port) << c.what;
    EXPECT_EQ(m.metadata_size, c.size) << c.what;
  }
  // Here "added" follows "dropped", out of sorted order, and must still be found. Its six bytes
  // are one peer.
  static const char kLater[] = "\x01" "d7:dropped0:5:added6:\x7F\0\0\x07\x1A\xE1" "e";
  const ExtensionMessage later = ParseExtensionMessage(std::string(kLater, sizeof(kLater) - 1));
  EXPECT_EQ(later.added.size(), 6u);
}

TEST_F(EngineTest, PeerExchangeAddsAtMostFiftyAndNoneForAPrivateTransfer) {
  std::string added;
  for (uint32_t i = 0; i < 60; ++i) {
    added += std::string("\x0A\x01", 2) + static_cast<char>(i / 200) + static_cast<char>(i % 200 + 1) + "\x1A\xE1";
  }
  tbittorrentSource& peer = Peer();
  // Taken after Peer(), so the sender is not counted among the peers it adds.
  const size_t before = transfer_->fsources.size();
  Deliver(peer, Extended(1, "d5:added" + std::to_string(added.size()) + ":" + added + "e"));
  EXPECT_EQ(transfer_->fsources.size() - before, 50u);
  EXPECT_EQ(transfer_->fsources.back()->foundby, "PEX");
  transfer_->isPrivate = true;
  // An address not sent before, so it cannot be turned away as a duplicate.
  static const char kOne[] = "d5:added6:\x0B\0\0\x01\x1A\xE1" "e";
  Deliver(peer, Extended(1, std::string(kOne, sizeof(kOne) - 1)));
  EXPECT_EQ(transfer_->fsources.size() - before, 50u);
}

TEST_F(EngineTest, ExtensionMessagesFromAPeerWithoutTheBitDisconnectIt) {
  tbittorrentSource& peer = Peer();
  peer.SupportsExtensions = false;
  // The empty dictionary is well formed; what costs the peer its connection is the missing
  // extension bit.
  Deliver(peer, Extended(0, "de"));
  EXPECT_EQ(peer.status, S::btSourceShouldDisconnect);
}

TEST_F(EngineTest, MetadataIsFetchedInOrderAndPiecesPastTheSizeIgnored) {
  // A magnet transfer for a real info dictionary of 31,235 bytes.
  std::string info = "d6:lengthi1000e4:name1:x12:piece lengthi16384e6:pieces20:" + std::string(20, 'h');
  info += "7:padding";
  // A five-digit length, its colon, the padding and the closing "e".
  const size_t padding = 31235 - info.size() - 5 - 1 - 1;
  // At this point info has 86 bytes, so padding is 31,142 and the total is 86 + 5 + 1 + 31,142 + 1
  // = 31,235.
  info += std::to_string(padding) + ":" + std::string(padding, 'p') + "e";
  ASSERT_EQ(info.size(), 31235u);
  auto magnet = std::make_unique<tBittorrentTransfer>(context_);
  // The hash is that of the real dictionary, so the assembled metadata matches what the magnet
  // asks for.
  magnet->fhashvalue = Sha1Str(info);
  magnet->fstate = TDownloadState::dlBittorrentMagnetDiscovery;
  tBittorrentTransfer* t = magnet.get();
  engine_->AddTransfer(std::move(magnet));
  // Peer() and Deliver() use transfer_, which must now be the magnet transfer.
  std::swap(transfer_, t);
  tbittorrentSource& peer = Peer();
  // The peer gives ut_metadata the id 3, so requests to it carry 3, while its data comes back
  // under 2, the id from our own handshake.
  Deliver(peer, Extended(0, "d1:md11:ut_metadatai3ee13:metadata_sizei31235ee"));
  EXPECT_EQ(transfer_->ut_metadatasize, 31235);
  ASSERT_EQ(peer.outBuffer.size(), 1u);
  // The first five bytes skipped are the four-byte length and the 0x14.
  EXPECT_EQ(peer.outBuffer[0]->payload.substr(5), "\x03" "d8:msg_typei0e5:piecei0ee");
  peer.ClearOutBuffer();

  auto data = [&](int piece, const std::string& bytes) {
    return Extended(2, "d8:msg_typei1e5:piecei" + std::to_string(piece) + "e10:total_sizei31235ee" + bytes);
  };
  // Piece 2 would start at 32,768, past the end of the metadata. The next message names a valid
  // piece but brings 100 bytes where 16,384 are due. Neither may be stored.
  Deliver(peer, data(2, "zz"));
  Deliver(peer, data(0, info.substr(0, 100)));
  EXPECT_EQ(transfer_->_tempmetastream.Size(), 0);
  Deliver(peer, data(0, info.substr(0, 16384)));
  ASSERT_EQ(peer.outBuffer.size(), 1u);
  EXPECT_EQ(peer.outBuffer[0]->payload.substr(5), "\x03" "d8:msg_typei0e5:piecei1ee");
  // The last piece is the remaining 31,235 - 16,384 = 14,851 bytes, and completes the metadata.
  Deliver(peer, data(1, info.substr(16384)));
  EXPECT_EQ(transfer_->fstate, TDownloadState::dlProcessing);
  EXPECT_EQ(transfer_->fsize, 1000);
  // The temporary metadata file is gone once the transfer has its real description.
  EXPECT_FALSE(std::filesystem::exists(context_->resume_folder + "/META_" + BytesToHex(transfer_->fhashvalue) + ".dat"));
}

}  // namespace
}  // namespace taliq::bittorrent::testing
