// Reading what trackers send back: the bencoded announce and scrape replies, the framing of
// an HTTP reply, and the UDP tracker protocol's requests.
//
// Pure functions of their input apart from the peers an announce adds to its transfer; the
// engine's thread calls them.
#ifndef TALIQ_BITTORRENT_TRACKER_REPLY_H_
#define TALIQ_BITTORRENT_TRACKER_REPLY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "bittorrent/byte_stream.h"
#include "bittorrent/transfer.h"

namespace taliq::bittorrent {

// Reads an announce reply into `tracker` (interval, counts, tracker id, warning) and adds its
// peers to `transfer`. False, with `tracker.FError` saying why, when it is unusable.
bool LoadAnnounceReply(TBitTorrentTracker& tracker, tBittorrentTransfer& transfer,
                       ByteStream& stream);
// Reads a scrape reply for `info_hash` into the tracker's counts; false with `FError` set.
bool ParseScrape(TBitTorrentTracker& tracker, std::string_view info_hash, ByteStream& stream);
// Whether the announce URL ends in a "/announce" element that scraping can replace.
bool SupportScrape(std::string_view url);

enum class HttpFraming { kWait, kBody };
// Takes the reply's head off `buffer` once the body is complete (the content length when
// given, else whatever came with the head). kWait leaves `buffer` unchanged.
HttpFraming TakeHttpBody(std::string& buffer);

inline constexpr uint64_t kUdpProtocolId = 0x41727101980ULL;
std::string UdpConnectRequest(uint32_t transaction);
std::string UdpScrapeRequest(int64_t connection, uint32_t transaction, std::string_view info_hash);
// 8 bytes, most significant first.
std::string int_2_qword_stringRev(uint64_t value);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_TRACKER_REPLY_H_
