// The node's operations on the sources of a download: the stored and alternate-source lists
// (packed and as text), the rules for taking a new source and dropping the worst one, the
// choice of address and proxy when a source is contacted, and the source counts.
//
// Packed formats (integers little-endian, IPv4 first octet first):
//   stored entry, 17 bytes: source IPv4, port, its first supernode's IPv4 and port (zeros
//     without one), LAN IPv4, a zero byte; the older form is the first 12 of these bytes;
//   alternate-source entry, 12 bytes: supernode IPv4 and port, then source IPv4 and port;
//   alternate source as text: "a.b.c.d:port|e.f.g.h:port" (supernode, then source).
//
// Threads and locks: a download's sources and pieces belong to the download thread. These
// operations run on that thread, or on the upload or link thread while the download thread has
// handed the download over to them; they take no lock of their own and the caller must keep
// every other thread off the download for the call. They read the node's atomics and its
// address lock only.
//
// Ownership: a download owns its sources; free_worst_source and add_source free the sources
// they drop. No operation keeps a pointer past its return.
#ifndef TALIQ_OVERLAY_DOWNLOAD_SOURCES_H_
#define TALIQ_OVERLAY_DOWNLOAD_SOURCES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "overlay/download_records.h"
#include "overlay/source_hooks.h"

namespace taliq::overlay {

class tzelk;

inline constexpr size_t kStoredSourceSize = 17;
inline constexpr size_t kOldStoredSourceSize = 12;
inline constexpr size_t kAltSourceSize = 12;
// Sources add_sources reads from one list; entries get_serialized_altsources writes; bytes of
// get_altsource_string (5 entries).
inline constexpr size_t kMaxStoredSourcesRead = 70;
inline constexpr size_t kMaxStoredSourcesWritten = 35;
inline constexpr size_t kMaxAltSourceBytes = 60;
// Sources a download keeps: video (media type 5) and every other type.
inline constexpr size_t kMaxVideoSources = 140;
inline constexpr size_t kMaxOtherSources = 70;

// Reads a stored source list: 17-byte entries when `newtype`, else 12-byte ones (LAN address
// 0), until less than one entry remains, at most 70 sources. Entries with address or port 0,
// or whose address or supernode address is blocked, are skipped. Each source (state
// srs_paused when the download is dlPaused, nickname "taliq_XXXX@????" with four random
// upper-case hex digits) is announced through the node's source_hooks, appended, and followed
// by the hooks' pause.
void add_sources(tzelk& node, tdownload& download, std::string_view sources, bool newtype);
// The same with the hooks given; for callers without a node.
void add_sources(tdownload& download, std::string_view sources, bool newtype,
                 const DownloadSourceHooks& hooks);

// The stored list of a download: sorts its sources most failures first, then writes 17-byte
// entries from the last source backwards, skipping sources with ICH_failed or address 0, at
// most 35 entries.
std::string get_serialized_altsources(tdownload& download);

// The packed alternate-source header for a peer: shuffles the sources when there are more
// than 6, then a 12-byte entry for each source other than `source` with ICH_passed, at most
// 60 bytes.
std::string get_altsource_string(tdownload& download, const trisorsa_download* source);

// Reads 12-byte alternate-source entries (outside input) while 12 bytes remain and passes each
// to add_source.
void parse_Binary_altsources(tdownload& download, std::string_view text);

// Reads one alternate source as text (outside input); the source address must be a dotted
// IPv4 other than the node's public address. Malformed text is ignored.
void parse_alternate_source(tzelk& node, tdownload& download, std::string_view text);
// The same with the node's public address and hooks given; for callers without a node.
void parse_alternate_source(tdownload& download, std::string_view text, std::string_view localip,
                            const DownloadSourceHooks& hooks);

// Takes a source reached through a supernode. Nothing when a port is 0, an address is private
// or blocked, or the source address is on the download's list of addresses that did not work.
// A known source address gains the supernode (unless queued or receiving). Otherwise, at the
// cap (140 sources for video, 70 for the rest) the worst source is dropped first, and when
// none may be dropped nothing is added; the new source ("meshxxxx@????", four random lower-case
// hex digits) is announced through `hooks` and appended. Returns whether a source was made.
bool add_source(tdownload& download, uint32_t supernode_ip, uint16_t user_port, uint32_t user_ip,
                uint16_t supernode_port, const DownloadSourceHooks& hooks = {});

// Drops one source after sorting most failures first: the first idle one that is not queued,
// else the first srs_waitingPush, else the first srs_waitingIcomingConnection. Returns whether
// one was dropped.
bool free_worst_source(tdownload& download);

// Whether another source of the source's download has its nickname, ignoring case; false for
// a source not attached to a download.
bool duplicate_source_nickname(const trisorsa_download& source);

// Starts the connection to a source without waiting. Returns false, doing nothing, only when
// the source is the node itself (its public and LAN addresses are ours). The LAN address is
// used only when the source's public address equals ours (the same network) and it has one;
// such connections take no proxy. A source elsewhere is reached at its public address with the
// process's proxy settings, unless its LAN address equals its public one. The source becomes
// srs_connecting with a fresh socket, output buffer, progress and queue position.
bool source_connect(tzelk& node, tdownload& download, trisorsa_download& source);

// Over the active downloads of `downloads`, the sources other than `source` that are being
// contacted (attivato_ip) at its address and port with fewer than 20 failures.
int sources_activecount(const trisorsa_download& source, std::span<tdownload* const> downloads);

// Sources a download may contact at once, by the node's download speed in bytes per second:
// 2 below 8,000, 4 below 15,000, 8 above 44,999, else 6.
int max_sources_per_download(uint32_t velocita_down);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_DOWNLOAD_SOURCES_H_
