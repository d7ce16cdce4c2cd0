// The RTSP server and client beside their references, in a network namespace of the
// benchmark's own, each row alternating ours and the reference round by round:
// - Options: 200 sequential connections that each send OPTIONS, read the answer and close,
//   against our server (`media-stream send FILE rtsp://...`, as users serve a file) and
//   gst-rtsp-server (tests/servers/rtsp_server.py). "vs_gst" is gst-rtsp-server's time over
//   ours; the bar is 1/1.5 (ours at most 1.5 times).
// - ServerPlay: connect, DESCRIBE, SETUP and PLAY on one connection, to the PLAY answer, on
//   the same two servers; median of the rounds; bar 1/1.5.
// - ClientPlay: our client (`media-stream receive`) and FFmpeg's RTSP reader pulling from
//   gst-rtsp-server, each timed from the server seeing DESCRIBE to it seeing PLAY (both read
//   from the same polling of the server's log). "vs_ffmpeg" is FFmpeg's over ours; bar 1/1.2.
// Every answer is checked (200, a Session, the same steps on both) before it is timed. Every
// row prints the load average ("load").
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/alternate_rounds.h"
#include "bench/ratio.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/servers/media_peers.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;
namespace tb = taliq::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kIp[] = "127.0.0.1";
constexpr int kOptionsConnections = 200;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// A 16-bit 8 kHz mono WAV file of a tone, for our server to serve.
std::string ToneWav(double seconds) {
  const uint32_t rate = 8000;
  const size_t n = static_cast<size_t>(rate * seconds);
  std::string pcm(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    const auto s = static_cast<int16_t>(8000 * ((i / 10) % 2 == 0 ? 1 : -1));
    pcm[2 * i] = static_cast<char>(s & 0xFF);
    pcm[2 * i + 1] = static_cast<char>((s >> 8) & 0xFF);
  }
  std::string h = "RIFF";
  auto put = [&h](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<uint32_t>(36 + pcm.size()), 4);
  h += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  h += "data";
  put(static_cast<uint32_t>(pcm.size()), 4);
  return h + pcm;
}

// One RTSP connection of the benchmark: requests written whole, answers read whole.
class Connection {
 public:
  explicit Connection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, kIp, &to.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The whole answer (head and body); empty on failure.
  std::string Ask(const std::string& method, const std::string& url, const std::string& headers) {
    if (!ok_) return {};
    const std::string request = method + " " + url + " RTSP/1.0\r\nCSeq: " +
                                std::to_string(++cseq_) + "\r\n" + headers + "\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return {};
    std::string answer;
    const auto until = Clock::now() + 5s;
    while (Clock::now() < until) {
      const size_t end = answer.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t body = Length(answer.substr(0, end));
        if (answer.size() >= end + 4 + body) return answer.substr(0, end + 4 + body);
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return {};
      answer.append(buffer, static_cast<size_t>(n));
    }
    return {};
  }

  static std::string Header(const std::string& answer, const std::string& name) {
    const size_t at = answer.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    size_t from = at + 3 + name.size();
    while (from < answer.size() && answer[from] == ' ') ++from;
    return answer.substr(from, answer.find("\r\n", from) - from);
  }
  static bool Ok(const std::string& answer) { return answer.rfind("RTSP/1.0 200", 0) == 0; }

 private:
  static size_t Length(const std::string& head) {
    const std::string value = Header(head + "\r\n", "Content-Length");
    return value.empty() ? 0 : std::stoul(value);
  }

  int fd_ = -1;
  bool ok_ = false;
  int cseq_ = 0;
};

// The control URL of the first media of a DESCRIBE answer.
std::string SetupUrl(const std::string& url, const std::string& describe) {
  const size_t at = describe.find("a=control:", describe.find("\r\nm="));
  if (at == std::string::npos) return url;
  const std::string control = describe.substr(at + 10, describe.find("\r\n", at) - at - 10);
  if (control.rfind("rtsp://", 0) == 0) return control;
  if (control == "*") return url;
  return url + "/" + control;
}

