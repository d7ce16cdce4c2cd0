// The peer wire handlers at their edges: framing, the queue, blocks and requests from a
// hostile peer, the request sizes, and the pipelining and slot tables.
#include <gtest/gtest.h>

#include "bittorrent/engine.h"
#include "tests/bittorrent/engine_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

using S = TBittorrentSourceStatus;

// The inputs sit at the edges of the steps, so a threshold that moves by one shows up: 1023 still
// gives a depth of 1 and 1024 gives 2.
TEST(PeerWireTables, PipeliningDepthAndRegularSlots) {
  const std::vector<std::pair<uint32_t, uint8_t>> depth = {
      {0, 1}, {1023, 1}, {1024, 2}, {5119, 2}, {5120, 3}, {10239, 3}, {10240, 4}, {20479, 4}, {20480, 5}};
  for (const auto& [speed, want] : depth) EXPECT_EQ(GetoptimumNumOutRequests(speed), want) << speed;
  // The slot count is not a plain run of steps: it goes from 8 at 99999 straight to 10 at 100000.
  const std::vector<std::pair<uint32_t, uint32_t>> slots = {
      {0, 3}, {4999, 3}, {5000, 4}, {9999, 4}, {10000, 5}, {24999, 5}, {25000, 6},
      {45000, 7}, {70000, 8}, {99999, 8}, {100000, 10}};
  for (const auto& [speed, want] : slots) EXPECT_EQ(RegularSlots(speed), want) << speed;
}

// The depth comes from whichever is known about the peer: its smoothed speed, or the bytes that
// arrived since the last second's mark. With neither, the table's lowest depth applies.
TEST(PeerWireTables, AFastPeerGetsADeeperPipelineUpToItsCap) {
  struct Case {
    uint32_t speed;
    int64_t this_second;
    uint8_t want;
  };
  // Depths count blocks of 16384 bytes. 20480 * 10 / 16384 is 12.5, cut to 12. 16384 * 8 is eight
  // blocks, doubled to 16. 8 << 20 would give 5120 by the first rule, so the cap of 250 decides,
  // and 250 still fits the uint8_t result.
  const Case cases[] = {
      {0, 0, 1},              // a new peer: the table
      {20480, 0, 12},         // ten seconds of the smoothed speed
      {0, 16384 * 8, 16},     // eight blocks so far this second: twice as many in flight
      {8 << 20, 0, 250},      // never past the cap
      {0, int64_t{1} << 31, 250},
  };
  for (const Case& c : cases) {
    tbittorrentSource peer;
    peer.speed_recv = c.speed;
    peer.bytes_recv_before = 0xFFFFF000u;  // the counter's low word wraps between seconds
    // recv is a 64-bit total while bytes_recv_before holds a low word, so the difference has to be
    // taken modulo 2^32. With this_second at 131072 the low word goes from 0xFFFFF000 to 0x1F000,
    // and the unsigned difference is still 131072. The last case, 2^31, would turn negative in a
    // signed 32-bit difference.
    peer.recv = (int64_t{1} << 32) + int64_t{0xFFFFF000} + c.this_second;
    EXPECT_EQ(RequestDepth(peer), c.want) << c.speed << " " << c.this_second;
  }
}

