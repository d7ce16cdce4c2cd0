/*
 * Reads the peers' extended messages and answers them, which is how a magnet transfer obtains its
 * metadata. `Handle_ExtensionProtocol_Message` parses the peer's `inBuffer` into an
 * `ExtensionMessage` and branches on its id. A handshake records the peer's own ids and, during
 * discovery, opens the transfer's metadata file and requests a piece; an accepted piece is written
 * there and leads to the next request or to `initFrom_ut_Meta`. The file and `ut_metadatasize`
 * belong to the transfer, so its peers share that progress. Outgoing messages are queued through
 * `Source_AddOutPacket`, not sent here.
 */
#include <algorithm>
#include <cstring>

#include "bittorrent/bencode.h"
#include "bittorrent/engine.h"
#include "bittorrent/extension_messages.h"
#include "foundation/paths.h"

namespace taliq::bittorrent {
namespace {

using S = TBittorrentSourceStatus;
constexpr size_t kMaxPexEntries = 50;

int64_t IntOf(const TObjectHash& hash, std::string_view key, int64_t fallback) {
  const TIntString* value = AsIntString(hash.Get(key));
  return value && value->ISType == TISType::tisInt ? value->IntPart : fallback;
}

uint8_t ExtensionId(const TObjectHash* m, std::string_view key) {
  if (!m) return 0;
  const int64_t id = IntOf(*m, key, 0);
  return id > 0 && id < 256 ? static_cast<uint8_t>(id) : 0;
}

}  // namespace

ExtensionMessage ParseExtensionMessage(std::string_view payload) {
  ExtensionMessage out;
  if (payload.size() < 2) return out;
  // Set before the dictionary is known to be good, so callers must test `valid` before they use
  // it.
  out.id = static_cast<uint8_t>(payload[0]);
  MemoryStream stream(payload.substr(1));
  std::unique_ptr<BObject> root = bdecodeStream(stream);
  const TObjectHash* dict = AsHash(root.get());
  if (!dict) return out;
  out.valid = true;
  // `Position` is where decoding stopped and the 1 is for the id byte: after a 40-byte dictionary
  // the trailing data starts at payload offset 41.
  out.trailing = std::string(payload.substr(1 + static_cast<size_t>(stream.Position())));
  const TObjectHash* m = AsHash(dict->Get("m"));
  out.ut_pex = ExtensionId(m, "ut_pex");
  out.ut_metadata = ExtensionId(m, "ut_metadata");
  const int64_t port = IntOf(*dict, "p", 0);
  out.port = port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
  const int64_t size = IntOf(*dict, "metadata_size", 0);
  out.metadata_size = size > 0 && size <= kMaxMetadataSize ? static_cast<int32_t>(size) : 0;
  out.msg_type = IntOf(*dict, "msg_type", -1);
  out.piece = IntOf(*dict, "piece", -1);
  if (const TIntString* added = AsIntString(dict->Get("added"))) out.added = added->StringPart;
  return out;
}

size_t parse_ut_pex(tBittorrentTransfer& transfer, std::string_view added) {
  size_t taken = 0;
  if (transfer.fsources.size() >= kMaxPeers) return 0;
  // Entries count towards the 50 even when `addSource` refuses them, and a remainder shorter than
  // 6 bytes is ignored.
  for (size_t at = 0, entries = 0; at + 6 <= added.size() && entries < kMaxPexEntries; at += 6, ++entries) {
    uint32_t ip = 0;
    std::memcpy(&ip, added.data() + at, 4);
    // The bytes go through `uint8_t` so that one above 127 is not sign-extended: 0x1A, 0xE1 gives
    // 26 * 256 + 225 = 6881.
    const auto port = static_cast<uint16_t>(static_cast<uint8_t>(added[at + 4]) << 8 |
                                            static_cast<uint8_t>(added[at + 5]));
    if (transfer.addSource(ip, port, false, "PEX", {})) ++taken;
    if (transfer.fsources.size() >= kMaxPeers) break;
  }
  return taken;
}

std::string TorrentEngine::ExtensionHandshake(const tbittorrentSource& peer) const {
  // The leading zero byte is the handshake's extended id. The ids given in "m", 2 for ut_metadata
  // and 1 for ut_pex, are the ones peers will send to us, so they have to match the cases in
  // `Handle_ExtensionProtocol_Message`. Bencoding wants dictionary keys in sorted order, which an
  // added key must keep.
  std::string out(1, '\0');
  out += "d1:ei0e1:md11:ut_metadatai2e6:ut_pexi1ee1:pi" + std::to_string(announce_port()) + "e";
  out += "1:v" + std::to_string(kClientAgent.size()) + ":" + std::string(kClientAgent);
  out += "6:yourip4:";
  out.append(reinterpret_cast<const char*>(&peer.IpC), 4);
  out += "e";
  return out;
}

void TorrentEngine::SendPexHandshake(tbittorrentSource& peer) {
  Source_AddOutPacket(peer, FrameMessage(20, ExtensionHandshake(peer)), 20, 0, 0, 0, false);
}

void TorrentEngine::RequestMetadataPiece(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  if (!transfer._tempmetastream.is_open() || peer.ut_metadata_opcode == 0) return;
  // The stream's size marks the progress: with two full blocks stored the division gives 2, the
  // zero-based third piece.
  const int64_t piece = transfer._tempmetastream.Size() / kBlockSize;
  std::string payload(1, static_cast<char>(peer.ut_metadata_opcode));
  payload += "d8:msg_typei0e5:piecei" + std::to_string(piece) + "ee";
  Source_AddOutPacket(peer, FrameMessage(20, payload), 20, 0, 0, 0, false);
}

void TorrentEngine::Handle_ExtensionProtocol_Message(tBittorrentTransfer& transfer,
                                                     tbittorrentSource& peer) {
  if (!peer.SupportsExtensions) {
    peer.status = S::btSourceShouldDisconnect;
    return;
  }
  const ExtensionMessage message = ParseExtensionMessage(peer.inBuffer);
  if (!message.valid) return;
  const bool discovery = transfer.fstate == TDownloadState::dlBittorrentMagnetDiscovery;
  switch (message.id) {
    case 0: {
      if (peer.port == 0 && message.port != 0 && !transfer.SourceIsDuplicate(peer.IpC, message.port)) {
        peer.port = message.port;
      }
      peer.ut_pex_opcode = message.ut_pex;
      peer.ut_metadata_opcode = message.ut_metadata;
      // The first size given stays, because the piece count and lengths checked below depend on
      // it.
      if (message.metadata_size != 0 && transfer.ut_metadatasize == 0) {
        transfer.ut_metadatasize = message.metadata_size;
      }
      if (discovery && transfer.ut_metadatasize >= 1) {
        transfer.metafilenameS = transfer.MetadataPath();
        if (!transfer._tempmetastream.is_open()) {
          MakePrivateFolder(transfer.context().resume_folder);
          transfer._tempmetastream.Open(transfer.metafilenameS, FileStream::Mode::kCreate);
        }
        RequestMetadataPiece(transfer, peer);
      }
      break;
    }
    case 1:
      if (!transfer.isPrivate && !message.added.empty()) parse_ut_pex(transfer, message.added);
      break;
    case 2: {
      if (!discovery || message.msg_type != 1 || transfer.ut_metadatasize <= 0 ||
          !transfer._tempmetastream.is_open()) {
        break;
      }
      const int64_t size = transfer.ut_metadatasize;
      // Rounds up: two blocks and one byte make 3 pieces, and the length test below then wants
      // exactly 1 byte for piece 2.
      const int64_t pieces = (size + kBlockSize - 1) / kBlockSize;
      // Checked before the multiplication, since the peer picks this number and a huge one would
      // overflow the offset.
      if (message.piece < 0 || message.piece >= pieces) break;
      const int64_t offset = message.piece * kBlockSize;
      if (static_cast<int64_t>(message.trailing.size()) != std::min<int64_t>(kBlockSize, size - offset)) {
        break;
      }
      transfer._tempmetastream.Seek(offset);
      transfer._tempmetastream.Write(message.trailing.data(), static_cast<int64_t>(message.trailing.size()));
      if (transfer._tempmetastream.Size() >= size) {
        transfer.initFrom_ut_Meta();
      } else {
        RequestMetadataPiece(transfer, peer);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace taliq::bittorrent
