/*
 * Compares two transfers, peers or pieces by a single field, smallest first with < and largest
 * first with >. Equal fields compare false both ways, so std::sort may leave ties in either order.
 */
#include "bittorrent/orderings.h"

namespace taliq::bittorrent {

bool sort_lastudpsearchlast(const tBittorrentTransfer& a, const tBittorrentTransfer& b) {
  return a.m_lastudpsearch < b.m_lastudpsearch;
}
bool sortBitTorrentBestDownRateFirst(const tbittorrentSource& a, const tbittorrentSource& b) {
  return a.speed_recv > b.speed_recv;
}
bool sortBitTorrentBestDownBytesFirst(const tbittorrentSource& a, const tbittorrentSource& b) {
  return a.recv > b.recv;
}
bool sortBitTorrentBestUpRateFirst(const tbittorrentSource& a, const tbittorrentSource& b) {
  return a.speed_send > b.speed_send;
}
bool sortBitTorrentBestUpBytesFirst(const tbittorrentSource& a, const tbittorrentSource& b) {
  return a.sent > b.sent;
}
// The key is the time of the last data sent, so a peer at 100 sorts ahead of one at 250.
bool BitTorrentSortWorstForaSeederInactiveSourceFirst(const tbittorrentSource& a,
                                                      const tbittorrentSource& b) {
  return a.lastDataOut < b.lastDataOut;
}
bool BitTorrentSortWorstForaLeecherInactiveSourceFirst(const tbittorrentSource& a,
                                                       const tbittorrentSource& b) {
  return a.lastDataIn < b.lastDataIn;
}
bool sortLeastPopularFirst(const TBitTorrentChunk& a, const TBitTorrentChunk& b) {
  return a.popularity < b.popularity;
}
bool SortSourcesOlderFirst(const tbittorrentSource& a, const tbittorrentSource& b) {
  return a.lastDataIn < b.lastDataIn;
}
// The peer is the downloader here, so its worth is counted by what was sent to it;
// worstUploaderFirst uses the bytes received from it.
bool worstDownloaderFirst(const tbittorrentSource& a, const tbittorrentSource& b) {
  return a.sent < b.sent;
}
bool worstUploaderFirst(const tbittorrentSource& a, const tbittorrentSource& b) {
  return a.recv < b.recv;
}

}  // namespace taliq::bittorrent
