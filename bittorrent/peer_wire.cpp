#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "bittorrent/engine.h"
#include "bittorrent/peer_id.h"
#include "bittorrent/wire_helpers.h"
#include "foundation/socket_tcp_calls.h"
#include "platform/error_codes.h"

namespace taliq::bittorrent {
namespace {

using S = TBittorrentSourceStatus;

constexpr uint32_t kRetryAfter = 60000;
constexpr uint32_t kQuickRetryAfter = 2000;
constexpr uint32_t kRequestExpiry = 60000;
constexpr uint32_t kKeepAliveEvery = 119999;
constexpr size_t kMaxQueuedBeforeRead = 24;
constexpr size_t kMaxQueued = 40;
constexpr int32_t kSendPiece = 1024;
constexpr uint32_t kSingleOwnerFailures = 8;
// Pieces a peer sent alone that failed their check before it is banned.
constexpr uint16_t kFailedAloneToBan = 4;
constexpr uint32_t kRerequestEvery = 1000;
constexpr uint8_t kMaxChokeChangesPerSecond = 10;
constexpr uint32_t kChokeWindow = 1000;
// A message must arrive whole within this, and a peer that owes us a block must send at least
// kMinOwedBytes within it.
constexpr uint32_t kStallLimit = 120000;
constexpr uint32_t kMinOwedBytes = 1024;

bool Busy(const tBittorrentTransfer& transfer) {
  return transfer.fsources.size() >= 50 || transfer.numConnected >= 16;
}

int NumConnecting(const tBittorrentTransfer& transfer) {
  return static_cast<int>(std::count_if(transfer.fsources.begin(), transfer.fsources.end(),
                                        [](const auto& p) { return p->status == S::btSourceConnecting; }));
}

void CalcNumConnected(tBittorrentTransfer& transfer) {
  transfer.numConnected = static_cast<int32_t>(
      std::count_if(transfer.fsources.begin(), transfer.fsources.end(),
                    [](const auto& p) { return p->status == S::btSourceConnected; }));
}

bool Listed(const tBittorrentTransfer& transfer, const tbittorrentSource* peer) {
  return std::any_of(transfer.fsources.begin(), transfer.fsources.end(),
                     [peer](const auto& p) { return p.get() == peer; });
}

// Bytes from what arrived behind the handshake first, then from the socket.
int32_t Recv(tbittorrentSource& peer, char* buffer, int32_t length, int32_t& code) {
  if (!peer.wireAhead.empty()) {
    const size_t n = std::min(peer.wireAhead.size(), static_cast<size_t>(length));
    std::memcpy(buffer, peer.wireAhead.data(), n);
    peer.wireAhead.erase(0, n);
    code = 0;
    return static_cast<int32_t>(n);
  }
  if (!peer.socket) {
    code = platform::kErrorNotConnected;
    return -1;
  }
  return net::TCPSocket_RecvBuffer(peer.socket->Socket(), buffer, length, code);
}

// One send without the pause the shared call makes when the socket is full.
int32_t Send(net::TTCPBlockSocket& socket, const char* data, int32_t length, int32_t& code) {
  if (!net::TCPSocket_CanWrite(socket.Socket(), 0, code)) {
    if (code == 0) code = platform::kErrorWouldBlock;
    return -1;
  }
  return net::TCPSocket_SendBuffer(socket.Socket(), data, length, code);
}

void ParseHandshakeReservedBytes(tbittorrentSource& peer, std::string_view reserved) {
  peer.SupportsExtensions = (static_cast<uint8_t>(reserved[5]) & 0x10) != 0;
  peer.SupportsFastPeer = (static_cast<uint8_t>(reserved[7]) & 0x04) != 0;
  peer.SupportsDHT = (static_cast<uint8_t>(reserved[7]) & 0x01) != 0;
}

void SourceSetConnected(tbittorrentSource& peer) {
  peer.Client = BTIDtoClientName(peer.ID);
  peer.quickRetries = 0;
  peer.status = S::btSourceConnected;
  peer.lastKeepAliveIn = peer.lastKeepAliveOut = peer.handshakeTick = peer.tick;
  peer.isChoked = true;
  peer.isInterested = false;
  peer.weArechoked = true;
  peer.weAreInterested = false;
  peer.bytes_in_header = 0;
  peer.sent = peer.recv = 0;
  peer.bytes_recv_before = peer.bytes_sent_before = 0;
  peer.speed_recv = peer.speed_send = peer.speed_recv_max = peer.speed_send_max = 0;
  peer.lastDataIn = peer.lastDataOut = 0;
  peer.owedSince = peer.tick;
  peer.owedBytes = 0;
  peer.chokeChanges = 0;
  peer.lastRerequest = 0;
  peer.Snubbed = false;
  peer.failedConnectionAttempts = 0;
}

void ReleaseAssigned(tbittorrentSource& peer) {
  if (peer.assignedChunk) {
    peer.assignedChunk->assignedSource = nullptr;
    peer.assignedChunk->exclusive = false;
  }
  peer.assignedChunk = nullptr;
}

// Ends the piece's assignment on both sides, whoever holds it.
void ReleasePiece(TBitTorrentChunk& piece) {
  if (piece.assignedSource) ReleaseAssigned(*piece.assignedSource);
  piece.assignedSource = nullptr;
  piece.exclusive = false;
}

// The addresses the piece's blocks came from, each once; `alone` when every block came from the
// one address given.
std::vector<uint32_t> BlockSenders(const TBitTorrentChunk& piece, bool* alone) {
  std::vector<uint32_t> senders;
  bool known = true;
  for (const uint32_t ip : piece.blockSources) {
    if (ip == 0) {
      known = false;
    } else if (std::find(senders.begin(), senders.end(), ip) == senders.end()) {
      senders.push_back(ip);
    }
  }
  *alone = known && senders.size() == 1;
  return senders;
}

void LeaveSlots(tBittorrentTransfer& transfer, const tbittorrentSource* peer) {
  auto& slots = transfer.uploadSlots;
  slots.erase(std::remove(slots.begin(), slots.end(), peer), slots.end());
}

// Drops our outstanding requests to `peer`.
void RemoveOutGoingRequests(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  auto& list = transfer.outGoingRequests;
  for (auto it = list.begin(); it != list.end();) {
    it = it->source == &peer ? list.erase(it) : std::next(it);
  }
  peer.outRequests = 0;
}

bool Source_PeekRequest_InIncomingBuffer(const tbittorrentSource& peer,
                                         const TOutgoingRequest& request) {
  const std::string& in = peer.inBuffer;
  return in.size() > 8 && in[0] == 7 && chars_2_dwordRev(in.substr(1, 4)) == request.index &&
         chars_2_dwordRev(in.substr(5, 4)) == request.offset;
}

std::string Triple(uint32_t a, uint32_t b, uint32_t c) {
  return int_2_dword_stringRev(a) + int_2_dword_stringRev(b) + int_2_dword_stringRev(c);
}

void QueueCancel(tbittorrentSource& peer, const TOutgoingRequest& request) {
  Source_AddOutPacket(peer, FrameMessage(8, Triple(request.index, request.offset, request.length)),
                      8, request.length, request.offset, request.index, true);
}

void CancelOutGoingRequestsForPiece(tBittorrentTransfer& transfer, tbittorrentSource& peer,
                                    uint32_t index, uint32_t offset) {
  auto& list = transfer.outGoingRequests;
  for (const auto it : list.ForBlock(index, offset)) {
    tbittorrentSource* other = it->source;
    if (other != &peer && Listed(transfer, other) && !Source_PeekRequest_InIncomingBuffer(*other, *it)) {
      if (other->status == S::btSourceConnected) QueueCancel(*other, *it);
      if (other->outRequests > 0) --other->outRequests;
    }
    list.erase(it);
  }
}

void RemoveOutGoingRequestForPiece(tBittorrentTransfer& transfer, uint32_t index) {
  auto& list = transfer.outGoingRequests;
  const size_t blocks = index < transfer.fpieces.size() ? transfer.fpieces[index]->pieces.size() : 0;
  for (size_t block = 0; block < blocks; ++block) {
    for (const auto it : list.ForBlock(index, static_cast<uint32_t>(block * kBlockSize))) {
      tbittorrentSource* other = it->source;
      if (Listed(transfer, other) && other->status == S::btSourceConnected) {
        QueueCancel(*other, *it);
        if (other->outRequests > 0) --other->outRequests;
      }
      list.erase(it);
    }
  }
}

void CancelOutGoingPiece(tbittorrentSource& peer, uint32_t index, uint32_t offset) {
  auto& queue = peer.outBuffer;
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const auto& packet) {
                               return packet->ID == 7 && !packet->isFlushing &&
                                      packet->payload.size() >= 13 &&
                                      chars_2_dwordRev(packet->payload.substr(5, 4)) == index &&
                                      chars_2_dwordRev(packet->payload.substr(9, 4)) == offset;
                             }),
              queue.end());
}

