// S3rverServer: the S3 emulator s3rver 3.7.1 (npm, installed into
// tests/servers/node/ by scripts/install-deps) on 127.0.0.1 and a port of
// its choosing, over http or, with the test CA's certificate
// (https_server.h), over https; its buckets are made at start in the given
// order, its data lives in a temporary folder, and it is stopped in the
// destructor (also when a test fails).
//
// s3rver knows one access key id, "S3RVER" (secret "S3RVER"); it checks the
// key id but not the signature.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_S3RVER_H_
#define TALIQ_TESTS_SERVERS_S3RVER_H_

#include <string>
#include <vector>

#include "tests/servers/nginx_dav.h"

namespace taliq::test {

class S3rverServer {
 public:
  struct Config {
    std::vector<std::string> buckets;
    bool https = false;
  };

  S3rverServer() = default;
  ~S3rverServer() { Stop(); }
  S3rverServer(const S3rverServer&) = delete;
  S3rverServer& operator=(const S3rverServer&) = delete;

  // Starts s3rver (stopping a running one) and waits for its port. Returns
  // an empty text or what went wrong.
  std::string Start(const Config& config) {
    Stop();
    const std::string program = NodeEmulatorProgram("s3rver");
    if (program.empty()) return "s3rver is not installed: run scripts/install-deps";
    const std::string d = dir_.path().string();
    std::vector<std::string> argv = {program, "-d", d + "/data", "--address", "127.0.0.1",
                                     "--port", "0"};
    for (const std::string& bucket : config.buckets) {
      argv.push_back("--configure-bucket");
      argv.push_back(bucket);
    }
    if (config.https) {
      const HttpsCertificates& certs = HttpsCertificates::Get();
      if (!certs.ok()) return "openssl could not make the test certificates";
      argv.insert(argv.end(), {"--key", certs.key("server"), "--cert", certs.cert("server")});
    }
    std::filesystem::create_directories(dir_ / "data");
    const std::string log = d + "/out.log";
    std::filesystem::remove(log);
    pid_ = SpawnLogged(argv, log);
    if (pid_ <= 0) return "cannot start s3rver";
    port_ = WaitForLoggedPort(log, "listening on 127.0.0.1:", pid_, std::chrono::seconds(60));
    if (port_ == 0) {
      StopServer(pid_);
      return "s3rver did not start: " + ReadFile(log);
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

#endif  // TALIQ_TESTS_SERVERS_S3RVER_H_
