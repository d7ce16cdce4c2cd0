/*
 * Shares out upload slots, picks the next block to request from a peer, and marks connections to
 * give up. ChokesDeal runs ChokesTransfer per transfer, which expires old slots, fills free ones
 * by merit, adds optimistic ones by chance and then chokes whoever is left without a slot.
 * AskChunk queues one block request per call, trying partly written pieces before untouched ones
 * and recording the request in outGoingRequests, which later searches consult. The piece index
 * behind that choice is cleaned lazily, as stale entries are met. Peers to drop get a new status
 * here and stay in fsources.
 */
#include <algorithm>
#include <functional>

#include "bittorrent/engine.h"
#include "bittorrent/orderings.h"
#include "bittorrent/peer_id.h"
#include "bittorrent/wire_helpers.h"

namespace taliq::bittorrent {
namespace {

using S = TBittorrentSourceStatus;

// Slot lengths, in the units of tick_: an optimistic slot lasts three times as long as a normal
// one.
constexpr uint32_t kNormalSlot = 10000;
constexpr uint32_t kOptimisticSlot = 30000;
constexpr uint32_t kSingleOwnerFailures = 8;
constexpr size_t kMaxOptimistic = 3;

bool InSlots(const tBittorrentTransfer& transfer, const tbittorrentSource* peer) {
  return std::find(transfer.uploadSlots.begin(), transfer.uploadSlots.end(), peer) !=
         transfer.uploadSlots.end();
}

// Fisher-Yates from the back: each place swaps with one at or before it. Random(n) has to return a
// value below n, or the index runs past the list.
template <typename List>
void Shuffle(List& list, const TransferContext& context) {
  if (list.size() < 2) return;
  for (size_t i = list.size() - 1; i > 0; --i) {
    std::swap(list[i], list[context.Random(static_cast<uint32_t>(i + 1))]);
  }
}

// Gives the peer a slot until the tick `until`. The unchoke message (id 1) goes out only on a
// change of state, so a peer whose slot has just expired can be renewed without hearing anything.
// Callers check InSlots first, since nothing here stops a second entry.
void Unchoke(tBittorrentTransfer& transfer, tbittorrentSource& peer, TBitTorrentSlotType type,
             uint32_t until) {
  if (peer.isChoked) {
    peer.isChoked = false;
    Source_AddOutPacket(peer, FrameMessage(1, {}), 1, 0, 0, 0, false);
  }
  peer.SlotType = type;
  peer.SlotTimeout = until;
  transfer.uploadSlots.push_back(&peer);
}

bool Has(const tbittorrentSource& peer, size_t index) {
  return peer.bitfield && index < peer.bitfield->bits.size() && peer.bitfield->bits[index];
}

// No block of the piece is written or asked of any peer.
bool Untouched(const tBittorrentTransfer& transfer, const TBitTorrentChunk& piece) {
  if (piece.fprogress != 0) return false;
  for (uint32_t block = 0; block < piece.pieces.size(); ++block) {
    if (transfer.outGoingRequests.Requested(piece.findex, block * kBlockSize)) return false;
  }
  return true;
}

// The piece choice's index of `transfer`, built anew when its piece list is new.
TPieceChoiceIndex& ChoiceIndex(tBittorrentTransfer& transfer) {
  // The first piece's address and the piece count stand for the list's identity. While both match,
  // the index is returned as it is, possibly with pieces that have since been started or checked,
  // so users test each entry again.
  TPieceChoiceIndex& index = transfer.pieceChoice;
  const TBitTorrentChunk* first = transfer.fpieces.empty() ? nullptr : transfer.fpieces.front().get();
  if (index.built_for == first && index.built_count == transfer.fpieces.size()) return index;
  index.built_for = first;
  index.built_count = transfer.fpieces.size();
  index.started.clear();
  index.fresh.clear();
  index.fresh_at.assign(transfer.fpieces.size(), -1);
  for (const auto& piece : transfer.fpieces) {
    if (piece->checked) continue;
    if (piece->fprogress > 0) {
      index.started.insert(piece->findex);
    } else {
      index.NoteFresh(piece->findex);
    }
  }
  return index;
}

// Takes the entry at `at` out of the untouched list.
void DropFresh(TPieceChoiceIndex& index, size_t at) {
  // Removes in constant time by moving the last entry into the gap. With fresh = {4, 7, 9} and at
  // = 0, the list becomes {9, 7}, fresh_at[9] is 0 and fresh_at[4] is -1.
  const uint32_t piece = index.fresh[at];
  index.fresh[at] = index.fresh.back();
  index.fresh_at[index.fresh[at]] = static_cast<int32_t>(at);
  index.fresh.pop_back();
  // Has to come last: when the removed entry is itself the last one, the line that updates the
  // moved entry has just written `at` for this same piece.
  index.fresh_at[piece] = -1;
}

// Up to this many untouched pieces, the choice among them follows the rule to the letter:
// shuffle them all, and for the least-popular choice sort them and keep the least popular
// tenth (at least 20). Above it, random draws stand for the shuffle, and the least popular of
// kPopularitySample acceptable draws for the sorted tenth.
constexpr size_t kExactChoice = 64;
constexpr int kDraws = 64;
constexpr int kPopularitySample = 20;

}  // namespace

// Slots for a downloading transfer by its upload speed; each bound belongs to the next step, so
// 4999 gives 3 and 5000 gives 4.
uint32_t RegularSlots(uint32_t upload_speed) {
  if (upload_speed < 5000) return 3;
  if (upload_speed < 10000) return 4;
  if (upload_speed < 25000) return 5;
  if (upload_speed < 45000) return 6;
  if (upload_speed < 70000) return 7;
  if (upload_speed < 100000) return 8;
  return 10;
}

// Returns the first block that is unwritten and not requested, or -1. With a null peer a request
// to anyone rules a block out; with a peer only a request to that peer does, so a block pending
// elsewhere can be asked for twice. The null search starts at firstFreeHint, which only rises
// here: code that frees an earlier block must lower it.
int32_t FindPieceNotRequestedBySource(const tBittorrentTransfer& transfer,
                                      const tbittorrentSource* peer, const TBitTorrentChunk& piece) {
  const auto count = static_cast<uint32_t>(piece.pieces.size());
  const TOutgoingRequests& requests = transfer.outGoingRequests;
  if (peer == nullptr) {
    // The blocks before the hint are written or asked of someone; the hint moves past the busy
    // blocks found now.
    uint32_t block = std::min(piece.firstFreeHint, count);
    while (block < count && (piece.pieces[block] || requests.Requested(piece.findex, block * kBlockSize))) {
      ++block;
    }
    piece.firstFreeHint = block;
    return block < count ? static_cast<int32_t>(block) : -1;
  }
  for (uint32_t block = 0; block < count; ++block) {
    if (!piece.pieces[block] && !requests.RequestedBy(piece.findex, block * kBlockSize, peer)) {
      return static_cast<int32_t>(block);
    }
  }
  return -1;
}

// Counts the copies of each piece among us and the peers that are not seeders. Seeders hold
// everything and would raise all counts alike. A checked piece that two such peers hold gets 3.
void CalcChunksPopularity(tBittorrentTransfer& transfer) {
  for (auto& piece : transfer.fpieces) piece->popularity = piece->checked ? 1 : 0;
  for (const auto& peer : transfer.fsources) {
    if (peer->isSeeder() || !peer->bitfield) continue;
    for (size_t i = 0; i < transfer.fpieces.size() && i < peer->bitfield->bits.size(); ++i) {
      if (peer->bitfield->bits[i]) ++transfer.fpieces[i]->popularity;
    }
  }
}

void TorrentEngine::ChokesDeal() {
  for (auto& transfer : transfers_) {
    if (transfer->fstate == TDownloadState::dlBittorrentMagnetDiscovery ||
        transfer->fstate == TDownloadState::dlPaused ||
        transfer->fstate == TDownloadState::dlAllocating) {
      continue;
    }
    ChokesTransfer(*transfer, transfer->isCompleted());
  }
}

void TorrentEngine::ChokesTransfer(tBittorrentTransfer& transfer, bool seeding) {
  auto& slots = transfer.uploadSlots;
  slots.erase(std::remove_if(slots.begin(), slots.end(),
                             [this](const tbittorrentSource* p) {
                               // The signed difference stays right when tick_ wraps around. A slot
                               // ending at 10000 is kept at tick 10000 (0) and dropped at 10001
                               // (-1). This reads through plain pointers, so a peer must leave
                               // uploadSlots before it is destroyed.
                               return static_cast<int32_t>(p->SlotTimeout - tick_) < 0;
                             }),
              slots.end());
  size_t optimistic = static_cast<size_t>(std::count_if(slots.begin(), slots.end(), [](const auto* p) {
    return p->SlotType == TBitTorrentSlotType::ST_Optimistic;
  }));
  // A running optimistic slot comes on top of the regular ones, so it takes no place from a peer
  // chosen by merit.
  size_t target = seeding ? 4 : RegularSlots(transfer.FUlSpeed);
  if (optimistic > 0) ++target;

  if (slots.size() < target) {
    size_t wanted = target - slots.size();
    std::vector<tbittorrentSource*> fast;
    std::vector<tbittorrentSource*> rest;
    for (auto& owned : transfer.fsources) {
      tbittorrentSource* p = owned.get();
      if (p->status != S::btSourceConnected || p->isSeeder() || !p->isInterested ||
          InSlots(transfer, p)) {
        continue;
      }
      if (seeding) {
        (p->speed_send >= 256 ? fast : rest).push_back(p);
      } else if (p->weAreInterested && !p->Snubbed) {
        // While downloading, slots reward peers that give. Slower ones qualify if they sent
        // something and the whole-number ratio is at most 3: with recv 1000, sent 3999 passes and
        // 4000 does not. The recv > 0 test also prevents a division by zero.
        if (p->speed_recv >= 256) {
          fast.push_back(p);
        } else if (p->recv > 0 && p->sent / p->recv <= 3) {
          rest.push_back(p);
        }
      }
    }
    auto by = [](bool (*order)(const tbittorrentSource&, const tbittorrentSource&)) {
      return [order](const tbittorrentSource* a, const tbittorrentSource* b) { return order(*a, *b); };
    };
    std::stable_sort(fast.begin(), fast.end(),
                     by(seeding ? sortBitTorrentBestUpRateFirst : sortBitTorrentBestDownRateFirst));
    std::stable_sort(rest.begin(), rest.end(),
                     by(seeding ? sortBitTorrentBestUpBytesFirst : sortBitTorrentBestDownBytesFirst));
    // Fast peers are served before the rest, each group best first, until no slot is wanted.
    for (auto* group : {&fast, &rest}) {
      for (tbittorrentSource* p : *group) {
        if (wanted == 0) break;
        Unchoke(transfer, *p, TBitTorrentSlotType::ST_Normal, tick_ + kNormalSlot);
        --wanted;
      }
    }
  }

  // With no optimistic slot running, one is granted even if the regular slots are full: at target
  // 3 with 3 slots taken, a fourth is added and the loop ends. Otherwise more are added only to
  // fill empty slots, up to three in all.
  if (optimistic == 0 || (slots.size() < target && optimistic < kMaxOptimistic)) {
    while (optimistic < kMaxOptimistic) {
      auto gather = [&](bool cycle) {
        std::vector<tbittorrentSource*> out;
        for (auto& owned : transfer.fsources) {
          tbittorrentSource* p = owned.get();
          if (p->status != S::btSourceConnected || p->isSeeder() || !p->isInterested ||
              !p->isChoked || InSlots(transfer, p)) {
            continue;
          }
          const auto& had = transfer.optimisticUnchokedSources;
          // The first pass skips peers that have already had a turn, so that turns go round.
          if (cycle && std::find(had.begin(), had.end(), p) != had.end()) continue;
          // A downloading transfer stops gambling on a peer that had more than two turns and over
          // 1 MiB and gave nothing back.
          if (!seeding && p->NumOptimisticUnchokes > 2 && p->recv == 0 && p->weAreInterested &&
              p->sent > 1048576) {
            continue;
          }
          out.push_back(p);
        }
        return out;
      };
      auto candidates = gather(true);
      // Nobody is left who has not had a turn: forget the turns and begin a new round.
      if (candidates.empty() && !transfer.optimisticUnchokedSources.empty()) {
        transfer.optimisticUnchokedSources.clear();
        candidates = gather(false);
      }
      if (candidates.empty()) break;
      Shuffle(candidates, *context_);
      tbittorrentSource* chosen = candidates.front();
      if (!seeding) ++chosen->NumOptimisticUnchokes;
      Unchoke(transfer, *chosen, TBitTorrentSlotType::ST_Optimistic, tick_ + kOptimisticSlot);
      transfer.optimisticUnchokedSources.push_back(chosen);
      ++optimistic;
      if (slots.size() >= target) break;
    }
  }

  // Choking comes last, after all slots are dealt, so a peer that lost its slot and won it back
  // above is not choked in between.
  for (auto& owned : transfer.fsources) {
    tbittorrentSource* p = owned.get();
    if (p->status != S::btSourceConnected || p->isSeeder() || p->isChoked || InSlots(transfer, p)) {
      continue;
    }
    p->isChoked = true;
    Source_AddOutPacket(*p, FrameMessage(0, {}), 0, 0, 0, 0, false);
  }
}

// Picks a piece nobody has written to yet and sets `block` to the block it offers. A long list is
// sampled by random draws; a short one, or one where no draw was accepted, is scanned in full.
TBitTorrentChunk* TorrentEngine::ChooseUntouchedPiece(
    tBittorrentTransfer& transfer, tbittorrentSource& peer, bool end_game,
    const std::function<int32_t(const TBitTorrentChunk&)>& offers, int32_t& block) {
  TPieceChoiceIndex& index = ChoiceIndex(transfer);
  const auto untouched = [&](uint32_t i) {
    const TBitTorrentChunk& piece = *transfer.fpieces[i];
    return !piece.checked && piece.fprogress == 0;
  };
  const auto candidate = [&](const TBitTorrentChunk& piece) {
    return piece.downloadable && Has(peer, piece.findex) && (end_game || !piece.assignedSource);
  };
  if (index.fresh.size() > kExactChoice) {
    // Of the 600 values, 299 lie above 300, so just under half the choices favour rare pieces. End
    // game does not, as any missing block will do.
    const bool least_popular = !end_game && context_->Random(600) > 300;
    const int wanted = least_popular ? kPopularitySample : 1;
    TBitTorrentChunk* best = nullptr;
    int found = 0;
    // Stale and refused entries use up draws too, which bounds the work for a peer that has few of
    // the pieces.
    for (int draw = 0; draw < kDraws && found < wanted && !index.fresh.empty(); ++draw) {
      const uint32_t at = context_->Random(static_cast<uint32_t>(index.fresh.size()));
      if (!untouched(index.fresh[at])) {
        DropFresh(index, at);
        continue;
      }
      TBitTorrentChunk& piece = *transfer.fpieces[index.fresh[at]];
      if (!candidate(piece)) continue;
      const int32_t offered = offers(piece);
      if (offered < 0) continue;
      ++found;
      // `block` changes together with `best`, so it belongs to the piece returned and not to the
      // last one drawn. Equal popularity keeps the earlier draw.
      if (!best || piece.popularity < best->popularity) {
        best = &piece;
        block = offered;
      }
    }
    if (best) return best;
  }
  std::vector<TBitTorrentChunk*> candidates;
  for (size_t at = 0; at < index.fresh.size();) {
    if (!untouched(index.fresh[at])) {
      // DropFresh moves the last entry to this place, so `at` stays put to examine it.
      DropFresh(index, at);
      continue;
    }
    TBitTorrentChunk& piece = *transfer.fpieces[index.fresh[at]];
    if (candidate(piece)) candidates.push_back(&piece);
    ++at;
  }
  // Pieces in index order before the shuffle, so that a fixed random source replays a choice.
  std::sort(candidates.begin(), candidates.end(),
            [](const auto* a, const auto* b) { return a->findex < b->findex; });
  Shuffle(candidates, *context_);
  if (candidates.size() >= 2 && !end_game && context_->Random(600) > 300) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto* a, const auto* b) { return sortLeastPopularFirst(*a, *b); });
    if (candidates.size() > 10) {
      // Keeps a tenth but at least 20: 350 candidates leave 35, 100 leave 20, and 15 all stay.
      candidates.resize(std::min(candidates.size(), std::max<size_t>(20, candidates.size() / 10)));
    }
    // Mixes the rare pieces again, so that choices do not all settle on the single rarest one.
    Shuffle(candidates, *context_);
  }
  for (TBitTorrentChunk* piece : candidates) {
    if ((block = offers(*piece)) >= 0) return piece;
  }
  return nullptr;
}

