// Peers for the media runtime's socket and streaming tests, all on 127.0.0.x: programs started
// as child processes (socat, nc, python3 helpers, ffmpeg, gst-rtsp-server through
// rtsp_server.py), checks that a peer has bound its port, and a private network namespace for
// multicast.
//
// Threads: the test's threads; EnterPrivateNetwork changes the calling thread only.
#ifndef TALIQ_TESTS_SERVERS_MEDIA_PEERS_H_
#define TALIQ_TESTS_SERVERS_MEDIA_PEERS_H_

#include <arpa/inet.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/servers/bittorrent_peers.h"
#include "tests/servers/nginx_dav.h"

namespace taliq::test {

// The Debian interpreter, which has the python3-gi bindings the RTSP helper needs (a python3
// earlier on PATH may not).
inline constexpr char kSystemPython[] = "/usr/bin/python3";

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Whether a socket is bound to `ip`:`port` in the calling thread's network namespace (TCP:
// listening), read from its /proc tables, so that checking never takes the port from the peer.
inline bool PortBound(const std::string& ip, uint16_t port, bool udp) {
  in_addr address{};
  if (inet_pton(AF_INET, ip.c_str(), &address) != 1) return false;
  char wanted[32];
  std::snprintf(wanted, sizeof(wanted), "%08X:%04X", address.s_addr, port);
  std::ifstream table(udp ? "/proc/thread-self/net/udp" : "/proc/thread-self/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && (udp || state == "0A")) return true;
  }
  return false;
}

inline bool WaitForPort(const std::string& ip, uint16_t port, bool udp,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return WaitUntil([&] { return PortBound(ip, port, udp); }, limit);
}

// Runs a program to its end; its exit status (-1 when it could not start or a signal ended it).
inline int RunProgram(const std::vector<std::string>& argv, const std::string& log) {
  try {
    ChildProcess child(argv, log);
    return child.Wait();
  } catch (const std::exception&) {
    return -1;
  }
}

// Moves the calling thread into a network namespace of its own with lo up and the multicast
// range routed to it. False (nothing changed) when the process may not make namespaces.
inline bool EnterPrivateNetwork(const std::string& log) {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  return RunProgram({"ip", "link", "set", "lo", "up"}, log) == 0 &&
         RunProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}, log) == 0;
}

// gst-rtsp-server (through rtsp_server.py and python3-gi) serving "/audio" (L16 and PCMU
// audio) and "/av" (L16 audio and JPEG video) on `ip` and a free port, with a multicast
// address pool, until the object goes.
class GstRtspServer {
 public:
  GstRtspServer(const std::string& ip, const std::filesystem::path& log)
      : ip_(ip), port_(FreePort(ip)) {
    const std::string script = TestSourceDir() + "/tests/servers/rtsp_server.py";
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSystemPython, script, ip, std::to_string(port_)}, log.string());
    ready_ = WaitForPort(ip, port_, false, std::chrono::seconds(30));
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "rtsp://" + ip_ + ":" + std::to_string(port_) + path;
  }

 private:
  std::string ip_;
  uint16_t port_;
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_MEDIA_PEERS_H_
