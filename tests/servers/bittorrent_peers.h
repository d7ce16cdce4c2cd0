// Real BitTorrent counterparts for tests, each started on its own loopback address and a free
// port with its state in a temporary folder, without DHT, local peer discovery or port
// mapping, and killed (with its process group) in the destructor, also when the test fails:
// `Opentracker` (HTTP and UDP on one port), `Aria2Peer` (aria2c seeding or fetching one
// torrent), `TransmissionPeer` (transmission-daemon driven by transmission-remote),
// `CtorrentPeer` (ctorrent, which speaks no extension protocol, seeding one torrent).
// `EnterPrivateNetwork` gives a test addresses that transmission-daemon dials.
//
// Threads: the test's main thread.
#ifndef TALIQ_TESTS_SERVERS_BITTORRENT_PEERS_H_
#define TALIQ_TESTS_SERVERS_BITTORRENT_PEERS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace taliq::test {

// A port on `ip` that nothing listens on at the moment of asking (TCP and UDP).
inline uint16_t FreePort(const std::string& ip) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    socklen_t size = sizeof(address);
    ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &size);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool free_udp = ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(udp);
    ::close(tcp);
    if (free_udp) return ntohs(address.sin_port);
  }
  throw std::runtime_error("no free port on " + ip);
}