void areWeStillInterested(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  bool wants = false;
  if (!transfer.isCompleted() && peer.bitfield) {
    for (size_t i = 0; i < transfer.fpieces.size() && i < peer.bitfield->bits.size(); ++i) {
      if (peer.bitfield->bits[i] && !transfer.fpieces[i]->checked) {
        wants = true;
        break;
      }
    }
  }
  if (wants) return;
  peer.weAreInterested = false;
  Source_AddOutPacket(peer, FrameMessage(3, {}), 3, 0, 0, 0, false);
}

// Cuts off a peer that wastes our time: removed, its address banned until the hourly clearing.
void CutOff(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  peer.status = S::btSourceShouldRemove;
  transfer.AddBannedIp(peer.IpC);
}

// Counts a choke or unchoke that changes our state; false, with the peer cut off, once it
// changed more than kMaxChokeChangesPerSecond times within a second.
bool CountChokeChange(tBittorrentTransfer& transfer, tbittorrentSource& peer, uint32_t now) {
  if (peer.chokeChanges == 0 || now - peer.chokeWindowStart >= kChokeWindow) {
    peer.chokeWindowStart = now;
    peer.chokeChanges = 0;
  }
  if (++peer.chokeChanges <= kMaxChokeChangesPerSecond) return true;
  CutOff(transfer, peer);
  return false;
}

void BecomeInterested(tbittorrentSource& peer) {
  peer.weAreInterested = true;
  Source_AddOutPacket(peer, FrameMessage(2, {}), 2, 0, 0, 0, false);
}

void ChokePeer(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  peer.isChoked = true;
  LeaveSlots(transfer, &peer);
  Source_AddOutPacket(peer, FrameMessage(0, {}), 0, 0, 0, 0, false);
}

}  // namespace

