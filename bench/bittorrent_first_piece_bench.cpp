// Seconds from the start of a fresh download to its first verified piece, from a ".torrent"
// and from a magnet link, for our engine (driven as bt-fetch drives it) and for aria2c in the
// same run. Both find one transmission-daemon seeder through one opentracker on loopback; each
// iteration runs both leechers one after the other (alternating who goes first), each on a
// loopback address of its own. The "vs_aria2c" counter is aria2c's median time over ours: the
// bar is 0.5 (ours at most twice aria2c's time).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "bittorrent/byte_stream.h"
#include "bittorrent/engine.h"
#include "bittorrent/entry_points.h"
#include "bittorrent/torrent_parser.h"
#include "bittorrent/wire_helpers.h"
#include "foundation/encodings.h"
#include "foundation/socket_interface.h"
#include "tests/servers/bittorrent_peers.h"

namespace taliq::bittorrent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 16 MiB in pieces of 256 KiB makes 64 pieces, the count Aria2HasPiece looks for.
constexpr int64_t kContentSize = 16 << 20;
constexpr int kPieceKiB = 256;
// Applies to each leecher separately, counted from its own start, so one round may take up to
// about twice this.
constexpr auto kGiveUp = std::chrono::seconds(120);

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// One HTTP/1.0 exchange with a loopback server; the whole reply, empty on failure.
std::string HttpExchange(const std::string& ip, uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // With HTTP/1.0 the server's close marks the end of the reply, so no length is parsed. The
    // loop also ends when five seconds pass without data, keeping what has arrived.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, got);
  }
  ::close(fd);
  return reply;
}

// The seeder, its tracker and the metainfo, made once for the whole run.
class Swarm {
 public:
  // The order matters: the tracker's port goes into the announce URL, the URL into the torrent,
  // and the torrent's hash to the tracker as it starts. Only then can the seeder be added and
  // announce itself. A step that fails throws, so no round runs on half a swarm.
  Swarm() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/taliq-first-piece-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    root_ = pattern;
    for (const char* sub : {"source", "transmission", "logs"}) fs::create_directories(root_ / sub);
    {
      // The inner scope closes the stream, and so flushes it, before transmission-create reads the
      // file.
      std::ofstream content(root_ / "source" / "content.bin", std::ios::binary);
      content << bench::PatternBytes(kContentSize);
    }
    tracker_port_ = test::FreePort(kTrackerIp);
    announce_ = test::Opentracker::HttpUrl(kTrackerIp, tracker_port_);
    torrent_ = root_ / "content.torrent";
    test::ChildProcess create({"transmission-create", "-o", torrent_, "-s", std::to_string(kPieceKiB), "-t",
                               announce_, root_ / "source" / "content.bin"},
                              Logs() + "/create.log");
    if (create.Wait() != 0) throw std::runtime_error("transmission-create failed");
    std::string text;
    if (!ReadWholeFile(torrent_, kMaxTorrentFileSize, &text)) throw std::runtime_error("no metainfo");
    MemoryStream stream(text);
    parser_.Load(stream);
    if (parser_.Refused()) throw std::runtime_error("metainfo refused");
    hex_ = BytesToHex(parser_.HashValue());
    tracker_.emplace(kTrackerIp, tracker_port_, Logs(), std::vector<std::string>{hex_});
    seeder_.emplace("127.0.0.200", (root_ / "transmission").string());
    if (!seeder_->Add(torrent_, root_ / "source")) throw std::runtime_error("transmission refused the torrent");
    const std::string scrape = "GET /scrape?info_hash=" + fullUrlEncode(parser_.HashValue()) +
                               " HTTP/1.0\r\nHost: " + std::string(kTrackerIp) + "\r\n\r\n";
    // In the bencoded scrape reply "8:completei1e" is the eight-character key "complete" with the
    // integer 1, that is, one seeder. Without this wait the first leecher could get an empty peer
    // list and its time would include the delay until its next announce.
    if (!test::WaitUntil([&] { return HttpExchange(kTrackerIp, tracker_port_, scrape).find("8:completei1e") !=
                                      std::string::npos; },
                         std::chrono::seconds(60))) {
      throw std::runtime_error("the seeder never announced itself");
    }
  }
  ~Swarm() {
    // The seeder goes first, while its tracker is still there, and both go before the folder that
    // holds the seeder's data and the logs is removed.
    seeder_.reset();
    tracker_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Logs() const { return root_ / "logs"; }
  const fs::path& root() const { return root_; }
  const std::string& torrent() const { return torrent_; }
  const std::string& announce() const { return announce_; }
  const TTorrentParser& parser() const { return parser_; }
  // The announce URL is itself a parameter value here, so its colon and slashes are escaped.
  std::string Magnet() const { return "magnet:?xt=urn:btih:" + hex_ + "&tr=" + fullUrlEncode(announce_); }

 private:
  static constexpr char kTrackerIp[] = "127.0.0.199";

  fs::path root_;
  uint16_t tracker_port_ = 0;
  std::string announce_;
  std::string torrent_;
  TTorrentParser parser_;
  std::string hex_;
  // Optional because it can start only once the hash is known. Declared before the seeder so that,
  // if the constructor throws, the members' reverse destruction still ends the seeder first.
  std::optional<test::Opentracker> tracker_;
  std::optional<test::TransmissionPeer> seeder_;
};

