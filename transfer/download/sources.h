// The source side of the download thread: new sources joining their downloads, the common
// operations on a source (idle, destroy, drop a trying one), the once-a-second activation that
// connects one idle source per download, the connection check that sends the first request
// and the flush of a request that did not go at once.
//
// The connection itself and the request are the caller's (SourceSteps), so the steps run
// over real sockets in the thread and over scripted ones in tests.
//
// Threads: the download thread only.
#ifndef TALIQ_TRANSFER_DOWNLOAD_SOURCES_H_
#define TALIQ_TRANSFER_DOWNLOAD_SOURCES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/download/engine_lists.h"

namespace taliq::transfer::download {

// A download takes no more sources than this.
inline constexpr size_t kMaxSourcesPerDownload = 200;
// An idle source waits this long after its last activation before it is connected again.
inline constexpr uint32_t kRetryMs = 45000;
// A connection or a request send that takes longer fails.
inline constexpr uint32_t kConnectMs = 15000;
// Sources with this many failures are dropped at the next activation.
inline constexpr uint8_t kMaxFailures = 20;

struct SourceSteps {
  // Starts the TCP connection of the source (state srs_connecting); false when the source is
  // the node itself.
  std::function<bool(tdownload&, trisorsa_download&)> connect;
  // 0 connected, 11 still in progress, anything else failed.
  std::function<int32_t(trisorsa_download&)> poll_connection;
  // The enciphered request for the source's range.
  std::function<std::string(tdownload&, trisorsa_download&)> build_request;
  // Assigns the source its next range; false when none is free.
  std::function<bool(tdownload&, trisorsa_download&)> assign_range;
  // A random 16-bit key from 0 to 65,534.
  std::function<uint16_t()> draw_key;
  // Four random bytes as 8 upper-case hexadecimal digits.
  std::function<std::string()> draw_token;
  // Whether the node itself is firewalled.
  std::function<bool()> firewalled;
  // Sources at the same address and port that already serve other active downloads.
  std::function<int(const trisorsa_download&)> active_elsewhere;
  // A non-blocking UDP socket for a source pushed over UDP, or -1.
  std::function<int()> open_udp;
  // The header fields of a source's first UDP piece request (agent, PIN, statistics, contact
  // details, alternate sources).
  std::function<std::string(tdownload&, trisorsa_download&)> udp_header_fields;
};

// Idles a source: releases its piece, stops the piece-hash fetch going through it, takes it
// off duty, notes `tick`, clears its output and range; with `close` frees its connection.
void SourceDoIdle(EngineLists& lists, trisorsa_download& source, bool close, uint32_t tick);
// Removes the source from its download and frees it; with `ban` its address goes on the
// download's ban list.
void SourceDestroy(EngineLists& lists, tdownload& download, trisorsa_download& source, bool ban);
// Idles (closing) the first source connecting, else the first connected or awaiting its
// reply. Returns whether one was idled.
bool drop_one_trying_source(EngineLists& lists, tdownload& download, uint32_t tick);

// Attaches new sources (outside input) to the downloads their `download` names (or, without
// one, their `handle_download`: DownloadHandle), last first; a source is freed when
// its download is unknown, ended or full (200), when `is_self` says it is the node, when its
// address is banned, or when the download has a source with its address or nickname. Returns
// how many were attached.
size_t AttachSources(EngineLists& lists, std::vector<std::unique_ptr<trisorsa_download>> fresh,
                     const std::function<bool(const trisorsa_download&)>& is_self);

struct ActivationLimits {
  int per_download = 2;      // sources a download may receive from at once
  int max_connections = 25;  // outgoing connections in progress at once
  bool is_connecting = false;  // not yet logged on: one connection at a time
  uint32_t tick = 0;
};

// Outgoing connections in progress: sources connecting.
int CountOutgoing(const EngineLists& lists);
// Connects at most one idle source per active download whose receiving sources are fewer
// than `per_download`, while the outgoing connections stay within the limits; drops sources
// with 20 failures or a failed piece. Returns the outgoing connections in progress.
int ActivateSources(EngineLists& lists, const ActivationLimits& limits, const SourceSteps& steps);

// Starts a push for a source that cannot be reached: a fresh token, the connection freed, the
// piece released; srs_waitingPush when the node is reachable, otherwise srs_UDPPushing with a
// UDP socket of its own and a fresh handle (the UDP step sends the push).
void push_add(EngineLists& lists, trisorsa_download& source, const SourceSteps& steps);

// The range to ask a connected source for, or the piece-hash list while the download has no
// piece table; false when no range is free.
bool ChooseRange(EngineLists& lists, tdownload& download, trisorsa_download& source,
                 const SourceSteps& steps);

// Sends what the socket takes of a connected source's request (srs_connected); once all is
// gone the source awaits its reply. A send that fails, or is still not done 15 s after the
// source's activation tick, fails the source.
void FlushRequest(EngineLists& lists, trisorsa_download& source, uint32_t tick);

// The half-second check of every source of the active downloads: connection checks and
// request sends.
void CheckSources(EngineLists& lists, const SourceSteps& steps, uint32_t tick);

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_SOURCES_H_