std::string FrameMessage(uint8_t id, std::string_view payload) {
  std::string out = int_2_dword_stringRev(static_cast<uint32_t>(payload.size() + 1));
  out += static_cast<char>(id);
  out.append(payload);
  return out;
}

void Source_AddOutPacket(tbittorrentSource& peer, std::string payload, uint8_t id, uint32_t wanted,
                         uint32_t offset, uint32_t index, bool priority) {
  auto packet = std::make_unique<TBitTorrentOutPacket>();
  packet->payload = std::move(payload);
  packet->ID = id;
  packet->fwantedLen = wanted;
  packet->foffset = offset;
  packet->findex = index;
  packet->priority = priority;
  auto& queue = peer.outBuffer;
  if (!priority) {
    queue.push_back(std::move(packet));
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    if (queue[i]->isFlushing || queue[i]->priority) at = i + 1;
  }
  queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(packet));
}

uint8_t GetoptimumNumOutRequests(uint32_t speed_recv) {
  if (speed_recv < 1024) return 1;
  if (speed_recv < 5120) return 2;
  if (speed_recv < 10240) return 3;
  if (speed_recv < 20480) return 4;
  return 5;
}

void TorrentEngine::SendDHTPort(tbittorrentSource& peer) {
  Source_AddOutPacket(peer, FrameMessage(9, int_2_word_stringRev(dht_port_)), 9, 0, 0, 0, true);
}

std::string TorrentEngine::Handshake(const tBittorrentTransfer& transfer) const {
  std::string out(1, '\x13');
  out += kProtocolName;
  // The extension protocol, and the DHT while it runs.
  out += std::string("\0\0\0\0\0\x10\0", 7);
  out += dht_ ? '\x01' : '\0';
  out += transfer.fhashvalue;
  out += peer_id_;
  return out;
}

void TorrentEngine::transferDeal(tBittorrentTransfer& transfer) {
  size_t index = 0;
  while (index < transfer.fsources.size()) {
    bool end_pass = false;
    PeerPassStep(transfer, index, end_pass);
    if (end_pass) return;
  }
}

