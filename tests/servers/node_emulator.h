// NodeEmulator: one of the npm storage emulators that scripts/install-deps
// puts into tests/servers/node/, run on 127.0.0.1 and a port of its own
// choosing, with its data in a temporary folder, and stopped in the
// destructor (also when a test fails). The emulators' starters
// (azurite.h, s3rver.h) give it their program name, arguments and the log
// line that announces the port.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_NODE_EMULATOR_H_
#define TALIQ_TESTS_SERVERS_NODE_EMULATOR_H_

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/servers/nginx_dav.h"

namespace taliq::test {

class NodeEmulator {
 public:
  NodeEmulator() = default;
  ~NodeEmulator() { Stop(); }
  NodeEmulator(const NodeEmulator&) = delete;
  NodeEmulator& operator=(const NodeEmulator&) = delete;

  void Stop() { StopServer(pid_); }

  uint16_t port() const { return port_; }
  // The endpoint as a location's address holds it.
  std::string endpoint() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }

 protected:
  // The folder the emulator keeps its data in.
  std::string data_dir() const { return dir_ / "data"; }

  // Starts `program` (stopping a running emulator) with `args` after it and
  // waits until its log shows `port_marker` and a port. With `https`, the
  // test CA's server certificate and key (https_server.h) go after `args`
  // under `cert_flag` and `key_flag`, in the order `cert_first` gives.
  // Returns an empty text or what went wrong.
  std::string Launch(const std::string& program, std::vector<std::string> args, bool https,
                     bool cert_first, const std::string& port_marker) {
    Stop();
    const std::string path = NodeEmulatorProgram(program);
    if (path.empty()) return program + " is not installed: run scripts/install-deps";
    args.insert(args.begin(), path);
    if (https) {
      const HttpsCertificates& certs = HttpsCertificates::Get();
      if (!certs.ok()) return "openssl could not make the test certificates";
      if (cert_first) {
        args.insert(args.end(), {"--cert", certs.cert("server"), "--key", certs.key("server")});
      } else {
        args.insert(args.end(), {"--key", certs.key("server"), "--cert", certs.cert("server")});
      }
    }
    std::filesystem::create_directories(data_dir());
    const std::string log = dir_ / "out.log";
    std::filesystem::remove(log);
    pid_ = SpawnLogged(args, log);
    if (pid_ <= 0) return "cannot start " + program;
    port_ = WaitForLoggedPort(log, port_marker, pid_, std::chrono::seconds(60));
    if (port_ == 0) {
      StopServer(pid_);
      return program + " did not start: " + ReadFile(log);
    }
    https_ = https;
    return "";
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool https_ = false;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_NODE_EMULATOR_H_
