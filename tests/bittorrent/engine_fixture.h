// An engine over a transfer of the transfer fixture, with peers whose connection is one end
// of a socket pair the test holds the other end of.
#ifndef TALIQ_TESTS_BITTORRENT_ENGINE_FIXTURE_H_
#define TALIQ_TESTS_BITTORRENT_ENGINE_FIXTURE_H_

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bittorrent/engine.h"
#include "bittorrent/wire_helpers.h"
#include "foundation/socket_interface.h"
#include "tests/bittorrent/transfer_fixture.h"

namespace taliq::bittorrent::testing {

// 32,768-byte pieces (two blocks); the last of three holds 20,000 bytes (16,384 + 3,616).
inline const std::vector<ContentFile>& ThreePieces() {
  static const std::vector<ContentFile> files = {{"x.bin", 50000}, {"y.bin", 35536}};
  return files;
}

class EngineTest : public TransferTest {
 protected:
  static void SetUpTestSuite() { net::InitSocketInterface(); }

  EngineTest() {
    mutable_context_->local_port = 6881;
    engine_ = std::make_unique<TorrentEngine>(context_, EngineHost{}, "-QJ0014-abcdefghijkl");
    engine_->set_now(now_);
    auto transfer = Build("t", ThreePieces(), 32768);
    transfer->fstate = TDownloadState::dlProcessing;
    transfer_ = transfer.get();
    engine_->AddTransfer(std::move(transfer));
  }
  ~EngineTest() override {
    for (int fd : far_ends_) ::close(fd);
  }

  // A connected peer at `ip` (first octet lowest); `far` receives what the engine sends it.
  tbittorrentSource& Peer(int* far = nullptr, uint32_t ip = 0x0500007F) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
    far_ends_.push_back(fds[1]);
    if (far) *far = fds[1];
    tbittorrentSource* peer = transfer_->addSource(
        ip, static_cast<uint16_t>(7000 + peers_made_++ % 50000), false, "Test", {});
    peer->socket = std::make_unique<net::TTCPBlockSocket>();
    peer->socket->SetSocket(fds[0]);
    peer->status = TBittorrentSourceStatus::btSourceConnected;
    peer->tick = peer->handshakeTick = peer->owedSince = now_;
    peer->weArechoked = false;
    peer->isChoked = false;
    peer->SupportsExtensions = true;
    peer->bitfield = std::make_unique<TBittorrentBitField>(transfer_->fpieces.size());
    return *peer;
  }

  // Hands `payload` (id byte first) to the handlers as one received message.
  void Deliver(tbittorrentSource& peer, const std::string& payload) {
    peer.inBuffer = payload;
    engine_->SourceParsePacket(*transfer_, peer);
    peer.inBuffer.clear();
  }

  // Records a request to `peer` for the block at `offset` of piece `index`, as AskChunk does: a
  // block is taken only from a peer that was asked for it.
  void Asked(tbittorrentSource& peer, uint32_t index, uint32_t offset, uint32_t length = kBlockSize) {
    transfer_->outGoingRequests.push_back(TOutgoingRequest{index, offset, length, now_, &peer, 1});
    ++peer.outRequests;
  }

  static std::string Piece(uint32_t index, uint32_t offset, size_t length, char fill = 'z') {
    return std::string(1, '\x07') + int_2_dword_stringRev(index) + int_2_dword_stringRev(offset) +
           std::string(length, fill);
  }
  static std::string Request(uint32_t index, uint32_t offset, uint32_t length) {
    return std::string(1, '\x06') + int_2_dword_stringRev(index) + int_2_dword_stringRev(offset) +
           int_2_dword_stringRev(length);
  }

  // Whether `peer` is still one of the transfer's peers (compared by address, never read).
  bool Listed(const tbittorrentSource* peer) const {
    for (const auto& p : transfer_->fsources) {
      if (p.get() == peer) return true;
    }
    return false;
  }

  // The messages with `id` among the whole frames of `bytes`.
  static size_t CountMessages(const std::string& bytes, uint8_t id) {
    size_t count = 0;
    for (size_t at = 0; at + 4 <= bytes.size();) {
      const uint32_t length = chars_2_dwordRev(std::string_view(bytes).substr(at, 4));
      if (length > 0 && at + 4 < bytes.size() && static_cast<uint8_t>(bytes[at + 4]) == id) ++count;
      at += 4 + length;
    }
    return count;
  }

  // Moves the clock on by `ms` and runs one pass of the engine.
  void PassAfter(uint32_t ms) {
    now_ += ms;
    engine_->Pass([] { return false; });
  }

  // Everything waiting on `far`.
  static std::string Drain(int far) {
    std::string out;
    char buffer[65536];
    ssize_t got;
    while ((got = ::recv(far, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) out.append(buffer, static_cast<size_t>(got));
    return out;
  }

  std::unique_ptr<TorrentEngine> engine_;
  tBittorrentTransfer* transfer_ = nullptr;
  std::vector<int> far_ends_;
  uint32_t peers_made_ = 0;
};

}  // namespace taliq::bittorrent::testing

#endif  // TALIQ_TESTS_BITTORRENT_ENGINE_FIXTURE_H_