void TorrentEngine::PeerPassStep(tBittorrentTransfer& transfer, size_t& index, bool& end_pass) {
  tbittorrentSource& peer = *transfer.fsources[index];
  const uint32_t now = tick_;
  auto failed_attempt = [&] {
    peer.socket.reset();
    peer.status = S::btSourceIdle;
    peer.inBuffer.clear();
    peer.wireAhead.clear();
    peer.bytes_in_header = 0;
    peer.ClearOutBuffer();
    if (peer.quickRetries > 0) {
      --peer.quickRetries;
      return;
    }
    ++peer.failedConnectionAttempts;
    if (transfer.fsources.size() >= 100 || peer.failedConnectionAttempts >= 2) {
      peer.status = S::btSourceShouldRemove;
      transfer.AddBannedIp(peer.IpC);
    }
  };
  auto first_messages = [&] {
    if (transfer.fstate != TDownloadState::dlBittorrentMagnetDiscovery) {
      Source_AddOutPacket(peer, FrameMessage(5, transfer.serialize_bitfield()), 5, 0, 0, 0, true);
    }
    if (peer.SupportsExtensions) SendPexHandshake(peer);
    if (dht_ && peer.SupportsDHT && peer.isNotAzureus()) SendDHTPort(peer);
  };
  // Another listed peer with the same peer id.
  auto same_id = [&]() -> tbittorrentSource* {
    for (auto& other : transfer.fsources) {
      if (other.get() != &peer && other->ID.size() == 20 && other->ID == peer.ID &&
          other->status != S::btSourceShouldRemove) {
        return other.get();
      }
    }
    return nullptr;
  };

  switch (peer.status) {
    case S::btSourceIdle: {
      if (transfer.fstate == TDownloadState::dlPaused || transfer.numConnected >= 35 ||
          NumConnecting(transfer) >= 3 ||
          (peer.lastAttempt != 0 &&
           now - peer.lastAttempt < (peer.quickRetries > 0 ? kQuickRetryAfter : kRetryAfter)) ||
          peer.port == 0) {
        break;
      }
      if (transfer.ferrorCode != 0) {
        end_pass = true;
        return;
      }
      if (transfer.isCompleted() && peer.isSeeder()) break;
      peer.lastAttempt = now;
      peer.ClearOutBuffer();
      peer.inBuffer.clear();
      peer.wireAhead.clear();
      peer.socket = std::make_unique<net::TTCPBlockSocket>();
      if (host_.assign_proxy) host_.assign_proxy(*peer.socket);
      peer.tick = now;
      peer.status = S::btSourceConnecting;
      peer.IsIncomingConnection = false;
      BindOutgoing(*peer.socket);
      peer.socket->Connect(peer.ipS, std::to_string(peer.port));
      const int32_t code = peer.socket->LastError();
      if (code != 0 && code != platform::kErrorInProgress && code != platform::kErrorWouldBlock) {
        failed_attempt();
      }
      break;
    }
    case S::btSourceConnecting: {
      if (now - peer.tick > (Busy(transfer) ? 5000u : 10000u)) {
        failed_attempt();
        break;
      }
      const int32_t code = net::TCPSocket_ISConnected(*peer.socket);
      if (code == platform::kErrorWouldBlock) break;
      if (code != 0) {
        failed_attempt();
        break;
      }
      const std::string handshake = Handshake(transfer);
      int32_t send_code = 0;
      const int32_t sent = Send(*peer.socket, handshake.data(),
                                static_cast<int32_t>(handshake.size()), send_code);
      if (send_code == platform::kErrorWouldBlock) break;
      if (sent != static_cast<int32_t>(handshake.size())) {
        failed_attempt();
        break;
      }
      peer.status = S::btSourceReceivingHandshake;
      peer.inBuffer.clear();
      peer.tick = now;
      break;
    }
    case S::btSourceReceivingHandshake: {
      if (now - peer.tick > (Busy(transfer) ? 5000u : 15000u)) {
        failed_attempt();
        break;
      }
      while (peer.inBuffer.size() < kHandshakeSize) {
        char buffer[kHandshakeSize];
        int32_t code = 0;
        const int32_t got = Recv(peer, buffer,
                                 static_cast<int32_t>(kHandshakeSize - peer.inBuffer.size()), code);
        if (code == platform::kErrorWouldBlock) break;
        if (code != 0 || got <= 0) {
          failed_attempt();
          break;
        }
        peer.inBuffer.append(buffer, static_cast<size_t>(got));
      }
      if (peer.status != S::btSourceReceivingHandshake) break;
      const std::string expected = std::string(1, '\x13') + std::string(kProtocolName);
      const size_t head = std::min<size_t>(peer.inBuffer.size(), expected.size());
      if (peer.inBuffer.compare(0, head, expected, 0, head) != 0) {
        failed_attempt();
        break;
      }
      if (peer.inBuffer.size() < kHandshakeSize) break;
      const std::string handshake = std::move(peer.inBuffer);
      peer.inBuffer.clear();
      if (handshake.compare(28, 20, transfer.fhashvalue) != 0) {
        peer.status = S::btSourceShouldRemove;
        break;
      }
      const std::string id = handshake.substr(48, 20);
      if (id == peer_id_) {
        peer.status = S::btSourceShouldRemove;
        break;
      }
      if (peer.ID.size() != 20) peer.ID = id;
      if (tbittorrentSource* other = same_id(); other && other->status == S::btSourceConnected) {
        // The peer reached us first. Its accepted entry keeps the address we dialled, so that
        // losing that connection later leaves a peer to call back rather than none.
        if (other->port == 0 && other->IpC == peer.IpC) other->port = peer.port;
        peer.status = S::btSourceShouldRemove;
        break;
      }
      ParseHandshakeReservedBytes(peer, std::string_view(handshake).substr(20, 8));
      peer.tick = now;
      SourceSetConnected(peer);
      ++transfer.numConnected;
      first_messages();
      break;
    }
    case S::btSourceweMustSendHandshake: {
      if (now - peer.tick > (Busy(transfer) ? 5000u : 15000u)) {
        peer.status = S::btSourceShouldRemove;
        break;
      }
      const std::string handshake = Handshake(transfer);
      int32_t code = 0;
      const int32_t sent =
          Send(*peer.socket, handshake.data(), static_cast<int32_t>(handshake.size()), code);
      if (code == platform::kErrorWouldBlock) break;
      if (sent != static_cast<int32_t>(handshake.size())) {
        peer.status = S::btSourceShouldRemove;
        break;
      }
      if (tbittorrentSource* other = same_id()) {
        if (other->status == S::btSourceConnected) {
          peer.status = S::btSourceShouldRemove;
          break;
        }
        other->status = S::btSourceShouldRemove;
      }
      peer.tick = now;
      SourceSetConnected(peer);
      ++transfer.numConnected;
      if ((transfer.fsources.size() > kMaxPeers && !DropWorstConnectedInactiveSource(transfer, &peer)) ||
          transfer.numConnected > 55) {
        peer.status = S::btSourceShouldRemove;
        break;
      }
      first_messages();
      break;
    }
    case S::btSourceShouldDisconnect:
      disconnectSource(transfer, peer, true);
      break;
    case S::btSourceShouldRemove: {
      auto owned = std::move(transfer.fsources[index]);
      transfer.fsources.erase(transfer.fsources.begin() + static_cast<std::ptrdiff_t>(index));
      RemoveSource(transfer, std::move(owned));
      return;
    }
    case S::btSourceConnected:
      while (ReceiveStep(transfer, peer)) {
      }
      break;
  }
  ++index;
}

