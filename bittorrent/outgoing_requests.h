// The block requests a transfer has sent and not yet seen answered (`TOutgoingRequest`), kept
// in the order sent and indexed by block, so that the piece choice asks whether a block is
// requested (by any peer, or by one) in constant time instead of walking every request.
//
// Each piece keeps a hint of its first block that may be free (unwritten and asked of nobody);
// the list moves it back whenever a request goes without its block having been written.
//
// Ownership: owned by its transfer; requests point at peers without owning them. Threads: the
// transfer's owner (the engine thread).
#ifndef TALIQ_BITTORRENT_OUTGOING_REQUESTS_H_
#define TALIQ_BITTORRENT_OUTGOING_REQUESTS_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace taliq::bittorrent {

class tbittorrentSource;
class TBitTorrentChunk;

// One block request sent and not yet answered.
struct TOutgoingRequest {
  uint32_t index = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t tick = 0;
  tbittorrentSource* source = nullptr;
  uint32_t times_sent = 1;
};

class TOutgoingRequests {
 public:
  using List = std::list<TOutgoingRequest>;
  using iterator = List::iterator;
  using const_iterator = List::const_iterator;

  // `pieces` is the transfer's piece list, whose free-block hints the removals move.
  explicit TOutgoingRequests(const std::vector<std::unique_ptr<TBitTorrentChunk>>& pieces)
      : pieces_(pieces) {}
  TOutgoingRequests(const TOutgoingRequests&) = delete;
  TOutgoingRequests& operator=(const TOutgoingRequests&) = delete;

  // Appends a request; the reference stays valid until it is erased.
  TOutgoingRequest& push_back(const TOutgoingRequest& request);
  // Removes one request; returns the one after it.
  iterator erase(iterator it);
  void clear();

  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  iterator begin() { return list_.begin(); }
  iterator end() { return list_.end(); }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  TOutgoingRequest& front() { return list_.front(); }
  TOutgoingRequest& back() { return list_.back(); }

  // Whether the block at `offset` of piece `index` is requested from anyone.
  bool Requested(uint32_t index, uint32_t offset) const {
    return by_block_.find(Key(index, offset)) != by_block_.end();
  }
  // Whether it is requested from `peer`.
  bool RequestedBy(uint32_t index, uint32_t offset, const tbittorrentSource* peer) const;
  // The requests of one block.
  std::vector<iterator> ForBlock(uint32_t index, uint32_t offset) const;

 private:
  static uint64_t Key(uint32_t index, uint32_t offset) {
    return static_cast<uint64_t>(index) << 32 | offset;
  }

  const std::vector<std::unique_ptr<TBitTorrentChunk>>& pieces_;
  List list_;
  std::unordered_multimap<uint64_t, iterator> by_block_;
};

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_OUTGOING_REQUESTS_H_