// The last argument of Source_AddOutPacket marks a priority packet. Queued as a, b, c, d with c
// and d marked, they must leave as a, c, d, b: priorities pass ordinary packets but keep their own
// order.
TEST(PeerWireTables, PriorityPacketsGoAfterTheOneBeingSentAndEarlierPriorities) {
  tbittorrentSource peer;
  Source_AddOutPacket(peer, FrameMessage(7, "a"), 7, 0, 0, 0, false);
  // A flushing packet may already be partly on the wire. A frame put in front of it would land in
  // the middle of its bytes, and the receiver would lose the framing.
  peer.outBuffer[0]->isFlushing = true;
  Source_AddOutPacket(peer, FrameMessage(4, "b"), 4, 0, 0, 0, false);
  Source_AddOutPacket(peer, FrameMessage(6, "c"), 6, 0, 0, 0, true);
  Source_AddOutPacket(peer, FrameMessage(8, "d"), 8, 0, 0, 0, true);
  std::string order;
  // Each payload ends in its one-letter body, so the last bytes spell the queue's order.
  for (const auto& packet : peer.outBuffer) order += packet->payload.back();
  EXPECT_EQ(order, "acdb");
  tbittorrentSource idle;
  // With no packet being flushed, the priority packet goes to the very front.
  Source_AddOutPacket(idle, FrameMessage(4, "x"), 4, 0, 0, 0, false);
  Source_AddOutPacket(idle, FrameMessage(5, "y"), 5, 0, 0, 0, true);
  // The prefix is big-endian and counts the id and the body but not itself: 1 + 1 = 2. The
  // explicit size of 6 keeps the literal from ending at its first zero byte.
  EXPECT_EQ(idle.outBuffer.front()->payload, std::string("\0\0\0\x02\x05y", 6));
}

TEST_F(EngineTest, HandshakeAnnouncesTheExtensionProtocolOnly) {
  // The 68 bytes are 1 for the length, 19 for the protocol name, 8 reserved, 20 for the info hash
  // and 20 for the peer id.
  const std::string handshake = engine_->Handshake(*transfer_);
  ASSERT_EQ(handshake.size(), 68u);
  // The literal is split because B is a hex digit, and an unbroken "\x13B" would be read as one
  // longer escape.
  EXPECT_EQ(handshake.substr(0, 20), "\x13" "BitTorrent protocol");
  // In the reserved bytes, 0x10 in the sixth is the extension protocol's bit. All other bits must
  // stay zero, or peers would use features that are not announced here.
  EXPECT_EQ(handshake.substr(20, 8), std::string("\0\0\0\0\0\x10\0\0", 8));
  EXPECT_EQ(handshake.substr(28, 20), transfer_->fhashvalue);
  EXPECT_EQ(handshake.substr(48), "-QJ0014-abcdefghijkl");
}

// All cases run against one transfer, in order, so the first block written by the second case
// stays written for the later ones.
TEST_F(EngineTest, BlocksFromAHostilePeerAreWrittenOnlyWhenWhole) {
  transfer_->fpieces[1]->checked = true;
  struct Case {
    const char* what;
    uint32_t index, offset;
    size_t length;
    bool written;
    S status;
    // Decides whether Asked is called for the block before it is delivered. The case that turns it
    // off shows that an unrequested block is dropped without a penalty for the peer.
    bool asked = true;
  };
  // Full pieces hold two blocks of 16384 bytes. The last piece holds 20000, so 3616 is the right
  // length at offset 16384 and wrong at offset 0. A wrong length for an existing block costs the
  // peer its place, while a block aimed at a place that does not exist, or at a verified piece, is
  // ignored and the peer stays.
  const std::vector<Case> cases = {
      {"never asked for", 0, 0, 16384, false, S::btSourceConnected, false},
      {"first block", 0, 0, 16384, true, S::btSourceConnected},
      {"misaligned", 0, 100, 16384, false, S::btSourceConnected},
      {"short block outside the last piece", 0, 16384, 8000, false, S::btSourceShouldRemove},
      {"oversize block", 0, 16384, 16385, false, S::btSourceShouldRemove},
      {"past the pieces", 3, 0, 16384, false, S::btSourceConnected},
      {"past the piece's blocks", 0, 32768, 16384, false, S::btSourceConnected},
      {"aimed at a verified piece", 1, 0, 16384, false, S::btSourceConnected},
      {"short last block of the last piece", 2, 16384, 3616, true, S::btSourceConnected},
      {"wrong last block of the last piece", 2, 0, 3616, false, S::btSourceShouldRemove},
  };
  for (const Case& c : cases) {
    // A new peer for each case, since a status such as btSourceShouldRemove would otherwise carry
    // over into the next one.
    tbittorrentSource& peer = Peer();
    if (c.asked) Asked(peer, c.index, c.offset);
    // The counter belongs to the shared transfer, so each case compares the growth and not the
    // total.
    const int64_t before = transfer_->tempDownloaded;
    Deliver(peer, Piece(c.index, c.offset, c.length));
    EXPECT_EQ(transfer_->tempDownloaded - before, c.written ? static_cast<int64_t>(c.length) : 0) << c.what;
    EXPECT_EQ(peer.status, c.status) << c.what;
  }
  // The verified neighbour still holds its own bytes.
  std::string piece(32768, '\0');
  int64_t remaining = 0;
  int32_t error = 0;
  // The last two arguments are the length and the offset. Both are 32768 here, which reads exactly
  // piece 1.
  transfer_->read(piece.data(), remaining, error, 32768, 32768);
  EXPECT_EQ(piece.find('z'), std::string::npos);
}