bool TorrentEngine::ReceiveStep(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  try {
    if (!peer.outBuffer.empty()) {
      SourceFlush(transfer, peer);
      if (peer.status != S::btSourceConnected || peer.outBuffer.size() > kMaxQueuedBeforeRead) {
        return false;
      }
    }
    auto fail = [&] {
      peer.uptime = (tick_ - peer.handshakeTick) / 1000;
      peer.status = S::btSourceShouldDisconnect;
      return false;
    };
    while (peer.bytes_in_header < 4) {
      int32_t code = 0;
      const int32_t got = Recv(peer, reinterpret_cast<char*>(peer.header.data()) + peer.bytes_in_header,
                               4 - peer.bytes_in_header, code);
      if (code == platform::kErrorWouldBlock) return false;
      if (code != 0 || got <= 0) return fail();
      if (peer.bytes_in_header == 0) peer.messageStarted = tick_;
      peer.bytes_in_header = static_cast<uint8_t>(peer.bytes_in_header + got);
      peer.owedBytes += static_cast<uint32_t>(got);
    }
    const uint32_t length = chars_2_dwordRev(
        std::string_view(reinterpret_cast<const char*>(peer.header.data()), 4));
    if (length == 0) {
      peer.bytes_in_header = 0;
      peer.inBuffer.clear();
      peer.lastKeepAliveIn = tick_;
      // A keep-alive shows the peer alive, not that it delivers.
      peer.owedBytes = peer.owedBytes >= 4 ? peer.owedBytes - 4 : 0;
      return false;
    }
    if (length > kMaxFrameLength) return fail();
    while (peer.inBuffer.size() < length) {
      int32_t code = 0;
      const int32_t want = static_cast<int32_t>(
          std::min<size_t>(length - peer.inBuffer.size(), receive_buffer_.size()));
      const int32_t got = Recv(peer, receive_buffer_.data(), want, code);
      if (code == platform::kErrorWouldBlock) return false;
      if (code != 0 || got < 0) return fail();
      if (got == 0) return false;
      const size_t held = peer.inBuffer.size();
      peer.inBuffer.append(receive_buffer_.data(), static_cast<size_t>(got));
      peer.owedBytes += static_cast<uint32_t>(got);
      if (peer.inBuffer[0] == 7) {
        if (held > 0) {
          peer.recv += got;
        } else if (got > 9) {
          peer.recv += got - 9;
        }
        if (transfer.fstate != TDownloadState::dlPaused &&
            transfer.fstate != TDownloadState::dlSeeding &&
            transfer.fstate != TDownloadState::dlBittorrentMagnetDiscovery) {
          transfer.fstate = TDownloadState::dlDownloading;
        }
        peer.Snubbed = false;
        peer.lastDataIn = tick_;
      }
    }
    SourceParsePacket(transfer, peer);
    peer.bytes_in_header = 0;
    peer.inBuffer.clear();
    if (peer.status == S::btSourceConnected) return true;
    peer.uptime = (tick_ - peer.handshakeTick) / 1000;
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

// A long queue alone does not show that the peer has stopped reading: a pass that verifies many
// pieces queues a have for each on every peer at once. The peer is judged only once the socket
// refuses more while more than kMaxQueued packets still wait.
void TorrentEngine::SourceFlush(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  while (!peer.outBuffer.empty() && peer.socket) {
    TBitTorrentOutPacket& packet = *peer.outBuffer.front();
    int32_t n = static_cast<int32_t>(packet.payload.size());
    const bool limited = !transfer.isCompleted() && packet.ID == 7 && !peer.isChoked &&
                         peer.SlotType != TBitTorrentSlotType::ST_Optimistic;
    if (limited) {
      if (peer.NumBytesToSendPerSecond <= 0) return;
      n = std::min(n, peer.NumBytesToSendPerSecond);
    }
    n = std::min(n, kSendPiece);
    int32_t code = 0;
    const int32_t sent = Send(*peer.socket, packet.payload.data(), n, code);
    if (code == platform::kErrorWouldBlock) {
      if (peer.outBuffer.size() > kMaxQueued) {
        peer.uptime = (tick_ - peer.handshakeTick) / 1000;
        peer.status = S::btSourceShouldDisconnect;
      }
      return;
    }
    if (code != 0 || sent < 0) {
      peer.uptime = (tick_ - peer.handshakeTick) / 1000;
      peer.status = S::btSourceShouldDisconnect;
      return;
    }
    if (sent == 0) return;
    packet.isFlushing = true;
    if (packet.ID == 7) {
      if (limited) peer.NumBytesToSendPerSecond -= sent;
      peer.sent += sent;
      transfer.fuploaded += sent;
      transfer.tempUploaded += sent;
      uploaded_bytes_ += sent;
      peer.lastDataOut = tick_;
    }
    packet.payload.erase(0, static_cast<size_t>(sent));
    if (packet.payload.empty()) peer.outBuffer.erase(peer.outBuffer.begin());
  }
}

void TorrentEngine::SourceParsePacket(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  if (transfer.fstate == TDownloadState::dlPaused) {
    peer.status = S::btSourceShouldDisconnect;
    return;
  }
  if (peer.inBuffer.empty()) return;
  const auto id = static_cast<uint8_t>(peer.inBuffer[0]);
  peer.inBuffer.erase(0, 1);
  const bool discovery = transfer.fstate == TDownloadState::dlBittorrentMagnetDiscovery ||
                         transfer.fstate == TDownloadState::dlAllocating;
  switch (id) {
    case 0:
      // A repeated choke changes nothing: the requests went with the first.
      if (peer.weArechoked) break;
      if (!CountChokeChange(transfer, peer, tick_)) break;
      peer.weArechoked = true;
      if (transfer.isCompleted()) break;
      RemoveOutGoingRequests(transfer, peer);
      if (!peer.isSeeder() && peer.SlotType != TBitTorrentSlotType::ST_Optimistic &&
          peer.speed_recv > 0) {
        peer.Snubbed = true;
        if (!peer.isChoked) ChokePeer(transfer, peer);
      }
      break;
    case 1:
      if (peer.weArechoked) {
        if (!CountChokeChange(transfer, peer, tick_)) break;
        RemoveOutGoingRequests(transfer, peer);
        peer.weArechoked = false;
        // A peer that flips its choke gets one round of requests a second at most; the
        // once-a-second pass asks it again in any case.
        if (transfer.fstate != TDownloadState::dlBittorrentMagnetDiscovery &&
            peer.weAreInterested &&
            (peer.lastRerequest == 0 || tick_ - peer.lastRerequest >= kRerequestEvery)) {
          peer.lastRerequest = tick_;
          RequestLoop(transfer, peer);
        }
      }
      break;
    case 2:
      peer.isInterested = true;
      break;
    case 3:
      peer.isInterested = false;
      if (!peer.isSeeder() && !peer.isChoked) ChokePeer(transfer, peer);
      break;
    case 4: {
      if (discovery || peer.inBuffer.size() < 4) break;
      const uint32_t index = chars_2_dwordRev(peer.inBuffer);
      if (index >= transfer.fpieces.size()) break;
      if (!peer.bitfield) peer.bitfield = std::make_unique<TBittorrentBitField>(transfer.fpieces.size());
      // A have for a piece the peer had already announced changes nothing.
      if (peer.bitfield->bits[index]) break;
      ++transfer.fpieces[index]->popularity;
      peer.bitfield->bits[index] = true;
      peer.changedVisualBitField = true;
      peer.progress = CalcProgressFromBitField(peer);
      transfer.CalculateLeechsSeeds();
      if (transfer.isCompleted() && peer.isSeeder()) {
        peer.status = S::btSourceShouldRemove;
      } else if (!transfer.fpieces[index]->checked && !peer.weAreInterested) {
        BecomeInterested(peer);
      }
      break;
    }
    case 5: {
      if (discovery) break;
      if (!peer.bitfield) peer.bitfield = std::make_unique<TBittorrentBitField>(transfer.fpieces.size());
      peer.bitfield->initWithBitField(peer.inBuffer);
      bool wants = false;
      for (size_t i = 0; i < transfer.fpieces.size(); ++i) {
        if (peer.bitfield->bits[i] && !transfer.fpieces[i]->checked) wants = true;
      }
      if (wants && !peer.weAreInterested) BecomeInterested(peer);
      peer.progress = CalcProgressFromBitField(peer);
      CalcChunksPopularity(transfer);
      peer.changedVisualBitField = true;
      transfer.CalculateLeechsSeeds();
      if (transfer.isCompleted() && peer.isSeeder()) peer.status = S::btSourceShouldRemove;
      break;
    }
    case 6:
      HandleIncomingRequest(transfer, peer);
      break;
    case 7:
      HandleIncomingPiece(transfer, peer);
      break;
    case 8: {
      if (peer.inBuffer.size() < 12) break;
      const uint32_t index = chars_2_dwordRev(peer.inBuffer);
      const uint32_t offset = chars_2_dwordRev(peer.inBuffer.substr(4));
      const uint32_t length = chars_2_dwordRev(peer.inBuffer.substr(8));
      if (index >= transfer.fpieces.size()) break;
      auto& queue = peer.outBuffer;
      queue.erase(std::remove_if(queue.begin(), queue.end(),
                                 [&](const auto& packet) {
                                   return packet->ID == 7 && !packet->isFlushing &&
                                          packet->findex == index && packet->foffset == offset &&
                                          packet->fwantedLen == length;
                                 }),
                  queue.end());
      break;
    }
    case 9:
      if (dht_ && peer.inBuffer.size() >= 2) dht_->HandleUdpPort(peer, chars_2_wordRev(peer.inBuffer));
      break;
    case 20:
      Handle_ExtensionProtocol_Message(transfer, peer);
      break;
    default:
      break;
  }
}

void TorrentEngine::HandleIncomingRequest(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  if (peer.inBuffer.size() < 12) return;
  const uint32_t index = chars_2_dwordRev(peer.inBuffer);
  const uint32_t offset = chars_2_dwordRev(peer.inBuffer.substr(4));
  const uint32_t length = chars_2_dwordRev(peer.inBuffer.substr(8));
  if (length == 0 || length > kBlockSize || index >= transfer.fpieces.size() ||
      uint64_t{offset} + length > transfer.fpieces[index]->fsize) {
    peer.status = S::btSourceShouldDisconnect;
    return;
  }
  const TBitTorrentChunk& piece = *transfer.fpieces[index];
  if (!piece.checked || peer.isChoked) return;
  CancelOutGoingPiece(peer, index, offset);
  std::string block(length, '\0');
  int64_t remaining = 0;
  int32_t error = 0;
  transfer.read(block.data(), remaining, error, length, piece.foffSet + offset);
  if (remaining != 0) {
    peer.status = S::btSourceShouldDisconnect;
    return;
  }
  Source_AddOutPacket(peer, FrameMessage(7, int_2_dword_stringRev(index) +
                                                int_2_dword_stringRev(offset) + block),
                      7, length, offset, index, false);
}

void TorrentEngine::HandleIncomingPiece(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  if (transfer.fstate == TDownloadState::dlPaused || transfer.fstate == TDownloadState::dlSeeding ||
      transfer.fstate == TDownloadState::dlBittorrentMagnetDiscovery ||
      peer.inBuffer.size() < 9 || peer.weArechoked) {
    return;
  }
  const uint32_t index = chars_2_dwordRev(peer.inBuffer);
  const uint32_t offset = chars_2_dwordRev(peer.inBuffer.substr(4));
  if (index >= transfer.fpieces.size()) return;
  // Only a block this peer was asked for is taken, so no peer puts bytes into a piece that is
  // being fetched from another alone.
  if (!transfer.outGoingRequests.RequestedBy(index, offset, &peer)) return;
  CancelOutGoingRequestsForPiece(transfer, peer, index, offset);
  TBitTorrentChunk& piece = *transfer.fpieces[index];
  const size_t length = peer.inBuffer.size() - 8;
  const uint32_t block = offset / kBlockSize;
  // Only a whole, aligned block of a piece still being fetched is written, so no block can
  // land on a verified neighbour.
  if (piece.checked || offset % kBlockSize != 0 || block >= piece.pieces.size() ||
      piece.pieces[block]) {
    return;
  }
  const size_t expected = std::min<size_t>(kBlockSize, piece.fsize - offset);
  if (length != expected) {
    peer.status = S::btSourceShouldRemove;
    return;
  }
  int64_t remaining = 0;
  int32_t error = 0;
  transfer.write(peer.inBuffer.data() + 8, remaining, error, static_cast<int64_t>(length),
                 piece.foffSet + offset);
  if (remaining != 0) return;
  piece.pieces[block] = true;
  piece.blockSources[block] = peer.IpC;
  piece.fprogress += static_cast<uint32_t>(length);
  transfer.pieceChoice.NoteStarted(index);
  if (peer.outRequests > 0) --peer.outRequests;
  if (transfer.tempDownloaded + static_cast<int64_t>(length) <= transfer.fsize) {
    transfer.tempDownloaded += static_cast<int64_t>(length);
  }
  downloaded_bytes_ += static_cast<int64_t>(length);
  if (piece.fprogress >= piece.fsize) {
    ReleasePiece(piece);
    bool alone = false;
    const std::vector<uint32_t> senders = BlockSenders(piece, &alone);
    piece.check();
    if (piece.checked) {
      piece.refetchAlone = false;
      if (alone) {
        // A whole piece of its own that passed clears what shared failures charged it with.
        const auto found = transfer.blame.find(senders.front());
        if (found != transfer.blame.end()) {
          found->second.charges = 0;
          if (found->second.failedAlone == 0) transfer.blame.erase(found);
        }
      }
      RemoveOutGoingRequestForPiece(transfer, index);
      if (transfer.hashFails >= kSingleOwnerFailures) ++peer.blocksReceived;
      transfer.changedVisualBitField = true;
      BroadcastHave(transfer, index);
      if (transfer.isCompleted()) Complete(transfer);
      if (peer.weAreInterested) areWeStillInterested(transfer, peer);
    } else {
      transfer.pieceChoice.NoteFresh(index);
      transfer.tempDownloaded -= piece.fsize;
      ++transfer.hashFails;
      // Which of several senders sent the bad block is unknown: each is charged, and the piece
      // comes again from one peer alone. A piece that one peer sent alone and that fails is
      // that peer's.
      piece.refetchAlone = true;
      if (!alone) {
        for (const uint32_t ip : senders) {
          uint16_t& charges = transfer.blame[ip].charges;
          if (charges < UINT16_MAX) ++charges;
        }
      } else if (++transfer.blame[senders.front()].failedAlone >= kFailedAloneToBan) {
        const uint32_t culprit = senders.front();
        for (auto& p : transfer.fsources) {
          if (p->IpC == culprit) p->status = S::btSourceShouldRemove;
        }
        transfer.AddBannedIp(culprit);
        if (peer.IpC == culprit) return;
      }
    }
  }
  if (transfer.fstate != TDownloadState::dlBittorrentMagnetDiscovery && peer.weAreInterested) {
    RequestLoop(transfer, peer);
  }
}

uint8_t RequestDepth(const tbittorrentSource& peer) {
  // The smoothed speed lags the real one by seconds, and a depth of 5 blocks caps a peer that
  // answers in batches (every 500 ms, as transmission does) far below what the link carries.
  // So a fast peer gets ten seconds' worth of its smoothed speed in flight, or twice the blocks
  // it delivered so far this second, whichever is more: the depth doubles with each round trip
  // until the peer's own rate is reached.
  const uint32_t this_second = static_cast<uint32_t>(peer.recv) - peer.bytes_recv_before;
  const uint32_t by_rate = std::max(peer.speed_recv / 1638, this_second / 8192);
  return std::max(GetoptimumNumOutRequests(peer.speed_recv),
                  static_cast<uint8_t>(std::min<uint32_t>(kMaxRequestDepth, by_rate)));
}

void TorrentEngine::RequestLoop(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  while (peer.outRequests < RequestDepth(peer)) {
    if (!AskChunk(transfer, peer)) break;
  }
}

void TorrentEngine::BroadcastHave(tBittorrentTransfer& transfer, uint32_t index) {
  for (auto& peer : transfer.fsources) {
    if (peer->status != S::btSourceConnected) continue;
    Source_AddOutPacket(*peer, FrameMessage(4, int_2_dword_stringRev(index)), 4, 0, 0, index, false);
  }
}

void TorrentEngine::getHandshaked_FromAcceptedSockets() {
  while (!accepted_.empty()) {
    std::unique_ptr<net::TTCPBlockSocket> socket = std::move(accepted_.front());
    accepted_.erase(accepted_.begin());
    const std::string& received = socket->buffstr;
    if (received.size() < kHandshakeSize) continue;
    tBittorrentTransfer* transfer = GetTransferFromHash(std::string_view(received).substr(28, 20));
    if (!transfer || transfer->ferrorCode != 0 || transfer->fstate == TDownloadState::dlAllocating) {
      continue;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, socket->ip.c_str(), &address) != 1) continue;
    const uint32_t ip = address.s_addr;
    if (transfer->IsBannedIp(ip)) continue;
    const std::string id = received.substr(48, 20);
    if (id == peer_id_) continue;
    const bool duplicate = std::any_of(
        transfer->fsources.begin(), transfer->fsources.end(),
        [&id](const auto& p) { return p->ID == id && p->status == S::btSourceConnected; });
    if (duplicate || transfer->fstate == TDownloadState::dlPaused || transfer->numConnected >= 55 ||
        transfer->fsources.size() >= kMaxPeers) {
      continue;
    }
    auto peer = std::make_unique<tbittorrentSource>();
    peer->IpC = ip;
    peer->ipS = socket->ip;
    // Its listening port is unknown until its extension handshake names it.
    peer->port = 0;
    peer->ID = id;
    peer->Client = BTIDtoClientName(id);
    peer->foundby = "Inc";
    peer->status = S::btSourceweMustSendHandshake;
    peer->tick = tick_;
    peer->IsIncomingConnection = true;
    ParseHandshakeReservedBytes(*peer, std::string_view(received).substr(20, 8));
    peer->wireAhead = received.substr(kHandshakeSize);
    socket->buffstr.clear();
    peer->socket = std::move(socket);
    transfer->fsources.push_back(std::move(peer));
  }
}

void TorrentEngine::ExpireOutGoingRequests() {
  for (auto& owned : transfers_) {
    tBittorrentTransfer& transfer = *owned;
    if (transfer.fstate != TDownloadState::dlPaused) {
      auto& list = transfer.outGoingRequests;
      for (auto it = list.begin(); it != list.end();) {
        TOutgoingRequest& request = *it;
        if (tick_ - request.tick < kRequestExpiry) {
          ++it;
          continue;
        }
        tbittorrentSource* peer = request.source;
        bool remove = true;
        if (Listed(transfer, peer)) {
          if (request.times_sent >= 5) {
          } else if (Source_PeekRequest_InIncomingBuffer(*peer, request)) {
            remove = false;
          } else if (!peer->weArechoked && peer->weAreInterested &&
                     !transfer.fpieces[request.index]->checked) {
            Source_AddOutPacket(*peer, FrameMessage(6, Triple(request.index, request.offset, request.length)),
                                6, request.length, request.offset, request.index, true);
            request.tick = tick_;
            ++request.times_sent;
            remove = false;
          }
          if (remove && peer->outRequests > 0) --peer->outRequests;
        }
        it = remove ? list.erase(it) : std::next(it);
      }
    }
    if (transfer.fstate == TDownloadState::dlBittorrentMagnetDiscovery || transfer.isCompleted()) {
      continue;
    }
    for (auto& peer : transfer.fsources) {
      if (peer->status == S::btSourceConnected && !peer->weArechoked && peer->weAreInterested) {
        RequestLoop(transfer, *peer);
      }
    }
  }
}

void TorrentEngine::DropStalledPeers() {
  for (auto& transfer : transfers_) {
    for (auto& owned : transfer->fsources) {
      tbittorrentSource& peer = *owned;
      if (peer.status != S::btSourceConnected) continue;
      const bool receiving = peer.bytes_in_header > 0 || !peer.inBuffer.empty();
      if (receiving && tick_ - peer.messageStarted > kStallLimit) {
        CutOff(*transfer, peer);
        continue;
      }
      if (peer.outRequests == 0) {
        peer.owedSince = tick_;
        peer.owedBytes = 0;
      } else if (tick_ - peer.owedSince >= kStallLimit) {
        if (peer.owedBytes < kMinOwedBytes) {
          CutOff(*transfer, peer);
          continue;
        }
        peer.owedSince = tick_;
        peer.owedBytes = 0;
      }
    }
  }
}

void TorrentEngine::checkKeepAlives() {
  for (auto& transfer : transfers_) {
    for (auto& peer : transfer->fsources) {
      if (peer->status != S::btSourceConnected || tick_ - peer->lastKeepAliveOut <= kKeepAliveEvery) {
        continue;
      }
      Source_AddOutPacket(*peer, std::string(4, '\0'), 100, 0, 0, 0, false);
      peer->lastKeepAliveOut = tick_;
    }
  }
}

void TorrentEngine::disconnectSource(tBittorrentTransfer& transfer, tbittorrentSource& peer,
                                     bool recount) {
  LeaveSlots(transfer, &peer);
  if (peer.port == 0) {
    peer.status = S::btSourceShouldRemove;
    return;
  }
  peer.NumOptimisticUnchokes = 0;
  peer.socket.reset();
  peer.bytes_in_header = 0;
  peer.ClearOutBuffer();
  peer.inBuffer.clear();
  peer.wireAhead.clear();
  peer.status = S::btSourceIdle;
  peer.outRequests = 0;
  ReleaseAssigned(peer);
  peer.lastAttempt = tick_;
  if (recount) {
    RemoveOutGoingRequests(transfer, peer);
    CalcNumConnected(transfer);
    transfer.CalculateLeechsSeeds();
  }
}

void TorrentEngine::RemoveSource(tBittorrentTransfer& transfer,
                                 std::unique_ptr<tbittorrentSource> peer) {
  LeaveSlots(transfer, peer.get());
  auto& cycle = transfer.optimisticUnchokedSources;
  cycle.erase(std::remove(cycle.begin(), cycle.end(), peer.get()), cycle.end());
  RemoveOutGoingRequests(transfer, *peer);
  ReleaseAssigned(*peer);
  const bool had_bits = peer->bitfield != nullptr;
  peer.reset();
  if (had_bits) CalcChunksPopularity(transfer);
  CalcNumConnected(transfer);
  transfer.CalculateLeechsSeeds();
}

}  // namespace taliq::bittorrent