// Queues a request for one block and returns true, or returns false when the peer has nothing to
// offer now or an exception was thrown.
bool TorrentEngine::AskChunk(tBittorrentTransfer& transfer, tbittorrentSource& peer) {
  try {
    const bool end_game = transfer.isEndGameMode();
    // A peer blamed for a failed piece fills only pieces of its own, so that its next piece
    // proves it right or wrong.
    const bool alone = transfer.IsSuspect(peer.IpC);
    // After eight failed hashes each newly chosen piece is tied to one peer, so a bad piece points
    // to its sender. End game lifts this except for suspects.
    const bool single_owner =
        alone || (transfer.hashFails >= kSingleOwnerFailures && !end_game);
    // Whether the peer may take blocks of a piece: not of one held for another (in end game
    // only of one held for another without being exclusive), and a suspect only of one that
    // nobody has written or been asked for.
    const auto may_join = [&](const TBitTorrentChunk& piece) {
      if (piece.assignedSource == &peer) return true;
      if (piece.assignedSource && (!end_game || piece.exclusive)) return false;
      return !alone || Untouched(transfer, piece);
    };
    // The block a piece offers: in end game any not yet asked of this peer, otherwise one
    // nobody was asked for, and only of a piece no peer owns.
    const std::function<int32_t(const TBitTorrentChunk&)> offers =
        [&](const TBitTorrentChunk& piece) -> int32_t {
      if (!may_join(piece)) return -1;
      if (end_game) return FindPieceNotRequestedBySource(transfer, &peer, piece);
      if (piece.assignedSource) return -1;
      return FindPieceNotRequestedBySource(transfer, nullptr, piece);
    };
    TBitTorrentChunk* chosen = nullptr;
    int32_t block = -1;
    // A peer tied to a piece stays with it. Once all its missing blocks are asked of this peer,
    // block is -1 and the call returns false instead of moving on.
    if (peer.assignedChunk && (single_owner || peer.assignedChunk->exclusive)) {
      chosen = peer.assignedChunk;
      block = FindPieceNotRequestedBySource(transfer, &peer, *chosen);
    } else {
      // Partly written pieces first, in index order.
      TPieceChoiceIndex& index = ChoiceIndex(transfer);
      for (auto it = index.started.begin(); it != index.started.end();) {
        TBitTorrentChunk& piece = *transfer.fpieces[*it];
        // The index may lag behind: a piece now verified or back to no bytes leaves the set here.
        if (piece.checked || piece.fprogress == 0) {
          it = index.started.erase(it);
          continue;
        }
        ++it;
        if (!piece.downloadable || !Has(peer, piece.findex)) continue;
        if ((block = offers(piece)) >= 0) {
          chosen = &piece;
          break;
        }
      }
      if (!chosen) chosen = ChooseUntouchedPiece(transfer, peer, end_game, offers, block);
      // Last resort in end game: walk the whole piece list, index aside, for any block this peer
      // was not asked for.
      if (!chosen && end_game) {
        for (auto& piece : transfer.fpieces) {
          if (piece->checked || !piece->downloadable || !Has(peer, piece->findex) ||
              !may_join(*piece)) {
            continue;
          }
          // A random block first, then the first in order; never one this peer was already
          // asked for, so a slow peer is not asked twice for the same bytes.
          const auto count = static_cast<uint32_t>(piece->pieces.size());
          const uint32_t first = context_->Random(count);
          if (!piece->pieces[first] &&
              !transfer.outGoingRequests.RequestedBy(piece->findex, first * kBlockSize, &peer)) {
            block = static_cast<int32_t>(first);
          } else {
            block = FindPieceNotRequestedBySource(transfer, &peer, *piece);
          }
          if (block >= 0) {
            chosen = piece.get();
            break;
          }
        }
      }
    }
    if (!chosen || block < 0) return false;
    const uint32_t offset = static_cast<uint32_t>(block) * kBlockSize;
    // The last block may be short: with 16384-byte blocks and a piece of 40000 bytes, block 2
    // starts at 32768 and has 7232 bytes.
    const uint32_t length = std::min<uint32_t>(kBlockSize, chosen->fsize - offset);
    Source_AddOutPacket(peer,
                        FrameMessage(6, int_2_dword_stringRev(chosen->findex) +
                                            int_2_dword_stringRev(offset) +
                                            int_2_dword_stringRev(length)),
                        6, length, offset, chosen->findex, true);
    ++peer.outRequests;
    // Ties peer and piece to each other, only when both are free, and sets both links together. A
    // tie due to the failure count alone is not exclusive, so end game lets other peers join the
    // piece.
    if ((single_owner || chosen->refetchAlone) && !peer.assignedChunk && !chosen->assignedSource) {
      chosen->assignedSource = &peer;
      chosen->exclusive = alone || chosen->refetchAlone;
      peer.assignedChunk = chosen;
    }
    // Without this record the next search would offer the same block again.
    transfer.outGoingRequests.push_back(
        TOutgoingRequest{chosen->findex, offset, length, tick_, &peer, 1});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Marks unprofitable peers for removal by age and traffic. The connected count is taken before any
// marking, so one pass can mark several peers and leave fewer than 20.
void TorrentEngine::DropCheatingClients() {
  for (auto& transfer : transfers_) {
    int32_t connected = 0;
    for (auto& p : transfer->fsources) connected += p->status == S::btSourceConnected;
    for (auto& owned : transfer->fsources) {
      tbittorrentSource& p = *owned;
      if (p.status != S::btSourceConnected || tick_ - p.handshakeTick < 60000) continue;
      // Every genuine client of ours names itself the same way, so the prefix alone proves
      // nothing: no peer is banned for it.
      if (connected < 20) continue;
      const uint32_t d = tick_ - p.handshakeTick;
      if (!p.weAreInterested) {
        if (d > 300000 && p.sent > 0) p.status = S::btSourceShouldRemove;
      } else if (p.isSeeder()) {
        // Seeders get twice the time to deliver 32000 bytes, and the ratio rule below does not
        // apply to them.
        if (d > 600000 && p.recv < 32000) p.status = S::btSourceShouldRemove;
      } else if (d > 300000 && p.recv < 32000) {
        p.status = S::btSourceShouldRemove;
      } else if (p.recv < p.sent && p.recv < p.sent / 3) {
        p.status = S::btSourceShouldRemove;
      }
    }
  }
}

// Marks the worst peer connected for at least 300000 ticks, sparing `keep`, and returns whether
// one was found. It reorders fsources, so it must not be called while iterating over that list.
bool TorrentEngine::DropWorstConnectedInactiveSource(tBittorrentTransfer& transfer,
                                                     const tbittorrentSource* keep) {
  const bool complete = transfer.isCompleted();
  std::stable_sort(transfer.fsources.begin(), transfer.fsources.end(),
                   [complete](const auto& a, const auto& b) {
                     return complete ? BitTorrentSortWorstForaSeederInactiveSourceFirst(*a, *b)
                                     : BitTorrentSortWorstForaLeecherInactiveSourceFirst(*a, *b);
                   });
  for (auto& p : transfer.fsources) {
    if (p.get() != keep && p->status == S::btSourceConnected && tick_ - p->handshakeTick > 299999) {
      p->status = S::btSourceShouldDisconnect;
      return true;
    }
  }
  return false;
}

// Sorts fsources oldest first even when the count is within kMaxPeers. Above the limit every idle
// peer with a nonzero handshakeTick is marked, and those at zero are spared.
void TorrentEngine::DropOlderIdleSources(tBittorrentTransfer& transfer) {
  std::stable_sort(transfer.fsources.begin(), transfer.fsources.end(),
                   [](const auto& a, const auto& b) { return SortSourcesOlderFirst(*a, *b); });
  if (transfer.fsources.size() <= kMaxPeers) return;
  for (auto& p : transfer.fsources) {
    if (p->status == S::btSourceIdle && p->handshakeTick != 0) p->status = S::btSourceShouldRemove;
  }
}

}  // namespace taliq::bittorrent