Swarm& TheSwarm() {
  // Built at the first call and kept until the program exits, so both benchmarks share one seeder
  // and tracker.
  static Swarm swarm;
  return swarm;
}

// A fresh folder under the run's root for one leecher.
fs::path Fresh(const std::string& name) {
  const fs::path folder = TheSwarm().root() / name;
  std::error_code ec;
  // Content or resume data left by the round before would let a leecher start with pieces already
  // on disk.
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  return folder;
}

// Our engine on `ip`, passing and waiting as bt-fetch's engine thread does, until a piece of
// its only transfer is verified; the seconds that took, or nullopt.
std::optional<double> OursFirstPiece(const std::string& ip, bool magnet) {
  const fs::path folder = Fresh("ours");
  auto context = std::make_shared<TransferContext>();
  context->sync_folder = folder / "sync";
  context->resume_folder = folder / "app/Data/TempDl";
  fs::create_directories(context->sync_folder);
  fs::create_directories(context->resume_folder);
  in_addr address{};
  ::inet_pton(AF_INET, ip.c_str(), &address);
  context->local_ip = address.s_addr;
  // The folders are ready by now, but creating the engine and opening its port count, as the start
  // of the aria2c process does on the other side.
  const Clock::time_point start = Clock::now();
  TorrentEngine engine(context, EngineHost{});
  // Port 0 leaves the choice of port to the system; the result is the port in use, and 0 is taken
  // as failure.
  context->local_port = engine.Listen(ip, 0);
  if (context->local_port == 0) return std::nullopt;
  auto transfer = std::make_unique<tBittorrentTransfer>(context);
  const Swarm& swarm = TheSwarm();
  if (magnet) {
    // Only what a magnet link carries is handed over: the hash, a name made from it and the
    // tracker. The parsed metainfo stays unused, so fetching it from the seeder is part of the
    // time.
    transfer->fhashvalue = swarm.parser().HashValue();
    transfer->fname = "Magnet URI:" + BytesToHex(transfer->fhashvalue);
    transfer->addTracker(swarm.announce());
    transfer->fstate = TDownloadState::dlBittorrentMagnetDiscovery;
  } else {
    std::string error;
    if (!transfer->init(context->sync_folder + "/content.bin", swarm.parser(), &error)) return std::nullopt;
    transfer->fstate = TDownloadState::dlProcessing;
  }
  // The engine takes ownership on the next line and leaves the unique_ptr empty; this pointer is
  // how the loop still sees the pieces.
  tBittorrentTransfer* t = transfer.get();
  engine.AddTransfer(std::move(transfer));
  const auto never = [] { return false; };
  std::optional<double> seconds;
  while (Clock::now() - start < kGiveUp) {
    engine.Pass(never);
    // On an empty piece list any_of is false, so a transfer that has no pieces yet just goes on to
    // the next pass.
    const bool verified =
        std::any_of(t->fpieces.begin(), t->fpieces.end(), [](const auto& piece) { return piece->checked; });
    if (verified) {
      // Taken before Shutdown, so closing the engine is not counted. On a timeout the value stays
      // empty.
      seconds = Seconds(start);
      break;
    }
    engine.Wait(10);
  }
  engine.Shutdown();
  return seconds;
}

// Whether aria2c's RPC reply lists a download of the content's piece count with a piece set.
bool Aria2HasPiece(const std::string& reply, size_t pieces) {
  // aria2c sends numbers as strings, hence "numPieces":"64". The count also keeps out the metadata
  // download that a magnet link starts with: 64 hashes of 20 bytes fit in a single 16 KiB piece,
  // so its count is 1.
  const std::string count = "\"numPieces\":\"" + std::to_string(pieces) + "\"";
  // Each opening brace is tried up to the next closing one. That is enough because the two
  // requested keys hold plain strings, with no nested objects.
  for (size_t at = reply.find('{'); at != std::string::npos; at = reply.find('{', at + 1)) {
    const size_t end = reply.find('}', at);
    if (end == std::string::npos) break;
    const std::string object = reply.substr(at, end - at);
    const size_t bits = object.find("\"bitfield\":\"");
    if (object.find(count) == std::string::npos || bits == std::string::npos) continue;
    // 12 is the length of the searched text "bitfield":" with its quotes and colon, so this is the
    // first hex digit.
    const size_t from = bits + 12;
    const size_t to = object.find('"', from);
    // The closing quote is not a '0' either, so an all-zero field stops exactly at `to` and fails
    // the test, while "8000000000000000" (the first of 64 pieces) stops at `from` and passes.
    if (object.find_first_not_of('0', from) < to) return true;
  }
  return false;
}

