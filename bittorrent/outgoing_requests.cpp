/*
 * Keeps sent block requests in a list in sending order, with a multimap from block to list
 * iterator beside it. Each change updates both, and removals also move back the piece's free-block
 * hint.
 */
#include "bittorrent/outgoing_requests.h"

#include <algorithm>

#include "bittorrent/transfer.h"

namespace taliq::bittorrent {

TOutgoingRequest& TOutgoingRequests::push_back(const TOutgoingRequest& request) {
  list_.push_back(request);
  const iterator it = std::prev(list_.end());
  // Storing the iterator works because a std::list iterator stays valid until its own element is
  // erased.
  by_block_.emplace(Key(request.index, request.offset), it);
  return *it;
}

TOutgoingRequests::iterator TOutgoingRequests::erase(iterator it) {
  const uint64_t key = Key(it->index, it->offset);
  auto [first, last] = by_block_.equal_range(key);
  for (auto at = first; at != last; ++at) {
    // Several peers may have been asked for the same block, so the entry is picked by its iterator
    // and not by the key alone.
    if (at->second == it) {
      by_block_.erase(at);
      break;
    }
  }
  // The block may be free again: the piece's search for a free block must look at it.
  if (by_block_.find(key) == by_block_.end() && it->index < pieces_.size()) {
    TBitTorrentChunk& piece = *pieces_[it->index];
    // The hint only moves back: a hint of 5 becomes 3 when block 3 is released, and a hint of 2
    // stays.
    piece.firstFreeHint = std::min(piece.firstFreeHint, it->offset / kBlockSize);
  }
  return list_.erase(it);
}

void TOutgoingRequests::clear() {
  for (const TOutgoingRequest& request : list_) {
    if (request.index < pieces_.size()) pieces_[request.index]->firstFreeHint = 0;
  }
  by_block_.clear();
  list_.clear();
}

bool TOutgoingRequests::RequestedBy(uint32_t index, uint32_t offset,
                                    const tbittorrentSource* peer) const {
  auto [first, last] = by_block_.equal_range(Key(index, offset));
  return std::any_of(first, last, [peer](const auto& entry) { return entry.second->source == peer; });
}

std::vector<TOutgoingRequests::iterator> TOutgoingRequests::ForBlock(uint32_t index,
                                                                     uint32_t offset) const {
  std::vector<iterator> out;
  auto [first, last] = by_block_.equal_range(Key(index, offset));
  for (auto at = first; at != last; ++at) out.push_back(at->second);
  return out;
}

}  // namespace taliq::bittorrent