// Whether something accepts TCP connections at `ip`:`port`.
inline bool Accepts(const std::string& ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A child process in a process group of its own, its output in `log`.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Waits for the process to end: its exit status, or -1 when a signal ended it. Fills
  // `usage`, when given, with the ended process's resource usage.
  int Wait(rusage* usage = nullptr) {
    int status = 0;
    if (pid_ <= 0 || ::wait4(pid_, &status, 0, usage) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// opentracker answering HTTP and UDP announces and scrapes on one port. The Debian build
// serves only the info hashes of its whitelist: `hashes` (40 hex digits each).
class Opentracker {
 public:
  Opentracker(const std::string& ip, uint16_t port, const std::string& folder,
              const std::vector<std::string>& hashes)
      : ip_(ip),
        port_(port),
        root_(Root(folder, hashes)),
        process_({"opentracker", "-i", ip, "-p", std::to_string(port_), "-P", std::to_string(port_),
                  "-d", root_, "-w", "whitelist.txt"},
                 folder + "/opentracker.log") {
    if (!WaitUntil([&] { return Accepts(ip_, port_); }, std::chrono::seconds(10))) {
      throw std::runtime_error("opentracker did not start");
    }
  }
  static std::string HttpUrl(const std::string& ip, uint16_t port) {
    return "http://" + ip + ":" + std::to_string(port) + "/announce";
  }
  static std::string UdpUrl(const std::string& ip, uint16_t port) {
    return "udp://" + ip + ":" + std::to_string(port) + "/announce";
  }
  uint16_t port() const { return port_; }

 private:
  // The folder opentracker changes its root to, with the whitelist, readable after it drops
  // its privileges.
  static std::string Root(const std::string& folder, const std::vector<std::string>& hashes) {
    const std::string root = folder + "/opentracker";
    std::filesystem::create_directories(root);
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    std::ofstream list(root + "/whitelist.txt");
    for (const std::string& hash : hashes) list << hash << "\n";
    return root;
  }

  std::string ip_;
  uint16_t port_;
  std::string root_;
  ChildProcess process_;
};

// aria2c with one torrent: seeding `dir`'s content when it is there, else fetching into it.
class Aria2Peer {
 public:
  Aria2Peer(const std::string& ip, const std::string& torrent, const std::string& dir,
            const std::string& log_folder, std::vector<std::string> extra = {})
      : ip_(ip),
        port_(FreePort(ip)),
        process_(Arguments(ip, port_, torrent, dir, extra), log_folder + "/aria2.log") {
    if (!WaitUntil([&] { return Accepts(ip_, port_); }, std::chrono::seconds(20))) {
      throw std::runtime_error("aria2c did not start listening");
    }
  }
  uint16_t port() const { return port_; }
  const std::string& ip() const { return ip_; }
  ChildProcess& process() { return process_; }

  // aria2c's command line for `torrent` in `dir`, listening on `ip`:`port`, with `extra`
  // options after the common ones.
  static std::vector<std::string> Arguments(const std::string& ip, uint16_t port,
                                            const std::string& torrent, const std::string& dir,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"aria2c",
                                     "--dir=" + dir,
                                     "--listen-port=" + std::to_string(port),
                                     "--interface=" + ip,
                                     "--enable-dht=false",
                                     "--enable-dht6=false",
                                     "--bt-enable-lpd=false",
                                     "--bt-require-crypto=false",
                                     "--bt-min-crypto-level=plain",
                                     "--check-integrity=true",
                                     "--seed-ratio=0.0",
                                     "--allow-overwrite=true",
                                     "--auto-file-renaming=false",
                                     "--file-allocation=none",
                                     "--console-log-level=warn",
                                     "--summary-interval=0",
                                     "--bt-tracker-interval=2",
                                     "--disable-ipv6=true"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(torrent);
    return argv;
  }

 private:
  std::string ip_;
  uint16_t port_;
  ChildProcess process_;
};

// transmission-daemon in the foreground with its settings in `folder`; torrents are added
// with transmission-remote. It dials peers over TCP only: with µTP on and a plain handshake it
// tries µTP alone, and a peer without µTP stays unreachable for 15 minutes. It dials no peer
// in 127.0.0.0/8 (see `EnterPrivateNetwork`), though it accepts connections from there.
class TransmissionPeer {
 public:
  TransmissionPeer(const std::string& ip, const std::string& folder)
      : ip_(ip),
        folder_(folder),
        peer_port_(FreePort(ip)),
        rpc_port_(FreePort(ip)),
        process_({"transmission-daemon",
                  "-f",
                  "-g",
                  Configured(folder),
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
                 folder + "/transmission.log") {
    if (!WaitUntil([&] { return Accepts(ip_, rpc_port_); }, std::chrono::seconds(20))) {
      throw std::runtime_error("transmission-daemon did not start");
    }
  }
  // Adds `torrent` with its content in `dir` and starts it (verifying what is there).
  bool Add(const std::string& torrent, const std::string& dir) {
    return Remote({"-a", torrent, "-w", dir}) && Remote({"-t", "all", "-v"}) &&
           Remote({"-t", "all", "-s"});
  }
  // Runs transmission-remote with `args` against this daemon, its output appended to `log`
  // (the folder's "remote.log" when empty); true on exit status 0.
  bool Remote(const std::vector<std::string>& args, std::string log = {}) {
    if (log.empty()) log = folder_ + "/remote.log";
    std::vector<std::string> argv = {"transmission-remote", ip_ + ":" + std::to_string(rpc_port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
  // transmission-remote's description of the first torrent; empty when it fails.
  std::string Info() {
    const std::string out = folder_ + "/info.txt";
    std::filesystem::remove(out);
    if (!Remote({"-t", "1", "-i"}, out)) return {};
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Whether the first torrent is complete and verified.
  bool Complete() { return Info().find("Percent Done: 100%") != std::string::npos; }
  uint16_t peer_port() const { return peer_port_; }
  pid_t pid() const { return process_.pid(); }
  void Stop() { process_.Kill(); }
  const std::string& ip() const { return ip_; }

 private:
  // Writes the settings that have no command-line option into `folder`, which it returns.
  static std::string Configured(const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/settings.json") << "{\"utp-enabled\": false}\n";
    return folder;
  }

  std::string ip_;
  std::string folder_;
  uint16_t peer_port_;
  uint16_t rpc_port_;
  ChildProcess process_;
};

// ctorrent seeding `content` (the file, or the folder of a multi-file torrent) after checking
// it, or fetching into it first when it is not there. It takes peers from HTTP trackers only, and
// tells the tracker its listening address with `-I`. It listens on every address, so its port is
// chosen free on all of them: a port free on 127.0.0.1 alone can be held on another 127.0.0.x
// address by a test running beside it.
class CtorrentPeer {
 public:
  CtorrentPeer(const std::string& ip, const std::string& torrent, const std::string& content,
               const std::string& log_folder)
      : port_(FreePort("0.0.0.0")),
        process_({"ctorrent", "-e", "1", "-p", std::to_string(port_), "-I", ip, "-s", content, "-C",
                  "4", torrent},
                 log_folder + "/ctorrent.log") {
    if (!WaitUntil([&] { return Accepts("127.0.0.1", port_); }, std::chrono::seconds(60))) {
      throw std::runtime_error("ctorrent did not start listening on port " + std::to_string(port_));
    }
  }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  ChildProcess process_;
};

// Moves the calling thread, and the processes it starts from then on, into a network namespace
// of its own whose loopback interface also carries 10.77.0.0/24 as local addresses:
// transmission-daemon never dials peers in 127.0.0.0/8, so clients that it must reach meet
// there. Connections from an unbound socket leave from 10.77.0.1, never from the address they
// go to, which a peer would take for its own. Once per process, before the test starts any
// thread; the error text, empty on success (needs CAP_SYS_ADMIN).
inline const std::string& EnterPrivateNetwork() {
  static const std::string error = []() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "addr", "add", "10.77.0.1/32", "dev", "lo"},
             {"ip", "route", "add", "local", "10.77.0.0/24", "dev", "lo", "src", "10.77.0.1"}}) {
      ChildProcess step(argv, "/dev/null");
      if (step.Wait() != 0) return "cannot set up the namespace's addresses (" + argv[1] + ")";
    }
    return {};
  }();
  return error;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_BITTORRENT_PEERS_H_
