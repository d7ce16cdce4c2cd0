// AzuriteServer: the blob service of the Azure storage emulator azurite
// 3.35.0 (npm, installed into tests/servers/node/ by scripts/install-deps;
// later versions ask for Node 21) on 127.0.0.1 and a port of its choosing,
// over http or, with the test CA's certificate (https_server.h), over
// https. Telemetry is off (it would contact an outside host); data lives in
// a temporary folder; it is stopped in the destructor (also when a test
// fails).
//
// It serves the well-known development account (kAzuriteAccount,
// kAzuriteKey) with the account as the first path segment, and checks
// Shared Key signatures.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_AZURITE_H_
#define TALIQ_TESTS_SERVERS_AZURITE_H_

#include <string>
#include <vector>

#include "tests/servers/nginx_dav.h"

namespace taliq::test {

inline constexpr const char* kAzuriteAccount = "devstoreaccount1";
inline constexpr const char* kAzuriteKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

class AzuriteServer {
 public:
  struct Config {
    bool https = false;
  };

  AzuriteServer() = default;
  ~AzuriteServer() { Stop(); }
  AzuriteServer(const AzuriteServer&) = delete;
  AzuriteServer& operator=(const AzuriteServer&) = delete;

  // Starts azurite's blob service (stopping a running one) and waits for
  // its port. Returns an empty text or what went wrong.
  std::string Start(const Config& config) {
    Stop();
    const std::string program = NodeEmulatorProgram("azurite-blob");
    if (program.empty()) return "azurite is not installed: run scripts/install-deps";
    const std::string d = dir_.path().string();
    std::vector<std::string> argv = {program,      "--blobHost", "127.0.0.1", "--blobPort",
                                     "0",          "--location", d + "/data", "--disableTelemetry",
                                     "--silent"};
    if (config.https) {
      const HttpsCertificates& certs = HttpsCertificates::Get();
      if (!certs.ok()) return "openssl could not make the test certificates";
      argv.insert(argv.end(), {"--cert", certs.cert("server"), "--key", certs.key("server")});
    }
    std::filesystem::create_directories(dir_ / "data");
    const std::string log = d + "/out.log";
    std::filesystem::remove(log);
    pid_ = SpawnLogged(argv, log);
    if (pid_ <= 0) return "cannot start azurite";
    const std::string scheme = config.https ? "https" : "http";
    port_ = WaitForLoggedPort(log, "successfully listens on " + scheme + "://127.0.0.1:", pid_,
                              std::chrono::seconds(60));
    if (port_ == 0) {
      StopServer(pid_);
      return "azurite did not start: " + ReadFile(log);
    }
    https_ = config.https;
    return "";
  }

  void Stop() { StopServer(pid_); }

  uint16_t port() const { return port_; }
  // The endpoint as a location's address holds it.
  std::string endpoint() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool https_ = false;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_AZURITE_H_
