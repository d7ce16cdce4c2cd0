// What the BitTorrent benchmarks share: content and its ".torrent" made by transmission-create,
// and the clients measured (bt-fetch, aria2c, transmission-daemon) as child processes whose CPU
// time and peak memory are read from /proc or from their exit. The counterparts themselves
// (opentracker, transmission-daemon, aria2c's command line, the private network) are the
// tests' own, from tests/servers/bittorrent_peers.h.
//
// Every process runs on its own local address, without DHT or local peer discovery, and is
// killed with its process group when its object goes.
//
// Threads: the benchmark's thread.
#ifndef TALIQ_BENCH_BITTORRENT_SWARM_H_
#define TALIQ_BENCH_BITTORRENT_SWARM_H_

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bittorrent/byte_stream.h"
#include "bittorrent/torrent_parser.h"
#include "foundation/encodings.h"
#include "tests/servers/bittorrent_peers.h"

namespace taliq::bench::bt {

// The content size in MiB: TALIQ_BT_BENCH_MIB, 1024 when unset (smaller under load).
inline int64_t ContentMiB() {
  const char* value = std::getenv("TALIQ_BT_BENCH_MIB");
  const int64_t mib = value ? std::atoll(value) : 0;
  return mib > 0 ? mib : 1024;
}

// CPU seconds and peak resident memory of a process.
struct Usage {
  double cpu_seconds = 0;
  int64_t peak_kib = 0;
};

// The usage so far of the running process `pid`.
inline Usage UsageOf(pid_t pid) {
  Usage usage;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoull(field);
    if (i == 13) stime = std::stoull(field);
  }
  usage.cpu_seconds =
      static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) usage.peak_kib = std::atoll(line.c_str() + 6);
  }
  return usage;
}

// Wake-ups of a running process so far: the voluntary context switches of all its threads (a
// thread that sleeps until a socket or a timer wakes it switches once per wake-up).
inline int64_t WakeUpsOf(pid_t pid) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
    }
  }
  return total;
}

// A child in its own process group with its output in `log`, whose usage can be read while it
// runs (/proc) or when it exits (wait4).
class Process : public test::ChildProcess {
 public:
  using test::ChildProcess::ChildProcess;

  // Waits for the exit: the exit status (-1 for a signal) and the process's usage.
  int Wait(Usage* usage) {
    rusage r{};
    const int status = ChildProcess::Wait(&r);
    usage->cpu_seconds = Seconds(r.ru_utime) + Seconds(r.ru_stime);
    usage->peak_kib = r.ru_maxrss;
    return status;
  }

  // The usage so far of the running process.
  Usage Now() const { return UsageOf(pid()); }

 private:
  static double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
  }
};

// Runs a short command to its end; true on exit status 0. Its output is appended to `log`.
inline bool Run(const std::vector<std::string>& argv, const std::string& log) {
  Process process(argv, log);
  Usage ignored;
  return process.Wait(&ignored) == 0;
}

// Content of `mib` MiB (a fixed pattern that does not compress) in `folder`/content.bin, its
// ".torrent" with `piece_kib` KiB pieces (0: transmission-create's choice) announcing to
// `announce`, and the info hash.
class Content {
 public:
  Content(const std::filesystem::path& folder, int64_t mib, int piece_kib,
          const std::string& announce)
      : folder_(folder) {
    std::filesystem::create_directories(folder / "seed");
    {
      std::ofstream out(folder / "seed" / "content.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (int64_t m = 0; m < mib; ++m) {
        for (size_t i = 0; i < block.size(); i += 8) {
          const uint64_t word = (static_cast<uint64_t>(m) << 20 | i) * 0x9E3779B97F4A7C15ull;
          std::memcpy(block.data() + i, &word, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    torrent_ = (folder / "content.torrent").string();
    std::vector<std::string> argv = {"transmission-create", "-o", torrent_, "-t", announce};
    if (piece_kib > 0) {
      argv.push_back("-s");
      argv.push_back(std::to_string(piece_kib));
    }
    argv.push_back((folder / "seed" / "content.bin").string());
    if (!Run(argv, (folder / "create.log").string()))
      throw std::runtime_error("transmission-create failed");
    std::string text;
    bittorrent::ReadWholeFile(torrent_, 64 << 20, &text);
    bittorrent::MemoryStream stream(text);
    bittorrent::TTorrentParser parser;
    parser.Load(stream);
    hash_hex_ = BytesToHex(parser.HashValue());
  }

  std::string seed_folder() const { return (folder_ / "seed").string(); }
  std::string seed_file() const { return (folder_ / "seed" / "content.bin").string(); }
  const std::string& torrent() const { return torrent_; }
  const std::string& hash_hex() const { return hash_hex_; }

 private:
  std::filesystem::path folder_;
  std::string torrent_;
  std::string hash_hex_;
};

// The value of the first torrent's `name` line ("State", "Percent Done"...) in what
// `transmission` tells of it; empty when it tells nothing.
inline std::string TransmissionField(test::TransmissionPeer& transmission,
                                     const std::string& name) {
  std::istringstream info(transmission.Info());
  const std::string key = name + ": ";
  std::string line;
  while (std::getline(info, line)) {
    const size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, key.size(), key) == 0) {
      return line.substr(at + key.size());
    }
  }
  return {};
}

// Starts or stops `transmission`'s first torrent and waits until it reports it so: a request
// made while it still verifies can otherwise be undone when the check ends.
inline bool SetSeeding(test::TransmissionPeer& transmission, bool seeding) {
  if (!transmission.Remote({"-t", "1", seeding ? "-s" : "-S"})) return false;
  return test::WaitUntil(
      [&] {
        const std::string state = TransmissionField(transmission, "State");
        return seeding ? state == "Seeding" || state == "Idle" : state == "Stopped";
      },
      std::chrono::minutes(2));
}

// aria2c's command line on `ip` for one torrent, leaving once the download into `dir` is
// verified (or seeding nothing when `dir` already holds it).
inline std::vector<std::string> Aria2Arguments(const std::string& ip, const std::string& torrent,
                                               const std::string& dir) {
  // A stalled swarm ends the run as a failure instead of holding the benchmark.
  return test::Aria2Peer::Arguments(ip, test::FreePort(ip), torrent, dir,
                                    {"--seed-time=0", "--bt-stop-timeout=300"});
}

// Sets the counter "load1": the machine's one-minute load average as the run ends, so a figure
// taken on a busy machine is read as such.
inline void ReportLoad(benchmark::State& state) {
  double load[1];
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether bt-fetch's log at `log` says every piece is verified.
inline bool LogSaysComplete(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("complete: every piece verified") != std::string::npos) return true;
  }
  return false;
}

}  // namespace taliq::bench::bt

#endif  // TALIQ_BENCH_BITTORRENT_SWARM_H_