// Connect, DESCRIBE, SETUP and PLAY; false unless each was answered 200.
bool ConnectToPlay(uint16_t port, const std::string& url, uint16_t clientPort) {
  Connection c(port);
  const std::string describe = c.Ask("DESCRIBE", url, "Accept: application/sdp\r\n");
  if (!Connection::Ok(describe)) return false;
  const std::string setup =
      c.Ask("SETUP", SetupUrl(url, describe),
            "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
                std::to_string(clientPort + 1) + "\r\n");
  const std::string session = Connection::Header(setup, "Session");
  if (!Connection::Ok(setup) || session.empty()) return false;
  const std::string play =
      c.Ask("PLAY", url, "Session: " + session.substr(0, session.find(';')) + "\r\n");
  if (!Connection::Ok(play)) return false;
  c.Ask("TEARDOWN", url, "Session: " + session.substr(0, session.find(';')) + "\r\n");
  return true;
}

bool OptionsRounds(uint16_t port, const std::string& url) {
  for (int i = 0; i < kOptionsConnections; ++i) {
    Connection c(port);
    if (!Connection::Ok(c.Ask("OPTIONS", url, ""))) return false;
  }
  return true;
}

// Both servers for the whole run, in a network namespace of the benchmark's own.
struct Servers {
  fs::path dir = fs::temp_directory_path() / ("taliq-rtsp-bench-" + std::to_string(getpid()));
  fs::path gstLog = dir / "gst-server.log";
  std::optional<taliq::test::GstRtspServer> gst;
  std::optional<taliq::test::ChildProcess> ours;
  uint16_t oursPort = 0;
  // Two free UDP ports in a row for the clients' SETUPs.
  int rtp = -1;
  int rtcp = -1;
  uint16_t clientPort = 0;
  bool ready = false;

  Servers() {
    fs::create_directories(dir);
    if (!taliq::test::EnterPrivateNetwork((dir / "net.log").string())) return;
    gst.emplace(kIp, gstLog);
    if (!gst->ready()) return;
    const fs::path wav = dir / "tone.wav";
    std::ofstream(wav, std::ios::binary) << ToneWav(2.0);
    oursPort = taliq::test::FreePort(kIp);
    ours.emplace(std::vector<std::string>{::taliq::test::BuildPath(TALIQ_MEDIA_STREAM_BINARY),
                                          "send", wav.string(), OursUrl(), "--codec", "PCMA"},
                 (dir / "ours-server.log").string());
    if (!taliq::test::WaitForPort(kIp, oursPort, false, 30s)) return;
    for (uint16_t port = 40000; port < 40100 && clientPort == 0; port += 2) {
      rtp = Bound(port);
      rtcp = Bound(static_cast<uint16_t>(port + 1));
      if (rtp >= 0 && rtcp >= 0) {
        clientPort = port;
      } else {
        if (rtp >= 0) ::close(rtp);
        if (rtcp >= 0) ::close(rtcp);
      }
    }
    ready = clientPort != 0;
  }
  ~Servers() {
    if (rtp >= 0) ::close(rtp);
    if (rtcp >= 0) ::close(rtcp);
    ours.reset();
    gst.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string OursUrl() const {
    return "rtsp://" + std::string(kIp) + ":" + std::to_string(oursPort) + "/tone";
  }
  std::string GstUrl() const { return gst->url("/alaw"); }

  static int Bound(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, kIp, &at.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0) return fd;
    ::close(fd);
    return -1;
  }

