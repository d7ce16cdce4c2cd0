// What the BitTorrent benchmarks share: content and its ".torrent" made by transmission-create,
// an opentracker, and the clients measured (bt-fetch, aria2c, transmission-daemon) as child
// processes whose CPU time and peak memory are read from /proc or from their exit.
//
// Every process runs on its own local address, without DHT or local peer discovery, and is
// killed with its process group when its object goes.
//
// Threads: the benchmark's thread.
#ifndef TALIQ_BENCH_BITTORRENT_SWARM_H_
#define TALIQ_BENCH_BITTORRENT_SWARM_H_

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
  Usage Now() const {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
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
    std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) usage.peak_kib = std::atoll(line.c_str() + 6);
    }
    return usage;
  }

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

// transmission-daemon on `ip`, driven by transmission-remote.
class Transmission {
 public:
  Transmission(const std::string& ip, const std::string& folder)
      : ip_(ip), folder_(folder), peer_port_(test::FreePort(ip)), rpc_port_(test::FreePort(ip)) {
    std::filesystem::create_directories(folder + "/downloads");
    process_ = std::make_unique<Process>(std::vector<std::string>{"transmission-daemon",
                                                                  "-f",
                                                                  "-g",
                                                                  folder,
                                                                  "--bind-address-ipv4",
                                                                  ip,
                                                                  "--rpc-bind-address",
                                                                  ip,
                                                                  "-p",
                                                                  std::to_string(rpc_port_),
                                                                  "-P",
                                                                  std::to_string(peer_port_),
                                                                  "--no-dht",
                                                                  "--no-lpd",
                                                                  "--no-portmap",
                                                                  "-T",
                                                                  "--encryption-tolerated",
                                                                  "--no-incomplete-dir",
                                                                  "-w",
                                                                  folder + "/downloads",
                                                                  "--allowed",
                                                                  "127.*,10.77.0.*",
                                                                  "--log-error"},
                                         folder + "/transmission.log");
    if (!test::WaitUntil([&] { return test::Accepts(ip_, rpc_port_); }, std::chrono::seconds(20))) {
      throw std::runtime_error("transmission-daemon did not start");
    }
  }

  bool Remote(std::vector<std::string> args) {
    args.insert(args.begin(), {"transmission-remote", ip_ + ":" + std::to_string(rpc_port_)});
    return Run(args, folder_ + "/remote.log");
  }
  // Adds the torrent with its content (to be) in `dir`, verified and started.
  bool Add(const std::string& torrent, const std::string& dir) {
    return Remote({"-a", torrent, "-w", dir}) && Remote({"-t", "all", "-v"}) &&
           Remote({"-t", "all", "-s"});
  }
  // The value of the first torrent's `name` line in transmission-remote's "-i" view ("State",
  // "Percent Done"...); empty when the view cannot be had.
  std::string Field(const std::string& name) {
    const std::string out = folder_ + "/info.txt";
    std::filesystem::remove(out);
    if (!Run({"transmission-remote", ip_ + ":" + std::to_string(rpc_port_), "-t", "1", "-i"}, out))
      return {};
    std::ifstream in(out);
    const std::string key = name + ": ";
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.find_first_not_of(' ');
      if (at != std::string::npos && line.compare(at, key.size(), key) == 0) {
        return line.substr(at + key.size());
      }
    }
    return {};
  }
  // Whether the first torrent is complete and verified.
  bool Complete() { return Field("Percent Done") == "100%"; }
  // Starts or stops the first torrent and waits until transmission-daemon reports it so: a
  // request made while it still verifies can otherwise be undone when the check ends.
  bool SetRunning(bool running) {
    if (!Remote({"-t", "1", running ? "-s" : "-S"})) return false;
    return test::WaitUntil(
        [&] {
          const std::string state = Field("State");
          return running ? state == "Seeding" || state == "Idle" : state == "Stopped";
        },
        std::chrono::minutes(2));
  }
  Usage usage() const { return process_->Now(); }
  pid_t pid() const { return process_->pid(); }

 private:
  std::string ip_;
  std::string folder_;
  uint16_t peer_port_;
  uint16_t rpc_port_;
  std::unique_ptr<Process> process_;
};

// aria2c's arguments for one torrent on `ip`, without DHT and local discovery, leaving once the
// download is verified (`seed` false) or seeding what `dir` holds.
inline std::vector<std::string> Aria2Arguments(const std::string& ip, const std::string& torrent,
                                               const std::string& dir) {
  return {"aria2c",
          "--dir=" + dir,
          "--listen-port=" + std::to_string(test::FreePort(ip)),
          "--interface=" + ip,
          "--enable-dht=false",
          "--enable-dht6=false",
          "--bt-enable-lpd=false",
          "--bt-require-crypto=false",
          "--bt-min-crypto-level=plain",
          "--check-integrity=true",
          "--seed-time=0",
          "--allow-overwrite=true",
          "--auto-file-renaming=false",
          "--file-allocation=none",
          "--console-log-level=warn",
          "--summary-interval=0",
          "--bt-tracker-interval=2",
          "--disable-ipv6=true",
          // A stalled swarm ends the run as a failure instead of holding the benchmark.
          "--bt-stop-timeout=300",
          torrent};
}

// Moves the calling thread, and the processes it starts from then on, into a network namespace
// of its own whose loopback interface also carries 10.77.0.0/24 as local addresses:
// transmission-daemon never connects to peers in 127.0.0.0/8, so clients that must reach each
// other meet there. Connections from an unbound socket leave from 10.77.0.1, as they leave
// from 127.0.0.1 on loopback: never from the address they go to, which a peer would take for
// its own. Once per process; the error text, empty on success (needs CAP_SYS_ADMIN).
inline const std::string& EnterPrivateNetwork() {
  static const std::string error = []() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0)
      return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    if (!Run({"ip", "link", "set", "lo", "up"}, "/dev/null") ||
        !Run({"ip", "addr", "add", "10.77.0.1/32", "dev", "lo"}, "/dev/null") ||
        !Run({"ip", "route", "add", "local", "10.77.0.0/24", "dev", "lo", "src", "10.77.0.1"},
             "/dev/null")) {
      return "cannot set up the namespace's loopback addresses";
    }
    return {};
  }();
  return error;
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace taliq::bench::bt

#endif  // TALIQ_BENCH_BITTORRENT_SWARM_H_