// aria2c on `ip` (its RPC on 127.0.0.1) from its start until its RPC shows a verified piece;
// the seconds, or nullopt.
std::optional<double> Aria2FirstPiece(const std::string& ip, bool magnet) {
  const fs::path folder = Fresh("aria2");
  const Swarm& swarm = TheSwarm();
  const uint16_t rpc_port = test::FreePort("127.0.0.1");
  const uint16_t peer_port = test::FreePort(ip);
  const std::string body =
      R"({"jsonrpc":"2.0","id":"b","method":"aria2.tellActive","params":[["numPieces","bitfield"]]})";
  const std::string request = "POST /jsonrpc HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const size_t pieces = swarm.parser().Pieces().size();
  // Set before the process is started, so that aria2c's own start-up is counted.
  const Clock::time_point start = Clock::now();
  // DHT and local peer discovery are off, so the tracker is the source of peers, as in our
  // engine's run; without file allocation no time goes into preparing the 16 MiB.
  test::ChildProcess aria2(
      {"aria2c", "--dir=" + folder.string(), "--interface=" + ip, "--listen-port=" + std::to_string(peer_port),
       "--enable-rpc=true", "--rpc-listen-port=" + std::to_string(rpc_port), "--rpc-listen-all=false",
       "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--bt-require-crypto=false",
       "--bt-min-crypto-level=plain", "--seed-time=0", "--file-allocation=none", "--disable-ipv6=true",
       "--console-log-level=warn", "--summary-interval=0", "--bt-save-metadata=false",
       magnet ? swarm.Magnet() : swarm.torrent()},
      swarm.Logs() + "/aria2.log");
  while (Clock::now() - start < kGiveUp) {
    // Until the RPC port is open the exchange returns an empty string, which counts as no piece
    // yet. The polling adds at most about 5 ms and one exchange to aria2c's time.
    if (Aria2HasPiece(HttpExchange("127.0.0.1", rpc_port, request), pieces)) return Seconds(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

void FirstPiece(benchmark::State& state, bool magnet) {
  net::InitSocketInterface();
  // Builds the swarm here, outside the timed rounds; the first leecher would otherwise wait for
  // the set-up.
  TheSwarm();
  const std::string kind = magnet ? "magnet" : "torrent";
  int round = 0;
  for (auto _ : state) {
    // Fresh addresses every round: the seeder then meets new peers, as a fresh download would.
    const std::string ours_ip = "127.0.1." + std::to_string(10 + round % 200);
    // The last number runs from 10 to 209, so it stays a valid octet however many rounds there
    // are.
    const std::string aria2_ip = "127.0.2." + std::to_string(10 + round % 200);
    std::optional<double> ours;
    std::optional<double> aria2;
    // Of the five rounds ours goes first in 0, 2 and 4 and aria2c in 1 and 3, so neither gains
    // from a fixed place in the order.
    if (round % 2 == 0) {
      ours = OursFirstPiece(ours_ip, magnet);
      aria2 = Aria2FirstPiece(aria2_ip, magnet);
    } else {
      aria2 = Aria2FirstPiece(aria2_ip, magnet);
      ours = OursFirstPiece(ours_ip, magnet);
    }
    ++round;
    // One missing time ends the whole benchmark, since a ratio needs both; when both are missing,
    // the message names our engine.
    if (!ours || !aria2) {
      state.SkipWithError(ours ? "aria2c found no piece" : "our engine found no piece");
      return;
    }
    bench::Record("aria2c " + kind, *aria2);
    bench::Record("ours " + kind, *ours);
    // The row's reported time is ours alone; aria2c's appears in the counters.
    state.SetIterationTime(*ours);
  }
  const double ours = bench::Recorded("ours " + kind);
  state.counters["aria2c_s"] = bench::Recorded("aria2c " + kind);
  state.counters["ours_s"] = ours;
  bench::ReportRatio(state, "vs_aria2c", "aria2c " + kind, ours);
}

void BM_FirstPieceFromTorrent(benchmark::State& state) { FirstPiece(state, false); }
void BM_FirstPieceFromMagnet(benchmark::State& state) { FirstPiece(state, true); }

// Manual time makes the library use SetIterationTime instead of the loop's own duration, which
// includes aria2c's run. The fixed count stops it from choosing the number of rounds itself.
BENCHMARK(BM_FirstPieceFromTorrent)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstPieceFromMagnet)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace taliq::bittorrent