  // The moment the server's log shows its `n`th line with `what`.
  std::optional<Clock::time_point> Seen(const std::string& what, size_t n,
                                        Clock::time_point until) const {
    while (Clock::now() < until) {
      if (Count(ReadAll(gstLog), what) >= n) return Clock::now();
      std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
  }
};

Servers& TheServers() {
  static Servers servers;
  return servers;
}

void BM_ServerOptions(benchmark::State& state) {
  Servers& s = TheServers();
  if (!s.ready) {
    state.SkipWithError("no network namespace, gst-rtsp-server or media-stream server");
    return;
  }
  if (!OptionsRounds(s.oursPort, s.OursUrl()) || !OptionsRounds(s.gst->port(), s.GstUrl())) {
    state.SkipWithError("an OPTIONS was not answered 200");
    return;
  }
  const tb::AlternateTimes times = tb::AlternateRounds(
      state, [&] { OptionsRounds(s.oursPort, s.OursUrl()); },
      [&] { OptionsRounds(s.gst->port(), s.GstUrl()); }, [] {});
  tb::ReportAlternate(state, times, "vs_gst");
}
BENCHMARK(BM_ServerOptions)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerPlay(benchmark::State& state) {
  Servers& s = TheServers();
  if (!s.ready) {
    state.SkipWithError("no network namespace, gst-rtsp-server or media-stream server");
    return;
  }
  if (!ConnectToPlay(s.oursPort, s.OursUrl(), s.clientPort) ||
      !ConnectToPlay(s.gst->port(), s.GstUrl(), s.clientPort)) {
    state.SkipWithError("a server did not answer DESCRIBE, SETUP and PLAY with 200");
    return;
  }
  const tb::AlternateTimes times = tb::AlternateRounds(
      state, [&] { ConnectToPlay(s.oursPort, s.OursUrl(), s.clientPort); },
      [&] { ConnectToPlay(s.gst->port(), s.GstUrl(), s.clientPort); }, [] {});
  tb::ReportAlternate(state, times, "vs_gst");
}
BENCHMARK(BM_ServerPlay)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seconds from the server seeing DESCRIBE to it seeing PLAY for one client run; negative when
// it did not get that far.
double DescribeToPlay(Servers& s, const std::vector<std::string>& argv, const fs::path& log) {
  const std::string text = ReadAll(s.gstLog);
  const size_t describes = Count(text, "request DESCRIBE");
  const size_t plays = Count(text, "request PLAY");
  taliq::test::ChildProcess client(argv, log.string());
  const auto until = Clock::now() + 10s;
  const auto describe = s.Seen("request DESCRIBE", describes + 1, until);
  const auto play = describe ? s.Seen("request PLAY", plays + 1, until) : std::nullopt;
  client.Kill();
  if (!describe || !play) return -1;
  return std::chrono::duration<double>(*play - *describe).count();
}

void BM_ClientPlay(benchmark::State& state) {
  Servers& s = TheServers();
  if (!s.ready) {
    state.SkipWithError("no network namespace or gst-rtsp-server");
    return;
  }
  const std::vector<std::string> ours = {::taliq::test::BuildPath(TALIQ_MEDIA_STREAM_BINARY),
                                         "receive", s.GstUrl(), "--out",
                                         (s.dir / "ours.wav").string(), "--seconds", "5"};
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-loglevel", "error",
                                           "-rtsp_transport", "udp", "-i", s.GstUrl(),
                                           "-t", "5", "-f", "null", "-"};
  std::vector<double> oursTimes;
  std::vector<double> theirTimes;
  std::vector<double> ratios;
  for (auto _ : state) {
    const double theirs = DescribeToPlay(s, ffmpeg, s.dir / "ffmpeg.log");
    const double mine = DescribeToPlay(s, ours, s.dir / "ours-client.log");
    if (theirs < 0 || mine < 0) {
      state.SkipWithError(mine < 0 ? "our client did not PLAY" : "FFmpeg did not PLAY");
      return;
    }
    oursTimes.push_back(mine);
    theirTimes.push_back(theirs);
    if (mine > 0) ratios.push_back(theirs / mine);
  }
  const tb::AlternateTimes times{tb::Median(oursTimes), tb::Median(theirTimes),
                                 tb::SummariseRounds(ratios)};
  tb::ReportAlternate(state, times, "vs_ffmpeg");
}
BENCHMARK(BM_ClientPlay)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
