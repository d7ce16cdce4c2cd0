// Magnet links: the parser of a link (outside input) and add_magnet_link, which hands a
// BitTorrent link to the node's BitTorrent client and turns an overlay link (an SHA-1 in
// Base32) into a download for the download thread.
//
// Threads: ParseMagnetLink and MagnetDownload are pure apart from the file-name look-up in the
// sync folder; add_magnet_link runs on the main thread (the BitTorrent slot hands its link to
// the main thread) and takes only the node's download hand-over list's lock.
#ifndef TALIQ_OVERLAY_MAGNET_LINK_H_
#define TALIQ_OVERLAY_MAGNET_LINK_H_

#include <memory>
#include <string>
#include <string_view>

#include "overlay/download_records.h"

namespace taliq::overlay {

class tzelk;

enum class MagnetKind : uint8_t { kNone, kBitTorrent, kOverlay };

struct MagnetLink {
  MagnetKind kind = MagnetKind::kNone;
  // BitTorrent: the text after "urn:btih:" (40 hex digits or 32 Base32 characters when well
  // formed), and the trackers, each followed by a zero byte.
  std::string info_hash;
  std::string trackers;
  // Overlay: the SHA-1, 20 bytes when the link names one.
  std::string sha1;
  // Either kind: the URL-decoded "dn".
  std::string name;
};

// Reads a link: a leading "magnet:?" (any case) goes, the rest splits at "&" into name=value
// parameters (names compared without case). A link containing "xt=urn:btih:" is a BitTorrent
// link, whose values are URL-decoded: "xt" the info hash, "dn" the name, each "tr" a tracker.
// Any other is an overlay link: "xt" or "xt.1" of "urn:sha1:" (the 32 Base32 characters after
// it) or "urn:bitprint:" (the Base32 text up to the first ".") gives the SHA-1; "dn" the name.
// Never throws on bad input.
MagnetLink ParseMagnetLink(std::string_view link);

// The download an overlay link makes: none unless the SHA-1 has 20 bytes and the name (or
// "magnet_<hex>.raw" when empty) has an extension of more than its dot. Title: the name
// without its extension; file: chosen in `sync_folder` (an extension past 10 characters
// becomes ".raw"); SHA-1, its check word and the media type of the extension set.
std::unique_ptr<tdownload> MagnetDownload(const MagnetLink& magnet, const std::string& sync_folder);

// A BitTorrent link goes to the node's bittorrent.load_magnet_torrent slot (when filled) as a
// download in state dlBittorrentMagnetDiscovery carrying the binary info hash, the name as
// title and the trackers as url; an overlay link's download is appended to lista_down_temp.
// Returns whether the link was handed on; every failure is swallowed.
bool add_magnet_link(tzelk& node, std::string_view link);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_MAGNET_LINK_H_
