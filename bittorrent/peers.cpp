/*
 * Keeps a transfer's peer list and the facts used to judge its entries: which pieces a peer holds,
 * and whether an address is banned or suspect. Both addSource overloads run Refused first, then
 * deal with a list that has reached kMaxPeers, and finally let Append build the entry. Making room
 * only marks a peer for removal, so the list does not shrink here. The peers belong to fsources,
 * and callers receive plain pointers into it.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>

#include "bittorrent/orderings.h"
#include "bittorrent/peer_id.h"
#include "bittorrent/transfer.h"
#include "foundation/encodings.h"

namespace taliq::bittorrent {

// The highest bit of byte 0 is piece 0. The size test admits no more bytes than the bits need: 10
// bits accept 2 bytes (16 <= 17) but not 3 (24 > 17). A shorter payload leaves the later bits as
// they were, and spare bits in the last byte are ignored.
void TBittorrentBitField::initWithBitField(std::string_view payload) {
  if (bits.empty() || payload.size() * 8 > bits.size() + 7) return;
  for (size_t i = 0; i < payload.size(); ++i) {
    const auto byte = static_cast<uint8_t>(payload[i]);
    for (size_t bit = 0; bit < 8 && i * 8 + bit < bits.size(); ++bit) {
      bits[i * 8 + bit] = (byte & (0x80 >> bit)) != 0;
    }
  }
}

// Integer division rounds down, so 2 pieces of 3 give 66, while CloneBitfield rounds to nearest
// and gives 67.
int64_t CalcProgressFromBitField(const tbittorrentSource& peer) {
  if (!peer.bitfield || peer.bitfield->bits.empty()) return 0;
  const auto& bits = peer.bitfield->bits;
  const int64_t set = std::count(bits.begin(), bits.end(), true);
  return set * 100 / static_cast<int64_t>(bits.size());
}

void CloneBitfield(const TBittorrentBitField* source, TBittorrentBitField* target,
                   int32_t& percentage) {
  // Set first so that the early return reports 0; the target is then left untouched.
  percentage = 0;
  if (!source || !target || source->bits.empty()) return;
  target->bits = source->bits;
  const auto set = static_cast<double>(std::count(source->bits.begin(), source->bits.end(), true));
  percentage = static_cast<int32_t>(std::nearbyint(set * 100 / source->bits.size()));
}

void tBittorrentTransfer::AddBannedIp(uint32_t ip) {
  // The list does not exist until the first ban, which IsBannedIp reads as nobody being banned.
  if (!bannedIPs) bannedIPs.emplace();
  const std::string key = IntToDwordString(ip);
  if (std::find(bannedIPs->begin(), bannedIPs->end(), key) == bannedIPs->end()) {
    bannedIPs->push_back(key);
  }
}

bool tBittorrentTransfer::IsBannedIp(uint32_t ip) const {
  if (!bannedIPs) return false;
  return std::find(bannedIPs->begin(), bannedIPs->end(), IntToDwordString(ip)) != bannedIPs->end();
}

bool tBittorrentTransfer::IsSuspect(uint32_t ip) const {
  const auto found = blame.find(ip);
  return found != blame.end() && (found->second.charges > 0 || found->second.failedAlone > 0);
}

bool tBittorrentTransfer::SourceIsDuplicate(uint32_t ip, uint16_t port) const {
  return std::any_of(fsources.begin(), fsources.end(), [&](const auto& peer) {
    return peer->IpC == ip && peer->port == port;
  });
}

// Sorts fsources in place, worst peer first by the measure that fits a complete or incomplete
// transfer, then marks the first one that is neither connected nor already marked. False means the
// list is below the limit or holds no such peer.
bool tBittorrentTransfer::PurgeExceedingSource() {
  if (fsources.size() < kMaxPeers) return false;
  const bool complete = isCompleted();
  std::stable_sort(fsources.begin(), fsources.end(), [complete](const auto& a, const auto& b) {
    return complete ? worstDownloaderFirst(*a, *b) : worstUploaderFirst(*a, *b);
  });
  for (auto& peer : fsources) {
    if (peer->status != TBittorrentSourceStatus::btSourceConnected &&
        peer->status != TBittorrentSourceStatus::btSourceShouldRemove) {
      peer->status = TBittorrentSourceStatus::btSourceShouldRemove;
      return true;
    }
  }
  return false;
}

namespace {

bool Refused(const tBittorrentTransfer& transfer, uint32_t ip, uint16_t port) {
  const TransferContext& context = transfer.context();
  if (ip == 0 || port == 0) return true;
  if (transfer.SourceIsDuplicate(ip, port)) return true;
  // Both parts must match, so another client behind the same address but on a different port is
  // still accepted. A ban, by contrast, covers every port of an address.
  if (ip == context.local_ip && port == context.local_port) return true;
  if (context.is_blocked && context.is_blocked(ip)) return true;
  return transfer.IsBannedIp(ip);
}

tbittorrentSource* Append(tBittorrentTransfer& transfer, uint32_t ip, uint16_t port,
                          std::string_view found_by, std::string_view peer_id) {
  auto peer = std::make_unique<tbittorrentSource>();
  peer->IpC = ip;
  peer->ipS = DottedAddress(ip);
  peer->port = port;
  peer->ID = std::string(peer_id);
  if (!peer_id.empty()) peer->Client = BTIDtoClientName(peer_id);
  peer->foundby = std::string(found_by);
  transfer.fsources.push_back(std::move(peer));
  // The peer lives on the heap, so this pointer survives later sorting or growth of fsources, but
  // not removal of the entry.
  return transfer.fsources.back().get();
}

}  // namespace

tbittorrentSource* tBittorrentTransfer::addSource(uint32_t ip, uint16_t port,
                                                  bool remove_exceeding,
                                                  std::string_view found_by,
                                                  std::string_view peer_id) {
  if (Refused(*this, ip, port)) return nullptr;
  if (remove_exceeding) {
    PurgeExceedingSource();
  } else if (fsources.size() >= kMaxPeers) {
    return nullptr;
  }
  return Append(*this, ip, port, found_by, peer_id);
}

tbittorrentSource* tBittorrentTransfer::addSource(std::string_view dotted, uint16_t port,
                                                  std::string_view found_by,
                                                  std::string_view peer_id) {
  in_addr address{};
  // Only dotted IPv4 text gets through; a host name yields nullptr. The value keeps the network
  // byte order that inet_pton writes.
  if (::inet_pton(AF_INET, std::string(dotted).c_str(), &address) != 1) return nullptr;
  const uint32_t ip = address.s_addr;
  if (Refused(*this, ip, port)) return nullptr;
  if (fsources.size() >= kMaxPeers && !PurgeExceedingSource()) return nullptr;
  return Append(*this, ip, port, found_by, peer_id);
}

}  // namespace taliq::bittorrent
