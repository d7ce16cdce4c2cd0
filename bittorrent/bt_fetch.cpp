/*
 * Runs one BitTorrent transfer from the command line, from a torrent file or a magnet link, until
 * it is complete and seeded, fails, times out or is stopped by a signal. Arguments, the target and
 * the listening address are checked first; only then are the engine, its thread and the entry
 * object built and joined by callbacks. From there the main thread sits in an event loop, where
 * the engine's statistics and a one-second timer both ask whether the run is over. The callbacks
 * share local variables of `RunBtFetch` by reference, so the engine thread and the creators are
 * waited for before it returns from the loop.
 */
#include "bittorrent/bt_fetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "bittorrent/byte_stream.h"
#include "bittorrent/engine.h"
#include "bittorrent/entry_points.h"
#include "bittorrent/resume_file.h"
#include "bittorrent/torrent_parser.h"
#include "foundation/encodings.h"
#include "foundation/socket_interface.h"
#include "platform/error_codes.h"
#include "platform/error_text.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"

namespace taliq::bittorrent {
namespace {

constexpr char kUsage[] =
    "usage: bt-fetch [--home DIR] [--bind ADDR] [--port N] [--peer ADDR:PORT]...\n"
    "                [--seed-time S] [--seed-from PATH] [--timeout S] [--no-dht]\n"
    "                [--dht-bind ADDR] [--dht-port N] [--router HOST:PORT] [--dht-id HEX]\n"
    "                [--dht-fast] TORRENT|MAGNET\n";

// Takes plain decimal digits only: no sign, no space, no empty text. Ten characters at most keep
// `value` far from wrapping in 64 bits, so comparing with `limit` once at the end is enough. `out`
// is written on success only.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > limit) return false;
  *out = value;
  return true;
}

bool SplitPeer(const std::string& text, std::string* ip, uint16_t* port) {
  const size_t colon = text.rfind(':');
  uint64_t value = 0;
  in_addr address{};
  if (colon == std::string::npos || !ParseNumber(text.substr(colon + 1), 65535, &value) || value == 0 ||
      ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address) != 1) {
    return false;
  }
  *ip = text.substr(0, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

// Undoes URL escaping: "%41" becomes "A" and "+" a space. A "%" without two hexadecimal digits
// after it is kept as it stands, so "50%" comes out unchanged and `stoi` is never handed text it
// cannot read.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The reason for a transfer's error code, in words.
std::string TransferErrorText(int32_t code) {
  switch (code) {
    case kResumeMissing:
      return "its resume file is missing";
    case kResumeCannotOpen:
      return "its resume file cannot be opened";
    case kResumeOtherHash:
      return "its resume file belongs to another torrent";
    case kErrorFileMissing:
      return "a content file is missing";
    case kErrorFileWrongSize:
      return "a content file has the wrong size";
    case kErrorFileNotOpen:
      return "a content file is not open, or the resume file is damaged";
    default:
      return "its resume file is damaged";
  }
}

// Whether this machine can bind TCP at `address`:`port`; `why` says why not.
bool Bindable(const std::string& address, uint16_t port, std::string* why) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets the probe succeed on a port that only has old connections in TIME_WAIT. With port 0 the
  // system picks a free port, so just the address is tested.
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  // The error is fetched before the close, which could overwrite it.
  if (!bound) *why = platform::ErrorText(platform::LastError());
  // The probe gives the port up again, so the real `Listen` later still has to check its own
  // result.
  if (fd >= 0) ::close(fd);
  return bound;
}

// Whole KiB, rounded down: 1023 bytes show as "0 KiB/s".
std::string Kilobytes(uint64_t bytes) { return std::to_string(bytes / 1024) + " KiB/s"; }

// How long a finished run waits for the tracker to acknowledge the completion.
constexpr std::chrono::seconds kAnnounceWait{10};

// The stop signal received (SIGINT or SIGTERM), 0 while none came. Lock-free, so the handler
// may set it on whichever thread the signal lands.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Runs as a signal handler, so it does no more than store a number and reset the handler, both
// allowed there. Printing and shutting down are left to the main thread, which sees the number at
// its next check.
void OnStopSignal(int signal) {
  g_stop_signal.store(signal);
  // A second signal ends the program at once, should the stop itself hang.
  std::signal(signal, SIG_DFL);
}

// SIGINT and SIGTERM set g_stop_signal while this lives; the former handlers come back after.
class StopSignals {
 public:
  StopSignals() {
    // Clears what an earlier run in this process may have left. It comes before the handlers are
    // installed, or a signal arriving in between would be wiped out.
    g_stop_signal.store(0);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // Restartable system calls interrupted by the signal carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  // The handlers put back are the ones saved by the constructor, so two of these objects must be
  // destroyed in reverse order of their making.
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// Points the process's per-user folders at `home`.
void UseHome(const std::string& home) {
  // An absolute path keeps its meaning should the working directory change. setenv must not run
  // while another thread reads the environment, so this is called before the engine is made.
  const std::string root = std::filesystem::absolute(home).string();
  std::filesystem::create_directories(root);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
}

// A transfer over content already on disk: made like a download, its files filled from
// `source`, every piece checked.
std::unique_ptr<tBittorrentTransfer> SeedFrom(const std::shared_ptr<const TransferContext>& context,
                                              const TTorrentParser& parser, const std::string& source,
                                              std::string* error) {
  // An empty name is taken to mean that the transfer is already known, and ends the attempt before
  // any file is made.
  const std::string name = ChooseContentName(*context, parser.Name(), "content", parser.HashValue());
  if (name.empty()) {
    *error = "the transfer is known already; run without --seed-from to resume it";
    return nullptr;
  }
  auto transfer = std::make_unique<tBittorrentTransfer>(context);
  if (!transfer->init(context->sync_folder + "/" + name, parser, error)) return nullptr;
  // With one file `source` is that file itself; with several it is the folder that holds them.
  // `Path` and `Name` are joined without a separator, so `Path` has to bring its own trailing
  // slash.
  const bool single = parser.Files().size() == 1;
  // Files are paired by index: `ffiles` must have the order of the parser's list and be no longer
  // than it.
  for (size_t i = 0; i < transfer->ffiles.size(); ++i) {
    const TTorrentSubFile& sub = parser.Files()[i];
    const std::string from = single ? source : source + "/" + sub.Path + sub.Name;
    TBitTorrentFile& file = *transfer->ffiles[i];
    // The stream that `init` left on the file is closed while the copy replaces the contents, and
    // opened again afterwards for the piece check.
    file._fstream.Close();
    std::error_code ec;
    std::filesystem::copy_file(from, file.ffilename, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = "cannot copy " + from + ": " + ec.message();
      return nullptr;
    }
    file._fstream.Open(file.ffilename, FileStream::Mode::kReadWrite);
  }
  transfer->fdownloaded = 0;
  // Checking needs the copied contents in place, and the progress and completion tests after it
  // need the checked pieces. A source that does not match the torrent is no error here: the
  // transfer is returned unfinished, in the processing state.
  for (auto& piece : transfer->fpieces) piece->check();
  transfer->CalculateFilesProgress();
  transfer->fstate = TDownloadState::dlProcessing;
  if (transfer->isCompleted()) transfer->DoComplete();
  return transfer;
}

}  // namespace

// Walks the arguments once, each option with a value moving `i` on by one more. The first problem
// ends the parse with a message in `error` and no options.
std::optional<BtFetchOptions> ParseBtFetchArguments(const std::vector<std::string>& args,
                                                    std::string* error) {
  BtFetchOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takes_value = arg == "--home" || arg == "--bind" || arg == "--port" || arg == "--peer" ||
                             arg == "--seed-time" || arg == "--seed-from" || arg == "--timeout" ||
                             arg == "--dht-bind" || arg == "--dht-port" || arg == "--router" ||
                             arg == "--dht-id";
    // Checked here for all options with a value, so that each `args[++i]` below stays in range.
    // The value is taken whatever it looks like: "--home --port" makes "--port" the home.
    if (takes_value && i + 1 >= args.size()) {
      *error = arg + " needs a value";
      return std::nullopt;
    }
    uint64_t number = 0;
    if (arg == "--help") {
      // Returns at once, so help needs no target and later arguments are not looked at; a mistake
      // before it is still reported.
      options.help = true;
      return options;
    }
    if (arg == "--home") {
      options.home = args[++i];
    } else if (arg == "--bind") {
      options.bind = args[++i];
      in_addr address{};
      if (::inet_pton(AF_INET, options.bind.c_str(), &address) != 1) {
        *error = "--bind wants an IPv4 address, not " + options.bind;
        return std::nullopt;
      }
    } else if (arg == "--port") {
      if (!ParseNumber(args[++i], 65535, &number)) {
        *error = "--port wants a number from 0 to 65535";
        return std::nullopt;
      }
      options.port = static_cast<uint16_t>(number);
    } else if (arg == "--peer") {
      std::string ip;
      uint16_t port = 0;
      if (!SplitPeer(args[++i], &ip, &port)) {
        *error = "--peer wants ADDR:PORT, not " + args[i];
        return std::nullopt;
      }
      // The text is kept rather than the parsed pair. Having passed `SplitPeer`, it can be split
      // again in `RunBtFetch` without checks.
      options.peers.push_back(args[i]);
    } else if (arg == "--seed-time" || arg == "--timeout") {
      if (!ParseNumber(args[++i], 0xFFFFFFFFu, &number)) {
        *error = arg + " wants a number of seconds";
        return std::nullopt;
      }
      (arg == "--seed-time" ? options.seed_time : options.timeout) = static_cast<uint32_t>(number);
    } else if (arg == "--no-dht") {
      options.dht = false;
    } else if (arg == "--dht-fast") {
      options.dht_fast = true;
    } else if (arg == "--dht-bind") {
      options.dht_bind = args[++i];
      in_addr address{};
      if (::inet_pton(AF_INET, options.dht_bind.c_str(), &address) != 1) {
        *error = "--dht-bind wants an IPv4 address, not " + options.dht_bind;
        return std::nullopt;
      }
    } else if (arg == "--dht-port") {
      if (!ParseNumber(args[++i], 65535, &number)) {
        *error = "--dht-port wants a number from 0 to 65535";
        return std::nullopt;
      }
      options.dht_port = static_cast<uint16_t>(number);
    } else if (arg == "--router") {
      options.router = args[++i];
      const size_t colon = options.router.rfind(':');
      // The port may be left out, but not the host: "router" and "router:6881" pass, ":6881" and
      // "router:0" do not.
      if (options.router.empty() || colon == 0 ||
          (colon != std::string::npos &&
           (!ParseNumber(options.router.substr(colon + 1), 65535, &number) || number == 0))) {
        *error = "--router wants HOST or HOST:PORT, not " + options.router;
        return std::nullopt;
      }
    } else if (arg == "--dht-id") {
      options.dht_id = args[++i];
      // Forty hexadecimal digits make the 20 bytes of a DHT node id.
      if (options.dht_id.size() != 40 ||
          options.dht_id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        *error = "--dht-id wants 40 hexadecimal digits";
        return std::nullopt;
      }
    } else if (arg == "--seed-from") {
      options.seed_from = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option " + arg;
      return std::nullopt;
    } else if (options.target.empty()) {
      options.target = arg;
    } else {
      *error = "one TORRENT or MAGNET only";
      return std::nullopt;
    }
  }
  if (options.target.empty()) {
    *error = "no TORRENT or MAGNET given";
    return std::nullopt;
  }
  return options;
}

// Cuts the query at each "&" and reads the parts that have a "=". Keys are compared as written and
// only values are decoded; unknown keys are passed over. `out` is assigned only when the link
// carries a hash of usable length.
bool ParseMagnetLink(const std::string& link, MagnetLink* out) {
  constexpr std::string_view kPrefix = "magnet:?";
  if (link.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  MagnetLink magnet;
  size_t start = kPrefix.size();
  // `start` may equal the size when the link ends in "&". That gives one last empty part, which
  // has no "=", and then `start` moves past the end.
  while (start <= link.size()) {
    size_t end = link.find('&', start);
    if (end == std::string::npos) end = link.size();
    const std::string part = link.substr(start, end - start);
    const size_t equals = part.find('=');
    if (equals != std::string::npos) {
      const std::string key = part.substr(0, equals);
      const std::string value = PercentDecode(part.substr(equals + 1));
      if (key == "xt" && value.compare(0, 9, "urn:btih:") == 0) {
        // A later "xt" with the same prefix replaces an earlier one, unlike the tracker below,
        // where the first non-empty one stays.
        magnet.hash = value.substr(9);
      } else if (key == "dn") {
        magnet.name = value;
      } else if ((key == "tr" || key.compare(0, 3, "tr.") == 0) && magnet.tracker.empty()) {
        magnet.tracker = value;
      } else if (key == "x.pe") {
        magnet.peers.push_back(value);
      }
    }
    start = end + 1;
  }
  // The length tells the spellings apart: 40 hexadecimal digits at 4 bits or 32 base32 characters
  // at 5 bits, both 160 bits.
  if (magnet.hash.size() != 40 && magnet.hash.size() != 32) return false;
  *out = std::move(magnet);
  return true;
}

// Returns 2 for a bad command line or magnet link, 1 when the run cannot start or fails, and 0
// otherwise, which includes a run ended by a stop signal with nothing failed.
int RunBtFetch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  const std::optional<BtFetchOptions> parsed = ParseBtFetchArguments(args, &error);
  if (!parsed) {
    err << "bt-fetch: " << error << " (see bt-fetch --help)\n";
    return 2;
  }
  const BtFetchOptions& options = *parsed;
  if (options.help) {
    out << kUsage;
    return 0;
  }
  MagnetLink magnet;
  const bool is_magnet = options.target.compare(0, 7, "magnet:") == 0;
  if (is_magnet && !ParseMagnetLink(options.target, &magnet)) {
    err << "bt-fetch: not a BitTorrent magnet link: " << options.target << "\n";
    return 2;
  }
  std::unique_ptr<TTorrentParser> torrent;
  if (!is_magnet) {
    std::string bytes;
    if (!ReadWholeFile(options.target, kMaxTorrentFileSize, &bytes)) {
      // The read only says that it failed, so the likely reason is worked out afterwards for the
      // message. The overloads taking `ec` keep these questions from throwing.
      std::error_code ec;
      const bool exists = std::filesystem::exists(options.target, ec);
      const bool too_big =
          exists && std::filesystem::file_size(options.target, ec) > uint64_t{kMaxTorrentFileSize};
      err << "bt-fetch: cannot read " << options.target << ": "
          << (!exists ? "no such file"
              : too_big ? "larger than a torrent file may be"
                        : "not a readable file")
          << "\n";
      return 1;
    }
    torrent = std::make_unique<TTorrentParser>();
    MemoryStream stream(bytes);
    torrent->Load(stream);
    if (torrent->Refused()) {
      std::string reasons;
      for (const std::string& line : torrent->Errors()) reasons += (reasons.empty() ? "" : "; ") + line;
      err << "bt-fetch: " << options.target << " is no usable torrent: " << reasons << "\n";
      return 1;
    }
  }
  // An address or port this machine cannot take is refused before anything starts.
  if (std::string why; !Bindable(options.bind, options.port, &why)) {
    err << "bt-fetch: cannot listen on " << options.bind << ":" << options.port << ": " << why << "\n";
    return 1;
  }
  std::string hash = is_magnet ? magnet.hash : torrent->HashValue();
  // A magnet's text is turned into raw bytes, the form in which the comparisons with `info_hash`
  // and `fhashvalue` below expect it.
  if (is_magnet) hash = hash.size() == 40 ? HexToBytes(hash) : DecodeBase32(hash);

  const StopSignals stop_signals;
  // Comes before the transfer context is fetched, so that folders looked up from here on lie under
  // the chosen home.
  if (!options.home.empty()) UseHome(options.home);
  net::InitSocketInterface();
  platform::PlainLoop loop;
  // Installs the loop as the process's main thread, which the `synchronize` hook below looks up to
  // run its steps.
  platform::ScopedMainThread scoped_loop(loop);

  // A copy of its own, so setting the address and port here leaves the default context alone.
  auto context = std::make_shared<TransferContext>(*DefaultTransferContext());
  in_addr bind{};
  ::inet_pton(AF_INET, options.bind.c_str(), &bind);
  // Kept in network byte order, as inet_pton delivers it.
  context->local_ip = bind.s_addr;

  // What the callbacks and the final result share. Only `refused` is guarded by the mutex, so the
  // code touching the other fields must not run at the same time on two threads.
  struct State {
    EngineStats stats;
    bool failed = false;  // the transfer reported an error
    bool over = false;    // the run has ended; kept once set
    int exit_code = 0;
    // Set once, when the last piece is verified; the seeding time counts from here, and the
    // timeout no longer applies.
    std::optional<std::chrono::steady_clock::time_point> complete_at;
    bool completion_announced = true;
    std::mutex refused_mutex;
    std::vector<std::string> refused;
  } state;

  // Declared empty this early because the callbacks below capture both by reference. `entry` must
  // be filled before the engine first asks for transfers, since `take_transfers` uses it
  // unchecked.
  std::unique_ptr<ttorrent> thread;
  std::unique_ptr<TorrentEntry> entry;
  const auto started = std::chrono::steady_clock::now();
  // Whether the run is over; asked after each second's statistics and on a slow timer.
  std::function<bool()> finished;

  EngineHost host;
  host.take_transfers = [&](std::vector<std::unique_ptr<tBittorrentTransfer>>& taken) {
    auto& list = entry->BitTorrentTempList();
    // Hands the waiting transfers over from last to first, each with all the --peer addresses
    // added, which includes transfers resumed from an earlier run.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      for (const std::string& peer : options.peers) {
        const size_t colon = peer.rfind(':');
        (*it)->addSource(peer.substr(0, colon), static_cast<uint16_t>(std::stoi(peer.substr(colon + 1))),
                         "Cmd", {});
      }
      taken.push_back(std::move(*it));
    }
    // The moves left null pointers behind, so the list is emptied at once.
    list.clear();
  };
  host.put_stats = [&](const EngineStats& stats) {
    state.stats = stats;
    for (const TransferStatus& t : stats.transfers) {
      // Other transfers known to this home may run as well; only the requested one is reported and
      // decides the outcome.
      if (t.info_hash != hash) continue;
      // Rounded down, so 299 of 300 bytes is 99. A size of 0 would divide by zero and counts as 0
      // percent.
      const int64_t percent = t.size > 0 ? t.downloaded * 100 / t.size : 0;
      out << (t.pieces == 0 ? "fetching metadata" : std::to_string(percent) + "%") << " "
          << t.verified << "/" << t.pieces << " pieces, down " << Kilobytes(t.speed_down) << ", up "
          << Kilobytes(t.speed_up) << ", peers " << t.connected << "/" << t.peers
          << (t.tracker_status.empty() ? "" : ", tracker: " + t.tracker_status)
          << (options.dht ? ", from DHT " + std::to_string(t.found_by_dht) : "") << "\n";
      if (options.dht) {
        out << "dht: " << stats.dhtContacts << " contacts, stored " << stats.dhtStoredTorrents
            << " torrents " << stats.dhtStoredPeers << " peers\n";
      }
      out << std::flush;
      if (t.error_code != 0) {
        err << "bt-fetch: the transfer failed: " << TransferErrorText(t.error_code) << " (code "
            << t.error_code << ")\n";
        state.exit_code = 1;
        state.failed = true;
      }
      state.completion_announced = t.completion_announced;
      // A magnet still without metadata has 0 of 0 pieces, which must not pass for complete.
      if (t.pieces > 0 && t.verified == t.pieces && !state.complete_at) {
        state.complete_at = std::chrono::steady_clock::now();
        out << "complete: every piece verified\n" << std::flush;
      }
    }
    // `finished` gets its function further down; calling it while empty would throw, hence the
    // first test.
    if (finished && finished()) loop.Quit();
  };
  auto engine = std::make_unique<TorrentEngine>(context, host);
  // Returns the port really taken, which matters with --port 0, or 0 on failure.
  const uint16_t port = engine->Listen(options.bind, options.port);
  if (port == 0) {
    err << "bt-fetch: cannot listen on " << options.bind << ":" << options.port << "\n";
    return 1;
  }
  context->local_port = port;
  if (options.dht) {
    DhtSettings dht;
    dht.bind = options.dht_bind.empty() ? options.bind : options.dht_bind;
    dht.port = options.dht_port;
    dht.router = options.router;
    // The node file lies beside the resume folder, not in it.
    dht.node_file = std::filesystem::path(context->resume_folder).parent_path() / "MDHTnodes.dat";
    if (!options.dht_id.empty()) dht.own_id = HexToBytes(options.dht_id);
    if (options.dht_fast) {
      dht.timings.bootstrap_after = 2;
      dht.timings.first_search_after = 8;
      dht.timings.search_every = 15;
      dht.timings.first_self_lookup_after = 5;
      dht.timings.self_lookup_every = 60;
      dht.timings.router_every = 10;
    }
    const uint16_t dht_port = engine->EnableDht(std::move(dht));
    if (dht_port == 0) {
      err << "bt-fetch: cannot bind the DHT to " << (options.dht_bind.empty() ? options.bind : options.dht_bind)
          << ":" << options.dht_port << "\n";
      return 1;
    }
    out << "bt-fetch: DHT on " << (options.dht_bind.empty() ? options.bind : options.dht_bind) << ":"
        << dht_port << "\n";
  }
  // Takes the engine over, leaving `engine` null, so listening and the DHT have to be set up
  // above.
  thread = std::make_unique<ttorrent>(std::move(engine));

  TorrentEntry::Hooks hooks;
  hooks.synchronize = [](const std::function<void()>& step) { platform::InstalledMainThread()->RunSync(step); };
  hooks.ensure_engine = [&] { thread->Resume(); };
  // May be called away from the main thread, so it only collects the lines under the lock; `ended`
  // prints them.
  hooks.refused = [&](const std::string& path, const std::vector<std::string>& errors) {
    std::lock_guard<std::mutex> lock(state.refused_mutex);
    for (const std::string& line : errors) state.refused.push_back(path + ": " + line);
  };
  entry = std::make_unique<TorrentEntry>(context, hooks);
  out << "bt-fetch: listening on " << options.bind << ":" << port << ", saving into "
      << context->sync_folder << "\n";

  entry->check_bittorrentTransfers();
  // If the transfers loaded above include this hash, that one goes on as it is: --seed-from and
  // the magnet's name, tracker and peers are then not used. The --peer addresses still reach it
  // through `take_transfers`.
  bool known = false;
  for (const auto& t : entry->BitTorrentTempList()) known = known || t->fhashvalue == hash;
  if (!known) {
    if (!options.seed_from.empty() && torrent) {
      auto transfer = SeedFrom(context, *torrent, options.seed_from, &error);
      if (!transfer) {
        err << "bt-fetch: " << error << "\n";
        return 1;
      }
      entry->BitTorrentTempList().push_back(std::move(transfer));
      thread->Resume();
    } else if (is_magnet) {
      entry->loadmagnetTorrent(magnet.hash, magnet.name, magnet.tracker);
      for (const std::string& peer : magnet.peers) {
        std::string ip;
        uint16_t peer_port = 0;
        // Peers in the link that are not an IPv4 address with a port are passed over without a
        // message.
        if (SplitPeer(peer, &ip, &peer_port)) {
          entry->BitTorrentTempList().back()->addSource(ip, peer_port, "Magnet", {});
        }
      }
    } else {
      entry->loadTorrent(options.target);
    }
  }
  thread->Resume();

  // Decides whether the run ends, and prints why where there is something to say. A refused
  // torrent comes first, so it sets the exit code to 1 even when a stop signal has arrived too.
  const auto ended = [&] {
    {
      std::lock_guard<std::mutex> lock(state.refused_mutex);
      if (!state.refused.empty()) {
        for (const std::string& line : state.refused) err << "bt-fetch: " << line << "\n";
        state.exit_code = 1;
        return true;
      }
    }
    if (g_stop_signal.load() != 0) {
      out << "bt-fetch: stopping: saving the resume file and telling the tracker\n" << std::flush;
      return true;
    }
    // With --seed-time 30 the run ends 30 seconds after completion if the tracker has acknowledged
    // it, and otherwise at 40 at the latest.
    const auto now = std::chrono::steady_clock::now();
    // Seeding over, the program still waits a little for the tracker to hear of the completion,
    // or it keeps counting us as a leecher.
    if (state.complete_at && now - *state.complete_at >= std::chrono::seconds(options.seed_time) &&
        (state.completion_announced ||
         now - *state.complete_at >= std::chrono::seconds(options.seed_time) + kAnnounceWait)) {
      return true;
    }
    // Measured from the start and only until completion, so it never cuts seeding short. A timeout
    // of 0 means no limit.
    if (options.timeout != 0 && !state.complete_at && now - started >= std::chrono::seconds(options.timeout)) {
      err << "bt-fetch: timed out\n";
      state.exit_code = 1;
      return true;
    }
    // The message and exit code for this case were already given in `put_stats`.
    return state.failed;
  };
  // Once true, the answer stays true and `ended` is not asked again, so its messages appear once
  // although two callbacks ask.
  finished = [&] {
    if (!state.over) state.over = ended();
    return state.over;
  };
  // The end is asked with each second's statistics and on a slow timer (for a stop signal
  // while the engine is busy), never polled, so an idle seeder's main thread sleeps.
  const platform::TimerId check =
      loop.StartTimer(std::chrono::milliseconds(1000), [&] {
        if (finished()) loop.Quit();
      });
  loop.Run();
  loop.StopTimer(check);
  // The thread is told to end and then waited for, while the locals its callbacks refer to still
  // exist. The exit code is read after that, because statistics arriving during the stop may still
  // change it.
  thread->Terminate();
  thread->WaitFor();
  entry->WaitForCreators();
  return state.exit_code;
}

}  // namespace taliq::bittorrent