TEST_F(EngineTest, RequestsNeedALengthAndRangeInsideTheirPiece) {
  Fill(*transfer_);
  // Requests are answered from verified pieces only, so each piece is checked after its content is
  // written. Without this the good requests would get no answer either.
  for (auto& piece : transfer_->fpieces) piece->check();
  struct Case {
    const char* what;
    uint32_t index, offset, length;
    bool choked;
    S status;
    // The answer holds the id, the index and the offset, 1 + 4 + 4 = 9 bytes, and then the data: 9
    // + 16384 = 16393 and 9 + 3616 = 3625. Zero means that no packet may be queued.
    size_t answer;  // bytes of the answer after its length prefix
  };
  // The ranges are judged by their end: 16385 + 16384 = 32769 is one past the piece, and 16384 +
  // 3617 = 20001 is one past the last piece. Such requests end the connection. A request from a
  // choked peer is only ignored, since it can be on its way when the choke is sent.
  const std::vector<Case> cases = {
      {"a whole block", 0, 0, 16384, false, S::btSourceConnected, 16393},
      {"the short last block", 2, 16384, 3616, false, S::btSourceConnected, 3625},
      {"one byte", 1, 5, 1, false, S::btSourceConnected, 10},
      {"from a choked peer", 0, 0, 16384, true, S::btSourceConnected, 0},
      {"one byte too long", 0, 0, 16385, false, S::btSourceShouldDisconnect, 0},
      {"empty", 0, 0, 0, false, S::btSourceShouldDisconnect, 0},
      {"across the piece's end", 0, 16385, 16384, false, S::btSourceShouldDisconnect, 0},
      {"past the last piece's end", 2, 16384, 3617, false, S::btSourceShouldDisconnect, 0},
      {"past the pieces", 3, 0, 16384, false, S::btSourceShouldDisconnect, 0},
  };
  for (const Case& c : cases) {
    tbittorrentSource& peer = Peer();
    peer.isChoked = c.choked;
    Deliver(peer, Request(c.index, c.offset, c.length));
    EXPECT_EQ(peer.status, c.status) << c.what;
    if (c.answer == 0) {
      EXPECT_TRUE(peer.outBuffer.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(peer.outBuffer.size(), 1u) << c.what;
    const std::string& frame = peer.outBuffer[0]->payload;
    EXPECT_EQ(chars_2_dwordRev(frame), c.answer) << c.what;
    const std::string content = Content(transfer_->fsize);
    // The data starts after the 4-byte prefix and the 9-byte head, at 13. It is compared with the
    // content at its place in the whole transfer, index * 32768 + offset.
    EXPECT_EQ(frame.substr(13), content.substr(c.index * 32768 + c.offset, c.length)) << c.what;
  }
}

// The request is well formed and is answered once the piece is verified, as the test above shows.
// Until then it is dropped without blaming the peer.
TEST_F(EngineTest, UnverifiedPiecesAreNotServed) {
  tbittorrentSource& peer = Peer();
  Deliver(peer, Request(0, 0, 16384));
  EXPECT_EQ(peer.status, S::btSourceConnected);
  EXPECT_TRUE(peer.outBuffer.empty());
}

TEST_F(EngineTest, ALongQueueDropsOnlyAPeerThatStopsReading) {
  // Haves for a burst of verified pieces: more than 40 queued, all of which the socket takes.
  int reader = -1;
  tbittorrentSource& reading = Peer(&reader);
  // Each have is 9 bytes framed, 540 in all, and i % 3 keeps the index within the three pieces.
  for (int i = 0; i < 60; ++i) {
    Source_AddOutPacket(reading, FrameMessage(4, int_2_dword_stringRev(i % 3)), 4, 0, 0, 0, false);
  }
  engine_->SourceFlush(*transfer_, reading);
  EXPECT_EQ(reading.status, S::btSourceConnected);
  EXPECT_TRUE(reading.outBuffer.empty());

  // The same count of large messages fills the socket's buffer long before the queue empties.
  tbittorrentSource& stalled = Peer();
  // Each frame is 16384 + 5 bytes, so 60 of them come to 983340 bytes that the other end does not
  // read. A queue still long after the flush is what marks the peer, not its length before.
  for (int i = 0; i < 60; ++i) {
    Source_AddOutPacket(stalled, FrameMessage(20, std::string(16384, 'x')), 20, 0, 0, 0, false);
  }
  engine_->SourceFlush(*transfer_, stalled);
  EXPECT_EQ(stalled.status, S::btSourceShouldDisconnect);
}

TEST_F(EngineTest, FramesAreAssembledWhateverTheReadsAndCappedInLength) {
  int far = -1;
  tbittorrentSource& peer = Peer(&far);
  // A keep-alive and a have message arrive one byte per pass.
  const std::string bytes = std::string(4, '\0') + FrameMessage(4, int_2_dword_stringRev(2));
  for (char b : bytes) {
    ASSERT_EQ(::send(far, &b, 1, 0), 1);
    // Stepping until there is nothing left to do makes each byte a separate read, so a partial
    // prefix or body must be kept from one call to the next.
    while (engine_->ReceiveStep(*transfer_, peer)) {
    }
  }
  EXPECT_EQ(peer.status, S::btSourceConnected);
  EXPECT_TRUE(peer.bitfield->bits[2]);
  // The have names a piece that this transfer still lacks, which makes the peer worth asking.
  EXPECT_TRUE(peer.weAreInterested);

  // The length counts the id and the body, so 16434 is the largest accepted and one more is
  // refused.
  for (const auto& [length, status] : std::vector<std::pair<uint32_t, S>>{
           {16434, S::btSourceConnected}, {16435, S::btSourceShouldDisconnect}}) {
    int other = -1;
    tbittorrentSource& p = Peer(&other);
    const std::string frame = int_2_dword_stringRev(length) + std::string(1, '\x11') + std::string(length - 1, 'q');
    ASSERT_EQ(::send(other, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    while (engine_->ReceiveStep(*transfer_, p)) {
    }
    EXPECT_EQ(p.status, status) << length;
  }

  // A whole block and a have sent at once: the block's read stops at its frame's end.
  int both = -1;
  tbittorrentSource& q = Peer(&both);
  Asked(q, 0, 0);
  const int64_t before = transfer_->tempDownloaded;
  // Piece returns a message that starts with its id and FrameMessage adds the id itself, so the
  // first byte is cut off.
  const std::string block = FrameMessage(7, Piece(0, 0, 16384).substr(1));
  const std::string pair = block + FrameMessage(4, int_2_dword_stringRev(1));
  ASSERT_EQ(::send(both, pair.data(), pair.size(), 0), static_cast<ssize_t>(pair.size()));
  while (engine_->ReceiveStep(*transfer_, q)) {
  }
  EXPECT_EQ(q.status, S::btSourceConnected);
  EXPECT_EQ(transfer_->tempDownloaded - before, 16384);
  // This bit is set only if the have behind the block was parsed as its own frame.
  EXPECT_TRUE(q.bitfield->bits[1]);
}

// Each size makes a single piece. 1000 bytes are one short block, and 20000 split into 16384 and
// 3616.
TEST_F(EngineTest, LastBlocksAreRequestedWithTheirOwnLength) {
  for (const auto& [size, lengths] : std::vector<std::pair<int64_t, std::vector<uint32_t>>>{
           {1000, {1000}}, {20000, {16384, 3616}}}) {
    auto transfer = Build("s" + std::to_string(size), {{"f", size}}, 32768, true);
    transfer->fstate = TDownloadState::dlProcessing;
    tbittorrentSource* peer = transfer->addSource(0x0600007F, 9000, false, "Test", {});
    peer->status = S::btSourceConnected;
    peer->bitfield = std::make_unique<TBittorrentBitField>(1);
    peer->bitfield->bits[0] = true;
    // The loop ends when AskChunk finds nothing more to ask, so the comparison also proves that no
    // extra or empty request follows the short block.
    std::vector<uint32_t> asked;
    while (engine_->AskChunk(*transfer, *peer)) asked.push_back(transfer->outGoingRequests.back().length);
    EXPECT_EQ(asked, lengths) << size;
  }
}

TEST_F(EngineTest, ADeliveredBlockCancelsTheOtherPeersRequestInEndGame) {
  tbittorrentSource& first = Peer();
  tbittorrentSource& second = Peer();
  for (auto* p : {&first, &second}) {
    p->bitfield->bits.assign(3, true);
    p->weAreInterested = true;
  }
  // Every piece but the last verified: the transfer is in end game.
  Fill(*transfer_);
  transfer_->fpieces[0]->check();
  transfer_->fpieces[1]->check();
  ASSERT_TRUE(transfer_->isEndGameMode());
  ASSERT_TRUE(engine_->AskChunk(*transfer_, first));
  // The second peer is asked for the block that is already outstanding with the first. That
  // duplication is what end game allows, and the equal offsets below confirm it.
  ASSERT_TRUE(engine_->AskChunk(*transfer_, second));
  ASSERT_EQ(transfer_->outGoingRequests.size(), 2u);
  EXPECT_EQ(transfer_->outGoingRequests.front().offset, transfer_->outGoingRequests.back().offset);
  // A copy, so that the values stay usable whatever the delivery does to the list.
  const TOutgoingRequest asked = transfer_->outGoingRequests.front();
  // Removes the second peer's own request packet, so that the front of its queue can only be
  // something queued by the delivery.
  second.ClearOutBuffer();
  const std::string content = Content(transfer_->fsize);
  Deliver(first, std::string(1, '\x07') + int_2_dword_stringRev(asked.index) +
                     int_2_dword_stringRev(asked.offset) +
                     content.substr(asked.index * 32768 + asked.offset, asked.length));
  ASSERT_FALSE(second.outBuffer.empty());
  // Id 8 is the wire protocol's cancel message.
  EXPECT_EQ(second.outBuffer.front()->ID, 8);
}

TEST_F(EngineTest, ExpiredRequestsAreSentAgainThenDropped) {
  tbittorrentSource& peer = Peer();
  peer.bitfield->bits.assign(3, true);
  peer.weAreInterested = true;
  ASSERT_TRUE(engine_->AskChunk(*transfer_, peer));
  peer.ClearOutBuffer();
  // times_sent starts at 1. The first four expiries send the request again and raise it to 2, 3, 4
  // and 5, and the fifth gives it up.
  for (uint32_t sent = 1; sent <= 5; ++sent) {
    now_ += 60000;
    // The engine keeps its own time, so moving now_ alone would not make the request expire.
    engine_->set_now(now_);
    engine_->ExpireOutGoingRequests();
    if (sent < 5) {
      ASSERT_FALSE(transfer_->outGoingRequests.empty());
      EXPECT_EQ(transfer_->outGoingRequests.front().times_sent, sent + 1);
    }
    peer.ClearOutBuffer();
  }
  // The fifth expiry drops it; the request loop then asks anew.
  for (const auto& request : transfer_->outGoingRequests) EXPECT_EQ(request.times_sent, 1u);
}

// A dialled peer that answers with the id of a peer we accepted earlier closes, and the
// accepted entry takes over the address we dialled.
TEST_F(EngineTest, ADialledPeerWeAlreadyAcceptedLendsItsPort) {
  const std::string id = "-AR1360-abcdefghijkl";
  tbittorrentSource& accepted = Peer();
  // An accepted connection does not tell which port the peer listens on. Zero stands for that gap,
  // which the dialled entry can fill.
  accepted.port = 0;
  accepted.ID = id;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  far_ends_.push_back(fds[1]);
  tbittorrentSource* dialled = transfer_->addSource(0x0500007F, 7100, false, "Tracker", {});
  ASSERT_NE(dialled, nullptr);
  dialled->socket = std::make_unique<net::TTCPBlockSocket>();
  dialled->socket->SetSocket(fds[0]);
  // The socket pair is connected from the start, so the entry is put straight into the state that
  // waits for the peer's handshake.
  dialled->status = TBittorrentSourceStatus::btSourceReceivingHandshake;
  dialled->tick = now_;
  const std::string handshake =
      std::string("\x13") + "BitTorrent protocol" + std::string(8, '\0') + transfer_->fhashvalue + id;
  ASSERT_EQ(::send(fds[1], handshake.data(), handshake.size(), 0), static_cast<ssize_t>(handshake.size()));
  const auto never = [] { return false; };
  engine_->Pass(never);
  engine_->Pass(never);
  // The port moves over, the connection that was up stays up, and one entry is left for the peer.
  // Closing the duplicate must not ban its address, which both entries' peer may share.
  EXPECT_EQ(accepted.port, 7100);
  EXPECT_EQ(accepted.status, TBittorrentSourceStatus::btSourceConnected);
  EXPECT_EQ(transfer_->fsources.size(), 1u);
  EXPECT_FALSE(transfer_->IsBannedIp(0x0500007F));
}

// Reconnects granted a short pause are tried again after it and do not count as failures;
// other failed peers wait the full minute.
TEST_F(EngineTest, QuickRetriesComeSoonAndCarryNoBlame) {
  const auto never = [] { return false; };
  for (const uint8_t quick : {uint8_t{2}, uint8_t{0}}) {
    int fds[2];
    // The far end is closed at once, so the read of the handshake meets the end of the stream and
    // the connection attempt fails.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    ::close(fds[1]);
    const uint16_t port = quick > 0 ? 7200 : 7201;
    tbittorrentSource* peer = transfer_->addSource(0x0600007F, port, false, "Test", {});
    ASSERT_NE(peer, nullptr);
    peer->socket = std::make_unique<net::TTCPBlockSocket>();
    peer->socket->SetSocket(fds[0]);
    peer->status = TBittorrentSourceStatus::btSourceReceivingHandshake;
    peer->tick = now_;
    peer->lastAttempt = now_;
    peer->quickRetries = quick;
    engine_->set_now(now_);
    engine_->Pass(never);
    EXPECT_EQ(peer->status, TBittorrentSourceStatus::btSourceIdle);
    // With quickRetries at 2 the failure uses up one retry, leaving 1, and the failure count stays
    // 0. With none left the same event counts as a failure.
    EXPECT_EQ(peer->failedConnectionAttempts, quick > 0 ? 0 : 1);
    EXPECT_EQ(peer->quickRetries, quick > 0 ? quick - 1 : 0);
    const uint32_t tried = peer->lastAttempt;
    // 2500 is past the short pause and well within the long one, so a changed lastAttempt, the
    // sign of a new try, is expected in the quick round alone.
    now_ += 2500;
    engine_->Pass(never);
    EXPECT_EQ(peer->lastAttempt != tried, quick > 0) << int{quick};
    // Has the next pass drop this peer, so that the second round starts without it.
    peer->status = TBittorrentSourceStatus::btSourceShouldRemove;
    engine_->Pass(never);
  }
  EXPECT_FALSE(transfer_->IsBannedIp(0x0600007F));
}

}  // namespace
}  // namespace taliq::bittorrent::testing
