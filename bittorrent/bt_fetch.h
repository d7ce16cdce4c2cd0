// bt-fetch: a command-line host of the BitTorrent engine. It downloads one ".torrent" or
// magnet link into its sync folder, printing a progress line a second, and ends once every
// piece is verified (after seeding on for `--seed-time` seconds); `--seed-from PATH` checks
// content already on disk and seeds it. Transfers left from an earlier run under the same
// home are resumed first.
//
//   bt-fetch [--home DIR] [--bind ADDR] [--port N] [--peer ADDR:PORT]... [--seed-time S]
//            [--seed-from PATH] [--timeout S] [--no-dht] [--dht-bind ADDR] [--dht-port N]
//            [--router HOST:PORT] [--dht-id HEX] [--dht-fast] TORRENT|MAGNET
//
// The mainline DHT runs unless `--no-dht`: its UDP socket on `--dht-bind` (the `--bind`
// address by default) and `--dht-port` (0: a free one), its node file "MDHTnodes.dat" in the
// home's "Data" folder, and a router only when `--router` names one. `--dht-id` fixes the
// node's identifier and `--dht-fast` shortens the DHT's delays, both for tests.
//
// SIGINT and SIGTERM stop the run: the resume file is saved, the tracker told, and the exit
// code is 0; a second signal ends the program at once. A finished run waits up to 10 s for the
// tracker to hear of the completion.
//
// Exit codes: 0 done (or stopped by a signal), 1 the download failed or timed out, 2 bad
// arguments.
//
// Threads: call from the process's main thread; it installs its own main-thread loop and
// runs the engine on a `ttorrent` thread until it returns.
#ifndef TALIQ_BITTORRENT_BT_FETCH_H_
#define TALIQ_BITTORRENT_BT_FETCH_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace taliq::bittorrent {

struct BtFetchOptions {
  std::string home;        // empty: the process's own HOME
  std::string bind = "0.0.0.0";
  uint16_t port = 0;       // 0: any free port
  std::vector<std::string> peers;  // "a.b.c.d:port" added to the transfer at once
  uint32_t seed_time = 0;  // seconds of seeding after completion
  std::string seed_from;   // content to check and seed instead of downloading
  uint32_t timeout = 0;    // seconds; 0 waits without limit
  std::string target;      // ".torrent" path or magnet link
  bool dht = true;
  std::string dht_bind;    // empty: `bind`
  uint16_t dht_port = 0;   // 0: any free port
  std::string router;      // "host:port", empty for none
  std::string dht_id;      // 40 hex digits, empty for a fresh identifier
  bool dht_fast = false;
  bool help = false;       // "--help": print the usage and do nothing else
};


// The options of `args` (without the program name); nullopt, with `error` set, when they are
// not usable.
std::optional<BtFetchOptions> ParseBtFetchArguments(const std::vector<std::string>& args,
                                                    std::string* error);

// A magnet link's info hash (40 hex digits or 32 Base32 characters), display name, first
// tracker and direct peers ("x.pe"). False when it is no "magnet:?" link with a BitTorrent
// "xt".
struct MagnetLink {
  std::string hash;
  std::string name;
  std::string tracker;
  std::vector<std::string> peers;
};
bool ParseMagnetLink(const std::string& link, MagnetLink* out);

int RunBtFetch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_BT_FETCH_H_
