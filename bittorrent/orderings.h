// The orderings with which the BitTorrent engine sorts its lists. Each compares its key
// itself, all of it (no truncation to 32 bits), and is a strict weak ordering for std::sort.
#ifndef TALIQ_BITTORRENT_ORDERINGS_H_
#define TALIQ_BITTORRENT_ORDERINGS_H_

#include "bittorrent/transfer.h"

namespace taliq::bittorrent {

// Oldest mainline DHT search first.
bool sort_lastudpsearchlast(const tBittorrentTransfer& a, const tBittorrentTransfer& b);
// Fastest or most bytes first, received while leeching and sent while seeding.
bool sortBitTorrentBestDownRateFirst(const tbittorrentSource& a, const tbittorrentSource& b);
bool sortBitTorrentBestDownBytesFirst(const tbittorrentSource& a, const tbittorrentSource& b);
bool sortBitTorrentBestUpRateFirst(const tbittorrentSource& a, const tbittorrentSource& b);
bool sortBitTorrentBestUpBytesFirst(const tbittorrentSource& a, const tbittorrentSource& b);
// Longest without piece data out (seeding) or in (leeching) first.
bool BitTorrentSortWorstForaSeederInactiveSourceFirst(const tbittorrentSource& a,
                                                      const tbittorrentSource& b);
bool BitTorrentSortWorstForaLeecherInactiveSourceFirst(const tbittorrentSource& a,
                                                       const tbittorrentSource& b);
bool sortLeastPopularFirst(const TBitTorrentChunk& a, const TBitTorrentChunk& b);
bool SortSourcesOlderFirst(const tbittorrentSource& a, const tbittorrentSource& b);
// Fewest bytes sent to the peer first; fewest received from it first.
bool worstDownloaderFirst(const tbittorrentSource& a, const tbittorrentSource& b);
bool worstUploaderFirst(const tbittorrentSource& a, const tbittorrentSource& b);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_ORDERINGS_H_
